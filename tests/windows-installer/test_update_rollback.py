"""Updates that go wrong, under Wine with the stand-in application. Each case
starts from 1.0.2 installed, its copy running, and the user's data in place;
each ends with a client running at a known version from whole files of that
version, the user's data untouched and, for a failure, the reason in the
update log and in the record that keeps the application from installing
that version again by itself.

The cases share one Wine prefix and run in order.
"""
import os
import shutil
import subprocess
import tempfile
import threading
from contextlib import contextmanager

import pytest

import wine
from test_installer import UNINSTALL, Setup

APP_ARGS = ["--start-minimised", "two words", 'say "hi"']
FILES = ["WebView2Loader.dll", "fotoloom.exe", "uninstall.exe"]


class Rollback(Setup):
    def __init__(self, root, display):
        super().__init__(root, display)
        loader = self.root / "WebView2Loader.dll"
        for start in ("fails", "silent"):
            exe = wine.build_standin("1.0.3", self.root / start, start=start)
            self.installers[f"1.0.3-{start}"] = wine.build_installer(exe, loader, self.root / start / "out")
        # Another installation of the same program, in a folder of its own.
        self.other = self.root / "elsewhere" / "fotoloom.exe"
        self.other.parent.mkdir()
        shutil.copy(self.root / "1.0.2" / "fotoloom.exe", self.other)
        self.other_env = {"FOTOLOOM_STANDIN_LOG": wine.windows_path(self.root / "elsewhere.log")}

    @property
    def state_dir(self):
        return self.prefix.user_dir() / "AppData" / "Local" / wine.identifier()

    def fresh_1_0_2(self):
        """1.0.2 installed, the user's data in place, no records."""
        self.install_from_scratch("1.0.2")
        self.data_dir.mkdir(parents=True, exist_ok=True)
        (self.data_dir / "settings.json").write_text('{"startMinimised": true}')
        (self.data_dir / "cookies.json").write_bytes(b"\x01sealed session")
        shutil.rmtree(self.state_dir, ignore_errors=True)
        self.log.unlink(missing_ok=True)

    def data(self):
        return {p.name: p.read_bytes() for p in self.data_dir.iterdir()}

    def hand_over_async(self, version, parameters):
        """hand_over on a thread of its own; a function that waits for its
        exit code."""
        code = []
        thread = threading.Thread(target=lambda: code.append(self.hand_over(version, parameters)))
        thread.start()

        def result():
            thread.join(timeout=300)
            return code[0]
        return result

    def last_run(self):
        runs = [r for r in self.records() if r[0] == "run"]
        return runs[-1][1:] if runs else None


@contextmanager
def read_only(folder):
    """Nothing can be created, renamed or removed in `folder` (root ignores
    mode bits: the folder is made immutable then)."""
    if os.geteuid() == 0:
        command, undo = ["chattr", "+i", str(folder)], ["chattr", "-i", str(folder)]
    else:
        command, undo = ["chmod", "a-w", str(folder)], ["chmod", "u+w", str(folder)]
    if subprocess.run(command, capture_output=True).returncode != 0:
        pytest.skip(f"cannot make {folder} read-only here")
    try:
        yield
    finally:
        subprocess.run(undo, check=True)


@pytest.fixture(scope="module")
def setup():
    missing = wine.missing_tools()
    if missing:
        pytest.skip("missing: " + " ".join(missing))
    root = tempfile.mkdtemp(prefix="fotoloom-rollback-")
    s = Rollback(root, None)
    s.prefix.boot()
    yield s
    s.prefix.shutdown()
    shutil.rmtree(root, ignore_errors=True)


def update_parameters(mode="/S /R"):
    return " ".join([mode, "/UPDATE", "/ARGS"] + [wine.quote_argument(a) for a in APP_ARGS])


def update_over_a_closing_copy(setup, release):
    """The updater's hand-over: the old copy still closing, the installer of
    `release` started with the updater's switches. Its exit code."""
    setup.start_app("--linger=1500")
    return setup.hand_over(release, update_parameters())


def start_that_fails(setup):
    return update_over_a_closing_copy(setup, "1.0.3-fails")


def start_that_stays_silent(setup):
    return update_over_a_closing_copy(setup, "1.0.3-silent")


