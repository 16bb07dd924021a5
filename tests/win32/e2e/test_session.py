"""The sign-in kept across restarts by the whole fotoloom.exe under Wine, on
the stand-in WebView2 runtime whose profile keeps persistent cookies on disk
as the runtime does, writes them a little later than it holds them and loses
what it had not written when the process is killed
(tests/win32/webview2_runtime/profile_cookies.hpp). The test plays the service: it
reads the cookies of every request from the stand-in's log and answers
through the page.

- a token that every request rotates, the program ended at random moments:
  each start sends the newest token that the profile or the cookie file held;
- a sign-in whose expiry every request extends, used for longer than its
  lifetime, then Quit: the next start is still signed in;
- a cookie file that cannot be written for a few seconds during a change:
  once it can, the file gets the change by itself, and no temporary is left;
- a cookie file held without sharing across a start: the sign-in in it is
  never replaced and comes back.

Each case starts as a new user: no cookie file, no web view profile.
"""
import ctypes
import os
import random
import shutil
import time

import pytest

from client import new_client, remove_client, wait_until

HOME = "https://www.fotoloom.com/"
SERVICE = "Domain=fotoloom.com; Path=/; Secure; HttpOnly"
KILLS = int(os.environ.get("FOTOLOOM_ROTATE_KILLS", "6"))
SEED = int(os.environ.get("FOTOLOOM_ROTATE_SEED", "29"))
SLIDING_LIFETIME = 20  # seconds; the service extends it on every request


@pytest.fixture(scope="module")
def program():
    c = new_client("fotoloom-session-")
    c.live = []
    try:
        yield c
    finally:
        remove_client(c, c.live)


@pytest.fixture
def client(program):
    """The program for a new user: no cookie file and no web view profile."""
    shutil.rmtree(program.wine.app_data(), ignore_errors=True)
    shutil.rmtree(program.wine.local_data(), ignore_errors=True)
    yield program
    for run in program.live:
        if run.process.poll() is None:
            program.terminate(run)
    program.live.clear()


def start(client):
    run = client.started()
    client.live.append(run)
    return run


def number(value):
    """The serial of a rotated token "t17", or 0 for none."""
    return int(value[1:]) if value and value.startswith("t") else 0


def held_tokens(client):
    """The newest token the web view's profile and the cookie file hold on disk."""
    saved = client.wine.saved_cookies() or {}
    return {"profile": number(client.wine.profile_cookies().get("token")),
            "file": number(saved.get("token", {}).get("value"))}


def issued(run):
    """The newest token the service gave in this run."""
    return max((number(line.split()[1].split(";")[0].split("=", 1)[1])
                for line in run.events("page-cookie token=")), default=0)


def rotate(run, period_ms, first):
    reply = run.command(f"rotate {period_ms} {first} {HOME} token=t{{n}}; Max-Age=2592000; {SERVICE}")
    assert reply == "ok", reply


def restarts_with_the_newest_token(client, held, what):
    run = start(client)
    url, cookies = run.first_request()
    assert url == HOME, (what, url)
    newest = max(held.values())
    assert number(cookies.get("token")) == newest, (what, "on disk:", held, "first request:", cookies,
                                                    run.diagnosis())
    return run


def test_a_token_rotated_by_every_request_comes_back_newest_after_each_kill(client):
    rng = random.Random(SEED)
    run = start(client)
    first = 1
    for i in range(KILLS):
        # At least a second apart: the cookie file keeps whole seconds of
        # expiry, the only mark of which of two copies the service set later.
        rotate(run, rng.randint(1100, 1500), first)
        # The moment of the end is the stimulus: anywhere around the saves.
        time.sleep(rng.uniform(1.0, 7.0))
        client.terminate(run)
        first = issued(run) + 1
        run = restarts_with_the_newest_token(client, held_tokens(client), f"kill {i}")


