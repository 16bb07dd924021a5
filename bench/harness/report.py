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

# The goals measured against the baseline in the same run.
_TIME_RATIO_GOAL = 1.00
_CPU_RATIO_GOAL = 1.02
_PSS_GOAL_MIB = 5.0
_IDLE_GOAL_PERCENT = 0.02
# In the tray: the whole tree's solo PSS against the bare window shown, and
# the first show after a minimised start.
_HIDDEN_RATIO_GOAL = 0.80
_FIRST_PAINT_GOAL_S = 0.5

# The update flow's goals: user counters of any micro-benchmark (bench/updater),
# (counter, measure, goal text, limit).
_UPDATE_COUNTERS = [
    ("last_byte_to_installer_ms", "Update of a 256 MiB release, last byte received → installer launched "
     "(signature checked)", "≤ 20 ms", 20.0),
    ("peak_added_mib", "Peak memory added by downloading and checking that 256 MiB release", "≤ 16 MiB", 16.0),
]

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
    checks = data.get("update_checks", {"answered": 0, "starts": 0, "request_ms": 0})
    rows = [
        ("Start-up, exec → final resource requested (median)",
         f"client {c['startup_ms']:.0f} ms, baseline {b['startup_ms']:.0f} ms ({pairs} pairs); the update "
         f"endpoint answered a signed manifest over loopback HTTPS, asked in {checks['answered']} of "
         f"{checks['starts']} client starts, {checks['request_ms']:.0f} ms after exec (median; the first check "
         "waits for the page to load)", "", ""),
        ("Start-up time ratio client/baseline, median of the pairs' ratios (the ratio of the two medians)",
         f"{data['pair_time_ratio']:.3f} ({data['time_ratio']:.3f})", f"≤ {_TIME_RATIO_GOAL:.2f}",
         verdict(data["pair_time_ratio"] <= _TIME_RATIO_GOAL)),
        ("Where the client's extra time goes (medians)",
         f"web view processes spawned {c['web_view_spawn_ms']:.0f} ms after exec (baseline "
         f"{b['web_view_spawn_ms']:.0f} ms); with --start-minimised, its window never shown, "
         f"{data['minimised']['startup_ms']:.0f} ms in all", "", ""),
    ]
    rows += cpu_rows(data)
    rows += [
        ("PSS of the process tree when the page has loaded (median)",
         f"client {c['pss_mib']:.1f} MiB, baseline {b['pss_mib']:.1f} MiB", "", ""),
        ("PSS client − baseline, page loaded", f"{data['pss_delta_mib']:+.1f} MiB "
         f"(USS {data['uss_delta_mib']:+.1f} MiB)", f"≤ +{_PSS_GOAL_MIB:.0f} MiB",
         verdict(data["pss_delta_mib"] <= _PSS_GOAL_MIB)),
    ]
    if "late_pss_delta_mib" in data:
        rows += [
            (f"PSS of the process tree {data['late_seconds']:.0f} s later (median of {c['late_runs']} pairs)",
             f"client {c['late_pss_mib']:.1f} MiB, baseline {b['late_pss_mib']:.1f} MiB (at load in the "
             f"same runs: {c['late_runs_load_pss_mib']:.1f}, {b['late_runs_load_pss_mib']:.1f} MiB)", "", ""),
            (f"PSS client − baseline, {data['late_seconds']:.0f} s later",
             f"{data['late_pss_delta_mib']:+.1f} MiB (USS {data['late_uss_delta_mib']:+.1f} MiB)",
             f"≤ +{_PSS_GOAL_MIB:.0f} MiB", verdict(data["late_pss_delta_mib"] <= _PSS_GOAL_MIB)),
        ]
    else:
        rows.append(("PSS client − baseline, 60 s later", "not measured", f"≤ +{_PSS_GOAL_MIB:.0f} MiB", ""))
    return rows


