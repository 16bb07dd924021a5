#!/usr/bin/env python3
"""Idle cost of the client against the baseline peer.

Starts both at once, each hidden (the client with --start-minimised, the
baseline with --hidden), with fresh profiles on one Xvfb display, against
the loopback page, which sets 50 cookies of the client's cookie domains.
Once both pages have asked for their final resource and a settling time
has passed, it measures the CPU time of each process tree over the idle
period (from the scheduler's per-thread counts, finer than clock ticks), and counts the writes of the client's cookie file in that period
(expected: none, as nothing changes). With --release-dir the update endpoint
answers over loopback HTTPS on the next port, as at a real start. --out
writes the figures as JSON.
"""

import argparse
import json
import os
import sys
import time

import filewatch
import pageserver
import proctree
import session

COOKIE_FILE = "cookies.json"


def wait_for_folder(path, timeout):
    deadline = time.monotonic() + timeout
    while not os.path.isdir(path):
        if time.monotonic() > deadline:
            raise RuntimeError(f"the client's data folder {path} did not appear")
        time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--client", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--identifier", default=session.CLIENT_IDENTIFIER,
                        help="the client's application identifier (names its data folder)")
    parser.add_argument("--cookies", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--settle", type=float, default=15,
                        help="seconds after the page loaded before measuring (the first cookie save)")
    parser.add_argument("--timeout", type=float, default=90)
    parser.add_argument("--release-dir", help="latest.json, cert.pem and key.pem of the update endpoint")
    parser.add_argument("--out")
    parser.add_argument("--logs")
    args = parser.parse_args()

    display = session.Display()
    server = pageserver.PageServer(args.port, cookie_count=args.cookies)
    release_host = pageserver.ReleaseHost(args.port + 1, args.release_dir) if args.release_dir else None
    profiles = {kind: session.Profile(kind) for kind in ("client", "baseline")}
    peers = {}
    counter = None
    try:
        log = (lambda kind: f"{args.logs}/idle-{kind}.log") if args.logs else (lambda kind: None)
        peers["client"] = session.Peer("client", [args.client, "--start-minimised"], profiles["client"],
                                       display, log("client"))
        peers["baseline"] = session.Peer(
            "baseline", [args.baseline, "--hidden", f"http://127.0.0.1:{args.port}/?peer=baseline"],
            profiles["baseline"], display, log("baseline"))
        data_folder = os.path.join(profiles["client"].dirs["XDG_DATA_HOME"], args.identifier)
        wait_for_folder(data_folder, args.timeout)
        counter = filewatch.WriteCounter(data_folder, COOKIE_FILE)
        for kind, query in (("client", ""), ("baseline", "peer=baseline")):
            if server.wait_final(query, peers[kind].started, args.timeout) is None:
                raise RuntimeError(f"{kind}: the page's final resource was not requested")
        time.sleep(args.settle)
        writes_before = counter.count()

        runtime = {kind: proctree.TreeRuntime(peer.pid) for kind, peer in peers.items()}
        start = time.monotonic()
        while time.monotonic() < start + args.seconds:
            time.sleep(min(1.0, max(0.0, start + args.seconds - time.monotonic())))
            for tree in runtime.values():
                tree.sample()
        elapsed = time.monotonic() - start
        writes_idle = counter.count() - writes_before
        stored = os.path.exists(os.path.join(data_folder, COOKIE_FILE))
    finally:
        if counter:
            counter.close()
        for peer in peers.values():
            peer.close()
        for profile in profiles.values():
            profile.close()
        server.close()
        if release_host:
            release_host.close()
        display.close()

    result = {"seconds": elapsed, "cookies": args.cookies, "cookie_file_written": stored,
              "cookie_writes_before_idle": writes_before, "cookie_writes_idle": writes_idle}
    for kind in ("client", "baseline"):
        by_process = runtime[kind].seconds_by_name()
        cpu = sum(by_process.values())
        result[kind] = {"cpu_seconds": cpu, "core_percent": 100.0 * cpu / elapsed, "by_process": by_process}
    result["extra_core_percent"] = result["client"]["core_percent"] - result["baseline"]["core_percent"]

    print(f"idle for {elapsed:.0f} s, window hidden, {args.cookies} cookies:")
    for kind in ("client", "baseline"):
        r = result[kind]
        parts = ", ".join(f"{n} {s:.4f}" for n, s in sorted(r["by_process"].items()))
        print(f"  {kind:8} CPU {r['cpu_seconds']:7.4f} s = {r['core_percent']:.4f} % of one core ({parts})")
    print(f"  client - baseline {result['extra_core_percent']:+.4f} % of one core (goal <= +0.02 %)")
    print(f"  cookie file writes: {writes_before} before the idle period, {writes_idle} during it (expected 0)"
          + ("" if stored else "; no cookie file was written"))
    if args.out:
        with open(args.out, "w") as f:
            json.dump(result, f, indent=2)


if __name__ == "__main__":
    sys.exit(main())