def test_b_a_profile_that_reached_disk_later_than_the_file_gives_way_to_the_file(client):
    run = start(client)
    rotate(run, 200, 1)
    wait_until(lambda: held_tokens(client)["profile"] > 0, "the token in the profile on disk", 30)
    # The browser writes its profile only when it ends in order, as one that
    # commits its cookies every half minute does within that half minute.
    assert run.command("profile-period 0") == "ok"
    wait_until(lambda: (lambda h: h["file"] > h["profile"])(held_tokens(client)),
               "a newer token in the cookie file than in the profile", 60)
    client.terminate(run)
    restarts_with_the_newest_token(client, held_tokens(client), "profile behind the file")


def test_c_a_sign_in_extended_by_every_request_survives_quit_after_its_first_lifetime(client):
    run = start(client)
    signed_in = time.time()
    reply = run.command(f"rotate 1000 1 {HOME} sid=sliding-1; Max-Age={SLIDING_LIFETIME}; {SERVICE}")
    assert reply == "ok", reply
    # Used for longer than the lifetime the sign-in was given.
    while time.time() < signed_in + SLIDING_LIFETIME * 1.3:
        time.sleep(1)
    assert run.command("churn-stop") == "ok"
    last_url, last = run.requests()[-1]
    assert last.get("sid") == "sliding-1", ("the service kept the sign-in alive", last_url, last)
    assert client.quit(run) == 0
    saved = client.wine.saved_cookies()["sid"]
    assert saved["expirationDate"] > time.time(), ("saved with an expiry that has passed", saved)
    run = start(client)
    url, cookies = run.first_request()
    assert cookies.get("sid") == "sliding-1", (url, cookies, run.diagnosis())


libc = ctypes.CDLL(None, use_errno=True)


def exchange(a, b):
    """Swaps two names at once (renameat2 RENAME_EXCHANGE): no moment without either."""
    at_cwd, rename_exchange = -100, 2
    if libc.renameat2(at_cwd, os.fsencode(a), at_cwd, os.fsencode(b), rename_exchange) != 0:
        raise OSError(ctypes.get_errno(), f"exchange {a} {b}")


def temporaries(client):
    return sorted(p.name for p in client.wine.app_data().glob("cookies.tmp.*"))


def test_d_a_save_refused_for_a_few_seconds_is_made_once_it_can_be(client):
    run = start(client)
    assert run.command(f"page-cookie {HOME} sid=first-session; {SERVICE}") == "ok"
    wait_until(lambda: (client.wine.saved_cookies() or {}).get("sid", {}).get("value") == "first-session",
               "the first session in the cookie file", 30)
    # The file cannot be replaced: Windows refuses that while a scanner or a
    # sync tool holds it without delete sharing. Wine does not, so a folder
    # takes the file's place, which refuses the replace as well.
    cookie_file = client.wine.cookie_file()
    refused = cookie_file.with_name("refused")
    refused.mkdir()
    (refused / "in the way").write_bytes(b"")
    exchange(cookie_file, refused)
    errors = run.stderr().count("rename")
    assert run.command(f"page-cookie {HOME} sid=second-session; {SERVICE}") == "ok"
    try:
        wait_until(lambda: run.stderr().count("rename") > errors, "the refused save on standard error", 60)
        time.sleep(2)  # the refusal lasts a little longer: the stimulus, not a wait
    finally:
        exchange(refused, cookie_file)
        shutil.rmtree(refused)
    wait_until(lambda: client.wine.saved_cookies()["sid"]["value"] == "second-session",
               "the second session in the file without a further change", 60)
    assert client.quit(run) == 0
    # A temporary that an earlier process left behind.
    left = cookie_file.with_name("cookies.tmp.4242")
    left.write_bytes(b"")
    run = start(client)
    url, cookies = run.first_request()
    assert cookies.get("sid") == "second-session", (url, cookies, run.diagnosis())
    wait_until(lambda: not temporaries(client), "no temporary cookie file left", 30)


