"""The real client on a private desktop, against the stand-in service."""

import base64
import email.utils
import glob
import json
import os
import shutil
import signal
import subprocess
import threading
import time
import urllib.parse

import pytest

from conftest import PROGRAM
from desktop import WAIT, Client, wait_for

USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/131.0.0.0 Safari/537.36")
MENU = ["Show Fotoloom", "", "Start Minimised", "", "Refresh", "", "Check for Updates", "Version 1.0.2", "Quit"]
EXTERNAL_URL = "https://www.example.org/fotoloom-help"
POPUP_URL = "https://www.example.org/fotoloom-popup"
SHARE_URL = "https://www.example.org/fotoloom-share"
OTHER_HOST = "accounts.example.org"  # a site that is not the service's
IDENTIFIER = "io.github.fotoloomstudio-desktop.fotoloom"


def started(client, server, desktop):
    """Waits until the client's home page has loaded and its window shows."""
    window = client.main_window()
    wait_for("the home page", lambda: layout_of(server, "/"))
    wait_for("the main window to show", lambda: desktop.viewable(window))
    return window


def layout_of(server, page):
    layout = server.layout()
    return layout if layout.get("page") == page else None


def click_control(desktop, server, window, page, control, modifiers=()):
    layout = wait_for(f"the page {page}", lambda: layout_of(server, page))
    spot = layout["controls"][control]
    desktop.click(window, spot["x"], spot["y"], modifiers)


def quit_client(client):
    client.tray().click("Quit")
    return client.wait()


def app_data(desktop):
    return os.path.join(desktop.data, IDENTIFIER)


