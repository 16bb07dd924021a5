#!/usr/bin/env python3
"""The steps of a peer's start-up, from a system-call trace: starts it (default:
the client) a few times under `strace -f` against the loopback page and
prints, for each start, when each step began, in milliseconds after exec:
the libraries loaded, the connection to the X server and to the session bus,
the settings file, the web view's processes started, the home page and the
update endpoint connected.
The trace slows every step alike; compare the order and the gaps, and the
same steps of the baseline (--kind baseline).

    steps.py --client BIN --baseline BIN --port PORT [--kind client|minimised|baseline]
             [--runs 3] [--release-dir DIR] [--saved-session DIR] [--out FILE]
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import tempfile
import time

import pageserver
import session

_LINE = re.compile(r"^(?:\[pid\s+(\d+)\]\s+|(\d+)\s+)?(\d+\.\d+)\s+(\w+)\((.*)$")

# (step, test on (syscall, arguments)); the first matching call marks the step.
STEPS = [
    ("last library loaded", None),  # computed: the last .so opened before the X connection
    ("X server connected", lambda call, rest: call == "connect" and "X11-unix" in rest),
    ("session bus connected", lambda call, rest: call == "connect" and "/bus" in rest and "X11" not in rest),
    ("settings file read", lambda call, rest: call == "openat" and "settings.json" in rest),
    ("cookie file read", lambda call, rest: call == "openat" and "cookies.json" in rest and "= -1" not in rest),
    ("web view processes started", lambda call, rest: call == "execve" and "WebKit" in rest),
    ("update endpoint connected", None),  # computed from the port
    ("home page connected", None),  # computed from the port
]


def trace(args, display, server, path, kind):
    query = "peer=baseline" if kind == "baseline" else ""
    argv = {"client": [args.client], "minimised": [args.client, "--start-minimised"],
            "baseline": [args.baseline, f"http://127.0.0.1:{args.port}/?{query}"]}[kind]
    profile = session.Profile(kind)
    if kind != "baseline" and args.saved_session:
        profile.restore(args.saved_session, args.identifier)
    try:
        peer = session.Peer(kind, ["strace", "-f", "-ttt", "-qq", "-o", path, "-e",
                                   "trace=execve,openat,connect"] + argv, profile, display)
        final = server.wait_final(query, peer.started, 90)
        peer.close()
    finally:
        profile.close()
    return final


def steps(path, port):
    """Milliseconds after the first execve for each step; None for steps not seen."""
    start, found, last_library = None, {}, None
    with open(path) as f:
        for line in f:
            match = _LINE.match(line)
            if not match:
                continue
            when, call, rest = float(match.group(3)), match.group(4), match.group(5)
            if start is None:
                start = when
            ms = (when - start) * 1000
            if call == "openat" and ".so" in rest and "= -1" not in rest and "X server connected" not in found:
                last_library = ms
            for name, test in STEPS:
                if test and name not in found and test(call, rest):
                    found[name] = ms
            if call == "connect" and f"htons({port})" in rest and "home page connected" not in found:
                found["home page connected"] = ms
            if call == "connect" and f"htons({port + 1})" in rest and "update endpoint connected" not in found:
                found["update endpoint connected"] = ms
    found["last library loaded"] = last_library
    return start, found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--client", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--kind", choices=("client", "minimised", "baseline"), default="client")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--release-dir", help="latest.json, cert.pem and key.pem of the update endpoint")
    parser.add_argument("--saved-session", help="a client data folder copied into each client start's profile")
    parser.add_argument("--identifier", default=session.CLIENT_IDENTIFIER)
    parser.add_argument("--out", help="write the medians as JSON here")
    args = parser.parse_args()

    display = session.Display()
    server = pageserver.PageServer(args.port)
    release_host = pageserver.ReleaseHost(args.port + 1, args.release_dir) if args.release_dir else None
    folder = tempfile.mkdtemp(prefix="fotoloom-steps-")
    table = {}
    try:
        for run in range(args.runs):
            path = os.path.join(folder, f"run-{run}.trace")
            final = trace(args, display, server, path, args.kind)
            start, found = steps(path, args.port)
            if final is None:
                print("  (the page's final resource was not requested)")
            print(f"{args.kind} start {run + 1}:")
            for name, _ in STEPS:
                ms = found.get(name)
                print(f"  {name:28} {'-' if ms is None else f'{ms:7.1f} ms'}")
                if ms is not None:
                    table.setdefault(name, []).append(ms)
            time.sleep(0.3)
    finally:
        if release_host:
            release_host.close()
        server.close()
        display.close()
        subprocess.run(["rm", "-rf", folder])
    print(f"{args.kind}, medians of {args.runs} traced starts:")
    medians = {name: statistics.median(table[name]) for name, _ in STEPS if name in table}
    for name, ms in medians.items():
        print(f"  {name:28} {ms:7.1f} ms")
    if args.out:
        with open(args.out, "w") as f:
            json.dump({"kind": args.kind, "runs": args.runs, "medians_ms": medians}, f, indent=2)


if __name__ == "__main__":
    main()