def file_held_open(setup):
    holder = setup.prefix.start(setup.other, "--stay", "--hold=" + wine.windows_path(setup.app_dir / "WebView2Loader.dll"),
                                extra_env=setup.other_env)
    wine.wait_until(lambda: "holding" in (setup.root / "elsewhere.log").read_text(errors="replace")
                    if (setup.root / "elsewhere.log").exists() else False, "the file to be held")
    try:
        return update_over_a_closing_copy(setup, "1.0.3")
    finally:
        holder.kill()
        holder.wait(timeout=60)
        (setup.root / "elsewhere.log").unlink()


def folder_made_read_only_half_way(setup):
    # The old copy is slow to close: the installer has written and checked
    # the new files and waits for it when the folder becomes read-only.
    setup.start_app("--linger=8000")
    code = setup.hand_over_async("1.0.3", update_parameters())
    staging = setup.app_dir / ".update-new"
    wine.wait_until(lambda: all((staging / f).exists() for f in FILES), "the new files", timeout=120)
    with read_only(setup.app_dir):
        return code()


def two_installed_copies(setup):
    ours = setup.start_app("--stay")
    other = setup.prefix.start(setup.other, "--stay", extra_env=setup.other_env)
    wine.wait_until(lambda: (setup.root / "elsewhere.log").exists(), "the other copy")
    try:
        # An installation over a running copy gives it 3 s before it ends it.
        code = setup.hand_over("1.0.3", update_parameters().replace(" /UPDATE", ""))
        ours.wait(timeout=60)
        assert other.poll() is None, "the copy installed elsewhere was ended"
        return code
    finally:
        other.kill()
        other.wait(timeout=60)
        (setup.root / "elsewhere.log").unlink()


def normal_update(setup):
    return update_over_a_closing_copy(setup, "1.0.3")


FAILED = "1.0.3 was not installed, 1.0.2 kept: "


def hand_over_report(setup):
    """The update log and the end of Wine's output, for a failure's message."""
    log = setup.state_dir / "update.log"
    lines = getattr(setup, "hand_over_output", "").splitlines()[-30:]
    return ("update log:\n" + (log.read_text(errors="replace") if log.exists() else "(none)\n")
            + "Wine's last lines:\n" + "\n".join(lines))


@pytest.mark.parametrize("case, version, reason", [
    (start_that_fails, "1.0.2", "1.0.3 ended at start with status 3"),
    (start_that_stays_silent, "1.0.2", "1.0.3 did not confirm its start within 30 s"),
    # The system's error code follows (a sharing violation, or access denied).
    (file_held_open, "1.0.2", "WebView2Loader.dll could not be replaced (error "),
    (folder_made_read_only_half_way, "1.0.2", "the folder for the previous files could not be made"),
    (two_installed_copies, "1.0.3", None),
    (normal_update, "1.0.3", None),
], ids=lambda v: v.__name__ if callable(v) else None)
def test_an_update_ends_with_a_working_client(setup, case, version, reason):
    setup.fresh_1_0_2()
    data = setup.data()

    code = case(setup)

    assert code == (3 if reason else 0), hand_over_report(setup)
    wine.wait_until(lambda: setup.last_run() == (version, APP_ARGS), f"{version} to run with its arguments")
    quad = tuple(int(x) for x in version.split(".")) + (0,)
    assert wine.pe_fixed_version(setup.app_dir / "fotoloom.exe") == quad
    assert sorted(p.name for p in setup.app_dir.iterdir() if not p.name.startswith(".")) == FILES
    # Files kept for going back are gone, but for the link of a file another
    # program holds, which is the installed file itself.
    kept = setup.app_dir / ".update-previous"
    for f in kept.iterdir() if kept.exists() else []:
        assert f.read_bytes() == (setup.app_dir / f.name).read_bytes(), f
    assert setup.prefix.reg_values(UNINSTALL)["DisplayVersion"] == version
    assert setup.data() == data
    log = (setup.state_dir / "update.log").read_text()
    record = setup.state_dir / "failed-update.txt"
    if reason:
        assert log.splitlines()[-1][20:].startswith(FAILED + reason), log
        version_line, reason_line = record.read_text().splitlines()
        assert version_line == "1.0.3" and reason_line.startswith(reason)
    else:
        assert log.rstrip().endswith("1.0.3 installed, replacing 1.0.2"), log
        assert not record.exists()
        assert not (setup.app_dir / ".update-new").exists()
