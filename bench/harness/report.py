#!/usr/bin/env python3
"""Writes the latest benchmark figures as one Markdown table (standard
output): start-up, memory and idle cost against the baseline peer, and
every micro-benchmark in the results folder, with the machine they ran on.

    report.py RESULTS_DIR > docs/performance.md
"""

import datetime
import glob
import json
import os
import platform
import re
import subprocess
import sys

_UNIT_TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

# Goals for micro-benchmarks, by a pattern of their name: (goal text, limit in ms).
_MICRO_GOALS = [
    (re.compile(r"cookie.*\b5000\b|cookie.*/5000"), "≤ 2 ms", 2.0),
]


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def verdict(ok):
    return "met" if ok else "**missed**"


def machine(results):
    def first(path, key):
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith(key):
                        return line.split(":", 1)[1].strip() if ":" in line else line.split("=", 1)[1].strip('"\n')
        except OSError:
            pass
        return "?"

    cpu = first("/proc/cpuinfo", "model name")
    memory_kib = int(first("/proc/meminfo", "MemTotal").split()[0]) if first("/proc/meminfo", "MemTotal") != "?" else 0
    system = first("/etc/os-release", "PRETTY_NAME=")
    try:
        webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True,
                                text=True).stdout.strip()
    except OSError:
        webkit = "?"
    load_start = _read(os.path.join(results, "loadavg-start")).split()[:3]
    load_end = _read(os.path.join(results, "loadavg-end")).split()[:3]
    return (f"{cpu}, {os.cpu_count()} logical cores, {memory_kib / 1048576:.0f} GiB; {system}, "
            f"Linux {platform.release()}; WebKitGTK {webkit}; Xvfb; load average "
            f"{' '.join(load_start) or '?'} at the start and {' '.join(load_end) or '?'} at the end")


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def startup_rows(data):
    if not data:
        return [("Start-up and memory", "not run", "", "")]
    c, b = data["client"], data["baseline"]
    pairs = c["runs"]
    return [
        ("Start-up, exec → final resource requested (median)",
         f"client {c['startup_ms']:.0f} ms, baseline {b['startup_ms']:.0f} ms ({pairs} pairs)", "", ""),
        ("Start-up time ratio client/baseline", f"{data['time_ratio']:.3f}", "≤ 1.05",
         verdict(data["time_ratio"] <= 1.05)),
        ("PSS of the process tree at that moment (median)",
         f"client {c['pss_mib']:.1f} MiB, baseline {b['pss_mib']:.1f} MiB", "", ""),
        ("PSS client − baseline", f"{data['pss_delta_mib']:+.1f} MiB", "≤ +8 MiB",
         verdict(data["pss_delta_mib"] <= 8.0)),
    ]


def idle_rows(data):
    if not data:
        return [("Idle cost", "not run", "", "")]
    c, b = data["client"], data["baseline"]
    return [
        (f"Idle CPU over {data['seconds']:.0f} s, window hidden, {data['cookies']} cookies",
         f"client {c['cpu_seconds']:.2f} s ({c['core_percent']:.3f} % of a core), "
         f"baseline {b['cpu_seconds']:.2f} s ({b['core_percent']:.3f} %)", "", ""),
        ("Idle CPU client − baseline", f"{data['extra_core_percent']:+.3f} % of a core", "≤ +0.1 %",
         verdict(data["extra_core_percent"] <= 0.1)),
        ("Cookie file writes while idle", f"{data['cookie_writes_idle']} "
         f"({data['cookie_writes_before_idle']} before, when the page set its cookies)", "0",
         verdict(data["cookie_writes_idle"] == 0)),
    ]


def micro_rows(results):
    rows = []
    for path in sorted(glob.glob(os.path.join(results, "bench_*.json"))):
        data = load(path)
        if not data:
            continue
        for bench in data.get("benchmarks", []):
            if bench.get("run_type") == "aggregate" and bench.get("aggregate_name") != "median":
                continue
            if bench.get("error_occurred"):
                rows.append((f"`{bench['name']}`", "error: " + bench.get("error_message", "?"), "", ""))
                continue
            ms = bench["real_time"] * _UNIT_TO_MS.get(bench.get("time_unit", "ns"), 1e-6)
            figure = f"{ms:.3f} ms" if ms >= 0.1 else f"{ms * 1000:.1f} µs"
            counters = {k: v for k, v in bench.items() if k not in _STANDARD_KEYS and isinstance(v, (int, float))}
            if counters:
                figure += " (" + ", ".join(f"{k} {v:.3g}" for k, v in counters.items()) + ")"
            goal, met = "", ""
            for pattern, text, limit in _MICRO_GOALS:
                if pattern.search(bench["name"]):
                    goal, met = text, verdict(ms <= limit)
            if "ratio" in counters and "minisign" in bench["name"].lower():
                goal, met = "ratio ≤ 1.0", verdict(counters["ratio"] <= 1.0)
            rows.append((f"`{bench['name']}`", figure, goal, met))
    return rows or [("Micro-benchmarks", "none found", "", "")]


_STANDARD_KEYS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
                  "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
                  "aggregate_name", "aggregate_unit", "bytes_per_second", "items_per_second", "label"}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RESULTS_DIR")
    results = sys.argv[1]
    rows = (startup_rows(load(os.path.join(results, "startup.json")))
            + idle_rows(load(os.path.join(results, "idle.json"))) + micro_rows(results))
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    print("# Performance")
    print()
    print(f"Latest figures from `make bench`, {now}. Machine: {machine(results)}.")
    print()
    print("The client runs against a bare GtkWindow + WebKitWebView program with the same web context "
          "(bench/baseline); both load the same loopback page with fresh profiles under Xvfb and a "
          "private session bus (bench/harness).")
    print()
    print("| Measure | Figure | Goal | Result |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |")


if __name__ == "__main__":
    main()
