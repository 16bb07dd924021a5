"""The NSIS installer under Wine, with a stand-in for the application that
records how it was started: a silent installation, the update hand-over
with the updater's switches, a running copy in the way, and uninstalling
with and without the user's data.

The stages share one Wine prefix and run in order.
"""
import re
import shutil
import tempfile
from pathlib import Path

import pytest

import wine

NAME = "Fotoloom"
IDENTIFIER = re.search(r'set\(FOTOLOOM_IDENTIFIER "([^"]+)"',
                       (wine.ROOT / "CMakeLists.txt").read_text()).group(1)
UNINSTALL = rf"{wine.UNINSTALL_KEY}\{IDENTIFIER}"

# Arguments the application is restarted with, across the quoting rules.
APP_ARGS = ["--start-minimised", "two words", 'say "hi"', "C:\\dir with space\\", "/ARGS", "/S"]


class Setup:
    def __init__(self, root, display, kind="nsis"):
        self.root = Path(root)
        self.display = display
        self.prefix = wine.WinePrefix(self.root / "wine", display.display if display else None)
        loader = self.root / "WebView2Loader.dll"
        loader.write_bytes(b"MZ stand-in loader")
        self.installers = {}
        for version in ("1.0.2", "1.0.3"):
            exe = wine.build_standin(version, self.root / version)
            self.installers[version] = wine.build_installer(exe, loader, self.root / "out", kind=kind)
        self.launcher = wine.build_launcher(self.root)
        self.log = self.root / "standin.log"
        self.env = {"FOTOLOOM_STANDIN_LOG": wine.windows_path(self.log)}

    @property
    def app_dir(self):
        return self.prefix.local_programs() / NAME

    @property
    def data_dir(self):
        return self.prefix.roaming() / IDENTIFIER

    @property
    def web_profile(self):
        """The web view's profile, in the local (never roaming) folder."""
        return self.prefix.local_app_data() / IDENTIFIER / "webview"

    def make_user_data(self):
        """Settings and a web view profile, as a signed-in user has them."""
        self.data_dir.mkdir(parents=True, exist_ok=True)
        (self.data_dir / "settings.json").write_text("{}")
        self.web_profile.mkdir(parents=True, exist_ok=True)
        (self.web_profile / "Local State").write_text("{}")

    @property
    def shortcut(self):
        return self.prefix.start_menu_programs() / f"{NAME}.lnk"

    def records(self):
        """The stand-in's records so far: ("run", version, [args]), ("quit", version)
        and ("exit", version)."""
        out = []
        if not self.log.exists():
            return out
        for line in self.log.read_text(encoding="utf-8").splitlines():
            kind, _, rest = line.partition(" ")
            if kind == "run":
                out.append(("run", rest, []))
            elif kind == "arg":
                out[-1][2].append(rest)
            elif kind in ("exit", "quit"):
                out.append((kind, rest))
        return out

    def complete_runs(self):
        text = self.log.read_text(encoding="utf-8") if self.log.exists() else ""
        return text.count("\nend\n") + text.startswith("end\n")

    def install(self, version, *switches):
        result = self.prefix.run(self.installers[version], *switches, extra_env=self.env)
        assert result.returncode == 0, result.stderr

    def install_from_scratch(self, version):
        """`version` installed silently where a newer one may be: an older
        version never replaces a newer one, so that one is removed first."""
        installed = self.app_dir / "fotoloom.exe"
        wanted = tuple(int(x) for x in version.split(".")) + (0,)
        if installed.exists() and wine.pe_fixed_version(installed) > wanted:
            uninstall(self, "/S")
        self.install(version, "/S")

    def hand_over(self, version, parameters):
        """Starts the installer as the updater does; its exit code."""
        return self.hand_over_to(wine.windows_path(self.installers[version]), parameters)

    def hand_over_to(self, program, parameters):
        env = dict(self.env, FOTOLOOM_LAUNCH_PARAMS=parameters)
        result = self.prefix.run(self.launcher, program, extra_env=env)
        # What Wine said on the way, for a failure's message.
        self.hand_over_output = result.stderr
        return result.returncode

    def start_app(self, *args):
        before = self.complete_runs()
        process = self.prefix.start(self.app_dir / "fotoloom.exe", *args, extra_env=self.env)
        wine.wait_until(lambda: self.complete_runs() > before, "the stand-in to start")
        return process

    def start_copy_elsewhere(self, *args):
        """The installed program copied to a folder of its own and started
        there, logging apart; the process and its log."""
        folder = self.root / "elsewhere"
        folder.mkdir(exist_ok=True)
        shutil.copy(self.app_dir / "fotoloom.exe", folder / "fotoloom.exe")
        log = folder / "standin.log"
        log.unlink(missing_ok=True)
        process = self.prefix.start(folder / "fotoloom.exe", *args,
                                    extra_env={"FOTOLOOM_STANDIN_LOG": wine.windows_path(log)})
        wine.wait_until(lambda: log.exists() and "end\n" in log.read_text(), "the other copy to start")
        return process, log


