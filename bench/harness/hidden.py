#!/usr/bin/env python3
"""Memory of a client that lives in the tray, against the bare window shown.

Three peers run side by side, each on its own Xvfb display with its own
profile, bus and tray, against one loopback page whose script asks the
service for /keepalive every --keepalive-seconds (as the service's page
refreshes its sign-in):

- bare: the baseline program, its window shown all the time;
- hidden: the client, shown for --shown-seconds, then closed to the tray
  (WM_DELETE_WINDOW, as a window manager sends it);
- minimised: the client started with --start-minimised, never shown.

For --minutes after the close, every --sample-seconds, each tree's solo PSS
(each resident page divided only among the tree's own processes: every
distinct page frame it maps, counted once) and USS are taken. Raw PSS is
not compared: the libraries' pages are shared with every other web engine
alive at the sampling instant. The keep-alive requests are counted at the
service for each peer; a tick missed is a gap of more than 1.5 periods.

Then each client's window is shown by a click on its tray icon (the
StatusNotifierItem's Activate) and the time from that request to a painted
frame is taken from outside, as a user sees it: the screen's pixels where
the page's header and its background are, read from the X server every few
milliseconds. First the minimised one (its first show), then the hidden one
(a show after a close).

Finally the renderer: whether the machine has a GPU's render node, and how
much of the GL libraries (Mesa's drivers, LLVM for llvmpipe) each tree holds
in memory, which shows whether it composites with GL. --client-acceleration
starts the clients with that FOTOLOOM_HARDWARE_ACCELERATION (the user's
override), to compare the two choices on one machine.
"""

import argparse
import ctypes
import glob
import json
import os
import re
import statistics
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

import pageserver  # noqa: E402
import proctree  # noqa: E402
import session  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from desktop import X11  # noqa: E402

MIB = 1024.0

# The page's colours (pageserver's style sheet): the header band and the
# page's background beside the grid.
HEADER = (0x20, 0x20, 0x30)
BACKGROUND = (0xF4, 0xF4, 0xF6)
# Where they are in the window: the header right of its title, and the
# grid's left padding below the header.
HEADER_POINT = (600, 40)
BACKGROUND_POINT = (10, 300)

GL_LIBRARY = re.compile(r"(libgallium|swrast_dri|_dri\.so|libLLVM|libEGL_mesa|libGLX_mesa|libvulkan|libGL\.so|"
                        r"libEGL\.so|libgbm)[^/]*$")


class Screen:
    """Reads pixels of one X display."""

    def __init__(self, name):
        self.display = Gdk.Display.open(name)
        if self.display is None:
            raise RuntimeError(f"cannot open display {name}")
        self.root = self.display.get_default_screen().get_root_window()

    def pixel(self, x, y):
        pixbuf = Gdk.pixbuf_get_from_window(self.root, x, y, 1, 1)
        if pixbuf is None:
            return None
        return tuple(pixbuf.get_pixels()[:3])

    def shows_page(self, origin):
        def near(pixel, colour):
            return pixel is not None and all(abs(a - b) <= 3 for a, b in zip(pixel, colour))

        ox, oy = origin
        return (near(self.pixel(ox + HEADER_POINT[0], oy + HEADER_POINT[1]), HEADER)
                and near(self.pixel(ox + BACKGROUND_POINT[0], oy + BACKGROUND_POINT[1]), BACKGROUND))

    # Never closed: GDK closes a display later, and ends the process with
    # status 1 when its X server has gone by then.