def cpu_rows(data):
    """The CPU cost of a start and the --start-minimised start, when measured."""
    if "client_cpu_ratio" not in data:
        return []
    c, m, b = data["client"], data["minimised"], data["baseline"]
    rows = [
        ("Start-up CPU (user + system) of the whole process tree, exec → page loaded (median)",
         f"client {c['tree_cpu_ms']:.0f} ms, baseline {b['tree_cpu_ms']:.0f} ms; --start-minimised "
         f"{m['tree_cpu_ms']:.0f} ms", "", ""),
    ]
    for kind, label in (("client", "client"), ("minimised", "--start-minimised")):
        ratio, pairs = data[f"{kind}_cpu_ratio"], data[f"{kind}_pair_cpu_ratio"]
        rows.append((f"Start-up CPU ratio {label}/baseline, median of the pairs' ratios (the ratio of the two "
                     "medians)", f"{pairs:.3f} ({ratio:.3f})", f"≤ {_CPU_RATIO_GOAL:.2f}",
                     verdict(pairs <= _CPU_RATIO_GOAL)))
    if "client_settled_cpu_ratio" in data:
        rows.append((f"CPU of the whole tree until {data['settle_seconds']:.0f} s after the load (the client's "
                     "first update check included; median)",
                     f"client {c['settled_cpu_ms']:.0f} ms, baseline {b['settled_cpu_ms']:.0f} ms "
                     f"(ratio {data['client_settled_cpu_ratio']:.3f})", "", ""))
    rows.append(("--start-minimised: exec → tray icon registered (median), against the baseline's loaded page",
                 f"{m['tray_ms']:.0f} ms ({m['tray_runs']} of {m['runs']} starts; client with its window "
                 f"{c['tray_ms']:.0f} ms); ratio {data['minimised_tray_ratio']:.3f}", "≤ 1.00",
                 verdict(data["minimised_tray_ratio"] <= 1.0)))
    cookies = sorted(set(c["page_cookies"]) | set(m["page_cookies"]))
    rows.append(("Cookies on the home page's first request, restored session of "
                 f"{data.get('restored_cookies', '?')}", ", ".join(map(str, cookies)) or "none", "", ""))
    return rows


def steps_section(results):
    """The steps of a traced start, client beside baseline, and the long waits."""
    steps = {kind: load(os.path.join(results, f"steps-{kind}.json")) for kind in ("client", "baseline")}
    if not steps["client"]:
        return []
    lines = ["", "## Where a start's time goes", "",
             f"Medians of {steps['client']['runs']} starts each under `strace -f` (bench/harness/steps.py): the "
             "trace slows every step alike, so compare the order and the gaps, not the figures with the table "
             "above.", "", "| Step, ms after exec | Client | Baseline |", "|---|---|---|"]
    base = (steps["baseline"] or {}).get("medians_ms", {})
    for name, ms in sorted(steps["client"]["medians_ms"].items(), key=lambda item: item[1]):
        other = f"{base[name]:.0f}" if name in base else "—"
        lines.append(f"| {name} | {ms:.0f} | {other} |")
    for kind in ("client", "baseline"):
        text = _read(os.path.join(results, f"offcpu-{kind}.txt")).rstrip()
        if text:
            lines += ["", f"Main threads off the CPU for 50 ms or more before the page loaded, {kind} "
                      "(bench/harness/offcpu.py):", "", "```", text, "```"]
    return lines


def idle_rows(data):
    if not data:
        return [("Idle cost", "not run", "", "")]
    c, b = data["client"], data["baseline"]
    return [
        (f"Idle CPU over {data['seconds']:.0f} s, window hidden, {data['cookies']} cookies",
         f"client {c['cpu_seconds']:.3f} s ({c['core_percent']:.4f} % of a core), "
         f"baseline {b['cpu_seconds']:.3f} s ({b['core_percent']:.4f} %)", "", ""),
        ("Idle CPU client − baseline", f"{data['extra_core_percent']:+.4f} % of a core",
         f"≤ +{_IDLE_GOAL_PERCENT} %", verdict(data["extra_core_percent"] <= _IDLE_GOAL_PERCENT)),
        ("Cookie file writes while idle", f"{data['cookie_writes_idle']} "
         f"({data['cookie_writes_before_idle']} before, when the page set its cookies)", "0",
         verdict(data["cookie_writes_idle"] == 0)),
    ]


def _seconds(value):
    return f"{value:.3f} s" if value is not None else "never painted"


