"""The sign-in kept through what a client open all day meets: kills at any
moment while the service rotates its token, a session whose expiry the
service keeps extending, a full disk at sign-in, a cookie file that
cannot be read at start, and WebKit's network process (which keeps the
session cookies in memory) ending under a signed-in page."""

import contextlib
import glob
import os
import random
import signal
import sqlite3
import subprocess
import tempfile

import pytest

from desktop import process_table, wait_for
from test_client import app_data, first_home_request, quit_client, sign_in, started

SERVICE_HOST = "www.fotoloom.test"


def profile_cookie(desktop, name):
    """The value of a cookie in the web view's own store on disk, or None."""
    path = os.path.join(app_data(desktop), "webview", "cookies.sqlite")
    if not os.path.exists(path):
        return None
    with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True)) as db:
        row = db.execute("SELECT value FROM moz_cookies WHERE name = ?", (name,)).fetchone()
    return row[0] if row else None


def keepalive_requests(server):
    return server.requests("/keepalive", host=SERVICE_HOST)


def crash(client, desktop):
    """Ends the client at once, as a crash or a power cut would: no save of its
    own. Waits for its web view's processes too, which may still write the
    profile for a moment."""
    client.proc.kill()
    client.proc.wait()
    wait_for("the web view's processes to end", lambda: not processes_of(desktop))


def network_processes(pid):
    """The WebKit network processes among the children of `pid`."""
    return [child for child, name, parent in process_table()
            if parent == pid and name.startswith("WebKitNetworkP")]


def processes_of(desktop):
    """The web view processes of this desktop's clients (they inherit its environment)."""
    marker = f"HOME={desktop.home}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if b"WebKit" not in f.read():
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def cookie_file(desktop):
    return os.path.join(app_data(desktop), "cookies.json")


def file_stamp(desktop):
    """Tells one version of the cookie file from the next (replaced whole, it is a new file)."""
    with contextlib.suppress(OSError):
        info = os.stat(cookie_file(desktop))
        return info.st_ino, info.st_mtime_ns
    return None


class TestSessionUnderFaults:
    def test_a_rotating_token_is_never_set_back_to_an_older_one_after_a_kill(self, desktop, server, launch):
        """The service accepts only the newest token, as refresh-token rotation
        with reuse detection does: after each kill, the first request carries
        the token the web view held."""
        rng = random.Random(os.environ.get("FOTOLOOM_E2E_SEED", "rotation"))
        server.arm_keepalive(rotate=True, interval_ms=100)
        client = launch()
        for attempt in range(5):
            # Killed only once this run has saved the cookie file at least once.
            before = file_stamp(desktop)
            wait_for("a save of the cookie file", lambda: file_stamp(desktop) != before)
            seen = len(keepalive_requests(server))
            rotations = rng.randint(3, 30)
            wait_for(f"{rotations} rotations", lambda: len(keepalive_requests(server)) >= seen + rotations)
            crash(client, desktop)
            held = profile_cookie(desktop, "fl_token")
            assert held, "the web view kept the token in its profile"
            server.clear_requests()
            client = launch()
            first = first_home_request(server)
            assert first["cookies"].get("fl_token") == held, (attempt, server.issued_tokens()[-5:],
                                                              client.output())

    def test_a_session_whose_expiry_the_service_extends_survives_a_restart(self, desktop, server, launch):
        """A 20-second cookie extended on every request, used for longer than its
        lifetime: after Quit the file has the expiry the service gave last, so
        the session comes back even from the file alone."""
        lifetime = 20
        server.arm_keepalive(slide=lifetime, interval_ms=500)
        client = launch()
        wait_for("the sliding cookie", lambda: [r for r in keepalive_requests(server) if "fl_slide" in r["cookies"]])
        first = keepalive_requests(server)[0]["time"]
        wait_for("a use longer than the cookie's lifetime",
                 lambda: keepalive_requests(server)[-1]["time"] > first + lifetime * 1.5, timeout=lifetime * 4)
        assert "fl_slide" in keepalive_requests(server)[-1]["cookies"], "the service kept it alive"
        assert quit_client(client) == 0
        # The profile lost: what comes back comes from the cookie file.
        os.remove(os.path.join(app_data(desktop), "webview", "cookies.sqlite"))
        server.clear_requests()
        again = launch()
        assert first_home_request(server)["cookies"].get("fl_slide") == "kept-alive", again.output()

    def test_a_sign_in_on_a_full_disk_is_saved_once_there_is_room_again(self, desktop, server, launch):
        """The disk is full at sign-in. Once there is room again the save is tried
        again by itself, with no further change of the cookies; a kill after that
        still finds the session."""
        with small_disk(app_data(desktop)) as disk:
            client = launch()
            started(client, server, desktop)
            disk.fill()
            token = sign_in(client, server, desktop)
            wait_for("a save that fails", lambda: "[cookies] poll: write tmp: " in client.output())
            assert not glob.glob(os.path.join(app_data(desktop), "cookies.tmp.*")), "no temporary left"
            disk.free()
            wait_for("the cookie file, saved without a further change",
                     lambda: os.path.exists(cookie_file(desktop)))
            crash(client, desktop)
            server.clear_requests()
            again = launch()
            assert first_home_request(server)["cookies"].get("fl_session") == token, again.output()

    def test_a_cookie_file_that_cannot_be_read_at_start_is_never_replaced(self, desktop, server, launch):
        """The file is held (a backup, a scanner) while the client starts: the page
        starts without the session, but the file is left alone, read once it can
        be, and the session is there at the next start."""
        client = launch()
        token = sign_in(client, server, desktop)
        assert quit_client(client) == 0
        saved = cookie_file(desktop) + ".held"
        os.rename(cookie_file(desktop), saved)
        # Something in its place that cannot be read as a file, but that a
        # rename would replace.
        os.symlink(desktop.root, cookie_file(desktop))
        server.clear_requests()
        client = launch()
        assert "fl_session" not in first_home_request(server)["cookies"]
        wait_for("a save that leaves the file alone", lambda: "[cookies] poll: read: " in client.output())
        assert os.path.islink(cookie_file(desktop)), "not replaced"
        os.rename(saved, cookie_file(desktop))  # readable again
        wait_for("the saved session read late",
                 lambda: client.output().count("[cookies] restored persisted Fotoloom cookies") == 1)
        assert quit_client(client) == 0
        server.clear_requests()
        again = launch()
        assert first_home_request(server)["cookies"].get("fl_session") == token, again.output()


