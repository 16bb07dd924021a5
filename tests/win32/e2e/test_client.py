"""The whole fotoloom.exe under Wine, its web view on the stand-in WebView2
runtime, used as a user would: it starts into the tray, the page signs in,
the session is saved protected and comes back after Quit, a download gets a
name of its own and a balloon, a new window goes to the default browser, a
second launch brings the window forward; and ended at random moments while
the page changes its cookies, it always starts again from a complete file.

The stages share one Wine prefix and run in order.
"""
import os
import random
import shutil
import time

import pytest

from client import MENU_SHOW, SESSION_CLASS, TITLE, WINDOW_CLASS, new_client, remove_client, wait_until

HOME = "https://www.fotoloom.com/"
# What the service's sign-in sets, and a cookie of another site the page
# embeds.
SIGN_IN = [
    (HOME, "sid=s3cr3t-session; Domain=fotoloom.com; Path=/; Secure; HttpOnly; SameSite=Lax"),
    (HOME, "remember=r3m3mb3r; Domain=fotoloom.com; Path=/; Max-Age=2592000; Secure; SameSite=Strict"),
    ("https://www.example.org/", "tracker=t1; Domain=example.org; Path=/; Max-Age=600"),
]
KILLS = int(os.environ.get("FOTOLOOM_SOAK_KILLS", "50"))


@pytest.fixture(scope="module")
def client():
    c = new_client("fotoloom-client-")
    # A new user: no cookie file, no web view profile.
    shutil.rmtree(c.wine.app_data(), ignore_errors=True)
    shutil.rmtree(c.wine.local_data(), ignore_errors=True)
    c.state = {"browser": c.wine.record_browser(c.root / "browser.log")}
    try:
        yield c
    finally:
        remove_client(c, c.state.get("live", []))


def test_1_starts_into_the_tray_with_its_window_and_the_home_page(client):
    run = client.started()
    client.state["run"] = run
    client.state["live"] = [run]
    wait_until(lambda: (client.wine.window() or {}).get("visible") == "1", "the main window to show")
    folder = run.events("environment-requested")[0].split(" ", 1)[1]
    # The web view's profile stays off the roaming profile.
    assert client.wine.unix_path(folder) == client.wine.local_data() / "webview"
    assert run.events("navigate ")[0].startswith(f"navigate {HOME} ")
    assert run.events("setting UserAgent ")[0].endswith("Chrome/131.0.0.0 Safari/537.36")
    assert not run.events("error "), run.events("error ")


def test_2_the_sign_in_is_saved_protected_for_the_user(client):
    run = client.state["run"]
    for url, header in SIGN_IN:
        assert run.command(f"page-cookie {url} {header}") == "ok"
    wait_until(client.wine.cookie_file().exists, "cookies.json", 30)
    raw = client.wine.cookie_file().read_bytes()
    assert raw.startswith(b"\0DPA"), raw[:16]
    assert b"s3cr3t-session" not in raw and b"r3m3mb3r" not in raw, "readable without the user's key"
    by_name = wait_until(lambda: (lambda c: c if c and len(c) == 2 else None)(client.wine.saved_cookies()),
                         "both session cookies in the file", 30)
    assert set(by_name) == {"sid", "remember"}, "only the service's cookies are kept"
    assert by_name["sid"]["value"] == "s3cr3t-session"
    assert by_name["sid"]["secure"] is True and by_name["sid"]["httpOnly"] is True
    assert by_name["remember"]["value"] == "r3m3mb3r"
    assert "expirationDate" in by_name["remember"]


def test_3_quit_then_start_again_restores_the_session_before_the_first_page(client):
    run = client.state["run"]
    assert client.quit(run) == 0
    run = client.started()
    client.state["run"] = run
    client.state["live"].append(run)
    run.wait_stderr("[cookies] restored persisted Fotoloom cookies")
    # The session cookie comes from the file alone: the profile drops it at exit.
    restored = {line.split()[1].split("=")[0]: line for line in run.events("cookie-set ")}
    assert "sid" in restored and "secure=1 httponly=1" in restored["sid"], restored
    first = run.events("navigate ")[0]
    assert "sid=s3cr3t-session" in first and "remember=r3m3mb3r" in first, first


def test_3b_the_restored_session_goes_with_the_service_s_pages(client):
    run = client.state["run"]
    assert run.command("load https://www.fotoloom.com/albums user") == "ok"
    load = run.wait_event("load https://www.fotoloom.com/albums")[0]
    assert "sid=s3cr3t-session" in load, load


