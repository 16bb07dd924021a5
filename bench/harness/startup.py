#!/usr/bin/env python3
"""Start-up time and memory of the client against the baseline peer.

Starts the two alternately (pairs, the order rotated every pair), each with
a fresh profile and a private bus on one Xvfb display, against the same
loopback page. For each start it records the time from exec to the request
of the page's final resource, and the PSS of the peer's whole process tree
at that moment. Prints medians and the ratios client/baseline; --out writes
the figures as JSON.

Each round also starts the client with --start-minimised (its window is
never shown), and each start records when the web view's processes were
spawned: these split the client's extra time into the set-up before its web
view exists and the reveal of its window while the page loads.

With --release-dir the update endpoint answers over loopback HTTPS on the
next port with the signed manifest of that folder, as at a real start, and
each client start records when it asked for it. In the first --late-pairs
pairs each peer is kept running --late-seconds after its page loaded and its
PSS is taken again.

Each client start restores a saved session of --cookies cookies (made once,
before the first pair, by a client start whose page sets them) and records
how many the request of its home page carried, and when its tray icon was
registered with the desktop's tray. The CPU time of each start is that of
the peer's whole process tree, ended members included, from exec until its
page's final resource was requested (from a control group of its own when
the machine allows one, else the live members' clock ticks).
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

import pageserver
import proctree
import session

LATE_KINDS = ("client", "baseline")

MIB = 1024.0

COOKIE_FILE = "cookies.json"


class Starter:
    """Starts one peer at a time and takes its memory when /final arrives."""

    def __init__(self, args, display, server, release_host=None):
        self.args, self.display, self.server, self.release_host = args, display, server, release_host
        self.lock = threading.Lock()
        self.current = {}  # query -> the peer now starting
        self.tree_cpu = {}  # pid -> (user, system) CPU seconds of the whole tree until then
        self.memory = {}  # pid -> (PSS KiB, USS KiB, PSS by process name)
        self.cpu = {}  # pid -> CPU seconds by process name, spent until that moment
        self.spawn = {}  # pid -> ms from exec to the web view's network process
        self.saved_session = None  # a client data folder holding a saved session
        server.on_final = self._take_memory

    def save_session(self, count, folder):
        """Makes the saved session each client start restores: a client start
        whose page sets `count` cookies, kept until it has saved them; its
        data folder (without the web view's own) is copied to `folder`."""
        self.server.set_cookie_count(count)
        profile = session.Profile("seed")
        try:
            log = f"{self.args.logs}/seed.log" if self.args.logs else None
            peer = session.Peer("seed", [self.args.client, "--start-minimised"], profile, self.display, log)
            data = os.path.join(profile.dirs["XDG_DATA_HOME"], self.args.identifier)
            try:
                if self.server.wait_final("", peer.started, self.args.timeout) is None:
                    raise RuntimeError("seed: the page's final resource was not requested")
                saved = os.path.join(data, COOKIE_FILE)
                deadline = time.monotonic() + self.args.timeout
                while not os.path.exists(saved):
                    if time.monotonic() > deadline:
                        raise RuntimeError(f"seed: no {COOKIE_FILE} within {self.args.timeout} s")
                    time.sleep(0.1)
            finally:
                peer.close()
            shutil.copytree(data, folder, ignore=shutil.ignore_patterns("webview"))
            self.saved_session = folder
        finally:
            profile.close()
            self.server.set_cookie_count(0)

    def _take_memory(self, query):
        with self.lock:
            peer = self.current.get(query)
        pid, kind = (peer.pid, peer.name) if peer else (None, None)
        if pid is not None and pid not in self.memory:
            self.tree_cpu[pid] = peer.cpu_seconds()
            self.memory[pid] = proctree.tree_memory_kib(pid)
            self.cpu[pid] = self._cpu_by_name(pid)
            self.spawn[pid] = proctree.spawn_ms(pid, "WebKitNetworkPr")
            if self.args.smaps:
                self._save_smaps(pid, kind)

    @staticmethod
    def _cpu_by_name(root):
        names = proctree.tree_names(root)
        by_name = {}
        for pid, seconds in proctree.tree_cpu(root).items():
            by_name[names.get(pid, "?")] = by_name.get(names.get(pid, "?"), 0.0) + seconds
        return by_name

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

    def run(self, kind, late=False):
        query = "peer=baseline" if kind == "baseline" else ""
        argv = {
            "client": [self.args.client],
            "minimised": [self.args.client, "--start-minimised"],
            "baseline": [self.args.baseline, f"http://127.0.0.1:{self.args.port}/?{query}"],
        }[kind]
        profile = session.Profile(kind)
        if kind != "baseline" and self.saved_session:
            profile.restore(self.saved_session, self.args.identifier)
        log = f"{self.args.logs}/{kind}.log" if self.args.logs else None
        try:
            peer = session.Peer(kind, argv, profile, self.display, log)
            with self.lock:
                self.current[query] = peer
            final = self.server.wait_final(query, peer.started, self.args.timeout)
            page_path = "/?" + query if query else "/"
            page = self.server.first_request(page_path, peer.started)
            page_cookies = self.server.cookies_sent(page_path, peer.started)
            tray = profile.tray.item_registered_at()
            with self.lock:
                self.current.pop(query, None)
            memory = self.memory.pop(peer.pid, (0, 0, {}))
            cpu = self.cpu.pop(peer.pid, {})
            tree_cpu = self.tree_cpu.pop(peer.pid, None)
            spawn = self.spawn.pop(peer.pid, None)
            processes = len(proctree.descendants(peer.pid))
            settled_cpu = None
            if final is not None:
                # What follows the load belongs to the start too: the client's
                # first update check waits for it.
                time.sleep(max(0.0, final + self.args.settle_seconds - time.monotonic()))
                settled = peer.cpu_seconds()
                settled_cpu = sum(settled) if settled else None
            late_memory = None
            if late and final is not None:
                time.sleep(max(0.0, final + self.args.late_seconds - time.monotonic()))
                late_memory = proctree.tree_memory_kib(peer.pid)
            update_check = self.release_host.first_request(peer.started) if self.release_host else None
            peer.close()
        finally:
            profile.close()
        if final is None:
            raise RuntimeError(f"{kind}: the page's final resource was not requested within {self.args.timeout} s")
        if tree_cpu is None:  # no control group here: the live members' ticks
            tree_cpu = (sum(cpu.values()), 0.0)
        return {"kind": kind, "seconds": final - peer.started, "page_seconds": page - peer.started,
                "pss_kib": memory[0], "uss_kib": memory[1], "parts": memory[2], "cpu": cpu,
                "cpu_seconds": sum(tree_cpu), "cpu_user_seconds": tree_cpu[0], "settled_cpu_seconds": settled_cpu,
                "page_cookies": page_cookies,
                "tray_seconds": tray - peer.started if tray is not None else None,
                "web_view_spawn_ms": spawn, "processes": processes,
                "late_pss_kib": late_memory[0] if late_memory else None,
                "late_uss_kib": late_memory[1] if late_memory else None,
                "late_parts": late_memory[2] if late_memory else None,
                "update_check_ms": (update_check - peer.started) * 1000 if update_check else None}


KINDS = ("client", "minimised", "baseline")


def summarise(runs):
    def of(kind, key):
        return [r[key] for r in runs if r["kind"] == kind]

    def medians_by_name(kind, key, scale):
        samples = {}
        for r in runs:
            if r["kind"] == kind:
                for name, value in r[key].items():
                    samples.setdefault(name, []).append(value)
        return {n: statistics.median(v) * scale for n, v in sorted(samples.items())}

    result = {}
    for kind in KINDS:
        result[kind] = {
            "startup_ms": statistics.median(of(kind, "seconds")) * 1000,
            "page_request_ms": statistics.median(of(kind, "page_seconds")) * 1000,
            "pss_mib": statistics.median(of(kind, "pss_kib")) / MIB,
            "uss_mib": statistics.median(of(kind, "uss_kib")) / MIB,
            "pss_parts_mib": medians_by_name(kind, "parts", 1 / MIB),
            "cpu_ms": statistics.median(sum(r["cpu"].values()) for r in runs if r["kind"] == kind) * 1000,
            "cpu_parts_ms": medians_by_name(kind, "cpu", 1000),
            "web_view_spawn_ms": statistics.median(
                [r["web_view_spawn_ms"] for r in runs if r["kind"] == kind and r["web_view_spawn_ms"] is not None]
                or [0]),
            "tree_cpu_ms": statistics.median(of(kind, "cpu_seconds")) * 1000,
            "tree_cpu_user_ms": statistics.median(of(kind, "cpu_user_seconds")) * 1000,
            "settled_cpu_ms": statistics.median([c for c in of(kind, "settled_cpu_seconds") if c is not None]
                                                or [0]) * 1000,
            "tray_ms": statistics.median([t * 1000 for t in of(kind, "tray_seconds") if t is not None] or [0]),
            "tray_runs": sum(1 for t in of(kind, "tray_seconds") if t is not None),
            "page_cookies": sorted({c for c in of(kind, "page_cookies") if c is not None}),
            "runs": len(of(kind, "seconds")),
        }
    for kind in LATE_KINDS:
        late = [r for r in runs if r["kind"] == kind and r["late_pss_kib"] is not None]
        result[kind]["late_runs"] = len(late)
        if late:
            result[kind]["late_pss_mib"] = statistics.median(r["late_pss_kib"] for r in late) / MIB
            result[kind]["late_uss_mib"] = statistics.median(r["late_uss_kib"] for r in late) / MIB
            # The same runs at load, so that the two moments compare like with like.
            result[kind]["late_runs_load_pss_mib"] = statistics.median(r["pss_kib"] for r in late) / MIB
            result[kind]["late_pss_parts_mib"] = {
                n: statistics.median(r["late_parts"].get(n, 0) for r in late) / MIB
                for n in sorted({n for r in late for n in r["late_parts"]})}
    checks = [r["update_check_ms"] for r in runs if r["kind"] in ("client", "minimised")]
    result["update_checks"] = {"answered": sum(1 for c in checks if c is not None), "starts": len(checks),
                               "request_ms": statistics.median([c for c in checks if c is not None] or [0])}
    result["time_ratio"] = result["client"]["startup_ms"] / result["baseline"]["startup_ms"]
    result["pss_delta_mib"] = result["client"]["pss_mib"] - result["baseline"]["pss_mib"]
    result["uss_delta_mib"] = result["client"]["uss_mib"] - result["baseline"]["uss_mib"]
    if result["client"]["late_runs"] and result["baseline"]["late_runs"]:
        result["late_pss_delta_mib"] = result["client"]["late_pss_mib"] - result["baseline"]["late_pss_mib"]
        result["late_uss_delta_mib"] = result["client"]["late_uss_mib"] - result["baseline"]["late_uss_mib"]
    # The median of the pairs' own ratios: less sensitive to a slow spell
    # that hits only one side of the medians.
    pairs = zip(of("client", "seconds"), of("baseline", "seconds"))
    result["pair_time_ratio"] = statistics.median(c / b for c, b in pairs)
    for kind in ("client", "minimised"):
        result[f"{kind}_cpu_ratio"] = result[kind]["tree_cpu_ms"] / result["baseline"]["tree_cpu_ms"]
        pairs = zip(of(kind, "cpu_seconds"), of("baseline", "cpu_seconds"))
        result[f"{kind}_pair_cpu_ratio"] = statistics.median(c / b for c, b in pairs)
        if result["baseline"]["settled_cpu_ms"]:
            result[f"{kind}_settled_cpu_ratio"] = result[kind]["settled_cpu_ms"] / result["baseline"]["settled_cpu_ms"]
    # Started minimised, the client has shown what it shows once its tray
    # icon is there: against the bare program's time to its loaded page.
    result["minimised_tray_ratio"] = result["minimised"]["tray_ms"] / result["baseline"]["startup_ms"]
    return result


def print_summary(result):
    c, m, b = result["client"], result["minimised"], result["baseline"]
    print(f"start-up (exec -> final resource), median of {c['runs']} pairs:")
    print(f"  client   {c['startup_ms']:8.1f} ms   PSS {c['pss_mib']:7.1f} MiB   USS {c['uss_mib']:7.1f} MiB")
    print(f"  baseline {b['startup_ms']:8.1f} ms   PSS {b['pss_mib']:7.1f} MiB   USS {b['uss_mib']:7.1f} MiB")
    print(f"  of which exec -> page requested: client {c['page_request_ms']:.1f} ms, "
          f"baseline {b['page_request_ms']:.1f} ms")
    print(f"  exec -> web view processes spawned: client {c['web_view_spawn_ms']:.0f} ms, "
          f"baseline {b['web_view_spawn_ms']:.0f} ms")
    print(f"  client --start-minimised (window never shown): {m['startup_ms']:.1f} ms")
    u = result["update_checks"]
    print(f"  update endpoint asked in {u['answered']} of {u['starts']} client starts, "
          f"{u['request_ms']:.0f} ms after exec (median)")
    print(f"  time ratio client/baseline {result['time_ratio']:.3f} (goal <= 1.03); "
          f"median of the pairs' ratios {result['pair_time_ratio']:.3f}")
    print(f"  PSS client - baseline {result['pss_delta_mib']:+.1f} MiB (goal <= +5 MiB); "
          f"USS {result['uss_delta_mib']:+.1f} MiB")
    if "late_pss_delta_mib" in result:
        print(f"  {result['late_seconds']:.0f} s later ({c['late_runs']} pairs): client {c['late_pss_mib']:.1f} MiB, "
              f"baseline {b['late_pss_mib']:.1f} MiB, PSS client - baseline "
              f"{result['late_pss_delta_mib']:+.1f} MiB (goal <= +5 MiB); USS {result['late_uss_delta_mib']:+.1f} MiB")
    for kind in ("client", "baseline"):
        parts = ", ".join(f"{n} {v:.1f}" for n, v in result[kind]["pss_parts_mib"].items())
        print(f"  {kind} PSS by process (MiB): {parts}")
    for kind in KINDS:
        parts = ", ".join(f"{n} {v:.0f}" for n, v in result[kind]["cpu_parts_ms"].items())
        print(f"  {kind} CPU of the whole tree until then {result[kind]['tree_cpu_ms']:.0f} ms "
              f"(user {result[kind]['tree_cpu_user_ms']:.0f} ms); live members' ticks: {parts}")
    for kind in ("client", "minimised"):
        print(f"  {kind} CPU ratio to baseline {result[kind + '_cpu_ratio']:.3f} (goal <= 1.02); "
              f"median of the pairs' ratios {result[kind + '_pair_cpu_ratio']:.3f}; "
              f"{result['settle_seconds']:.0f} s after the load {result[kind]['settled_cpu_ms']:.0f} ms against "
              f"{result['baseline']['settled_cpu_ms']:.0f} ms")
        print(f"  {kind} tray icon registered {result[kind]['tray_ms']:.0f} ms after exec "
              f"({result[kind]['tray_runs']} of {result[kind]['runs']} starts); "
              f"cookies on the home page's request: {result[kind]['page_cookies']}")
    print(f"  minimised tray icon / baseline loaded page {result['minimised_tray_ratio']:.3f} (goal <= 1.00)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--client", required=True, help="the client built with its home at the loopback page")
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--port", type=int, required=True, help="the port of the client's home address")
    parser.add_argument("--pairs", type=int, default=30)
    parser.add_argument("--cookies", type=int, default=50,
                        help="cookies of the saved session each client start restores (0: none)")
    parser.add_argument("--keep-session", help="keep the saved session in this folder (it must not exist)")
    parser.add_argument("--identifier", default=session.CLIENT_IDENTIFIER,
                        help="the client's application identifier (names its data folder)")
    parser.add_argument("--warmup", type=int, default=1, help="pairs run first and not counted")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--out", help="write the figures as JSON here")
    parser.add_argument("--logs", help="folder for the peers' output")
    parser.add_argument("--smaps", help="keep every process's smaps at the measured moment in this folder")
    parser.add_argument("--release-dir", help="latest.json, cert.pem and key.pem of the update endpoint, "
                        "served over HTTPS on the next port")
    parser.add_argument("--late-pairs", type=int, default=3,
                        help="pairs in which each peer's PSS is taken again --late-seconds after its page loaded")
    parser.add_argument("--late-seconds", type=float, default=60)
    parser.add_argument("--settle-seconds", type=float, default=3,
                        help="the CPU time is taken again this long after the load (the update check after it)")
    args = parser.parse_args()
    if args.pairs < 1:
        parser.error("--pairs must be at least 1")

    display = session.Display()
    server = pageserver.PageServer(args.port)
    release_host = pageserver.ReleaseHost(args.port + 1, args.release_dir) if args.release_dir else None
    runs = []
    saved = tempfile.mkdtemp(prefix="fotoloom-bench-session-")
    try:
        starter = Starter(args, display, server, release_host)
        if args.cookies:
            starter.save_session(args.cookies, args.keep_session or os.path.join(saved, "data"))
        for i in range(args.warmup + args.pairs):
            order = KINDS[i % 3:] + KINDS[:i % 3]
            for kind in order:
                late = args.warmup <= i < args.warmup + args.late_pairs and kind in LATE_KINDS
                run = starter.run(kind, late)
                if i >= args.warmup:
                    runs.append(run)
                print(f"  pair {i + 1 - args.warmup:>2} {kind:9} {run['seconds'] * 1000:8.1f} ms "
                      f"(page asked at {run['page_seconds'] * 1000:6.1f} ms) "
                      f"PSS {run['pss_kib'] / MIB:7.1f} MiB USS {run['uss_kib'] / MIB:7.1f} MiB "
                      f"{run['processes']} processes, CPU {run['cpu_seconds'] * 1000:.0f} ms"
                      + (f", tray at {run['tray_seconds'] * 1000:.0f} ms" if run["tray_seconds"] is not None else "")
                      + (f", {run['page_cookies']} cookies sent" if run["page_cookies"] else "")
                      + (f", {args.late_seconds:.0f} s later PSS {run['late_pss_kib'] / MIB:7.1f} MiB"
                         if run["late_pss_kib"] is not None else "")
                      + (f", update check at {run['update_check_ms']:.0f} ms"
                         if run["update_check_ms"] is not None else "")
                      + f"{'  (warm-up)' if i < args.warmup else ''}", file=sys.stderr, flush=True)
                time.sleep(0.5)
    finally:
        shutil.rmtree(saved, ignore_errors=True)
        if release_host:
            release_host.close()
        server.close()
        display.close()
    result = summarise(runs)
    result["late_seconds"] = args.late_seconds
    result["settle_seconds"] = args.settle_seconds
    result["restored_cookies"] = args.cookies
    result["raw"] = runs
    print_summary(result)
    if args.out:
        with open(args.out, "w") as f:
            json.dump(result, f, indent=2)


if __name__ == "__main__":
    main()