class SmallDisk:
    """A small file system of its own at the application data folder, which
    a filler file makes full. The web view's profile stays on the real disk."""

    def __init__(self, folder):
        self.folder = folder
        self.filler = os.path.join(folder, "filler")

    def fill(self):
        with open(self.filler, "wb") as f:
            with contextlib.suppress(OSError):
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()

    def free(self):
        os.remove(self.filler)


@contextlib.contextmanager
def small_disk(folder):
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    os.makedirs(folder, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="fotoloom-profile-")
    mounted = []
    try:
        for args in (["-t", "tmpfs", "-o", "size=1m", "tmpfs", folder],):
            if subprocess.run(["mount", *args], capture_output=True).returncode != 0:
                pytest.skip("no tmpfs can be mounted here")
            mounted.append(folder)
        os.makedirs(os.path.join(folder, "webview"))
        subprocess.run(["mount", "--bind", profile, os.path.join(folder, "webview")], check=True)
        mounted.append(os.path.join(folder, "webview"))
        yield SmallDisk(folder)
    finally:
        for point in reversed(mounted):
            subprocess.run(["umount", "-l", point], capture_output=True)
        subprocess.run(["rm", "-rf", profile], capture_output=True)


class TestNetworkProcessEnd:
    def test_a_killed_network_process_keeps_the_session_now_and_at_the_next_start(self, desktop, server,
                                                                                  launch):
        """WebKit starts a new network process by itself, with the persistent
        cookies only: the session cookie comes back from the cookie file before
        any save can write its loss, and the page's requests carry it again."""
        server.arm_keepalive(rotate=True, interval_ms=200)
        client = launch()
        token = sign_in(client, server, desktop)
        before = file_stamp(desktop)
        wait_for("a save after the sign-in", lambda: file_stamp(desktop) != before)
        killed = wait_for("the network process", lambda: network_processes(client.pid))
        server.clear_requests()
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        with_session = wait_for("the page's requests signed in again", lambda: [
            r for r in keepalive_requests(server) if r["cookies"].get("fl_session") == token])
        # The token goes on rotating: saves go on after the restore.
        for save in range(3):
            stamp = file_stamp(desktop)
            wait_for(f"save {save} after the restore", lambda: file_stamp(desktop) != stamp)
        later = [r for r in keepalive_requests(server) if r["time"] > with_session[0]["time"]]
        assert later and all(r["cookies"].get("fl_session") == token for r in later), later[-3:]
        assert not set(killed) & set(network_processes(client.pid))
        assert "[cookies] the web view's cookie store started afresh" in client.output(), client.output()
        crash(client, desktop)
        server.clear_requests()
        again = launch()
        assert first_home_request(server)["cookies"].get("fl_session") == token, again.output()