def test_3c_a_change_just_before_the_session_ends_is_kept_and_host_only_stays_host_only(client):
    run = client.state["run"]
    assert run.command(f"page-cookie {HOME} signed=at-the-end; Domain=fotoloom.com; Path=/; Secure") == "ok"
    assert run.command(f"page-cookie {HOME} hostonly=h1; Path=/; Secure") == "ok"
    client.wine.probe("endsession", SESSION_CLASS)  # logging off: no time for the 5 s save
    run.wait(60)
    run = client.started()
    client.state["run"] = run
    client.state["live"].append(run)
    run.wait_stderr("[cookies] restored persisted Fotoloom cookies")
    first = run.events("navigate ")[0]
    assert "signed=at-the-end" in first and "hostonly=h1" in first, first
    assert run.command("load https://photos.fotoloom.com/ user") == "ok"
    sibling = run.wait_event("load https://photos.fotoloom.com/")[0]
    assert "signed=at-the-end" in sibling and "hostonly" not in sibling, sibling


def test_4_a_download_gets_a_name_of_its_own_and_a_balloon(client):
    run = client.state["run"]
    downloads = client.wine.user_dir() / "Downloads"
    downloads.mkdir(exist_ok=True)
    for old in downloads.glob("report*.pdf"):
        old.unlink()
    # The user's own file already has the name the page suggests.
    mine = downloads / "report.pdf"
    mine.write_bytes(b"the user's own report")
    reply = run.command("download d1 https://www.fotoloom.com/files/report.pdf report.pdf 300")
    assert reply.endswith("\\report (1).pdf"), reply
    run.command("download-progress d1 100")
    run.command("download-complete d1")
    saved = downloads / "report (1).pdf"
    wait_until(lambda: saved.exists() and saved.stat().st_size == 300, "the download")
    assert mine.read_bytes() == b"the user's own report", "never overwritten"
    wait_until(lambda: "report (1).pdf saved to Downloads" in client.wine.probe_text("balloons"), "the balloon", 30)


def test_4b_a_link_to_a_file_saves_it_once_and_the_page_stays(client):
    """The link's navigation fails as a cut connection does; its download comes after that."""
    run = client.state["run"]
    downloads = client.wine.user_dir() / "Downloads"
    for old in downloads.glob("photos*.zip"):
        old.unlink()
    page = source(run)
    offline = len(run.events("local-page "))
    link = HOME + "files/photos.zip"
    assert run.command(f"download-link {link} photos.zip after") == "ok"
    assert run.command(f"load {link} user") == "ok"
    run.wait_event("download-starting photos.zip")
    reply = run.command("download-complete photos.zip")
    assert not reply.startswith("error"), reply
    saved = downloads / "photos.zip"
    wait_until(lambda: saved.exists() and saved.stat().st_size == 1000, "the file")
    wait_until(lambda: "photos.zip saved to Downloads" in client.wine.probe_text("balloons"), "the balloon", 30)
    assert source(run) == page, "the page stays where it was"
    assert len(run.events("local-page ")) == offline, "no offline page"
    assert f"cannot load {link}" not in run.stderr(), run.stderr()
    assert [p.name for p in downloads.glob("photos*.zip")] == ["photos.zip"], "saved once"


def test_4c_a_saved_file_is_marked_as_from_the_web_and_another_site_saves_nothing_unasked(client):
    run = client.state["run"]
    downloads = client.wine.user_dir() / "Downloads"
    # Wine keeps a file's stream as a file beside it.
    mark = downloads / "report (1).pdf:Zone.Identifier"
    assert mark.exists(), sorted(p.name for p in downloads.iterdir())
    # The page shown when it started: the sibling site stage 3b went to.
    assert mark.read_bytes() == (b"[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://photos.fotoloom.com/\r\n"
                                 b"HostUrl=https://www.fotoloom.com/files/report.pdf\r\n")
    # A frame of another site, no click: WebView2 tells only the file's address.
    reply = run.command("download ad1 https://ads.example.net/invoice.pdf.desktop invoice.pdf.desktop 10")
    assert "cancel=1" in reply or "interrupted" in reply, reply
    assert not (downloads / "invoice.pdf.desktop").exists()
    assert not [p for p in downloads.iterdir() if p.name.startswith("invoice")]


def test_5_a_new_window_goes_to_the_default_browser(client):
    run = client.state["run"]
    opened = client.state["browser"]
    assert run.command("new-window https://www.example.org/help user") == "handled=1"
    wait_until(lambda: opened.exists() and "https://www.example.org/help" in opened.read_text(),
               "the default browser to open the address", 60)
    assert not run.events("popup "), "the runtime opened no window of its own"
    assert not run.events("error "), run.events("error ")


