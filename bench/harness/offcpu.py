#!/usr/bin/env python3
"""Where a peer's start-up waits: starts it (default: the client) a few
times under `perf record -e sched:sched_switch -g` against the loopback
page, and prints, for every start, each process's main thread that stayed
off the CPU longer than a threshold before the page's final resource was
requested, with what it was blocked in and which thread woke it.

    offcpu.py --client BIN --baseline BIN --port PORT [--kind client|minimised|baseline]
              [--runs 5] [--threshold-ms 200] [--release-dir DIR]

With --release-dir the update endpoint answers over loopback HTTPS on the
next port, as at a real start.
"""

import argparse
import os
import re
import subprocess
import tempfile
import time

import pageserver
import session

_HEADER = re.compile(r"\s*(\S.*?)\s+(\d+)/(\d+)\s+([\d.]+):\s+(.*)")


def record(args, display, server, path):
    query = "peer=baseline" if args.kind == "baseline" else ""
    argv = {"client": [args.client], "minimised": [args.client, "--start-minimised"],
            "baseline": [args.baseline, f"http://127.0.0.1:{args.port}/?{query}"]}[args.kind]
    profile = session.Profile(args.kind)
    try:
        peer = session.Peer(args.kind, ["perf", "record", "-q", "-e", "sched:sched_switch", "-g", "-o", path,
                                        "--"] + argv, profile, display)
        final = server.wait_final(query, peer.started, 60)
        os.kill(peer.pid, 2)  # perf writes its file on SIGINT
        try:
            peer.process.wait(10)
        except subprocess.TimeoutExpired:
            pass
        peer.close()
    finally:
        profile.close()
    return None if final is None else final - peer.started


def long_waits(path, threshold):
    """(ms off CPU, ms after the first event, process name, blocked in, woken by) per long wait."""
    text = subprocess.run(["perf", "script", "-i", path, "-F", "comm,pid,tid,time,trace,ip,sym,dso"],
                          capture_output=True, text=True).stdout
    start, names, off, found = None, {}, {}, []
    for block in text.split("\n\n"):
        lines = [line for line in block.splitlines() if line.strip()]
        match = _HEADER.match(lines[0]) if lines else None
        if not match:
            continue
        comm, pid, tid, when, trace = match.group(1), int(match.group(2)), int(match.group(3)), float(
            match.group(4)), match.group(5)
        start = start or when
        if tid == pid:
            names[pid] = comm
        left = re.search(r"prev_pid=(\d+) ", trace)
        entered = re.search(r"next_pid=(\d+)", trace)
        if left and int(left.group(1)) == tid == pid:  # a main thread leaves the CPU
            frames = [re.sub(r"^\s*[0-9a-f]+\s+", "", line) for line in lines[1:]]
            off[tid] = (when, next((f for f in frames if "kernel" not in f), "?"))
        if entered and int(entered.group(1)) in off:
            main = int(entered.group(1))
            since, blocked_in = off.pop(main)
            if when - since >= threshold:
                found.append(((when - since) * 1000, (since - start) * 1000, main, blocked_in, f"{comm} {tid}"))
    return [(ms, at, names.get(main, "?"), blocked_in, waker) for ms, at, main, blocked_in, waker in found]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--client", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--kind", choices=("client", "minimised", "baseline"), default="client")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threshold-ms", type=float, default=200)
    parser.add_argument("--release-dir", help="latest.json, cert.pem and key.pem of the update endpoint")
    args = parser.parse_args()

    display = session.Display()
    server = pageserver.PageServer(args.port)
    release_host = pageserver.ReleaseHost(args.port + 1, args.release_dir) if args.release_dir else None
    folder = tempfile.mkdtemp(prefix="fotoloom-offcpu-")
    try:
        for run in range(args.runs):
            path = os.path.join(folder, f"run-{run}.data")
            seconds = record(args, display, server, path)
            print(f"{args.kind} start {run + 1}: final resource after "
                  f"{'-' if seconds is None else f'{seconds * 1000:.0f}'} ms")
            for ms, at, name, blocked_in, waker in long_waits(path, args.threshold_ms / 1000):
                print(f"  {name:16} main thread off CPU {ms:4.0f} ms from {at:4.0f} ms, in {blocked_in}, "
                      f"woken by {waker}")
            time.sleep(0.3)
    finally:
        if release_host:
            release_host.close()
        server.close()
        display.close()
        subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
