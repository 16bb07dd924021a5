"""The MSI package under Wine, with the stand-in application: a quiet
installation, the update hand-over with the updater's msiexec command line
(AUTOLAUNCHAPP, LAUNCHAPPARGS), and uninstalling with and without the
user's data. The stages share one Wine prefix and run in order.
"""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

import wine
from test_installer import IDENTIFIER, NAME, Setup


class MsiSetup(Setup):
    def __init__(self, root, display):
        super().__init__(root, display, kind="msi")

    def msiexec(self, *args, extra_env=None):
        result = self.prefix.run("msiexec", *args, extra_env=dict(self.env, **(extra_env or {})))
        assert result.returncode == 0, result.stdout + result.stderr

    def msi_path(self, version):
        return wine.windows_path(self.installers[version])

    def per_user_product(self):
        """Whether Windows Installer registered the product for this user."""
        listing = self.prefix.run("reg", "query", r"HKCU\Software\Microsoft\Installer\Products", "/s").stdout
        return f"ProductName    REG_SZ    {NAME}" in listing

    def apps_entry(self):
        """The "Apps" entry of the package, wherever Windows Installer put it."""
        for root in (wine.UNINSTALL_KEY, wine.UNINSTALL_KEY.replace("HKCU", "HKLM")):
            listing = self.prefix.run("reg", "query", root).stdout
            for key in (line.strip() for line in listing.splitlines()):
                if key.startswith("HKEY_") and key.rsplit("\\", 1)[-1].startswith("{"):
                    values = self.prefix.reg_values(key)
                    if values and values.get("DisplayName") == NAME:
                        return key, values
        return None, None


@pytest.fixture(scope="module")
def setup():
    missing = wine.missing_tools() + ([] if shutil.which("wixl") else ["wixl"])
    if missing:
        pytest.skip("missing: " + " ".join(missing))
    root = tempfile.mkdtemp(prefix="fotoloom-msi-")
    s = MsiSetup(root, None)
    s.prefix.boot()
    yield s
    s.prefix.shutdown()
    shutil.rmtree(root, ignore_errors=True)


def test_quiet_install_is_per_user_with_files_shortcut_and_apps_entry(setup):
    setup.msiexec("/i", setup.msi_path("1.0.2"), "/quiet")

    assert sorted(p.name for p in setup.app_dir.iterdir()) == ["WebView2Loader.dll", "fotoloom.exe"]
    assert wine.pe_fixed_version(setup.app_dir / "fotoloom.exe") == (1, 0, 2, 0)
    assert setup.shortcut.is_file()
    key, entry = setup.apps_entry()
    assert entry["DisplayVersion"] == "1.0.2"
    # Registered for this user alone (Wine keeps every "Apps" entry under
    # HKLM; Windows puts a per-user product's under HKCU).
    assert setup.per_user_product()
    assert setup.records() == []


def test_the_shortcut_carries_the_programs_app_user_model_id(setup):
    """The running window groups with the pinned shortcut only when both carry
    one AppUserModelID: the program names itself with its identifier."""
    table = subprocess.run(["msiinfo", "export", str(setup.installers["1.0.2"]), "MsiShortcutProperty"],
                           check=True, capture_output=True, text=True).stdout
    rows = [line.split("\t") for line in table.splitlines()[3:]]
    assert rows == [["StartMenuShortcutAppId", "StartMenuShortcut",
                     "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5", IDENTIFIER]], table


def test_update_hand_over_restarts_with_launchappargs(setup):
    setup.data_dir.mkdir(parents=True, exist_ok=True)
    (setup.data_dir / "settings.json").write_text("{}")
    setup.prefix.reg_set(wine.RUN_KEY, NAME, "run-entry")
    setup.start_app("--stay")

    # As the updater writes it for the arguments ["--start-minimised"].
    parameters = " ".join(["/i", wine.quote_argument(setup.msi_path("1.0.3")), "/quiet", "/promptrestart",
                           "AUTOLAUNCHAPP=True", 'LAUNCHAPPARGS="--start-minimised"'])
    assert setup.hand_over_to(r"C:\windows\system32\msiexec.exe", parameters) == 0

    wine.wait_until(lambda: any(r[:2] == ("run", "1.0.3") for r in setup.records()),
                    "the new version to start")
    # The older product goes only after the new version has started (wixl
    # places RemoveExistingProducts there), and Wine removes it as a plain
    # uninstallation (see below), whose close of the running copy then runs
    # the new program too: only the application's runs count.
    runs = [r for r in setup.records() if r[0] == "run" and r[2] != ["--quit-running"]]
    assert runs[-1] == ("run", "1.0.3", ["--start-minimised"])
    assert wine.pe_fixed_version(setup.app_dir / "fotoloom.exe") == (1, 0, 3, 0)
    key, entry = setup.apps_entry()
    assert entry["DisplayVersion"] == "1.0.3"
    assert (setup.data_dir / "settings.json").is_file()


@pytest.mark.xfail(reason="Wine's RemoveExistingProducts removes the older product without setting "
                   "UPGRADINGPRODUCTCODE, so its uninstall takes the Run entry with it", strict=False)
def test_update_keeps_the_run_entry(setup):
    assert (setup.prefix.reg_values(wine.RUN_KEY) or {}).get(NAME) == "run-entry"