@pytest.fixture(scope="module")
def setup():
    missing = wine.missing_tools()
    if missing:
        pytest.skip("missing: " + " ".join(missing))
    root = tempfile.mkdtemp(prefix="fotoloom-installer-")
    display = wine.VirtualDisplay() if shutil.which("Xvfb") else None
    s = Setup(root, display)
    s.prefix.boot()
    yield s
    s.prefix.shutdown()
    if display:
        display.stop()
    shutil.rmtree(root, ignore_errors=True)


def test_the_packages_and_the_stand_in_ask_the_application_to_quit_as_it_listens():
    """The window the application listens on and its switch, as the
    installers and the stand-in name them (the suites below drive only the
    stand-in)."""
    backend = (wine.ROOT / "shell" / "win32" / "src" / "win32.backend.hpp").read_text()
    window_class = re.search(r'dispatcher_class = L"([^"]+)"', backend).group(1)
    nsis = (wine.ROOT / "packaging" / "windows" / "fotoloom.nsi").read_text()
    assert f'!define DISPATCHER_CLASS "{window_class}"' in nsis
    assert f'L"{window_class}"' in (wine.HERE / "standin" / "standin.c").read_text()
    # The tray's Quit command, as the installer sends it to old copies and
    # the update proof chooses it in the real application's menu.
    tray_class = re.search(r'tray_class = L"([^"]+)"', (wine.ROOT / "shell" / "win32" / "src" /
                                                         "win32.tray.cpp").read_text()).group(1)
    assert f'!define TRAY_CLASS "{tray_class}"' in nsis
    import test_update_proof
    assert f"!define TRAY_QUIT_COMMAND {test_update_proof.MENU_QUIT}" in nsis
    assert f"#define TRAY_QUIT {test_update_proof.MENU_QUIT}" in (wine.HERE / "standin" / "standin.c").read_text()
    entry = (wine.ROOT / "shell" / "win32" / "src" / "win32.entry.cpp").read_text()
    switch = re.search(r'kQuitRunning = "([^"]+)"', entry).group(1)
    wxs = (wine.ROOT / "packaging" / "windows" / "fotoloom.wxs").read_text()
    assert f'Property="INSTALLEDPROGRAM" ExeCommand="{switch}"' in wxs


def test_silent_install_puts_files_shortcut_and_apps_entry(setup):
    setup.install("1.0.2", "/S")

    assert sorted(p.name for p in setup.app_dir.iterdir()) == [
        "WebView2Loader.dll", "fotoloom.exe", "uninstall.exe"]
    assert wine.pe_fixed_version(setup.app_dir / "fotoloom.exe") == (1, 0, 2, 0)
    assert setup.shortcut.is_file()
    entry = setup.prefix.reg_values(UNINSTALL)
    install_dir = r"C:\users\%s\AppData\Local\Programs\%s" % (setup.prefix.user_dir().name, NAME)
    assert entry["DisplayName"] == NAME
    assert entry["DisplayVersion"] == "1.0.2"
    assert entry["Publisher"]
    assert entry["InstallLocation"] == install_dir
    assert entry["UninstallString"] == f'"{install_dir}\\uninstall.exe"'
    # What the installed program reads to know which package updates it.
    program = setup.prefix.reg_values(rf"HKCU\Software\{IDENTIFIER}")
    assert (program["InstallLocation"], program["InstalledBy"]) == (install_dir, "nsis")
    # Without /R nothing is started.
    assert setup.records() == []