def test_5b_a_scheme_of_another_program_launches_only_what_new_windows_may_open(client):
    run = client.state["run"]
    opened = client.state["browser"]
    for command in ("external-scheme ms-msdt:/id%20PCWDiagnostic https://ads.example.net script",
                    "external-scheme search-ms:query=invoice https://www.fotoloom.com user",
                    "external-scheme mailto:help@fotoloom.com https://www.fotoloom.com user"):
        assert run.command(command) == "cancel=1", command
    wait_until(lambda: opened.exists() and "mailto:help@fotoloom.com" in opened.read_text(),
               "the default mail program to be asked", 60)
    text = opened.read_text()
    assert "ms-msdt" not in text and "search-ms" not in text, text
    assert not run.events("external-launch "), "the runtime launched one itself"
    assert not run.events("error "), run.events("error ")


def test_6_a_second_launch_brings_the_window_forward(client):
    run = client.state["run"]
    client.wine.probe("close", WINDOW_CLASS, TITLE)
    wait_until(lambda: (client.wine.window() or {}).get("visible") == "0", "the window to hide to the tray")
    second = client.start()
    assert second.wait(120) == 0, second.stderr()
    state = wait_until(lambda: (lambda w: w if w and w["visible"] == "1" else None)(client.wine.window()),
                       "the window to come forward")
    assert state["iconic"] == "0"
    assert run.process.poll() is None, "the first copy keeps running"


def source(run):
    return run.command("state").split(" source=")[1].split(" ")[0]


def test_6b_an_address_that_cannot_be_reached_shows_the_offline_page_until_it_can(client):
    run = client.state["run"]
    albums = HOME + "albums"
    assert run.command(f"fail-load {albums} 13") == "ok"  # the host name is not resolved
    assert run.command(f"load {albums} user") == "ok"
    wait_until(lambda: run.events("local-page "), "the offline page")
    assert run.events("local-page ") == ["local-page Fotoloom"]
    assert source(run) == "about:blank"
    assert run.command(f"fail-load {albums} 0") == "ok"
    wait_until(lambda: source(run) == albums, "the address again, by itself", 60)
    assert not run.events("error "), run.events("error ")


def test_6c_a_page_whose_process_keeps_ending_stops_on_the_offline_page(client):
    run = client.state["run"]
    albums = HOME + "albums"
    offline = len(run.events("local-page "))
    for end in range(3):  # each end loads the page again
        loads = len(run.events(f"navigate {albums} "))
        assert run.command("process-failed render-exited") == "raised"
        wait_until(lambda: len(run.events(f"navigate {albums} ")) > loads, f"the page again after end {end}")
    assert run.command("process-failed render-exited") == "raised"  # a crash loop
    wait_until(lambda: len(run.events("local-page ")) > offline, "the offline page after the crash loop")
    assert "more than 3 times within" in run.stderr(), run.stderr()


def test_6d_a_retry_whose_end_never_comes_does_not_keep_the_offline_page(client):
    run = client.state["run"]
    page = HOME + "shared"
    assert run.command(f"fail-load {page} 13") == "ok"
    offline = len(run.events("local-page "))
    assert run.command(f"load {page} user") == "ok"
    wait_until(lambda: len(run.events("local-page ")) > offline, "the offline page")
    # The network is back, but the first load after it never reports its end.
    assert run.command(f"fail-load {page} 0") == "ok"
    assert run.command(f"silent-load {page} on") == "ok"
    wait_until(lambda: run.events(f"completion-lost {page}"), "a load whose end never comes", 60)
    assert run.command(f"silent-load {page} off") == "ok"
    wait_until(lambda: source(run) == page, "the page, by a retry after the load's bound", 180)
    assert "no end of the load of " + page in run.stderr(), run.stderr()


def test_7_ended_at_random_moments_it_always_restores_from_a_complete_file(client):
    assert client.quit(client.state["run"]) == 0
    rng = random.Random(int(os.environ.get("FOTOLOOM_SOAK_SEED", "20")))
    churned = set()  # every value the page gave the churned cookie
    for i in range(KILLS):
        saved = client.wine.cookie_file().exists()
        run = client.started()
        client.state["live"].append(run)
        if saved:
            # A torn file would leave the session cookie out: only the file
            # carries it over.
            url, first = run.first_request()
            assert first.get("sid") == "s3cr3t-session" and first.get("remember") == "r3m3mb3r", (
                i, url, first, run.diagnosis())
            if "churn" in first:
                assert first["churn"] in churned, (i, first["churn"], "a value the page never set")
        assert run.command(f"churn 150 {HOME} churn=i{i}-{{n}}; Domain=fotoloom.com; Path=/; Max-Age=3600") == "ok"
        # The moment of the end is the stimulus: any moment of the run.
        time.sleep(rng.uniform(0.3, 7.0))
        client.terminate(run)
        churned.update(line.split()[1].split(";")[0].split("=", 1)[1] for line in run.events("page-cookie churn="))
    # The last file is whole and holds the session.
    assert set(client.wine.saved_cookies()) >= {"sid", "remember"}
