"""A private Wine prefix for tests of the Windows packages, and the small
Windows programs the tests build with mingw.

One prefix per test run: its own WINEPREFIX and HOME in a temporary folder,
no Mono/Gecko prompts, no menu entries, and a persistent wineserver so that
each process does not pay the server's start.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
import wine_support  # noqa: E402
from wine_support import windows_path  # noqa: E402,F401  (the suites import it from here)

MINGW_CC = "x86_64-w64-mingw32-gcc"
WINDRES = "x86_64-w64-mingw32-windres"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def missing_tools():
    """The tools the Wine tests need that this machine lacks."""
    tools = ["wine", "wineboot", "wineserver", "makensis", MINGW_CC, WINDRES]
    return [t for t in tools if shutil.which(t) is None]


def wait_until(predicate, what, timeout=90.0):
    """wine_support.wait_until with a longer default: installers under Wine
    are slow to start and to finish."""
    return wine_support.wait_until(predicate, what, timeout)


def quote_argument(arg):
    """One argument quoted by the CommandLineToArgvW rules."""
    if arg and not any(c in arg for c in ' \t\n\v"'):
        return arg
    out, backslashes = '"', 0
    for c in arg:
        if c == "\\":
            backslashes += 1
            continue
        out += "\\" * (backslashes * 2 + 1 if c == '"' else backslashes) + c
        backslashes = 0
    return out + "\\" * (backslashes * 2) + '"'


def pe_fixed_version(path):
    """The fixed file version (major, minor, patch, build) of an executable."""
    data = Path(path).read_bytes()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    assert at >= 0, f"{path} has no version resource"
    _, _, ms, ls = struct.unpack_from("<IIII", data, at)
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


class VirtualDisplay:
    """An Xvfb display for the installer's windows (passive mode)."""

    def __init__(self):
        self.process = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                                         "-screen", "0", "1024x768x24"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.display = ":" + self.process.stdout.readline().decode().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


class WinePrefix:
    def __init__(self, root, display=None):
        self.root = Path(root)
        self.prefix = self.root / "prefix"
        (self.root / "home").mkdir(parents=True, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update(
            WINEPREFIX=str(self.prefix),
            HOME=str(self.root / "home"),
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
        )
        self.env.pop("DISPLAY", None)
        if display:
            self.env["DISPLAY"] = display

    def boot(self):
        # The persistent server first, so that wineboot and everything after
        # it use the same one.
        self.prefix.mkdir(parents=True, exist_ok=True)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=60)
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def shutdown(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)

    def run(self, *args, extra_env=None, timeout=180):
        env = dict(self.env, **(extra_env or {}))
        return subprocess.run(["wine", *map(str, args)], env=env, timeout=timeout,
                              capture_output=True, text=True)

    def start(self, *args, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        return subprocess.Popen(["wine", *map(str, args)], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def user_dir(self):
        users = [p for p in (self.prefix / "drive_c" / "users").iterdir()
                 if p.name not in ("Public", "Default")]
        assert len(users) == 1, users
        return users[0]

    def local_programs(self):
        return self.user_dir() / "AppData" / "Local" / "Programs"

    def local_app_data(self):
        return self.user_dir() / "AppData" / "Local"

    def roaming(self):
        return self.user_dir() / "AppData" / "Roaming"

    def program_files(self):
        return self.prefix / "drive_c" / "Program Files"

    def common_start_menu_programs(self):
        return self.prefix / "drive_c" / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs"

    def start_menu_programs(self):
        return self.roaming() / "Microsoft" / "Windows" / "Start Menu" / "Programs"

    def reg_values(self, key):
        """The values of a registry key as {name: data}, None without the key."""
        result = self.run("reg", "query", key)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values

    def reg_set(self, key, name, data):
        result = self.run("reg", "add", key, "/v", name, "/d", data, "/f")
        assert result.returncode == 0, result.stdout + result.stderr


def identifier():
    """The application identifier of the build settings."""
    return re.search(r'set\(FOTOLOOM_IDENTIFIER "([^"]+)"', (ROOT / "CMakeLists.txt").read_text()).group(1)


def build_standin(version, out_dir, update_settings=None, start=None):
    """The stand-in application with the given version in its resource and,
    when given, the update settings record (C string text) a build keeps.
    `start` makes a release that cannot start: "fails" exits with status 3,
    "silent" never signals that it has started."""
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    major, minor, patch = (int(x) for x in version.split("-")[0].split(".")[:3])
    res = out_dir / "standin.res"
    subprocess.run([WINDRES, f"-DSTANDIN_QUAD={major},{minor},{patch},0",
                    f'-DSTANDIN_VERSION_TEXT=\\"{version}\\"',
                    str(HERE / "standin" / "standin.rc"), "-O", "coff", "-o", str(res)], check=True)
    exe = out_dir / "fotoloom.exe"
    settings = [f'-DSTANDIN_UPDATE_SETTINGS="{update_settings}"'] if update_settings else []
    if start:
        settings.append({"fails": "-DSTANDIN_START_FAILS", "silent": "-DSTANDIN_START_SILENT"}[start])
    subprocess.run([MINGW_CC, "-O2", "-municode", "-mwindows", "-Wall", "-Wextra", "-Werror",
                    f'-DSTANDIN_VERSION=L"{version}"', f'-DSTANDIN_IDENTIFIER=L"{identifier()}"',
                    *settings, str(HERE / "standin" / "standin.c"),
                    str(res), "-lshell32", "-o", str(exe)], check=True)
    return exe


def build_launcher(out_dir):
    """The program that hands over to an installer as the updater does."""
    exe = Path(out_dir) / "launch.exe"
    subprocess.run([MINGW_CC, "-O2", "-municode", "-mwindows", "-Wall", "-Wextra", "-Werror",
                    str(HERE / "standin" / "launch.c"), "-lshell32", "-o", str(exe)], check=True)
    return exe


def build_installer(exe, loader, out_dir, version=None, kind="nsis"):
    """The installer ("nsis") or package ("msi") made by the project's own
    script; its path."""
    args = ["bash", str(ROOT / "scripts" / "windows-installer"), "--exe", str(exe),
            "--loader", str(loader), "--kind", kind, "--out", str(out_dir) + "/"]
    if version:
        args += ["--version", version]
    Path(out_dir).mkdir(parents=True, exist_ok=True)
    result = subprocess.run(args, check=True, capture_output=True, text=True)
    return Path(result.stdout.strip().splitlines()[-1])
