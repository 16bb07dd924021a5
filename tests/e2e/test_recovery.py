"""Never a blank window: the offline page while the service cannot be reached, its retries, and the page
coming back when its web process dies."""

import os
import re
import signal
import time

import pytest

from desktop import WAIT, process_table, wait_for
from test_client import click_control, layout_of, started

OFFLINE_LINE = "Fotoloom cannot be reached: it did not accept the connection."
# The longest wait between two retries, and room for the retry itself.
RETRY_BOUND = 60 + WAIT


@pytest.fixture
def service_down(server):
    server.down()
    yield server
    if not server.serving:
        server.up()


def web_processes(pid):
    """The WebKit web processes among the descendants of `pid`."""
    children = {}
    for child, name, parent in process_table():
        children.setdefault(parent, []).append((child, name))
    found, todo = [], [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            todo.append(child)
            if name.startswith("WebKitWebProces"):  # the kernel keeps 15 characters
                found.append(child)
    return found


def announced_waits(client):
    return [int(s) for s in re.findall(r"\[shell\] main: cannot load .*; trying again in (\d+) s", client.output())]


class TestOfflinePage:
    def test_service_down_at_start_shows_the_offline_page_then_the_home_page_by_itself(self, desktop, service_down,
                                                                                        launch):
        server = service_down
        client = launch()
        window = client.main_window()
        text = wait_for("the offline page", lambda: (lambda t: t if OFFLINE_LINE in t else None)(
            desktop.page_text(window)))
        assert [line.strip() for line in text.splitlines() if line.strip()] == ["Fotoloom", OFFLINE_LINE,
                                                                                "Try again"]
        assert desktop.viewable(window), "the offline page is shown, not a hidden or blank window"
        assert "[shell] main: cannot load http://www.fotoloom.test:" in client.output()

        server.up()
        wait_for("the home page, with no user action", lambda: layout_of(server, "/"), timeout=RETRY_BOUND)
        wait_for("the recovery's diagnostic",
                 lambda: "[shell] main: loaded http://www.fotoloom.test:" in client.output())

        # A page that loaded is left alone: neither the retry that was still due nor any later one loads it again.
        loads = len(server.requests("/"))
        time.sleep(max(announced_waits(client)) + 2)
        assert len(server.requests("/")) == loads
        assert client.running()


    def test_the_offline_page_shows_no_query_and_no_later_page_can_read_it(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        spot = server.layout()["controls"]["reset-link"]
        server.down()
        desktop.click(window, spot["x"], spot["y"])
        text = wait_for("the offline page", lambda: (lambda t: t if OFFLINE_LINE in t else None)(
            desktop.page_text(window)))
        assert "s3cret" not in text
        server.up()
        # The retry loads the whole address; that page tries to fetch the old offline page.
        read = wait_for("the later page's attempt", lambda: server.events("offline-page-read"), timeout=RETRY_BOUND)
        assert read[0]["page"] == "/reset?token=s3cret"
        assert read[0]["detail"].startswith("unreadable: "), read[0]["detail"]

    def test_waking_from_sleep_retries_at_once(self, desktop, service_down, launch):
        server = service_down
        desktop.start_system_bus()
        client = launch()
        # Past the short waits: the next retry is seconds away when the computer wakes.
        wait_for("a longer wait between retries", lambda: max(announced_waits(client), default=0) >= 12,
                 timeout=RETRY_BOUND)
        server.up()
        desktop.wake_from_sleep()
        wait_for("the retry on waking",
                 lambda: "[shell] main: resumed from sleep; trying http://www.fotoloom.test:" in client.output())
        wait_for("the home page", lambda: layout_of(server, "/"))


class TestWebProcessEnd:
    def test_a_killed_web_process_brings_the_page_back_signed_in(self, desktop, server, launch):
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "signin")
        wait_for("the signed-in page", lambda: "signout" in server.layout().get("controls", {}))
        killed = wait_for("the web process", lambda: web_processes(client.pid))
        server.clear_requests()
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        wait_for("the page back, signed in", lambda: [
            r for r in server.requests("/") if "fl_session" in r["cookies"]])
        wait_for("the signed-in page shown again", lambda: "signout" in server.layout().get("controls", {}))
        assert "[shell] main: the page's content process ended (crashed); loading http://www.fotoloom.test:" \
            in client.output()
        assert not set(killed) & set(web_processes(client.pid))
        assert desktop.viewable(window) and client.running()

    def test_the_page_comes_back_at_the_address_the_page_moved_to_by_itself(self, desktop, server, launch):
        """Single-page services change the address without loading a document (history.pushState)."""
        client = launch()
        window = started(client, server, desktop)
        click_control(desktop, server, window, "/", "events-page")
        click_control(desktop, server, window, "/events", "list-view")
        wait_for("the page's own address change", lambda: server.events("same-document"))
        killed = wait_for("the web process", lambda: web_processes(client.pid))
        server.clear_requests()
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        wait_for("the page back where it had moved to", lambda: [
            r for r in server.requests("/events") if "view=list" in r["path"]])
        assert not server.requests("/"), "not the last document's address"
