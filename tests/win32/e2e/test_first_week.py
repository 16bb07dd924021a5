"""The whole fotoloom.exe under Wine, as a user meets it in the first week:
a settings file it cannot read, one an older editor saved, a login entry
left by a copy in another folder, the first close to the tray, and a
shutdown that another program calls off.

The stages share one Wine prefix and run in order; each starts from the
state the one before left.
"""
import shutil
import subprocess

import pytest

from client import MENU_SHOW, SESSION_CLASS, TITLE, WINDOW_CLASS, new_client, remove_client, wait_until, windows_path

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
CLOSE_HINT = "Fotoloom keeps running in the notification area."


@pytest.fixture(scope="module")
def client():
    c = new_client("fotoloom-first-week-")
    shutil.rmtree(c.wine.app_data(), ignore_errors=True)
    c.state = {"live": []}
    try:
        yield c
    finally:
        remove_client(c, c.state["live"])
        set_run_value(c, None)
        shutil.rmtree(c.wine.app_data(), ignore_errors=True)


def reg(client, *args):
    return subprocess.run(["wine", "reg", *args], env=client.wine.env, capture_output=True, timeout=120)


def set_run_value(client, command):
    if command is None:
        reg(client, "delete", RUN_KEY, "/v", "Fotoloom", "/f")
    else:
        assert reg(client, "add", RUN_KEY, "/v", "Fotoloom", "/d", command, "/f").returncode == 0


def run_value(client):
    result = reg(client, "query", RUN_KEY, "/v", "Fotoloom")
    if result.returncode != 0:
        return None
    for line in result.stdout.decode(errors="replace").splitlines():
        if "REG_SZ" in line:
            return line.split("REG_SZ", 1)[1].strip()
    return None


def started(client, *args):
    run = client.started(*args)
    client.state["live"].append(run)
    return run


def test_1_a_settings_file_it_cannot_read_stops_the_start_with_a_box(client):
    settings = client.wine.app_data() / "settings.json"
    settings.mkdir(parents=True)  # a folder in its place: nothing reads it
    run = client.start()
    client.state["live"].append(run)
    text = wait_until(lambda: client.wine.probe("boxtext", TITLE, check=False).stdout.decode(errors="replace"),
                      "a box titled Fotoloom")
    assert "Fotoloom could not start." in text and "Failed to setup app: read settings: " in text, text
    client.wine.probe("close", "#32770", TITLE)
    assert run.wait(60) != 0
    assert "Failed to setup app: read settings: " in run.stderr()
    settings.rmdir()


def test_2_a_file_an_older_editor_saved_is_kept_aside_and_the_start_goes_on(client):
    settings = client.wine.app_data() / "settings.json"
    saved = '{"startMinimised": true}'.encode("utf-16")  # Notepad's "Unicode", with its byte order mark
    settings.write_bytes(saved)
    run = started(client)
    assert (client.wine.app_data() / "settings.json.bad").read_bytes() == saved
    assert '"startMinimised": false' in settings.read_text()
    # The settings and the session live in the local folder, never in the
    # working folder, and nothing is left in the roaming one.
    for name in ("settings.json", "cookies.json"):
        assert not (run.folder / name).exists(), name
    assert not (client.wine.roaming_data() / "settings.json").exists()
    assert client.quit(run) == 0


def test_3_start_minimised_puts_a_login_entry_of_another_copy_right(client):
    (client.wine.app_data() / "settings.json").write_text('{"startMinimised": true}')
    set_run_value(client, r'"C:\Program Files\Fotoloom-old\fotoloom.exe"')
    run = started(client)
    entry = wait_until(lambda: (lambda v: v if v and "Fotoloom-old" not in v else None)(run_value(client)),
                       "the login entry put right", 30)
    assert entry.lower() == f'"{windows_path(client.app / "fotoloom.exe")}"'.lower(), entry
    assert client.quit(run) == 0
    set_run_value(client, None)
    (client.wine.app_data() / "settings.json").write_text('{"startMinimised": false}')


def test_4_the_first_close_says_that_it_keeps_running_in_the_notification_area(client):
    run = started(client)
    client.state["run"] = run
    wait_until(lambda: (client.wine.window() or {}).get("visible") == "1", "the main window to show")
    client.wine.probe("close", WINDOW_CLASS, TITLE)
    wait_until(lambda: (client.wine.window() or {}).get("visible") == "0", "the window hidden to the tray")
    wait_until(lambda: CLOSE_HINT in client.wine.probe_text("balloons"), "the balloon", 30)
    assert (client.wine.app_data() / "close-hint-shown").exists(), "remembered for the next starts"
    assert run.process.poll() is None, "still running"


def test_5_a_shutdown_that_is_called_off_leaves_it_running(client):
    run = client.state["run"]
    client.wine.probe("callsessionoff", SESSION_CLASS)
    client.wine.probe("command", "FotoloomShellTray", MENU_SHOW)
    wait_until(lambda: (client.wine.window() or {}).get("visible") == "1", "the window shown from the tray")
    assert run.process.poll() is None, run.diagnosis()
    assert client.wine.tray_exists()
    assert client.quit(run) == 0