def hidden_rows(data):
    if not data:
        return [("In the tray", "not run", "", "")]
    b, h, m = data["bare"], data["hidden"], data["minimised"]
    period = data["keepalive_seconds"]
    paint = data["first_paint_after_minimised_start_s"]
    gl = data["gl_resident_kib"]

    def gl_of(kind):
        return ", ".join(f"{name} {kib / 1024:.1f}" for name, kib in sorted(gl[kind].items()) if kib) or "none"

    override = (f" (clients with FOTOLOOM_HARDWARE_ACCELERATION={data['client_acceleration']})"
                if data.get("client_acceleration") else "")
    return [
        (f"In the tray: shown {data['shown_seconds']:.0f} s, then {data['minutes']:g} min closed to the tray; "
         f"solo PSS of the whole tree (median of {h['samples']} samples, every {data['sample_seconds']:.0f} s)"
         + override,
         f"client {h['solo_mib']:.1f} MiB (USS {h['uss_mib']:.1f}), started minimised and never shown "
         f"{m['solo_mib']:.1f} MiB (USS {m['uss_mib']:.1f}), bare window shown {b['solo_mib']:.1f} MiB "
         f"(USS {b['uss_mib']:.1f})", "", ""),
        ("Hidden in the tray / bare window shown, solo PSS", f"{data['hidden_ratio']:.2f}",
         f"≤ {_HIDDEN_RATIO_GOAL:.2f}", verdict(data["hidden_ratio"] <= _HIDDEN_RATIO_GOAL)),
        ("Started minimised / bare window shown, solo PSS", f"{data['minimised_ratio']:.2f}", "", ""),
        (f"Keep-alive requests of the page (every {period:.0f} s) counted at the service while in the tray",
         f"hidden {h['keepalive_ticks']}, {h['keepalive_missed']} missed; minimised {m['keepalive_ticks']}, "
         f"{m['keepalive_missed']} missed", "0 missed",
         verdict(h["keepalive_missed"] == 0 and m["keepalive_missed"] == 0)),
        ("First show after a minimised start: tray click → the page painted on the screen", _seconds(paint),
         f"≤ {_FIRST_PAINT_GOAL_S} s", verdict(paint is not None and paint <= _FIRST_PAINT_GOAL_S)),
        ("A show after a close to the tray: tray click → the page painted", _seconds(data["paint_after_close_s"]),
         "", ""),
        ("Renderer of the run", data["renderer"], "", ""),
        ("GL libraries' pages in memory at the end (MiB by process)",
         f"bare window: {gl_of('bare')}; client hidden: {gl_of('hidden')}; client minimised: {gl_of('minimised')}",
         "", ""),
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


def update_rows(results):
    """The update flow's two goals, from the counters a micro-benchmark reports."""
    found = {}
    for path in sorted(glob.glob(os.path.join(results, "micro", "*.json"))):
        for bench in (load(path) or {}).get("benchmarks", []):
            for counter, *_ in _UPDATE_COUNTERS:
                if counter in bench and counter not in found:
                    found[counter] = (bench[counter], f"`{os.path.basename(path)[:-len('.json')]}` `{bench['name']}`")
    rows = []
    for counter, measure, goal, limit in _UPDATE_COUNTERS:
        if counter in found:
            value, source = found[counter]
            unit = "ms" if counter.endswith("_ms") else "MiB"
            rows.append((measure, f"{value:.1f} {unit} ({source})", goal, verdict(value <= limit)))
        else:
            rows.append((measure, f"not measured (no benchmark reports `{counter}`)", goal, ""))
    return rows


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RESULTS_DIR")
    results = sys.argv[1]
    rows = (startup_rows(load(os.path.join(results, "startup.json")))
            + idle_rows(load(os.path.join(results, "idle.json"))) + hidden_rows(load(os.path.join(results, "hidden.json")))
            + update_rows(results) + micro_rows(results))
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
    print("The goals are those of the performance work: a start no slower than the baseline (≤ 1.00 ×, "
          "alternating pairs) and costing no more processor time (≤ 1.02 × the user + system time of the whole "
          "process tree until the page has loaded), both with the update endpoint answering and a restored "
          "session; started minimised, the tray icon no later than the baseline's loaded page; PSS ≤ baseline "
          "+ 5 MiB when the page has loaded and 60 s later, idle CPU ≤ baseline + "
          "0.02 % of a core, an update's last byte → installer launched ≤ 20 ms and ≤ 16 MiB of peak memory "
          "added by a 256 MiB download; in the tray (shown 30 s, then closed) the whole tree's solo PSS ≤ 0.80 × "
          "the bare window shown, the page's keep-alive timer never missing a tick, and the first show after a "
          "minimised start painted ≤ 0.5 s after the tray click. Wall-clock figures measured on a busy machine "
          "are noisy: compare the load averages above; the processor time does not depend on how busy the "
          "machine is, and solo PSS (each page divided only among the tree's own processes) not on what else "
          "runs.")
    print()
    print("Both peers composite as WebKit does on a user's desktop (no WEBKIT_DISABLE_COMPOSITING_MODE). The "
          "client turns GL compositing off where only the processor renders (Mesa's llvmpipe or softpipe, a "
          "virtual machine's adapter, a remote display; shell/gtk/src/gtk.acceleration.hpp), so on this "
          "machine it does without the GL memory and work the bare window has. On a machine with a GPU check "
          "first that the client keeps WebKit's choice there (the GL libraries' row shows GL in its web "
          "process), then compare `bench/harness/hidden.py --client-acceleration never` with the default: the "
          "memory in the tray, and whether pages that lean on compositing (scrolling image grids, CSS "
          "animations, video) stay smooth shown.")
    print()
    print("To see where a difference comes from: `bench/harness/memdiff.py` (memory by mapping, from "
          "`startup.py --smaps`), `bench/harness/offcpu.py` (long waits of each process during start-up) and "
          "`bench/harness/steps.py` (when each step of a start begins, from a system-call trace).")
    print()
    print("| Measure | Figure | Goal | Result |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |")
    for line in steps_section(results):
        print(line)


if __name__ == "__main__":
    main()