@pytest.mark.parametrize("mode, app_args", [
    ("/S /R", APP_ARGS),
    ("/S /R", []),
    ("/R /S", ["--start-minimised"]),
    ("/P /R", ["--start-minimised"]),  # progress only: needs a display
])
def test_update_waits_for_the_old_copy_and_restarts_with_its_arguments(setup, mode, app_args):
    if "/S" not in mode and not setup.display:
        pytest.skip("no Xvfb for the installer's window")
    setup.install_from_scratch("1.0.2")
    setup.data_dir.mkdir(parents=True, exist_ok=True)
    (setup.data_dir / "settings.json").write_text('{"startMinimised": true}')
    run_entry = '"%s"' % (r"C:\somewhere\fotoloom.exe")
    setup.prefix.reg_set(wine.RUN_KEY, NAME, run_entry)
    setup.log.unlink(missing_ok=True)
    # The running copy is still closing when the installer starts.
    old = setup.start_app("--linger=1500")

    parameters = " ".join([mode, "/UPDATE", "/ARGS"] + [wine.quote_argument(a) for a in app_args])
    assert setup.hand_over("1.0.3", parameters) == 0

    wine.wait_until(lambda: any(r[:2] == ("run", "1.0.3") for r in setup.records()),
                    "the new version to start")
    records = setup.records()
    assert records[1] == ("exit", "1.0.2"), "the installer replaced a running copy"
    assert records[2] == ("run", "1.0.3", app_args)
    assert old.wait(timeout=60) == 0
    assert wine.pe_fixed_version(setup.app_dir / "fotoloom.exe") == (1, 0, 3, 0)
    assert setup.prefix.reg_values(UNINSTALL)["DisplayVersion"] == "1.0.3"
    assert (setup.data_dir / "settings.json").read_text() == '{"startMinimised": true}'
    assert setup.prefix.reg_values(wine.RUN_KEY).get(NAME) == run_entry


def test_install_by_hand_asks_the_running_copy_to_quit_and_waits_for_its_save(setup):
    setup.install_from_scratch("1.0.2")
    # Another installation's copy, holding a window of the same name.
    other, other_log = setup.start_copy_elsewhere("--tray")
    setup.log.unlink(missing_ok=True)
    # Its save takes longer than an installer that ends it too soon allows.
    ours = setup.start_app("--tray", "--linger=4000")

    setup.install("1.0.3", "/S")

    assert setup.records() == [("run", "1.0.2", ["--tray", "--linger=4000"]),
                               ("quit", "1.0.2"), ("exit", "1.0.2")]
    assert ours.wait(timeout=60) == 0
    assert wine.pe_fixed_version(setup.app_dir / "fotoloom.exe") == (1, 0, 3, 0)
    assert other.poll() is None, "a copy installed elsewhere was ended"
    assert "quit" not in other_log.read_text()
    other.kill()
    other.wait(timeout=60)


def test_install_by_hand_asks_an_old_copy_through_its_tray_quit(setup):
    # A copy released before its dispatcher heard the installer's request
    # understands only its tray's Quit: it quits, and is not ended.
    setup.log.unlink(missing_ok=True)
    old = setup.start_app("--old-tray", "--linger=2000")

    # The same version again: an older one would not replace it.
    setup.install("1.0.3", "/S")

    assert setup.records() == [("run", "1.0.3", ["--old-tray", "--linger=2000"]),
                               ("quit", "1.0.3"), ("exit", "1.0.3")]
    assert old.wait(timeout=60) == 0
    update_log = (setup.prefix.local_app_data() / IDENTIFIER / "update.log").read_text()
    assert "was ended" not in update_log.splitlines()[-1]


def test_install_ends_a_copy_that_keeps_running(setup):
    setup.log.unlink(missing_ok=True)
    stuck = setup.start_app("--stay")

    # The same version again: an older one would not replace it (below).
    setup.install("1.0.3", "/S")

    stuck.wait(timeout=60)
    assert ("exit", "1.0.3") not in setup.records(), "it was ended, not left to finish"
    update_log = (setup.prefix.local_app_data() / IDENTIFIER / "update.log").read_text()
    assert update_log.splitlines()[-2].endswith(f" the running {NAME} did not quit when asked and was ended")
    assert update_log.splitlines()[-1].endswith(" 1.0.3 installed, replacing 1.0.3")
    assert wine.pe_fixed_version(setup.app_dir / "fotoloom.exe") == (1, 0, 3, 0)


