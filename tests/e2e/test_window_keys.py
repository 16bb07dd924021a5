"""The window as a desktop without a tray host leaves it, the ways to quit
without the tray, and the browser's keys, observed from the page and the
service's log."""

import os

import pytest

from conftest import PROGRAM
from desktop import wait_for
from test_client import IDENTIFIER, click_control, layout_of, started


def hint_shown(desktop):
    return [n for n in desktop.services.take_notifications() if "notification area" in n["body"]]


class TestWithoutATrayHost:
    @pytest.mark.no_tray_host
    def test_close_minimises_without_the_hint_until_a_host_shows_the_tray(self, desktop, server, launch):
        desktop.start_window_manager()
        client = launch()
        window = started(client, server, desktop)
        desktop.x11.request_close(window)
        wait_for("the window to be minimised", lambda: desktop.iconified(window))
        assert client.running()
        assert hint_shown(desktop) == []

        desktop.services.start_tray_host()
        tray = client.tray()  # registers with the late watcher
        tray.activate()
        wait_for("the window to come back", lambda: desktop.viewable(window))
        desktop.x11.request_close(window)
        wait_for("the window to hide to the tray",
                 lambda: not desktop.viewable(window) and not desktop.iconified(window))
        wait_for("the hint", lambda: hint_shown(desktop))
        assert client.running()