class TestStartAndWindow:
    def test_window_shown_at_start_with_the_fixed_user_agent_and_tray_menu(self, desktop, server, launch):
        client = launch()
        started(client, server, desktop)
        home = server.requests("/")
        assert home and all(r["user_agent"] == USER_AGENT for r in home)
        assert server.layout()["userAgent"] == USER_AGENT
        menu = client.tray().menu()
        assert [item["label"] if item["type"] != "separator" else "" for item in menu] == MENU
        enabled = {item["label"]: item["enabled"] for item in menu}
        assert enabled["Version 1.0.2"] is False and enabled["Quit"] is True
        assert os.path.isdir(os.path.join(app_data(desktop), "webview"))
        window = client.main_window()
        assert "Icon (32 x 32)" in desktop.x("xprop", "-id", str(window), "_NET_WM_ICON").stdout
        assert desktop.window_name(window) == "Fotoloom"
        geometry = desktop.x("xwininfo", "-id", str(window)).stdout
        assert "Width: 1280" in geometry and "Height: 900" in geometry

    def test_start_minimised_argument_keeps_the_window_hidden_until_the_icon_is_clicked(self, desktop, server,
                                                                                        launch):
        client = launch("--start-minimised")
        wait_for("the home page", lambda: layout_of(server, "/"))
        tray = client.tray()
        time.sleep(3)  # past the reveal retries (about 1.75 s) and the first page load
        assert desktop.visible_windows(client.pid, name=None) == []
        assert tray.item("Start Minimised")["checked"] is False
        tray.activate()
        wait_for("the window to show after a left click", lambda: desktop.visible_windows(client.pid))

    @pytest.mark.screen("1024x768x24")
    def test_the_window_fits_a_screen_smaller_than_its_size(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        width, height = desktop.size(window)
        assert width <= 1024 and height <= 768 - 48, (width, height)
        assert quit_client(client) == 0

    def test_the_window_keeps_its_size_where_it_fits(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        assert desktop.size(window) == (1280, 900)
        assert quit_client(client) == 0

    def test_close_hides_to_the_tray_and_quit_exits_zero(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        client.tray().activate()  # a left click on a visible window never hides it
        time.sleep(1)
        assert desktop.viewable(window)
        desktop.x11.request_close(window)
        wait_for("the window to hide", lambda: not desktop.viewable(window))
        time.sleep(1)
        assert client.running()
        client.tray().click("Show Fotoloom")
        wait_for("the window to show again", lambda: desktop.viewable(window))
        assert quit_client(client) == 0

    def test_second_launch_hands_over_and_raises_the_first(self, desktop, server, launch):
        first = launch()
        window = started(first, server, desktop)
        desktop.x11.request_close(window)
        wait_for("the window to hide", lambda: not desktop.viewable(window))
        second = launch("--start-minimised", "ignored-argument")
        assert second.wait() == 0
        wait_for("the first copy's window to show", lambda: desktop.viewable(window))
        assert first.running()
        registered = {sender for sender, _ in desktop.services.registered_items()}
        assert len(registered) == 1, "the second launch must not register a tray icon"


    def test_always_on_top_setting_keeps_the_window_above(self, desktop, server, launch):
        os.makedirs(app_data(desktop))
        with open(os.path.join(app_data(desktop), "settings.json"), "w") as f:
            json.dump({"opacity": 1.0, "alwaysOnTop": True, "startMinimised": False}, f)
        client = launch()
        window = started(client, server, desktop)
        state = desktop.x("xprop", "-id", str(window), "_NET_WM_STATE").stdout
        assert "_NET_WM_STATE_ABOVE" in state

    def test_unreadable_settings_end_the_start(self, desktop, server, launch):
        os.makedirs(os.path.join(app_data(desktop), "settings.json"))  # a folder cannot be read as the file
        client = launch()
        assert client.wait() != 0
        assert "Failed to setup app: " in client.output()
        assert desktop.visible_windows(client.pid, name=None) == []


HOME_HOST = "www.fotoloom.test"  # the home address's host
SIBLING_HOST = "api.fotoloom.test"
SITE_HOST = "fotoloom.test"


def sign_in(client, server, desktop):
    """Signs in on the home page; the session cookie's value."""
    window = started(client, server, desktop)
    click_control(desktop, server, window, "/", "signin")
    signed_in = wait_for("a request with the session cookie",
                         lambda: [r for r in server.requests("/") if "fl_session" in r["cookies"]])
    return signed_in[-1]["cookies"]["fl_session"]


def first_home_request(server):
    """The first request of the home page since the log was cleared."""
    return wait_for("the home page's request", lambda: server.requests("/", host=HOME_HOST))[0]


def cookie_pairs(request):
    """The name=value pairs of a request's Cookie header, as sent, in a stable order."""
    header = request["cookie_header"]
    return sorted(pair for pair in header.split("; ") if pair) if header else []


def probed(server, probes):
    """Each probe address's Cookie header, once the home page has requested them all."""
    wait_for("the page's cookie probes", lambda: server.events("cookie-probes"))
    seen = {}
    for r in server.log()["requests"]:
        seen.setdefault(r.get("address"), r)
    return {address: cookie_pairs(seen[address]) for address in probes}


def restart(launch, server, client, quit, probes=(), trust=None):
    """Ends the client (Quit, or a signal) and starts it again with a clean log."""
    status = quit(client)
    assert status == 0, client.output()
    server.clear()
    server.arm_scenario(probes=probes)
    return launch(trust=trust)


def quit_by_tray(client):
    return quit_client(client)


def quit_by_signal(client):
    client.proc.send_signal(signal.SIGTERM)
    return client.wait()


def quit_by_argument(client):
    """`fotoloom --quit`, as the desktop entry's "Quit" action runs it."""
    quitter = Client(client.desktop, PROGRAM, ["--quit"], log_name="quitter")
    assert quitter.wait() == 0, quitter.output()
    quitter.kill()
    return client.wait()


class TestSession:
    """The session kept across restarts, under the service's host names: the
    home page's first request after a start carries it."""

    @pytest.mark.parametrize("quit", [quit_by_tray, quit_by_signal, quit_by_argument],
                             ids=["quit", "sigterm", "quit-argument"])
    def test_sign_in_right_before_the_end_is_kept_for_the_whole_site(self, desktop, server, launch, quit):
        client = launch()
        token = sign_in(client, server, desktop)
        # At once: the save of the way out, not a periodic one, has to keep the session.
        sibling = server.url(SIBLING_HOST, "/probe")
        again = restart(launch, server, client, quit, probes=[sibling])
        assert "[cookies] persist: " not in client.output()
        first = first_home_request(server)
        assert first["cookies"].get("fl_session") == token, again.output()
        assert first["cookies"].get("fl_remember") == "demo"
        # The session cookie is the site's; the remembered user stays with www.
        assert probed(server, [sibling])[sibling] == [f"fl_session={token}"]
        assert "restored persisted Fotoloom cookies" in again.output()

    def test_signed_in_session_survives_a_later_quit(self, desktop, server, launch):
        client = launch()
        token = sign_in(client, server, desktop)
        cookie_file = os.path.join(app_data(desktop), "cookies.json")
        wait_for("the cookie file", lambda: os.path.exists(cookie_file), timeout=WAIT)
        restart(launch, server, client, quit_by_tray)
        assert first_home_request(server)["cookies"].get("fl_session") == token

    def test_the_home_page_waits_for_a_slow_restore(self, desktop, server, launch):
        client = launch()
        token = sign_in(client, server, desktop)
        assert quit_client(client) == 0
        store = SlowCookieStore(desktop)
        server.clear()
        again = launch()
        assert store.opened.wait(WAIT), "the restore reads the cookie file"
        # Half a second of a store that has not answered, well within the hold's bound.
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline and not server.requests("/"):
            time.sleep(0.05)
        early = server.requests("/")
        store.answer()
        assert not early, "the home page went before the restore"
        assert first_home_request(server)["cookies"].get("fl_session") == token, again.output()

    def test_a_store_that_never_answers_holds_the_home_page_only_for_a_while(self, desktop, server, launch):
        client = launch()
        sign_in(client, server, desktop)
        assert quit_client(client) == 0
        store = SlowCookieStore(desktop)
        server.clear()
        again = launch()
        try:
            assert "fl_session" not in first_home_request(server)["cookies"]
            assert "first load held" in again.output()
        finally:
            store.answer()

    def test_a_host_only_cookie_of_the_site_stays_off_its_subdomains(self, desktop, server, launch):
        probes = [server.url(host, "/?probe") for host in (SITE_HOST, HOME_HOST, SIBLING_HOST)]
        server.arm_scenario({server.url(SITE_HOST, "/set"): ["fl_site=1; Path=/"]}, probes)
        client = launch()
        before = probed(server, probes)
        assert before == {probes[0]: ["fl_site=1"], probes[1]: [], probes[2]: []}
        restart(launch, server, client, quit_by_tray, probes)
        assert probed(server, probes) == before


class SlowCookieStore:
    """The saved cookie file behind a pipe: the restore that reads it waits
    until the test hands the saved bytes over."""

    def __init__(self, desktop):
        self.path = os.path.join(app_data(desktop), "cookies.json")
        with open(self.path, "rb") as f:
            self.saved = f.read()
        os.remove(self.path)
        os.mkfifo(self.path)
        self.opened = threading.Event()
        self.release = threading.Event()
        self.writer = threading.Thread(target=self._write, daemon=True)
        self.writer.start()

    def _write(self):
        with open(self.path, "wb") as pipe:  # returns once the restore has opened it
            self.opened.set()
            self.release.wait(WAIT)
            pipe.write(self.saved)

    def answer(self):
        self.release.set()
        self.writer.join(WAIT)


def service_cookies(server):
    """Set-Cookie headers as real services send them, by the address that sends them."""
    expires = email.utils.formatdate(time.time() + 86400, usegmt=True)
    return {
        server.url(HOME_HOST, "/table/set"): [
            "t_session=s1; Path=/",
            "t_max_age=m1; Path=/; Max-Age=86400",
            f"t_expires=e1; Path=/; Expires={expires}",
            "t_default_path=p1",  # the path of the address: /table
            "t_app=a1; Path=/app",
            "t_many=root; Path=/",
            "t_many=app; Path=/app",
            "t_many=deep; Path=/app/deep",
            "t_domain=d1; Domain=fotoloom.test; Path=/",
            "t_domain_dot=d2; Domain=.fotoloom.test; Path=/; Max-Age=86400",
            "t_domain_app=d3; Domain=fotoloom.test; Path=/app",
            "t_www_domain=w1; Domain=www.fotoloom.test; Path=/",
            "t_http_only=h1; Path=/; HttpOnly",
            "t_strict=x1; Path=/; SameSite=Strict",
            "t_lax=x2; Path=/; SameSite=Lax",
            "t_none=x3; Path=/; SameSite=None",
            't_quoted="a b"; Path=/',
            "t_empty=; Path=/",
            "t_letter_case=c1; path=/; HTTPONLY; samesite=strict; max-age=86400",
        ],
        server.url(SITE_HOST, "/table/set"): ["t_site=host; Path=/"],
        server.url(SIBLING_HOST, "/table/set"): ["t_sibling=host; Path=/", "t_sibling_domain=d4; Domain=fotoloom.test; Path=/"],
        server.url(HOME_HOST, "/table/set", secure=True): [
            "t_secure=z1; Path=/; Secure",
            "t_secure_none=z2; Path=/; Secure; SameSite=None; HttpOnly",
            "t_secure_domain=z3; Domain=fotoloom.test; Path=/; Secure; Max-Age=86400",
        ],
    }


def service_probes(server):
    """The addresses whose Cookie headers are compared ("/?probe": the root, but not the home page)."""
    return [server.url(HOME_HOST, path) for path in ("/?probe", "/app", "/app/deep/x", "/table/x", "/other")] + [
        server.url(SIBLING_HOST, "/?probe"), server.url(SIBLING_HOST, "/app/deep/x"),
        server.url(SITE_HOST, "/?probe"), server.url("a." + HOME_HOST, "/?probe"),
        server.url(HOME_HOST, "/?probe", secure=True), server.url(SIBLING_HOST, "/?probe", secure=True)]


class TestCookieRoundTrip:
    """Cookies as real services set them, each seen in the Cookie header of
    the page's requests to every host and path before and after a restart:
    nothing lost, gained or changed."""

    def test_every_cookie_comes_back_as_it_was(self, desktop, server, launch):
        probes = service_probes(server)
        server.arm_scenario(service_cookies(server), probes)
        client = launch(trust=server.trust)  # the https addresses are trusted
        before = probed(server, probes)
        www, app, deep, table, other, sibling, sibling_deep, site, under_www, secure_www, secure_sibling = (
            before[p] for p in probes)
        # The set as the web view took it, before any restart.
        assert set(www) >= {"t_session=s1", "t_domain=d1", "t_www_domain=w1", 't_quoted="a b"', "t_empty=",
                            "t_sibling_domain=d4"}
        assert [p for p in deep if p.startswith("t_many=")] == ["t_many=app", "t_many=deep", "t_many=root"]
        assert "t_default_path=p1" in table and "t_default_path=p1" not in www
        assert not [p for p in www if p.startswith(("t_site=", "t_sibling="))]
        assert sibling == ["t_domain=d1", "t_domain_dot=d2", "t_sibling=host", "t_sibling_domain=d4"]
        assert site == ["t_domain=d1", "t_domain_dot=d2", "t_sibling_domain=d4", "t_site=host"]
        assert sorted(under_www) == sorted(sibling[:2] + ["t_sibling_domain=d4", "t_www_domain=w1"])
        assert not [p for p in www if p.startswith("t_secure")], "Secure cookies only over https"
        assert set(secure_www) == set(www) | {"t_secure=z1", "t_secure_none=z2", "t_secure_domain=z3"}
        assert set(secure_sibling) == set(sibling) | {"t_secure_domain=z3"}

        restart(launch, server, client, quit_by_tray, probes, trust=server.trust)
        after = probed(server, probes)
        changed = {p: (before[p], after[p]) for p in probes if before[p] != after[p]}
        assert not changed, json.dumps(changed, indent=1)


class TestDownloads:
    def test_download_gets_a_numbered_name_and_a_notification(self, desktop, server, launch):
        existing = os.path.join(desktop.downloads, "report.txt")
        with open(existing, "w") as f:
            f.write("keep me\n")
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "download")
        saved = os.path.join(desktop.downloads, "report (1).txt")
        wait_for("the numbered download", lambda: os.path.exists(saved) and os.path.getsize(saved) > 0)
        note = wait_for("the download notification", lambda: [
            n for n in desktop.services.take_notifications() if n["summary"] == "Fotoloom download complete"])
        assert note[0]["body"] == "report (1).txt saved to Downloads"
        # A click on it shows the file in its folder, in the file manager.
        assert "default" in note[0]["actions"]
        desktop.services.click_notification(note[0]["id"])
        shown = wait_for("the file manager asked", desktop.services.take_shown_items)
        assert len(shown) == 1 and len(shown[0]) == 1, shown
        assert urllib.parse.unquote(shown[0][0]) == "file://" + saved, shown
        with open(existing) as f:
            assert f.read() == "keep me\n"
        with open(saved) as f:
            assert "file: report.txt" in f.read()
        assert sorted(os.listdir(desktop.downloads)) == ["report (1).txt", "report.txt"]

    def test_two_downloads_of_one_name_at_once_keep_both_files(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "twin-downloads")
        notes = wait_for("two download notifications", lambda: (lambda n: n if len(n) >= 2 else None)(
            [n for n in desktop.services.take_notifications() if n["summary"].startswith("Fotoloom download")]))
        assert sorted(n["body"] for n in notes) == ["twin (1).txt saved to Downloads", "twin.txt saved to Downloads"]
        for name in ("twin.txt", "twin (1).txt"):
            with open(os.path.join(desktop.downloads, name)) as f:
                assert "file: twin.txt" in f.read()

    def test_a_long_name_is_shortened_to_what_the_file_system_takes(self, desktop, server, launch):
        long_name = server.module.LONG_DOWNLOAD_NAME
        assert len(long_name) == 300
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "long-download")
        note = wait_for("the download notification", lambda: [
            n for n in desktop.services.take_notifications() if n["summary"].startswith("Fotoloom download")])
        shortened = long_name[:227] + ".txt"
        assert note[0]["summary"] == "Fotoloom download complete", note[0]["body"]
        assert note[0]["body"] == shortened + " saved to Downloads"
        assert os.listdir(desktop.downloads) == [shortened]
        with open(os.path.join(desktop.downloads, shortened)) as f:
            assert f"file: {long_name}" in f.read()

    def test_broken_download_is_announced_as_failed(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "broken-download")
        note = wait_for("the failure notification", lambda: [
            n for n in desktop.services.take_notifications() if n["summary"] == "Fotoloom download failed"])
        assert note[0]["body"] == "Could not download broken.bin"
        assert not [n for n in desktop.services.take_notifications() if "complete" in n["summary"]]

    @pytest.mark.parametrize("quit", [quit_by_tray, quit_by_signal], ids=["tray", "session-end"])
    def test_a_download_still_going_at_the_end_leaves_nothing_half_made(self, desktop, server, launch, quit):
        # WebKit keeps it as an empty file under its name and the bytes so
        # far beside it ("slow.bin.wkdownload") until it ends.
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "slow-download")
        wait_for("the download to begin", lambda: os.listdir(desktop.downloads))
        wait_for("its first half", lambda: any(
            os.path.getsize(os.path.join(desktop.downloads, n)) > 0 for n in os.listdir(desktop.downloads)))
        assert quit(client) == 0
        # The engine's own processes remove the two files as they end, which
        # on a busy machine may come a moment after the client's exit.
        wait_for("the download's files to go", lambda: os.listdir(desktop.downloads) == [])

    def test_an_advert_in_a_frame_saves_nothing_without_a_click(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "advert-page")
        # Both tries refused: the click that brought the page up counts for none of them.
        advert = server.module.ADVERT_HOST
        wait_for("the advert's tries refused",
                 lambda: client.output().count(f"[shell] download refused: http://{advert}:") >= 2)
        assert server.requests("/download/invoice.pdf.desktop", host=advert)
        assert "started it without a click" in client.output()
        assert os.listdir(desktop.downloads) == []
        assert not [n for n in desktop.services.take_notifications() if n["summary"].startswith("Fotoloom download")]

    def test_a_flood_of_downloads_without_a_click_stops_at_the_bound(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "flood-page")
        flood = server.module.FLOOD_DOWNLOADS
        wait_for("every file asked for", lambda: len(
            [r for r in server.requests() if r["path"].startswith("/download/flood-")]) >= flood)
        refused = wait_for("the refusal", lambda: [
            n for n in desktop.services.take_notifications() if n["summary"] == "Fotoloom downloads refused"])
        # The click that brought the page up was made on another page: it starts none of them.
        wait_for("the allowed ones saved", lambda: len(os.listdir(desktop.downloads)) >= 30 and all(
            os.path.getsize(os.path.join(desktop.downloads, n)) > 0 for n in os.listdir(desktop.downloads)))
        saved = os.listdir(desktop.downloads)
        assert len(saved) == 30, sorted(saved)
        assert "more than 30 downloads without a click" in refused[0]["body"]
        assert len([n for n in desktop.services.take_notifications()
                    if n["summary"] == "Fotoloom downloads refused"]) == 1, "told once"
        assert client.output().count("[shell] downloads refused: ") == 1