@pytest.mark.parametrize("how", ["by hand", "hand-over"])
def test_an_older_version_never_replaces_a_newer_one(setup, how):
    setup.install("1.0.3", "/S")
    setup.log.unlink(missing_ok=True)
    state = setup.prefix.local_app_data() / IDENTIFIER
    (state / "failed-update.txt").unlink(missing_ok=True)

    if how == "by hand":
        status = setup.prefix.run(setup.installers["1.0.2"], "/S", extra_env=setup.env).returncode
    else:
        status = setup.hand_over("1.0.2", "/S /R /UPDATE /ARGS --start-minimised")
        # The newer version the user had goes on.
        wine.wait_until(lambda: ("run", "1.0.3", ["--start-minimised"]) in setup.records(),
                        "the kept version to start again")

    assert status == 3
    assert wine.pe_fixed_version(setup.app_dir / "fotoloom.exe") == (1, 0, 3, 0)
    assert setup.prefix.reg_values(UNINSTALL)["DisplayVersion"] == "1.0.3"
    assert not any(r[:2] == ("run", "1.0.2") for r in setup.records())
    update_log = (state / "update.log").read_text()
    assert update_log.splitlines()[-1].endswith(
        f" 1.0.2 was not installed, 1.0.3 kept: {NAME} 1.0.3 is installed, which is newer"), update_log


def uninstall(setup, *switches):
    # The uninstaller runs from a copy of itself and returns at once.
    result = setup.prefix.run(setup.app_dir / "uninstall.exe", *switches)
    assert result.returncode == 0, result.stderr
    wine.wait_until(lambda: not setup.app_dir.exists()
                    and setup.prefix.reg_values(UNINSTALL) is None, "the uninstaller")


def test_silent_uninstall_removes_the_installation_and_run_entry_but_keeps_data(setup):
    setup.prefix.reg_set(wine.RUN_KEY, NAME, "x")
    setup.prefix.reg_set(wine.RUN_KEY, "Other", "y")

    uninstall(setup, "/S")

    assert not setup.shortcut.exists()
    run = setup.prefix.reg_values(wine.RUN_KEY) or {}
    assert NAME not in run
    assert run.get("Other") == "y"
    assert (setup.data_dir / "settings.json").is_file()


def test_uninstall_purge_removes_the_data_folder(setup):
    setup.install("1.0.3", "/S")
    setup.make_user_data()

    uninstall(setup, "/S", "/PURGE")

    assert not setup.data_dir.exists()
    assert not setup.web_profile.exists()


# As deployment tools write them: /D= last and unquoted, spaces and all.
@pytest.mark.parametrize("parameters", ["/S /ALLUSERS", r"/S /D=C:\Program Files\Fotoloom"],
                         ids=["ALLUSERS", "Program Files folder"])
def test_install_for_all_users_is_the_machines(setup, parameters):
    machine_uninstall = UNINSTALL.replace("HKCU", "HKLM")
    assert setup.hand_over("1.0.2", parameters) == 0
    wine.wait_until(lambda: (setup.prefix.reg_values(machine_uninstall) or {}).get("DisplayVersion") == "1.0.2",
                    "the installer", timeout=180)

    folder = setup.prefix.program_files() / NAME
    assert sorted(p.name for p in folder.iterdir()) == ["WebView2Loader.dll", "fotoloom.exe", "uninstall.exe"]
    assert (setup.prefix.common_start_menu_programs() / f"{NAME}.lnk").is_file()
    assert not setup.shortcut.exists()
    assert setup.prefix.reg_values(machine_uninstall)["InstallLocation"] == rf"C:\Program Files\{NAME}"
    assert setup.prefix.reg_values(UNINSTALL) is None, "an Apps entry for the installing user alone"
    program = setup.prefix.reg_values(rf"HKLM\Software\{IDENTIFIER}")
    assert (program["InstallLocation"], program["InstalledBy"]) == (rf"C:\Program Files\{NAME}", "nsis")
    assert "InstalledBy" not in (setup.prefix.reg_values(rf"HKCU\Software\{IDENTIFIER}") or {})

    result = setup.prefix.run(folder / "uninstall.exe", "/S")
    assert result.returncode == 0, result.stderr
    # The uninstaller runs from a copy of itself and returns at once.
    wine.wait_until(lambda: not folder.exists() and setup.prefix.reg_values(machine_uninstall) is None,
                    "the uninstaller")
    assert not (setup.prefix.common_start_menu_programs() / f"{NAME}.lnk").exists()
    assert setup.prefix.reg_values(rf"HKLM\Software\{IDENTIFIER}") is None