class Phase:
    def __init__(self, name, argv, display, log, environment=None):
        self.name = name
        self.display = display
        self.profile = session.Profile(name)
        self.peer = session.Peer(name, argv, self.profile, display, log, environment)
        self.started_epoch = time.time()
        self.samples = []  # (monotonic, solo KiB, USS KiB, PSS KiB)

    def environment(self):
        return self.profile.environment(self.display)

    def sample(self):
        solo = proctree.tree_solo_kib(self.peer.pid)
        pss, uss, _ = proctree.tree_memory_kib(self.peer.pid)
        self.samples.append((time.monotonic(), solo, uss, pss))

    def visible_windows(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.peer.pid)],
                             env=self.environment(), capture_output=True, text=True, timeout=30).stdout
        return [int(w) for w in out.split()]

    def geometry(self, window):
        out = subprocess.run(["xdotool", "getwindowgeometry", str(window)], env=self.environment(),
                             capture_output=True, text=True, timeout=30).stdout
        match = re.search(r"Position: (\d+),(\d+)", out)
        return (int(match.group(1)), int(match.group(2))) if match else (0, 0)

    def gl_resident_kib(self):
        """KiB of the GL libraries' pages in memory, by process name."""
        found = {}
        for pid in proctree.descendants(self.peer.pid):
            name, gl, total = proctree.command_name(pid), False, 0
            try:
                with open(f"/proc/{pid}/smaps") as f:
                    for line in f:
                        if line[0] in "0123456789abcdef" and "-" in line.split(" ", 1)[0]:
                            gl = bool(GL_LIBRARY.search(line.strip()))
                        elif gl and line.startswith("Rss:"):
                            total += int(line.split()[1])
            except OSError:
                pass
            found[name] = found.get(name, 0) + total
        return found

    def close(self):
        self.peer.close()
        self.profile.close()