class TestQuitWithoutTheTray:
    # A running copy asked to quit keeps its session: TestSession's
    # parametrised restart covers "--quit" as it covers the tray's Quit.

    def test_quit_argument_with_no_copy_running_starts_nothing(self, desktop, server, launch):
        client = launch("--quit")
        assert client.wait() == 0
        assert server.requests("/") == []

    def test_ctrl_q_in_the_window_quits(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        desktop.focus_page(window)
        desktop.key("ctrl+q")
        assert client.wait() == 0


class TestBrowserKeys:
    def test_zoom_in_out_and_back_to_normal(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        desktop.focus_page(window)
        normal = wait_for("the page's width", lambda: (layout_of(server, "/") or {}).get("width"))
        desktop.key("ctrl+plus")
        wait_for("a zoom in", lambda: server.layout().get("width", normal) < normal * 0.95)
        desktop.key("ctrl+0")
        wait_for("the normal size", lambda: server.layout().get("width") == normal)
        desktop.key("ctrl+minus")
        wait_for("a zoom out", lambda: server.layout().get("width", normal) > normal * 1.05)
        desktop.key("ctrl+0")
        wait_for("the normal size again", lambda: server.layout().get("width") == normal)
        desktop.x("xdotool", "mousemove", "--window", str(window), "1000", "20", "keydown", "ctrl", "click", "4",
                  "keyup", "ctrl")
        wait_for("a zoom in with the wheel", lambda: server.layout().get("width", normal) < normal * 0.95)

    def test_ctrl_p_opens_the_print_dialog(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        desktop.focus_page(window)
        desktop.key("ctrl+p")
        wait_for("the print dialog", lambda: desktop.visible_windows(client.pid, name="Print"))

    def test_reload_loads_the_page_the_user_is_on_and_history_keys_move_through_it(self, desktop, server,
                                                                                     launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "events-page")
        wait_for("the events page", lambda: layout_of(server, "/events"))
        server.clear_requests()
        desktop.focus_page(window)
        desktop.key("F5")
        wait_for("the events page again", lambda: server.requests("/events"))
        desktop.key("ctrl+shift+r")
        wait_for("a second reload", lambda: len(server.requests("/events")) >= 2)
        assert server.requests("/") == [], "the page the user is on, not the home page"
        desktop.key("alt+Left")
        wait_for("back on the home page", lambda: layout_of(server, "/"))
        desktop.key("alt+Right")
        wait_for("forward on the events page", lambda: layout_of(server, "/events"))
        desktop.mouse_button(window, 8)
        wait_for("back with the mouse", lambda: layout_of(server, "/"))
        desktop.mouse_button(window, 9)
        wait_for("forward with the mouse", lambda: layout_of(server, "/events"))

    def test_find_selects_a_match_in_the_page(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        desktop.focus_page(window)
        desktop.key("ctrl+f")
        desktop.x("xdotool", "type", "--delay", "50", "signed in")
        desktop.key("Return")
        wait_for("the match selected",
                 lambda: [e for e in server.events("selection") if e["detail"].lower() == "signed in"])

    def test_a_page_with_a_search_of_its_own_keeps_ctrl_f(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "events-page")
        wait_for("the events page", lambda: layout_of(server, "/events"))
        desktop.focus_page(window)
        desktop.key("ctrl+f")
        wait_for("the page's own search", lambda: server.events("page-find"))
        desktop.key("x")
        wait_for("the next key reaching the page, not a find bar",
                 lambda: [e for e in server.events("page-key") if e["detail"] == "x"])


class TestSpellChecking:
    def test_a_misspelled_word_in_a_text_field_is_marked(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        spot = wait_for("the note field", lambda: (layout_of(server, "/") or {}).get("controls", {}).get("note"))
        box = (spot["x"] - 160, spot["y"] - 22, 320, 44)
        assert desktop.red_pixels(window, *box) == 0
        desktop.click(window, spot["x"], spot["y"])
        desktop.x("xdotool", "type", "--delay", "30", "Thiss sentennce ")
        wait_for("the spelling marks", lambda: desktop.red_pixels(window, *box) > 10)


class TestFailedDownloads:
    # The retry is the client's own load, not the user's click: the file it
    # turns into is not saved unasked (no click, no download), and the page
    # the user was on comes back for the click that saves it.
    def test_an_export_that_broke_off_ends_the_offline_page_and_is_saved_once_at_the_next_click(
            self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        homes = len(server.requests("/"))
        click_control_of_home(desktop, server, window, "flaky-export")
        wait_for("the offline page", lambda: "cannot load" in client.output())
        wait_for("the offline state ended", lambda: "is a download; back to" in client.output())
        wait_for("back on the page", lambda: len(server.requests("/")) > homes)
        retried = len(server.requests("/flaky-export/album-export.zip"))
        assert retried == server.module.FLAKY_BREAKS + 1
        click_control_of_home(desktop, server, window, "flaky-export")
        wait_for("the file saved", lambda: os.listdir(desktop.downloads) == ["album-export.zip"])
        wait_for("its notification", lambda: [
            n for n in desktop.services.take_notifications() if n["summary"] == "Fotoloom download complete"])
        assert os.listdir(desktop.downloads) == ["album-export.zip"], "saved once"
        assert len(server.requests("/flaky-export/album-export.zip")) == retried + 1, "and asked for once"

    def test_a_download_refused_before_its_first_byte_leaves_no_file(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        for _ in range(2):
            click_control_of_home(desktop, server, window, "refused-download")
            wait_for("the failure notification", lambda: [
                n for n in desktop.services.take_notifications() if n["summary"] == "Fotoloom download failed"])
            assert os.listdir(desktop.downloads) == []
            desktop.services.notifications.clear()


def click_control_of_home(desktop, server, window, control):
    spot = wait_for("the home page's layout", lambda: (layout_of(server, "/") or {}).get("controls", {}).get(control))
    desktop.click(window, spot["x"], spot["y"])


class TestIcons:
    def test_an_installed_client_has_its_icon_at_every_size_in_window_tray_and_notifications(
            self, desktop, server, launch):
        desktop.install_icons(os.path.join(os.path.dirname(PROGRAM), "icons"))
        client = launch()
        window = started(client, server, desktop)
        sizes = desktop.x("xprop", "-id", str(window), "_NET_WM_ICON").stdout.count("Icon (")
        assert sizes >= 5, "the window manager gets the icon at several sizes"
        assert client.tray().property("IconName") == IDENTIFIER
        click_control_of_home(desktop, server, window, "download")
        note = wait_for("the download's notification", lambda: [
            n for n in desktop.services.take_notifications() if n["summary"] == "Fotoloom download complete"])
        assert note[0]["icon"] == IDENTIFIER
