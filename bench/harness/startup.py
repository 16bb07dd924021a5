#!/usr/bin/env python3
"""Start-up time and memory of the client against the baseline peer.

Starts the two alternately (pairs, the order swapped every pair), each with
a fresh profile and a private bus on one Xvfb display, against the same
loopback page. For each start it records the time from exec to the request
of the page's final resource, and the PSS of the peer's whole process tree
at that moment. Prints medians and the ratios client/baseline; --out writes
the figures as JSON.
"""

import argparse
import json
import os
import statistics
import sys
import threading
import time

import pageserver
import proctree
import session

MIB = 1024.0


class Starter:
    """Starts one peer at a time and takes its memory when /final arrives."""

    def __init__(self, args, display, server):
        self.args, self.display, self.server = args, display, server
        self.lock = threading.Lock()
        self.current = {}  # query -> pid of the peer now starting
        self.memory = {}  # pid -> (PSS KiB, USS KiB, PSS by process name)
        server.on_final = self._take_memory

    def _take_memory(self, query):
        with self.lock:
            pid = self.current.get(query)
        if pid is not None and pid not in self.memory:
            self.memory[pid] = proctree.tree_memory_kib(pid)
            if self.args.smaps:
                self._save_smaps(pid, "client" if query == "" else "baseline")

    def _save_smaps(self, root, kind):
        """Keeps each member's /proc/<pid>/smaps of this moment, for memdiff.py."""
        os.makedirs(self.args.smaps, exist_ok=True)
        for pid in proctree.descendants(root):
            try:
                with open(f"/proc/{pid}/smaps") as f:
                    text = f.read()
            except OSError:
                continue
            name = proctree.command_name(pid).replace("/", "_")
            with open(os.path.join(self.args.smaps, f"{kind}-{root}-{name}.smaps"), "w") as f:
                f.write(text)

    def run(self, kind):
        query = "" if kind == "client" else "peer=baseline"
        argv = ([self.args.client] if kind == "client" else
                [self.args.baseline, f"http://127.0.0.1:{self.args.port}/?{query}"])
        profile = session.Profile(kind)
        log = f"{self.args.logs}/{kind}.log" if self.args.logs else None
        try:
            peer = session.Peer(kind, argv, profile, self.display, log)
            with self.lock:
                self.current[query] = peer.pid
            final = self.server.wait_final(query, peer.started, self.args.timeout)
            with self.lock:
                self.current.pop(query, None)
            memory = self.memory.pop(peer.pid, (0, 0, {}))
            processes = len(proctree.descendants(peer.pid))
            peer.close()
        finally:
            profile.close()
        if final is None:
            raise RuntimeError(f"{kind}: the page's final resource was not requested within {self.args.timeout} s")
        return {"kind": kind, "seconds": final - peer.started, "pss_kib": memory[0], "uss_kib": memory[1],
                "parts": memory[2], "processes": processes}


def summarise(runs):
    def of(kind, key):
        return [r[key] for r in runs if r["kind"] == kind]

    result = {}
    for kind in ("client", "baseline"):
        parts = {}
        for r in runs:
            if r["kind"] == kind:
                for name, kib in r["parts"].items():
                    parts.setdefault(name, []).append(kib)
        result[kind] = {
            "startup_ms": statistics.median(of(kind, "seconds")) * 1000,
            "pss_mib": statistics.median(of(kind, "pss_kib")) / MIB,
            "uss_mib": statistics.median(of(kind, "uss_kib")) / MIB,
            "pss_parts_mib": {n: statistics.median(v) / MIB for n, v in sorted(parts.items())},
            "runs": len(of(kind, "seconds")),
        }
    result["time_ratio"] = result["client"]["startup_ms"] / result["baseline"]["startup_ms"]
    result["pss_delta_mib"] = result["client"]["pss_mib"] - result["baseline"]["pss_mib"]
    result["uss_delta_mib"] = result["client"]["uss_mib"] - result["baseline"]["uss_mib"]
    # The median of the pairs' own ratios: less sensitive to a slow spell
    # that hits only one side of the medians.
    pairs = zip(of("client", "seconds"), of("baseline", "seconds"))
    result["pair_time_ratio"] = statistics.median(c / b for c, b in pairs)
    return result


def print_summary(result):
    c, b = result["client"], result["baseline"]
    print(f"start-up (exec -> final resource), median of {c['runs']} pairs:")
    print(f"  client   {c['startup_ms']:8.1f} ms   PSS {c['pss_mib']:7.1f} MiB   USS {c['uss_mib']:7.1f} MiB")
    print(f"  baseline {b['startup_ms']:8.1f} ms   PSS {b['pss_mib']:7.1f} MiB   USS {b['uss_mib']:7.1f} MiB")
    print(f"  time ratio client/baseline {result['time_ratio']:.3f} (goal <= 1.05); "
          f"median of the pairs' ratios {result['pair_time_ratio']:.3f}")
    print(f"  PSS client - baseline {result['pss_delta_mib']:+.1f} MiB (goal <= +8 MiB); "
          f"USS {result['uss_delta_mib']:+.1f} MiB")
    for kind in ("client", "baseline"):
        parts = ", ".join(f"{n} {v:.1f}" for n, v in result[kind]["pss_parts_mib"].items())
        print(f"  {kind} PSS by process (MiB): {parts}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--client", required=True, help="the client built with its home at the loopback page")
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--port", type=int, required=True, help="the port of the client's home address")
    parser.add_argument("--pairs", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=1, help="pairs run first and not counted")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--out", help="write the figures as JSON here")
    parser.add_argument("--logs", help="folder for the peers' output")
    parser.add_argument("--smaps", help="keep every process's smaps at the measured moment in this folder")
    args = parser.parse_args()
    if args.pairs < 1:
        parser.error("--pairs must be at least 1")

    display = session.Display()
    server = pageserver.PageServer(args.port)
    runs = []
    try:
        starter = Starter(args, display, server)
        for i in range(args.warmup + args.pairs):
            order = ("client", "baseline") if i % 2 == 0 else ("baseline", "client")
            for kind in order:
                run = starter.run(kind)
                if i >= args.warmup:
                    runs.append(run)
                print(f"  pair {i + 1 - args.warmup:>2} {kind:8} {run['seconds'] * 1000:8.1f} ms "
                      f"PSS {run['pss_kib'] / MIB:7.1f} MiB USS {run['uss_kib'] / MIB:7.1f} MiB "
                      f"{run['processes']} processes"
                      f"{'  (warm-up)' if i < args.warmup else ''}", file=sys.stderr, flush=True)
                time.sleep(0.5)
    finally:
        server.close()
        display.close()
    result = summarise(runs)
    result["raw"] = runs
    print_summary(result)
    if args.out:
        with open(args.out, "w") as f:
            json.dump(result, f, indent=2)


if __name__ == "__main__":
    main()