def test_e_a_cookie_file_held_across_a_start_keeps_its_sign_in(client):
    run = start(client)
    # The sign-in lives in the session cookie: only the cookie file carries
    # it over. The profile keeps the persistent one, written as the program
    # ends in order.
    assert run.command("profile-period 0") == "ok"
    assert run.command(f"page-cookie {HOME} sid=signed-in; {SERVICE}") == "ok"
    assert run.command(f"page-cookie {HOME} prefs=grid; Max-Age=31536000; {SERVICE}") == "ok"
    wait_until(lambda: {"sid", "prefs"} <= set(client.wine.saved_cookies() or {}), "the sign-in in the cookie file", 30)
    assert client.quit(run) == 0
    assert set(client.wine.profile_cookies()) == {"prefs"}, "the profile keeps the persistent cookie alone"
    holder = client.wine.hold(client.wine.cookie_file(), 6000)
    try:
        run = start(client)
        url, cookies = run.first_request()
        if "sid" not in cookies:
            # The service answers a request without a session with an
            # anonymous one.
            assert run.command(f"page-cookie {HOME} visitor=anonymous; {SERVICE}") == "ok"
    finally:
        assert holder.wait(60) == 0
    # Once the file can be read, the sign-in in it goes back into the view;
    # until then no save replaces the file.
    def settled():
        return "sid" not in (client.wine.saved_cookies() or {}) or run.events("cookie-set sid=signed-in")

    wait_until(settled, "the sign-in set back from the file", 60)
    saved = client.wine.saved_cookies()
    assert saved.get("sid", {}).get("value") == "signed-in", ("replaced without the sign-in", saved)
    assert client.quit(run) == 0
    run = start(client)
    url, cookies = run.first_request()
    assert cookies.get("sid") == "signed-in", (url, cookies, run.diagnosis())


def test_f_a_browser_process_that_ends_leaves_the_page_and_the_file_signed_in(client):
    """The sign-in is a session cookie beside a token every request rotates.
    The browser process ends: its successor starts from the profile on disk,
    which has neither the session nor the newest token. The page comes back
    signed in, no save writes the loss, and the next start is signed in."""
    run = start(client)
    assert run.command(f"page-cookie {HOME} sid=s1; {SERVICE}") == "ok"
    rotate(run, 200, 1)
    wait_until(lambda: held_tokens(client)["profile"] > 0, "a token in the profile on disk", 30)
    assert run.command("profile-period 0") == "ok"  # the disk stays behind from now on
    wait_until(lambda: (lambda h: h["file"] > h["profile"] + 3)(held_tokens(client)),
               "newer tokens in the cookie file than in the profile", 60)
    assert run.command("churn-stop") == "ok"
    newest = f"t{issued(run)}"
    wait_until(lambda: (client.wine.saved_cookies() or {}).get("token", {}).get("value") == newest,
               "the newest token in the cookie file", 30)
    assert client.wine.saved_cookies()["sid"]["value"] == "s1"

    asked = len(run.requests())
    assert run.command("process-failed browser-exited") == "raised"
    back = wait_until(lambda: [c for url, c in run.requests()[asked:] if url == HOME], "the page again", 60)[0]
    assert back.get("sid") == "s1" and back.get("token") == newest, (back, run.diagnosis())

    # Saves go on, and never without the session.
    assert run.command(f"page-cookie {HOME} seen=after; {SERVICE}") == "ok"
    lost = []

    def saved_after():
        saved = client.wine.saved_cookies() or {}
        if saved.get("sid", {}).get("value") != "s1":
            lost.append(saved)
        return "seen" in saved

    wait_until(saved_after, "a save after the restore", 30)
    assert not lost, lost
    assert client.wine.saved_cookies()["token"]["value"] == newest
    client.terminate(run)
    run = start(client)
    url, cookies = run.first_request()
    assert cookies.get("sid") == "s1" and cookies.get("token") == newest, (url, cookies, run.diagnosis())