def wait_until(what, condition, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    raise RuntimeError(f"{what}: not within {timeout} s")


def time_to_paint(phase, screen, origin, timeout):
    """Seconds from the tray click to the page on the screen; None when it never showed."""
    wait_until(f"{phase.name}: tray icon", phase.profile.tray.item_registered_at, timeout)
    asked = time.monotonic()
    phase.profile.tray.activate()
    deadline = asked + timeout
    while time.monotonic() < deadline:
        if screen.shows_page(origin):
            return time.monotonic() - asked
        time.sleep(0.005)
    return None


def keepalive_ticks(server, phases):
    """Times of each phase's keep-alive requests: a request belongs to the
    phase started last before the page's time origin."""
    ticks = {p.name: [] for p in phases}
    starts = sorted((p.started_epoch, p.name) for p in phases)
    for when, query in server.requests_of("/keepalive"):
        match = re.search(r"origin=(\d+)", query)
        if not match:
            continue
        origin = int(match.group(1)) / 1000.0
        owner = [name for started, name in starts if started <= origin + 0.5]
        if owner:
            ticks[owner[-1]].append(when)
    return ticks


def missed_ticks(times, since, until, period):
    """Periods without a keep-alive request between `since` and `until`."""
    points = [since] + sorted(t for t in times if since <= t <= until) + [until]
    return sum(max(0, int((b - a) / period - 0.5)) for a, b in zip(points, points[1:]))


def median_mib(samples, index):
    values = [s[index] for s in samples if s[index] is not None]
    return statistics.median(values) / MIB if values else None


def renderer():
    nodes = sorted(os.path.basename(p) for p in glob.glob("/sys/class/drm/renderD*"))
    software = session.PEER_ENVIRONMENT.get("LIBGL_ALWAYS_SOFTWARE")
    if nodes:
        drivers = []
        for node in nodes:
            try:
                drivers.append(os.path.basename(os.readlink(f"/sys/class/drm/{node}/device/driver")))
            except OSError:
                drivers.append("?")
        what = f"render nodes {', '.join(f'{n} ({d})' for n, d in zip(nodes, drivers))}"
    else:
        what = "no GPU render node: Mesa's software renderer (llvmpipe)"
    return what + (f"; LIBGL_ALWAYS_SOFTWARE={software} for both peers" if software else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--client", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--port", type=int, default=47631)
    parser.add_argument("--minutes", type=float, default=10.0, help="time in the tray, sampled")
    parser.add_argument("--shown-seconds", type=float, default=30.0)
    parser.add_argument("--sample-seconds", type=float, default=15.0)
    parser.add_argument("--keepalive-seconds", type=float, default=30.0)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--client-acceleration", choices=("auto", "never", "always"))
    parser.add_argument("--out")
    parser.add_argument("--logs")
    args = parser.parse_args()

    server = pageserver.PageServer(args.port, keepalive_ms=int(args.keepalive_seconds * 1000))
    displays, phases, screens = [], [], {}
    kinds = [("bare", [args.baseline, f"http://127.0.0.1:{args.port}/?peer=baseline"]),
             ("hidden", [args.client]), ("minimised", [args.client, "--start-minimised"])]
    client_env = {"FOTOLOOM_HARDWARE_ACCELERATION": args.client_acceleration} if args.client_acceleration else {}
    try:
        for name, argv in kinds:
            display = session.Display()
            displays.append(display)
            log = f"{args.logs}/hidden-{name}.log" if args.logs else None
            phases.append(Phase(name, argv, display, log, client_env if name != "bare" else None))
            screens[name] = Screen(display.name)
            time.sleep(2)  # the pages' time origins a few seconds apart
        by_name = {p.name: p for p in phases}
        hidden = by_name["hidden"]
        shown = wait_until("hidden: its window shown", hidden.visible_windows, args.timeout)
        origin = hidden.geometry(shown[0])
        wait_until("hidden: its page painted", lambda: screens["hidden"].shows_page(origin), args.timeout)
        time.sleep(max(0.0, hidden.peer.started + args.shown_seconds - time.monotonic()))
        x11 = X11(hidden.display.name)
        for window in shown:
            x11.request_close(window)
        # Xlib ends the process when its server goes: closed before Xvfb is.
        x11.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.lib.XCloseDisplay(x11.display)
        wait_until("hidden: its window closed to the tray", lambda: not hidden.visible_windows(), args.timeout)
        since = time.monotonic()
        until = since + args.minutes * 60
        print(f"in the tray for {args.minutes:g} min, a sample every {args.sample_seconds:g} s", file=sys.stderr)
        while True:
            for phase in phases:
                phase.sample()
            last = phases[0].samples[-1]
            print("  " + "  ".join(f"{p.name} {p.samples[-1][1] / MIB if p.samples[-1][1] else 0:.1f}"
                                   for p in phases) + " MiB solo", file=sys.stderr, flush=True)
            if last[0] >= until:
                break
            time.sleep(max(0.0, min(args.sample_seconds, until - time.monotonic())))
        ended = time.monotonic()
        ticks = keepalive_ticks(server, phases)
        gl = {p.name: p.gl_resident_kib() for p in phases}
        paint = {}
        for name in ("minimised", "hidden"):
            paint[name] = time_to_paint(by_name[name], screens[name], origin, args.timeout)
        period = args.keepalive_seconds
        result = {"minutes": args.minutes, "shown_seconds": args.shown_seconds,
                  "sample_seconds": args.sample_seconds, "keepalive_seconds": period,
                  "renderer": renderer(), "gl_resident_kib": gl,
                  "client_acceleration": args.client_acceleration,
                  "first_paint_after_minimised_start_s": paint["minimised"],
                  "paint_after_close_s": paint["hidden"]}
        for phase in phases:
            result[phase.name] = {
                "solo_mib": median_mib(phase.samples, 1), "uss_mib": median_mib(phase.samples, 2),
                "pss_mib": median_mib(phase.samples, 3), "samples": len(phase.samples),
                "keepalive_ticks": len([t for t in ticks[phase.name] if since <= t <= ended]),
                "keepalive_missed": missed_ticks(ticks[phase.name], since, ended, period),
                "raw": phase.samples}
        bare = result["bare"]["solo_mib"]
        for name in ("hidden", "minimised"):
            result[f"{name}_ratio"] = result[name]["solo_mib"] / bare if bare and result[name]["solo_mib"] else None
    finally:
        for phase in phases:
            phase.close()
        for display in displays:
            display.close()
        server.close()
    for name in ("bare", "hidden", "minimised"):
        r = result[name]
        print(f"{name:10} solo PSS {r['solo_mib']:7.1f} MiB  USS {r['uss_mib']:7.1f} MiB  "
              f"keep-alive {r['keepalive_ticks']} ticks, {r['keepalive_missed']} missed")
    print(f"hidden/bare {result['hidden_ratio']:.3f}, minimised/bare {result['minimised_ratio']:.3f}")
    print(f"first paint after a minimised start: {paint['minimised']}, after a close: {paint['hidden']}")
    print(f"renderer: {result['renderer']}; GL libraries in memory (KiB): {gl}")
    if args.out:
        with open(args.out, "w") as f:
            json.dump(result, f, indent=2)


if __name__ == "__main__":
    main()