class TestLoginStart:
    def test_login_start_stays_hidden_with_the_tray_icon(self, desktop, server, launch):
        client = launch()
        started(client, server, desktop)
        client.tray().click("Start Minimised")
        wait_for("the login entry", lambda: os.path.exists(desktop.autostart_entry()))
        assert quit_client(client) == 0

        server.clear()
        again = launch()  # as the login entry starts it: no arguments
        wait_for("the home page", lambda: layout_of(server, "/"))
        tray = again.tray()
        assert tray.property("Status") == "Active"
        time.sleep(3)  # past the reveal retries and the first page load
        assert desktop.visible_windows(again.pid, name=None) == []
        assert tray.item("Start Minimised")["checked"] is True
        tray.click("Start Minimised")  # off: the window comes up and the entry goes
        wait_for("the window to show", lambda: desktop.visible_windows(again.pid))
        wait_for("the login entry to go", lambda: not os.path.exists(desktop.autostart_entry()))


class TestNewWindows:
    @pytest.mark.parametrize("control,modifiers,address", [
        ("blank-link", (), EXTERNAL_URL),
        ("open-window", (), POPUP_URL),
        ("events-page", ("ctrl",), "/events"),
    ])
    def test_new_window_requests_go_to_the_default_browser(self, desktop, server, launch, control, modifiers,
                                                          address):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", control, modifiers)
        opened = wait_for("the browser to be asked", desktop.browser_addresses)
        assert len(opened) == 1 and opened[0].endswith(address)
        time.sleep(1)
        assert desktop.visible_windows(client.pid, name=None) == [window]
        assert not server.requests("/events"), "the main window must stay on its page"

    def test_a_window_the_page_opens_by_itself_goes_nowhere(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "scripted-window")
        wait_for("the page's own window.open", lambda: server.events("scripted-window"))
        click_control(desktop, server, window, "/", "open-window")  # what the user asks still goes
        opened = wait_for("the browser to be asked", desktop.browser_addresses)
        assert opened == [POPUP_URL]

    # "Open in browser" buttons that ask the server first, as browsers allow
    # for a moment after the click: window.open once the answer is there, or
    # a blank window at once whose address the page sets then.
    @pytest.mark.parametrize("control", ["open-after-request", "blank-then-address"])
    def test_a_window_opened_once_a_request_the_click_started_has_answered_goes_to_the_browser(
            self, desktop, server, launch, control):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", control)
        opened = wait_for("the browser to be asked", desktop.browser_addresses)
        assert opened == [SHARE_URL]
        assert desktop.visible_windows(client.pid, name=None) == [window]

    def test_one_click_opens_one_browser_window_however_many_the_page_asks_for(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "many-windows")
        wait_for("the page's 200 requests", lambda: server.events("many-windows"))
        wait_for("the browser to be asked", desktop.browser_addresses)
        time.sleep(1)  # room for any further window to reach the browser
        assert desktop.browser_addresses() == [POPUP_URL + "-many-0"]
        click_control(desktop, server, window, "/", "open-window")  # the next click opens the next
        wait_for("the next click's window", lambda: len(desktop.browser_addresses()) == 2)
        assert desktop.browser_addresses()[1] == POPUP_URL

    def test_a_blank_window_whose_address_comes_too_late_opens_nothing(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "blank-late-address")
        wait_for("the page to set the address", lambda: server.events("blank-address-set"))
        click_control(desktop, server, window, "/", "open-window")  # what the user asks still goes
        opened = wait_for("the browser to be asked", desktop.browser_addresses)
        assert opened == [POPUP_URL]
        assert desktop.visible_windows(client.pid, name=None) == [window]


