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

# Goals for micro-benchmarks: (program, pattern of the benchmark's name, goal text, limit in ms).
_MICRO_GOALS = [
    ("cookie_save_bench", re.compile(r"WithoutWrite/5000$"), "≤ 2 ms", 2.0),
]

# Our verification beside `minisign -V` on the same file: (ours, the tool's, what is compared, goal applies).
# The update flow verifies the download in memory; the tool reads the file.
_SIGNATURE_RATIOS = [
    ("updater_prehashed_in_memory", "minisign_tool_prehashed", "prehashed, as the update flow verifies", True),
    ("updater_legacy_in_memory", "minisign_tool_legacy", "legacy, as the update flow verifies", True),
    ("updater_prehashed_from_disk", "minisign_tool_prehashed", "prehashed, ours reading the file first", False),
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
        ("Start-up time ratio client/baseline (ratio of the medians)", f"{data['time_ratio']:.3f} "
         f"(median of the pairs' ratios {data['pair_time_ratio']:.3f})", "≤ 1.05",
         verdict(data["time_ratio"] <= 1.05)),
        ("Where the client's extra time goes (medians)",
         f"web view processes spawned {c['web_view_spawn_ms']:.0f} ms after exec (baseline "
         f"{b['web_view_spawn_ms']:.0f} ms); with --start-minimised, its window never shown, "
         f"{data['minimised']['startup_ms']:.0f} ms in all", "", ""),
        ("PSS of the process tree at that moment (median)",
         f"client {c['pss_mib']:.1f} MiB, baseline {b['pss_mib']:.1f} MiB", "", ""),
        ("PSS client − baseline", f"{data['pss_delta_mib']:+.1f} MiB (USS {data['uss_delta_mib']:+.1f} MiB)",
         "≤ +8 MiB", verdict(data["pss_delta_mib"] <= 8.0)),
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


def milliseconds(bench):
    return bench["real_time"] * _UNIT_TO_MS.get(bench.get("time_unit", "ns"), 1e-6)


def micro_rows(results):
    rows, times = [], {}
    for path in sorted(glob.glob(os.path.join(results, "micro", "*.json"))):
        program = os.path.basename(path)[:-len(".json")]
        data = load(path)
        if not data:
            rows.append((f"`{program}`", "no results (it failed)", "", ""))
            continue
        for bench in data.get("benchmarks", []):
            if bench.get("run_type") == "aggregate" and bench.get("aggregate_name") != "median":
                continue
            label = f"`{program}` `{bench['name']}`"
            if bench.get("error_occurred"):
                rows.append((label, "error: " + bench.get("error_message", "?"), "", ""))
                continue
            ms = milliseconds(bench)
            times.setdefault(bench["name"].split("/")[0], ms)
            figure = f"{ms:.3f} ms" if ms >= 0.1 else f"{ms * 1000:.1f} µs"
            goal, met = "", ""
            for goal_program, pattern, text, limit in _MICRO_GOALS:
                if program == goal_program and pattern.search(bench["name"]):
                    goal, met = text, verdict(ms <= limit)
            rows.append((label, figure, goal, met))
    for ours, tool, what, with_goal in _SIGNATURE_RATIOS:
        if ours in times and tool in times:
            ratio = times[ours] / times[tool]
            rows.append((f"256 MiB signature check / `minisign -V` ({what})", f"{ratio:.2f}",
                         "≤ 1.0" if with_goal else "", verdict(ratio <= 1.0) if with_goal else ""))
    return rows or [("Micro-benchmarks", "none found", "", "")]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RESULTS_DIR")
    results = sys.argv[1]
    rows = (startup_rows(load(os.path.join(results, "startup.json")))
            + idle_rows(load(os.path.join(results, "idle.json"))) + micro_rows(results))
    end = os.path.join(results, "loadavg-end")
    when = os.path.getmtime(end) if os.path.exists(end) else datetime.datetime.now().timestamp()
    now = datetime.datetime.fromtimestamp(when, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    print("# Performance")
    print()
    print(f"Latest figures from `make bench`, {now}. Machine: {machine(results)}.")
    print()
    print("The client runs against a bare GtkWindow + WebKitWebView program with the same web context "
          "(bench/baseline); both load the same loopback page with fresh profiles under Xvfb and a "
          "private session bus (bench/harness).")
    print()
    print("To see where a difference comes from: `bench/harness/memdiff.py` (memory by mapping, from "
          "`startup.py --smaps`) and `bench/harness/offcpu.py` (long waits of each process during start-up).")
    print()
    print("| Measure | Figure | Goal | Result |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |")


if __name__ == "__main__":
    main()
