"""Nothing the client keeps is readable by another user on the machine, whatever
the mask it starts with: its folders are 0700, its files 0600, WebKit's
profile (the sign-in's cookies.sqlite), cache and site data included, and a
folder an earlier version left open is narrowed at the next start."""

import os
import stat

from desktop import wait_for
from test_client import IDENTIFIER, app_data, click_control, quit_client, sign_in, started


def places(desktop):
    """Where the client keeps things: its data, state and cache folders."""
    return [app_data(desktop), os.path.join(desktop.home, ".local", "state", IDENTIFIER),
            os.path.join(desktop.cache, IDENTIFIER)]


def open_entries(desktop):
    """Every folder under the places that is not 0700 and every file not 0600,
    with its mode; the places themselves included."""
    found = {}

    def check(path):
        st = os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            return
        wanted = 0o700 if stat.S_ISDIR(st.st_mode) else 0o600
        if stat.S_IMODE(st.st_mode) != wanted:
            found[path] = oct(stat.S_IMODE(st.st_mode))

    for place in places(desktop):
        if not os.path.exists(place):
            continue
        check(place)
        for folder, dirs, files in os.walk(place):
            for name in dirs + files:
                check(os.path.join(folder, name))
    return found


def test_a_sign_in_leaves_nothing_open_to_other_users(desktop, server, launch):
    client = launch(umask=0o022)
    sign_in(client, server, desktop)
    profile = os.path.join(app_data(desktop), "webview")
    wait_for("the kept sign-in", lambda: os.path.exists(os.path.join(app_data(desktop), "cookies.json"))
             and os.path.exists(os.path.join(profile, "cookies.sqlite")))
    assert quit_client(client) == 0, client.output()

    kept = [os.path.join(folder, name) for folder, _, files in os.walk(profile) for name in files]
    assert os.path.join(profile, "cookies.sqlite") in kept
    assert any(os.sep + "cache" + os.sep in path for path in kept), kept
    assert open_entries(desktop) == {}


def test_a_folder_an_earlier_version_left_open_is_narrowed(desktop, server, launch):
    old = os.umask(0o022)
    try:
        site_data = os.path.join(app_data(desktop), "webview", "data", "localstorage")
        os.makedirs(site_data)
        with open(os.path.join(site_data, "https_www.example.org_0.localstorage"), "w") as f:
            f.write("kept by an earlier version")
        with open(os.path.join(app_data(desktop), "settings.json"), "w") as f:
            f.write("{}")
        state = places(desktop)[1]
        os.makedirs(state)
        with open(os.path.join(state, "update.log"), "w") as f:
            f.write("2026-01-01T00:00:00Z 1.0.1 installed\n")
    finally:
        os.umask(old)
    assert len(open_entries(desktop)) >= 8

    client = launch(umask=0o022)
    started(client, server, desktop)
    assert open_entries(desktop) == {}
    assert quit_client(client) == 0, client.output()


def test_what_the_client_starts_or_saves_for_the_user_keeps_the_users_mask(desktop, server, launch):
    client = launch(umask=0o022)
    window = started(client, server, desktop)
    # The browser's first record creates its log with the browser's own mask.
    click_control(desktop, server, window, "/", "blank-link")
    wait_for("the browser to be asked", desktop.browser_addresses)
    assert stat.S_IMODE(os.stat(desktop.browser_log).st_mode) == 0o644
    click_control(desktop, server, window, "/", "download")
    saved = os.path.join(desktop.downloads, "report.txt")
    wait_for("the download", lambda: os.path.exists(saved) and os.path.getsize(saved) > 0)
    wait_for("the download's usual mode", lambda: stat.S_IMODE(os.stat(saved).st_mode) == 0o644)
    assert quit_client(client) == 0, client.output()
