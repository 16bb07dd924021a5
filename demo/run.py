#!/usr/bin/env python3
"""Runs the client built against the local stand-in service.

With a display ($DISPLAY set) the client opens there, with its own data,
settings and Downloads folders under the demo folder, until you quit it from
the tray or press Ctrl-C. Without one it runs on a virtual display and a
private session bus, signs in, toggles "Start Minimised" twice so that the page
shows the app's events, saves a screenshot, prints what happened and quits.
With --offline it starts the client while the service is down instead and
saves a screenshot of the page the client shows until the service is back.

Usage: demo/run.py PROGRAM [--port N] [--out DIR] [--offline]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import desktop as desk  # noqa: E402  (the private desktop the end-to-end tests use)


def release_tls(program):
    tls = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(program))), "stand-in-tls")
    return tls if os.path.isdir(tls) else None


def headless(program, port, out):
    server = desk.Server(port, release_tls(program))
    root = desk.make_root()
    d = desk.Desktop(root, proxy=server.proxy)
    d.start()
    client = desk.Client(d, program)
    try:
        window = client.main_window()
        layout = desk.wait_for("the home page", lambda: server.layout().get("page") == "/" and server.layout())
        desk.wait_for("the main window", lambda: d.viewable(window))
        spot = layout["controls"]["signin"]
        d.click(window, spot["x"], spot["y"])
        desk.wait_for("the signed-in page", lambda: "signout" in server.layout().get("controls", {}))
        tray = client.tray()
        for _ in range(2):
            tray.click("Start Minimised")
            time.sleep(1)
        desk.wait_for("the events on the page", lambda: len(server.events("settings:changed")) >= 2)
        tray.click("Check for Updates")
        title = "Fotoloom \u2014 Up to Date"
        box = desk.wait_for("the update message box", lambda: d.windows(client.pid, name=title))[0]
        desk.wait_for("the update status on the page", lambda: len(server.events("updater:status")) >= 2)
        d.x("xdotool", "windowmove", str(box), "760", "620")
        time.sleep(1)
        os.makedirs(out, exist_ok=True)
        shot = os.path.join(out, "screenshot.png")
        d.screenshot("root", shot, crop="1280x900+0+0")

        print("\nFotoloom demo (virtual display)")
        print("  tray menu:      " + " | ".join(i["label"] or "---" for i in tray.menu()))
        seen = server.requests("/")[-1]
        print(f"  user agent:     {seen['user_agent']}")
        print(f"  cookies sent:   {', '.join(sorted(seen['cookies'])) or 'none'}")
        print(f"  page events:    {[e['name'] for e in server.events()]}")
        tray.click("Quit")
        status = client.wait()
        print(f"  quit status:    {status}")
        print(f"\nScreenshot saved to {shot}")
        return 0
    except Exception as e:  # the demo reports and cleans up
        print(f"demo failed: {e}\n--- client output ---\n{client.output()}", file=sys.stderr)
        return 1
    finally:
        client.kill()
        d.stop()
        server.stop()
        desk.remove_root(root)


def offline(program, port, out):
    server = desk.Server(port, release_tls(program))
    server.down()
    root = desk.make_root()
    d = desk.Desktop(root)
    d.start()
    client = desk.Client(d, program)
    try:
        window = client.main_window()
        desk.wait_for("the offline page", lambda: "[shell] main: cannot load" in client.output())
        desk.wait_for("the window", lambda: d.viewable(window))
        time.sleep(2)  # painted
        os.makedirs(out, exist_ok=True)
        shot = os.path.join(out, "offline.png")
        d.screenshot("root", shot, crop="1280x900+0+0")
        print(f"\nScreenshot of the offline page saved to {shot}")
        return 0
    except Exception as e:  # the demo reports and cleans up
        print(f"demo failed: {e}\n--- client output ---\n{client.output()}", file=sys.stderr)
        return 1
    finally:
        client.kill()
        d.stop()
        server.stop()
        desk.remove_root(root)


def on_display(program, port, out):
    home = os.path.join(out, "home")
    env = dict(os.environ)
    server = desk.Server(port, release_tls(program))
    env.update({
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        # The service's host names lead to the stand-in (see tests/e2e/desktop.py).
        "http_proxy": server.proxy,
    })
    downloads = os.path.join(home, "Downloads")
    os.makedirs(downloads, exist_ok=True)
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
    print(f"Fotoloom stand-in service on {server.base}/")
    print(f"The demo keeps its data, settings and downloads under {home}")
    print("Quit from the tray icon's menu, or press Ctrl-C here.")
    proc = subprocess.Popen([program], env=env)
    try:
        return proc.wait()
    except KeyboardInterrupt:
        proc.terminate()
        return proc.wait()
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--port", type=int, default=int(os.environ.get("PORT", "47613")))
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "demo"))
    parser.add_argument("--headless", action="store_true", help="use a virtual display even when one is present")
    parser.add_argument("--offline", action="store_true",
                        help="on a virtual display, the page shown while the service is down")
    args = parser.parse_args()
    if not shutil.which("Xvfb") and not os.environ.get("DISPLAY"):
        print("no display and no Xvfb: run `make deps` first", file=sys.stderr)
        return 1
    if args.offline:
        return offline(args.program, args.port, args.out)
    if os.environ.get("DISPLAY") and not args.headless:
        return on_display(args.program, args.port, args.out)
    return headless(args.program, args.port, args.out)


if __name__ == "__main__":
    sys.exit(main())
