"""fotoloom.exe under Wine on the stand-in WebView2 runtime, as the end-to-end
run drives it: started from a folder that holds it and the stand-in's
WebView2Loader.dll, each start with a control folder of its own (the
stand-in's command channel and log, see tests/win32/webview2_runtime/control.hpp),
its standard error in a file, and desktop_probe.exe for what only a Windows
program can see.

Runs inside scripts/wine-env, whose Wine prefix, display and virtual desktop
(with the taskbar that tray icons need) it uses.
"""
import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "support"))
from wine_support import wait_until, windows_path  # noqa: E402,F401  (the suites import them from here)

IDENTIFIER = "io.github.fotoloomstudio-desktop.fotoloom"
TRAY_CLASS = "FotoloomShellTray"
WINDOW_CLASS = "FotoloomShellWindow"
SESSION_CLASS = "FotoloomShellSession"
TITLE = "Fotoloom"
# The tray menu's commands are the items' places, counted from 1: Show, -,
# Start Minimised, -, Refresh, -, Check for Updates, Version, Quit.
MENU_SHOW = 1
MENU_QUIT = 9
# The stand-in's log lines of requests that carry cookies (view.cpp, control.cpp).
REQUEST_KINDS = ("navigate", "load", "reload", "redirect", "request")


class Wine:
    """The prefix of scripts/wine-env and the programs run in it."""

    def __init__(self, probe):
        self.prefix = Path(os.environ["WINEPREFIX"])
        self.env = dict(os.environ)
        self.probe_exe = probe

    def unix_path(self, path):
        """A Windows path of the prefix as a path here."""
        drive, rest = path[0].lower(), path[2:].replace("\\", "/").lstrip("/")
        if drive == "z":
            return Path("/" + rest)
        return self.prefix / f"drive_{drive}" / rest

    def user_dir(self):
        users = [p for p in (self.prefix / "drive_c" / "users").iterdir() if p.name not in ("Public", "Default")]
        assert len(users) == 1, users
        return users[0]

    def app_data(self):
        """Where the settings and the session live: the local folder."""
        return self.local_data()

    def roaming_data(self):
        return self.user_dir() / "AppData" / "Roaming" / IDENTIFIER

    def local_data(self):
        return self.user_dir() / "AppData" / "Local" / IDENTIFIER

    def probe(self, *args, check=True):
        result = subprocess.run(["wine", str(self.probe_exe), *map(str, args)], env=self.env, timeout=120,
                                capture_output=True)
        if check:
            assert result.returncode == 0, f"desktop_probe {args}: {result.returncode} {result.stderr!r}"
        return result

    def probe_text(self, *args):
        return self.probe(*args).stdout.decode("utf-8")

    def window(self):
        """The main window's state, or None when there is none."""
        result = self.probe("window", WINDOW_CLASS, TITLE, check=False)
        if result.returncode != 0:
            return None
        return dict(part.split("=") for part in result.stdout.decode().split())

    def record_browser(self, log):
        """Makes Wine's default browser and mail program a program that
        writes each address it is asked to open to `log`; returns `log`."""
        script = log.with_suffix(".sh")
        script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{log}"\n')
        script.chmod(0o755)
        for kind in ("Browsers", "Mailers"):
            result = subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", kind,
                                     "/d", str(script), "/f"], env=self.env, capture_output=True, timeout=120)
            assert result.returncode == 0, result.stderr
        return log

    def tray_exists(self):
        return self.probe("exists", TRAY_CLASS, check=False).returncode == 0

    def cookie_file(self):
        return self.app_data() / "cookies.json"

    def saved_cookies(self):
        """The cookie file opened as the program opens it: name -> record,
        or None while there is no file."""
        if not self.cookie_file().exists():
            return None
        records = json.loads(self.probe_text("unseal", windows_path(self.cookie_file())))
        return {c["name"]: c for c in records}

    def profile_file(self):
        """Where the stand-in runtime keeps the web view's persistent cookies
        (tests/win32/webview2_runtime/profile_cookies.hpp)."""
        return self.local_data() / "webview" / "EBWebView" / "Default" / "StandIn Cookies.txt"

    def profile_cookies(self):
        """What the web view's profile holds on disk: name -> value."""
        path = self.profile_file()
        lines = path.read_text().splitlines() if path.exists() else []
        fields = (line.split("\t") for line in lines if line and not line.startswith("#"))
        return {f[0]: f[1] for f in fields}

    def hold(self, path, milliseconds):
        """A process that holds `path` open without sharing, as a scanner or a
        backup tool does, for `milliseconds`; it holds it once this returns."""
        holder = subprocess.Popen(["wine", str(self.probe_exe), "hold", windows_path(path), str(milliseconds)],
                                  env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = holder.stdout.readline()
        assert line.strip() == b"held", f"desktop_probe hold: {line!r}, ended with {holder.wait(60)}"
        return holder


class Run:
    """One start of the program."""

    def __init__(self, wine, folder, exe, args):
        self.wine = wine
        self.folder = Path(folder)
        self.control = self.folder / "control"
        (self.control / "in").mkdir(parents=True)
        (self.control / "out").mkdir(parents=True)
        self.stderr_path = self.folder / "stderr.log"
        self.numbers = itertools.count(1)
        env = dict(wine.env, WEBVIEW2_STANDIN_CONTROL=windows_path(self.control))
        with open(self.stderr_path, "wb") as err:
            # Its working folder is its own, so that a file written there shows.
            self.process = subprocess.Popen(["wine", str(exe), *args], env=env, stdout=subprocess.DEVNULL,
                                            stderr=err, cwd=self.folder)

    def command(self, line, timeout=60.0):
        """The stand-in's reply to one command."""
        name = f"{next(self.numbers):05d}"
        tmp = self.control / f"{name}.tmp"
        tmp.write_text(line)
        tmp.rename(self.control / "in" / f"{name}.cmd")
        reply = self.control / "out" / f"{name}.reply"
        wait_until(reply.exists, f"the reply to {line!r}", timeout)
        return reply.read_text()

    def events(self, prefix=""):
        log = self.control / "events.log"
        lines = log.read_text(errors="replace").splitlines() if log.exists() else []
        return [line for line in lines if line.startswith(prefix)]

    def wait_event(self, prefix, timeout=60.0):
        return wait_until(lambda: self.events(prefix), f"the stand-in to log {prefix!r}", timeout)

    def requests(self):
        """Every request the web view sent, in order: (address, name -> value
        of the cookies it carried), as the service would receive them."""
        out = []
        for line in self.events():
            kind, _, rest = line.partition(" ")
            if kind not in REQUEST_KINDS or " cookies=" not in rest:
                continue
            url, _, header = rest.partition(" cookies=")
            pairs = (part.split("=", 1) for part in header.split("; ") if "=" in part)
            out.append((url, {name: value for name, value in pairs}))
        return out

    def first_request(self, timeout=60.0):
        return wait_until(lambda: (self.requests() or [None])[0], "the first request", timeout)

    def diagnosis(self):
        """What a failure's message needs: standard error and the stand-in's last lines."""
        return f"standard error: {self.stderr()!r}; the stand-in's last lines: {self.events()[-8:]}"

    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def wait_stderr(self, text, timeout=60.0):
        return wait_until(lambda: text in self.stderr(), f"{text!r} on standard error", timeout)

    def wait(self, timeout=60.0):
        return self.process.wait(timeout=timeout)


def missing():
    """What ctest under scripts/wine-env gives a run that this one lacks."""
    out = [name for name in ("FOTOLOOM_EXE", "WEBVIEW2_STANDIN_DLL", "DESKTOP_PROBE", "WINEPREFIX")
           if not os.environ.get(name)]
    if shutil.which("wine") is None:
        out.append("wine")
    return out


def new_client(prefix):
    """A Client in a new temporary folder named from `prefix`; the calling
    test is skipped when it runs outside ctest under scripts/wine-env."""
    gaps = missing()
    if gaps:
        pytest.skip("run by ctest under scripts/wine-env; missing: " + ", ".join(gaps))
    return Client(tempfile.mkdtemp(prefix=prefix), os.environ["FOTOLOOM_EXE"], os.environ["WEBVIEW2_STANDIN_DLL"],
                  os.environ["DESKTOP_PROBE"])


def remove_client(client, runs):
    """Kills what is left of `runs` and removes the client's folder, or keeps
    it for a look when FOTOLOOM_E2E_KEEP is set."""
    for run in list(runs):
        if run.process.poll() is None:
            run.process.kill()
    if os.environ.get("FOTOLOOM_E2E_KEEP"):
        print("kept", client.root)
    else:
        shutil.rmtree(client.root, ignore_errors=True)


class Client:
    """The program in a folder of its own, beside the stand-in runtime."""

    def __init__(self, root, exe, standin_dll, probe):
        self.root = Path(root)
        self.app = self.root / "app"
        self.app.mkdir(parents=True)
        shutil.copy2(exe, self.app / "fotoloom.exe")
        shutil.copy2(standin_dll, self.app / "WebView2Loader.dll")
        self.wine = Wine(probe)
        self.runs = itertools.count(1)

    def start(self, *args):
        run = Run(self.wine, self.root / f"run-{next(self.runs):03d}", self.app / "fotoloom.exe", args)
        return run

    def started(self, *args):
        """A start that has a ready view and its tray icon (made before the
        view is ready, in the setup step)."""
        run = self.start(*args)

        def seen(what, condition, timeout):
            """Waits for `condition` while the program runs; says why not."""
            ended = lambda: run.process.poll() is not None  # noqa: E731
            try:
                wait_until(lambda: condition() or ended(), what, timeout)
            except AssertionError as late:
                raise AssertionError(f"{late}; {run.diagnosis()}") from None
            assert condition(), f"no {what}: the program ended with {run.process.returncode}; {run.diagnosis()}"

        seen("'controller-created' from the stand-in", lambda: run.events("controller-created"), 120)
        seen("tray icon", self.wine.tray_exists, 30)
        return run

    def quit(self, run):
        self.wine.probe("command", TRAY_CLASS, MENU_QUIT)
        return run.wait(60)

    def terminate(self, run):
        self.wine.probe("terminate", TRAY_CLASS)
        run.wait(60)