class TestPagesOfOtherSites:
    """The window may go anywhere; a page elsewhere hears nothing of the app and is named in the title."""

    def test_a_page_of_another_site_hears_no_app_events_and_its_host_is_in_the_title(self, desktop, server,
                                                                                      launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "elsewhere")
        wait_for("the page of another site", lambda: server.layout().get("host") == OTHER_HOST)
        wait_for("its host in the title", lambda: desktop.window_name(window) == "Fotoloom \u2014 " + OTHER_HOST)
        tray = client.tray()
        tray.click("Start Minimised")
        wait_for("the check mark", lambda: client.tray().item("Start Minimised")["checked"])
        time.sleep(1)  # room for the page's report, were the event to reach it

        tray.click("Refresh")
        wait_for("the home page again", lambda: server.layout().get("host") == HOME_HOST)
        wait_for("the title back to the product's", lambda: desktop.window_name(window) == "Fotoloom")
        tray.click("Start Minimised")
        wait_for("settings:changed on the service's page", lambda: server.events("settings:changed"))
        assert [e["host"] for e in server.events("settings:changed")] == [HOME_HOST]

    def test_a_frame_of_another_site_hears_no_app_events(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "framed")
        wait_for("the frame of another site", lambda: server.requests("/frame", host=OTHER_HOST))
        # Either load (the page's comes after its frame's) means the frame listens.
        wait_for("the frame loaded", lambda: server.layout().get("page") in ("/framed", "/frame"))
        client.tray().click("Start Minimised")
        wait_for("settings:changed on the service's page", lambda: server.events("settings:changed"))
        time.sleep(1)  # room for the frame's report, were the event to reach it
        assert [(e["host"], e["page"]) for e in server.events("settings:changed")] == [(HOME_HOST, "/framed")]