def test_the_installed_program_closes_its_own_copy_and_no_other(setup):
    # A program installed by an older package, which would not know the
    # switch, is never run.
    setup.prefix.run("reg", "delete", rf"HKCU\Software\{IDENTIFIER}", "/v", "QuitsRunningCopy", "/f")
    setup.log.unlink(missing_ok=True)
    setup.msiexec("/x", setup.msi_path("1.0.3"), "/quiet")
    assert setup.records() == []
    setup.msiexec("/i", setup.msi_path("1.0.3"), "/quiet")

    # A copy installed elsewhere, of the same file name.
    other, other_log = setup.start_copy_elsewhere("--stay")
    setup.msiexec("/x", setup.msi_path("1.0.3"), "/quiet")

    # The installed program was asked to close the copy running from it
    # (shell/win32 does that; the stand-in only records how it was run).
    assert setup.records() == [("run", "1.0.3", ["--quit-running"])]
    assert other.poll() is None, "a copy installed elsewhere was ended"
    other.kill()
    other.wait(timeout=60)
    setup.msiexec("/i", setup.msi_path("1.0.3"), "/quiet")


def test_uninstall_removes_installation_and_run_entry_but_keeps_data(setup):
    setup.prefix.reg_set(wine.RUN_KEY, NAME, "run-entry")
    setup.prefix.reg_set(wine.RUN_KEY, "Other", "other")
    setup.msiexec("/x", setup.msi_path("1.0.3"), "/quiet")

    assert not (setup.app_dir / "fotoloom.exe").exists()
    assert not setup.shortcut.exists()
    assert setup.apps_entry() == (None, None)
    run = setup.prefix.reg_values(wine.RUN_KEY) or {}
    assert NAME not in run
    assert run.get("Other") == "other"
    assert (setup.data_dir / "settings.json").is_file()


def test_uninstall_with_purge_removes_the_data_folder(setup):
    setup.msiexec("/i", setup.msi_path("1.0.3"), "/quiet")
    setup.make_user_data()
    setup.msiexec("/x", setup.msi_path("1.0.3"), "/quiet", "PURGE=1")

    assert not setup.data_dir.exists()
    assert not setup.web_profile.exists()


def file_table(package):
    """The File table of a package: {file name: version}."""
    listing = subprocess.run(["msiinfo", "export", str(package), "File"], check=True,
                             capture_output=True, text=True).stdout.splitlines()
    rows = [line.split("\t") for line in listing[3:] if line]
    return {row[2].split("|")[-1]: row[4] for row in rows}


def test_the_package_carries_the_executables_file_version(setup):
    # Windows Installer compares versioned files by version in an upgrade;
    # the stand-in loader has no version resource and stays unversioned.
    for version, quad in (("1.0.2", "1.0.2.0"), ("1.0.3", "1.0.3.0")):
        files = file_table(setup.installers[version])
        assert files["fotoloom.exe"] == quad
        assert files["WebView2Loader.dll"] == ""


def test_an_upgrade_replaces_an_executable_whose_dates_changed(setup):
    # A file changed after it was installed (its modification later than its
    # creation) is kept by an upgrade that compares dates only.
    setup.msiexec("/i", setup.msi_path("1.0.2"), "/quiet")
    exe = setup.app_dir / "fotoloom.exe"
    later = exe.stat().st_mtime + 86400
    os.utime(exe, (later, later))

    setup.msiexec("/i", setup.msi_path("1.0.3"), "/quiet")

    assert wine.pe_fixed_version(exe) == (1, 0, 3, 0)
    key, entry = setup.apps_entry()
    assert entry["DisplayVersion"] == "1.0.3"
    assert setup.prefix.reg_values(rf"HKCU\Software\{IDENTIFIER}")["InstalledBy"] == "msi"
    setup.msiexec("/x", setup.msi_path("1.0.3"), "/quiet")


def test_install_for_all_users_goes_into_program_files_for_the_machine(setup):
    # As deployment tools run it.
    setup.msiexec("/i", setup.msi_path("1.0.2"), "ALLUSERS=1", "/quiet")

    folder = setup.prefix.program_files() / NAME
    assert sorted(p.name for p in folder.iterdir()) == ["WebView2Loader.dll", "fotoloom.exe"]
    assert not (setup.app_dir / "fotoloom.exe").exists()
    assert (setup.prefix.common_start_menu_programs() / f"{NAME}.lnk").is_file()
    assert not setup.shortcut.exists()
    key, entry = setup.apps_entry()
    assert entry["DisplayVersion"] == "1.0.2"
    assert not setup.per_user_product(), "registered for the installing user alone"
    program = setup.prefix.reg_values(rf"HKLM\Software\{IDENTIFIER}")
    assert program["InstalledBy"] == "msi"
    assert program["InstallLocation"].rstrip("\\") == r"C:\Program Files" + "\\" + NAME
    assert "InstalledBy" not in (setup.prefix.reg_values(rf"HKCU\Software\{IDENTIFIER}") or {})

    setup.msiexec("/x", setup.msi_path("1.0.2"), "ALLUSERS=1", "/quiet")
    assert not (folder / "fotoloom.exe").exists()
    assert setup.apps_entry() == (None, None)
    assert setup.prefix.reg_values(rf"HKLM\Software\{IDENTIFIER}") is None