class TestPagePermissions:
    def test_a_page_asking_for_notifications_is_denied(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "ask-notifications")
        answer = wait_for("the page's answer", lambda: server.events("notification-permission"))
        assert answer[-1]["detail"] == "denied"
        time.sleep(1)
        assert desktop.services.take_notifications() == []


class TestTrayActions:
    def test_refresh_returns_to_the_home_address(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "events-page")
        wait_for("the events page", lambda: layout_of(server, "/events"))
        before = len(server.requests("/"))
        client.tray().click("Refresh")
        wait_for("the home page again", lambda: layout_of(server, "/"))
        assert len(server.requests("/")) == before + 1

    def test_start_minimised_toggles_the_login_entry_and_tells_the_page(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        tray = client.tray()
        entry = desktop.autostart_entry()
        tray.click("Start Minimised")
        wait_for("the login entry", lambda: os.path.exists(entry))
        with open(entry) as f:
            lines = f.read().splitlines()
        exec_line = [line for line in lines if line.startswith("Exec=")]
        assert exec_line == ["Exec=" + os.path.realpath(client.proc.args[0])]
        assert "Icon=" + IDENTIFIER in lines
        wait_for("the check mark", lambda: client.tray().item("Start Minimised")["checked"])
        changed = wait_for("settings:changed on the page", lambda: server.events("settings:changed"))
        assert changed[-1]["detail"]["startMinimised"] is True
        assert desktop.viewable(window), "turning it on leaves the window as it is"

        tray.click("Start Minimised")
        wait_for("the login entry to go", lambda: not os.path.exists(entry))
        wait_for("the second settings:changed",
                 lambda: [e for e in server.events("settings:changed") if e["detail"]["startMinimised"] is False])
        settings = glob.glob(os.path.join(app_data(desktop), "settings.json"))
        assert settings, "the toggle is saved in the settings file"


class TestUpdates:
    @pytest.mark.parametrize("offer,boxes,status,detail", [
        (dict(version="1.0.2"), ["Up to Date"], "uptodate", "1.0.2"),
        (dict(status=404), ["Check for Updates"], "error", "Could not fetch a valid release JSON from the remote"),
        # The failure takes the place of the progress box: one box at a time.
        (dict(version="9.9.9"), ["Update Failed"], "error",
         "`Download request failed with status: 404 Not Found`"),
    ])
    def test_manual_check_shows_message_boxes_and_tells_the_page(self, desktop, server, launch, offer, boxes,
                                                                  status, detail):
        client = launch()
        window = started(client, server, desktop)
        # The check at start may answer after the page has loaded: its events
        # come before the manual check's "checking".
        wait_for("the check at start", lambda: server.requests("release:/latest.json"))
        server.offer_release(**offer)
        client.tray().click("Check for Updates")
        for title in ("Fotoloom \u2014 " + box for box in boxes):
            box = wait_for(f"the message box {title!r}", lambda: desktop.windows(client.pid, name=title))
            wait_for("the box to show", lambda: desktop.viewable(box[0]))
        assert not desktop.windows(client.pid, name="Fotoloom \u2014 Update Available")

        def manual_check_events():
            events = server.events("updater:status")
            checking = [i for i, e in enumerate(events) if e["detail"]["status"] == "checking"]
            events = events[checking[-1]:] if checking else []
            return events if events and events[-1]["detail"]["status"] == status else None

        statuses = wait_for("the final updater:status", manual_check_events)
        assert [e["detail"]["status"] for e in statuses] == ["checking", status]
        assert statuses[-1]["detail"]["detail"] == detail
        assert server.events("tray:check-updates")
        assert desktop.viewable(window), "the boxes are not modal and leave the window alone"
        desktop.x11.request_close(box[0])
        wait_for("the box to close", lambda: not desktop.windows(client.pid, name=title))
        assert client.running()

    def test_the_resident_client_maps_no_http_client_or_tls_library(self, desktop, server, launch):
        client = launch()
        started(client, server, desktop)
        server.offer_release(version="1.0.2")
        client.tray().click("Check for Updates")
        wait_for("the check's answer", lambda: [
            e for e in server.events("updater:status") if e["detail"]["status"] == "uptodate"])
        with open(f"/proc/{client.pid}/maps") as f:
            mapped = {os.path.basename(line.split()[-1]) for line in f if "/" in line}
        assert not [name for name in mapped if name.startswith(("libcurl", "libssl.", "libcrypto."))], mapped
        assert client.running()

    def test_signed_release_replaces_the_executable_and_restarts_it(self, desktop, server, launch):
        program = os.path.join(desktop.root, "bin", "fotoloom")
        os.makedirs(os.path.dirname(program))
        shutil.copy2(PROGRAM, program)
        release = os.path.join(desktop.root, "release.bin")
        with open(PROGRAM, "rb") as f:
            data = f.read() + b"\n# stand-in release 9.9.9\n"
        with open(release, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", os.path.join(server.tls_dir, "release.key"), "-m", release,
                        "-x", release + ".minisig", "-t", "fotoloom 9.9.9 linux-x86_64 release.bin"], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)
        with open(release + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()

        client = launch(program=program)
        started(client, server, desktop)
        first_tray = client.tray()
        server.offer_release("9.9.9", release=data, signature=signature)
        server.clear_requests()
        first_tray.click("Check for Updates")
        assert client.wait() == 0
        with open(program, "rb") as f:
            assert f.read() == data, "the executable is the signed release"
        restarted = wait_for("the restarted copy's tray icon", lambda: desktop.tray_of_another_process(client.pid))
        desktop.adopt(restarted.pid)
        assert os.path.realpath(f"/proc/{restarted.pid}/exe") == os.path.realpath(program)
        wait_for("the restarted copy's home page", lambda: server.requests("/"))
        wait_for("its window", lambda: desktop.visible_windows(restarted.pid))
