#!/usr/bin/env python3
"""A local stand-in of the Fotoloom service for the demo and the end-to-end tests.

Pages: "/" (home: sign-in state, a download link, a target "_blank" link, a
window.open button), "/signin" and "/signout" (session and persistent cookies
of the service), "/download/<name>" (an attachment), "/slow/<name>" (an
attachment that stops halfway and stays open), "/events" (the events the
app sends to its pages), "/advert-page" (an advert of another site in a
frame, which tries to save files unasked), "/flood-page" (saves more files
than a page may without a click), "/framed" (a page with a frame of another
site, "/frame"), "/reset" (a later page that tries to read the client's old
offline page). A home control leads to a page of another site
(accounts.example.org), which the stand-in serves too. Every page shows the
app's events and reports them,
with the position of its controls, to "/api/events" and "/api/layout".
"/api/log" returns what the server saw, for the tests.
An armed keep-alive (`KEEPALIVE`) makes every page request "/keepalive" at
an interval, as services that refresh their session do: it rotates a token
on every request (accepting only the newest) or slides a cookie's expiry.

The client reaches it under the service's real host names (www.fotoloom.test,
its sibling subdomains and the bare site) through its proxy setting: the
server is also that proxy, taking requests whose target is a whole address.
With a certificate for the site (`site_tls`) it also ends the tunnels the
client asks for https addresses and serves them itself.
Signing in sets the session cookie for the whole site, as many services do.
A cookie scenario (`SCENARIO`) makes the home page go through given
addresses that set cookies, as a user's visits would, and then request each
probe address, whose Cookie header the log keeps as it came.

With --tls-dir it also serves the release manifest "/latest.json" over HTTPS on
the next port (the certificate that demo/build.sh made and built in as trusted);
"/api/manifest" sets the version it offers, or an error status.
"""

import argparse
import html
import json
import os
import ssl
import threading
import time
import urllib.parse
from http import cookies
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SESSION_COOKIE = "fl_session"
REMEMBER_COOKIE = "fl_remember"
# The site the client's build has as its home (www.<site>) and cookie domain.
SITE = "fotoloom.test"
EXTERNAL_URL = "https://www.example.org/fotoloom-help"
# A site that is not the service's, reached in the window itself.
OTHER_HOST = "accounts.example.org"
POPUP_URL = "https://www.example.org/fotoloom-popup"
# Where "/api/share-link" sends a page, as a service that makes a link first.
SHARE_URL = "https://www.example.org/fotoloom-share"
# Past the 10 s a blank window waits for its address.
LATE_ADDRESS_MS = 12000
# The proxy refuses its tunnels: a download from it fails before its first byte.
REFUSED_HOST = "refused." + SITE
# How many answers of an export break off before the first that comes through.
FLAKY_BREAKS = 1
# A suggested download name of 300 characters, longer than a file system takes.
LONG_DOWNLOAD_NAME = ("fotoloom-album-export-" + "0123456789" * 28)[:296] + ".txt"
# Another site, whose advert a page of the service shows in a frame.
ADVERT_HOST = "ads.example.net"
# More than a page may save without a click.
FLOOD_DOWNLOADS = 60
APP_EVENTS = ["tray:action", "tray:check-updates", "settings:changed", "updater:status"]


class Log:
    """What the server saw; read by the tests through /api/log."""

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.events = []
        self.layout = {}

    def add_request(self, entry):
        with self.lock:
            self.requests.append(entry)

    def add_event(self, event):
        with self.lock:
            self.events.append(event)

    def set_layout(self, layout):
        with self.lock:
            self.layout = layout

    def count(self, path):
        """How many requests for `path` were seen (since the last clear)."""
        with self.lock:
            return sum(1 for r in self.requests if r["path"].split("?")[0] == path)

    def snapshot(self):
        with self.lock:
            return {"requests": list(self.requests), "events": list(self.events), "layout": dict(self.layout)}

    def clear(self):
        with self.lock:
            self.requests.clear()
            self.events.clear()
            self.layout = {}


LOG = Log()


class Manifest:
    """The release the stand-in release host offers: this version by default."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.status = 200
            self.version = "1.0.2"
            self.signature = ""
            self.files = {}

    def set(self, status, version, release=None, signature=""):
        """Offers `version`; `release` (bytes) is served as its file, with `signature`."""
        with self.lock:
            self.status = status
            self.version = version
            self.signature = signature
            if release is not None:
                self.files[f"/fotoloom-{version}.bin"] = release

    def file(self, path):
        """A release file; once it has been fetched the host offers the running version again,
        since a stand-in release still reports the old version when it runs."""
        with self.lock:
            release = self.files.get(path)
            if release is not None:
                self.version = "1.0.2"
            return release

    def body(self, host):
        with self.lock:
            if self.status != 200:
                return self.status, None
            return 200, {
                "version": self.version,
                "notes": "Stand-in release",
                "pub_date": "2026-01-31T12:00:00Z",
                "url": f"https://{host}/fotoloom-{self.version}.bin",
                "signature": self.signature,
            }


MANIFEST = Manifest()


class Scenario:
    """Cookies the home page sets and the addresses it then probes.

    `sets` maps an address to the Set-Cookie headers its response carries.
    The home page goes to the first in the window itself, so that each host
    sets its cookies as the site visited (a web view takes no cookie of a
    host other than the page's from a request of the page); each redirects to
    the next, and the last back home, which then requests each of `probes`
    and reports the event "cookie-probes"."""

    def __init__(self):
        self.lock = threading.Lock()
        self.sets = {}
        self.probes = []

    def arm(self, sets=None, probes=()):
        with self.lock:
            self.sets = dict(sets or {})
            self.probes = list(probes)

    def clear(self):
        self.arm()

    def plan(self):
        with self.lock:
            return list(self.sets), list(self.probes)

    def answer(self, url, home):
        """(status, Location, Set-Cookie headers) of a scenario address; None for any other."""
        with self.lock:
            if url in self.sets:
                order = list(self.sets)
                following = order.index(url) + 1
                after = order[following] if following < len(order) else home + "?" + AFTER_SETS
                return 303, after, list(self.sets[url])
            return (200, None, []) if url in self.probes else None


SCENARIO = Scenario()
TOKEN_COOKIE = "fl_token"
SLIDING_COOKIE = "fl_slide"


class KeepAlive:
    """What the pages' "/keepalive" requests do, once armed: `rotate` gives
    the token cookie a new value on every request, as refresh-token rotation
    does; `slide` (seconds) sets the sliding cookie again with that lifetime,
    as sliding expiration does. `issued` lists the tokens given out."""

    def __init__(self):
        self.lock = threading.Lock()
        self.arm()

    def arm(self, rotate=False, slide=None, interval_ms=0):
        with self.lock:
            self.rotate, self.slide, self.interval_ms = rotate, slide, interval_ms
            self.issued = []

    def clear(self):
        with self.lock:
            self.rotate, self.slide, self.interval_ms = False, None, 0

    def interval(self):
        with self.lock:
            return self.interval_ms if (self.rotate or self.slide) else 0

    def answer(self):
        """The Set-Cookie headers of one "/keepalive" response."""
        with self.lock:
            headers = []
            if self.rotate:
                token = f"t{len(self.issued) + 1}"
                self.issued.append(token)
                headers.append(f"{TOKEN_COOKIE}={token}; Domain={SITE}; Path=/; Max-Age=3600; SameSite=Lax")
            if self.slide:
                headers.append(f"{SLIDING_COOKIE}=kept-alive; Path=/; Max-Age={self.slide}; SameSite=Lax")
            return headers

    def tokens(self):
        with self.lock:
            return list(self.issued)


KEEPALIVE = KeepAlive()

# Keeps the session alive while the page is open.
KEEPALIVE_SCRIPT = """
setInterval(() => fetch('/keepalive', {credentials: 'include', cache: 'no-store'}), %d);
"""
AFTER_SETS = "after-sets"

# Runs the armed cookie scenario: its sets, then its probes, in order.
SCENARIO_SCRIPT = """
(async () => {
  const plan = %(plan)s;
  if (plan.sets.length && !location.search.includes('%(after)s')) return location.replace(plan.sets[0]);
  for (const url of plan.probes) await fetch(url, {credentials: 'include', mode: 'no-cors', cache: 'no-store'});
  report('/api/events', {name: 'cookie-probes', detail: plan.probes.length, page: location.pathname});
})();
"""

STYLE = """
body { font-family: sans-serif; margin: 0; background: #f4f1ec; color: #222; }
header { background: #2d3a4a; color: #fff; padding: 14px 24px; font-size: 22px; }
main { padding: 16px 24px; }
.control { position: absolute; left: 24px; width: 320px; height: 44px; line-height: 44px; text-align: center;
           background: #e07a3f; color: #fff; border: none; border-radius: 6px; font-size: 16px;
           text-decoration: none; cursor: pointer; }
#state { position: absolute; left: 380px; top: 80px; width: 560px; }
#events { position: absolute; left: 380px; top: 260px; width: 560px; height: 300px; overflow: auto;
          background: #fff; border: 1px solid #ccc; font-family: monospace; font-size: 13px; padding: 8px; }
"""

# Reports the app's events and the controls' positions back to the server.
SCRIPT = """
const appEvents = %(events)s;
function report(path, body) {
  fetch(path, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
}
for (const name of appEvents) {
  window.addEventListener(name, (e) => {
    const line = document.createElement('div');
    line.textContent = new Date().toLocaleTimeString() + '  ' + name + '  ' + JSON.stringify(e.detail);
    document.getElementById("event-list").prepend(line);
    report('/api/events', {name: name, detail: e.detail, page: location.pathname, host: location.hostname});
  });
}
// Two downloads of one name at the same moment.
function twinDownloads() {
  for (let i = 0; i < 2; i++) {
    const frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = '/download/twin.txt?copy=' + i;
    document.body.appendChild(frame);
  }
}
// A window the page opens by itself, long after the click (past the few
// seconds a browser counts the click for): no user gesture.
function scriptedWindow() {
  setTimeout(() => {
    window.open('%(popup)s-scripted', 'scripted');
    report('/api/events', {name: 'scripted-window', page: location.pathname});
  }, 7000);
}
// "Open in browser" that asks the server for the address first.
function openAfterRequest() {
  fetch('/api/share-link').then((r) => r.text()).then((url) => window.open(url));
}
// The usual way round popup blockers: a blank window on the click, its
// address once the server has answered (or, with `late`, long after).
function blankThenAddress(late) {
  const w = window.open('', '_blank');
  const go = (url) => {
    if (w) w.location.href = url;
    report('/api/events', {name: 'blank-address-set', detail: url, page: location.pathname});
  };
  if (late) return setTimeout(() => go('%(share)s-late'), %(late)d);
  fetch('/api/share-link').then((r) => r.text()).then(go);
}
// Many windows from one click, as a hostile page would ask.
function manyWindows() {
  for (let i = 0; i < 200; i++) window.open('%(popup)s-many-' + i);
  report('/api/events', {name: 'many-windows', page: location.pathname});
}
// The page asks for desktop notifications of its own and reports the answer.
function askNotifications() {
  if (!('Notification' in window)) return report('/api/events', {name: 'notification-permission', detail: 'none'});
  Notification.requestPermission().then((answer) => {
    if (answer === 'granted') new Notification('From the page');
    report('/api/events', {name: 'notification-permission', detail: answer, page: location.pathname});
  });
}
// Also when the page comes back from the history, and at each zoom (the
// width in the page's own pixels shrinks as it zooms in).
function reportLayout() {
  const layout = {page: location.pathname, host: location.hostname, userAgent: navigator.userAgent,
                  width: window.innerWidth, controls: {}};
  for (const el of document.querySelectorAll('.control')) {
    const r = el.getBoundingClientRect();
    layout.controls[el.id] = {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
  }
  report('/api/layout', layout);
}
window.addEventListener('pageshow', reportLayout);
window.addEventListener('resize', reportLayout);
// What is selected, as a find in the page selects its match.
document.addEventListener('selectionchange', () => {
  const text = String(document.getSelection() || '');
  if (text) report('/api/events', {name: 'selection', detail: text, page: location.pathname});
});
""" % {"events": json.dumps(APP_EVENTS), "popup": POPUP_URL, "share": SHARE_URL, "late": LATE_ADDRESS_MS}


def page(title, body, script=""):
    interval = KEEPALIVE.interval()
    if interval:
        script += KEEPALIVE_SCRIPT % interval
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>{html.escape(title)}</title><style>{STYLE}</style></head>
<body><header>Fotoloom &middot; {html.escape(title)}</header><main>{body}
<div id="events"><b>App events</b><div id="event-list"></div></div></main><script>{SCRIPT}{script}</script></body></html>"""


def scenario_script():
    sets, probes = SCENARIO.plan()
    if not sets and not probes:
        return ""
    return SCENARIO_SCRIPT % {"plan": json.dumps({"sets": sets, "probes": probes}), "after": AFTER_SETS}


def framed_page():
    """A page of the service with a frame of another site that listens for the app's events too."""
    body = f"""<iframe id="other-frame" src="http://{OTHER_HOST}:{{port}}/frame" style="position:absolute; left:24px;
  top:80px; width:320px; height:200px"></iframe>"""
    return page("Framed", body)


def reset_page():
    """A later document that tries to read the client's old offline page."""
    script = """
let seen;
try {
  const x = new XMLHttpRequest();
  x.open('GET', 'shell-local://page/', false);
  x.send();
  seen = 'read: ' + x.responseText;
} catch (e) {
  seen = 'unreadable: ' + e.name;
}
report('/api/events', {name: 'offline-page-read', detail: seen, page: location.pathname + location.search});
"""
    return page("Reset", "<p>Choose a new password.</p>", script)


def frame_page():
    return f"""<!doctype html><html><body><p>A frame of {OTHER_HOST}</p><div id="event-list"></div>
<script>{SCRIPT}</script></body></html>"""


def home_page(user):
    if user:
        state = f"<p>Signed in as <b>{html.escape(user)}</b>.</p>"
        account = '<a class="control" id="signout" href="/signout" style="top:80px">Sign out</a>'
    else:
        state = "<p>Not signed in.</p>"
        account = '<a class="control" id="signin" href="/signin?user=demo" style="top:80px">Sign in as demo</a>'
    body = f"""{account}
<a class="control" id="download" href="/download/report.txt" style="top:140px">Download report.txt</a>
<a class="control" id="blank-link" href="{EXTERNAL_URL}" target="_blank" style="top:200px">Help (opens in browser)</a>
<button class="control" id="open-window" style="top:260px"
        onclick="window.open('{POPUP_URL}', 'popup', 'width=400,height=300')">window.open(...)</button>
<a class="control" id="events-page" href="/events" style="top:320px">Show app events</a>
<a class="control" id="broken-download" href="/broken/broken.bin" style="top:380px">A download that breaks</a>
<button class="control" id="twin-downloads" style="top:440px" onclick="twinDownloads()">Two downloads at once</button>
<button class="control" id="ask-notifications" style="top:500px" onclick="askNotifications()">Ask to notify</button>
<a class="control" id="long-download" href="/download/{LONG_DOWNLOAD_NAME}" style="top:560px">A file with a long name</a>
<button class="control" id="scripted-window" style="top:620px" onclick="scriptedWindow()">window.open in 7 s</button>
<button class="control" id="open-after-request" style="top:680px" onclick="openAfterRequest()">Share (asks the server first)</button>
<button class="control" id="blank-then-address" style="top:740px" onclick="blankThenAddress(false)">Share in a blank window</button>
<button class="control" id="blank-late-address" style="top:800px" onclick="blankThenAddress(true)">Blank window, address in 12 s</button>
<a class="control" id="slow-download" href="/slow/slow.bin" style="top:620px; left:960px">A download that stops halfway</a>
<a class="control" id="advert-page" href="/advert-page" style="top:680px; left:960px">A page with an advert</a>
<a class="control" id="flood-page" href="/flood-page" style="top:740px; left:960px">A page that saves {FLOOD_DOWNLOADS} files</a>
<a class="control" id="elsewhere" href="http://accounts.example.org:{{port}}/events" style="top:620px; left:380px">A page of another site</a>
<button class="control" id="many-windows" style="top:680px; left:380px" onclick="manyWindows()">200 windows, one click</button>
<a class="control" id="framed" href="/framed" style="top:740px; left:380px">A frame of another site</a>
<a class="control" id="reset-link" href="/reset?token=s3cret#form" style="top:800px; left:380px">A link with a token</a>
<a class="control" id="flaky-export" href="/flaky-export/album-export.zip" style="top:440px; left:960px">An export whose first answer breaks off</a>
<a class="control" id="refused-download" href="https://{REFUSED_HOST}/news" download style="top:500px; left:960px">A download the proxy refuses</a>
<textarea class="control" id="note" style="top:560px; left:960px; background:#fff; color:#222; text-align:left; line-height:20px" placeholder="A note"></textarea>
<div id="state">{state}<p>User agent: <code id="ua"></code></p></div>
<script>document.getElementById('ua').textContent = navigator.userAgent;</script>"""
    return page("Home", body, scenario_script())


# The events page has a search of its own on Ctrl+F, as many web apps do,
# and reports the keys it gets.
OWN_FIND_SCRIPT = """
document.addEventListener('keydown', (e) => {
  if (e.ctrlKey && e.key === 'f') {
    e.preventDefault();
    return report('/api/events', {name: 'page-find', page: location.pathname});
  }
  if (e.key.length === 1) report('/api/events', {name: 'page-key', detail: e.key, page: location.pathname});
});
"""


def advert_page(port):
    """A page of the service with an advert of another site in a frame."""
    body = f"""<div id="state"><p>An advert below.</p></div>
<iframe id="advert" src="http://{ADVERT_HOST}:{port}/advert" style="width:400px;height:200px"></iframe>"""
    return page("Advert", body)


def advert():
    """An advert that tries to save files unasked, the ways a frame can: a
    link with the download attribute, and by taking itself to an attachment."""
    return """<!doctype html><html><body>Advert<script>
const link = document.createElement('a');
link.href = '/download/ad-link.pdf.desktop';
link.download = 'ad-link.pdf.desktop';
document.body.appendChild(link);
link.click();
setTimeout(() => { location.href = '/download/invoice.pdf.desktop'; }, 200);
</script></body></html>"""


def flood_page():
    """A page of the service that saves many files at once, with no click."""
    script = """
for (let i = 0; i < %d; i++) {
  const frame = document.createElement('iframe');
  frame.style.display = 'none';
  frame.src = '/download/flood-' + i + '.txt';
  document.body.appendChild(frame);
}""" % FLOOD_DOWNLOADS
    return page("Flood", '<div id="state"><p>Saving files.</p></div>', script)


def events_page():
    body = """<a class="control" id="home" href="/" style="top:80px">Back home</a>
<button class="control" id="list-view" style="top:140px" onclick="history.pushState({}, '', '/events?view=list');
  report('/api/events', {name: 'same-document', page: location.pathname + location.search})">List view</button>
<div id="state"><p>Events the app sends to its pages appear below as they arrive.</p></div>"""
    return page("Events", body, OWN_FIND_SCRIPT)


class Handler(BaseHTTPRequestHandler):
    server_version = "FotoloomDemo/1.0"

    def log_message(self, fmt, *args):
        if self.server.verbose:
            super().log_message(fmt, *args)

    scheme = "http"

    def take_target(self):
        """A request through the proxy names the whole address: the host goes
        to `self.host`, the rest stays the path, as in a direct request."""
        target = urllib.parse.urlsplit(self.path)
        if target.scheme in ("http", "https") and target.netloc:
            netloc = target.netloc
            self.path = urllib.parse.urlunsplit(("", "", target.path or "/", target.query, ""))
        else:
            netloc = self.headers.get("Host") or ""
        self.host = netloc.rsplit(":", 1)[0]
        self.address = f"{self.scheme}://{netloc}{self.path}"

    def do_CONNECT(self):
        """The client's tunnel to an https address ends here, in TLS with the
        site's certificate; the requests inside are served as any other."""
        if not self.server.site_tls:
            return self.send_error(502)
        if self.path.split(":")[0] == REFUSED_HOST:
            # A proxy that will not connect there.
            self.send_response(403, "Forbidden")
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.close_connection = True
            return None
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        try:
            tunnel = self.server.site_tls.wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError):
            self.close_connection = True
            return None
        SecureHandler(tunnel, self.client_address, self.server)
        self.close_connection = True
        return None

    def cookies(self):
        jar = cookies.SimpleCookie()
        try:
            jar.load(self.headers.get("Cookie", ""))
        except cookies.CookieError:
            pass
        return {k: v.value for k, v in jar.items()}

    def record(self):
        LOG.add_request({
            "time": time.time(),
            "method": self.command,
            "host": self.host,
            "path": self.path,
            "address": self.address,
            "user_agent": self.headers.get("User-Agent", ""),
            "cookies": self.cookies(),
            "cookie_header": self.headers.get("Cookie", ""),
        })

    def send(self, status, body, content_type="text/html; charset=utf-8", headers=()):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def redirect(self, location, headers=()):
        self.send_response(303)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()

    def do_GET(self):
        self.take_target()
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/api/log":
            return self.send(200, json.dumps(LOG.snapshot()), "application/json")
        if url.path == "/api/share-link":
            time.sleep(0.3)  # a short request, as a service making a link takes
            return self.send(200, SHARE_URL, "text/plain")
        self.record()
        scenario = SCENARIO.answer(self.address, f"http://www.{SITE}:{self.server.server_address[1]}/")
        if scenario is not None:
            status, after, set_cookies = scenario
            headers = [("Set-Cookie", c) for c in set_cookies] + ([("Location", after)] if after else [])
            return self.send(status, b"", "text/plain", headers)
        port = self.server.server_address[1]
        if url.path == "/":
            return self.send(200, home_page(self.cookies().get(REMEMBER_COOKIE)).replace("{port}", str(port)))
        if url.path == "/framed":
            return self.send(200, framed_page().replace("{port}", str(port)))
        if url.path == "/reset":
            return self.send(200, reset_page())
        if url.path == "/frame":
            return self.send(200, frame_page())
        if url.path == "/events":
            return self.send(200, events_page())
        if url.path == "/advert-page":
            return self.send(200, advert_page(self.server.server_address[1]))
        if url.path == "/advert":
            return self.send(200, advert())
        if url.path == "/flood-page":
            return self.send(200, flood_page())
        if url.path == "/keepalive":
            return self.send(204, b"", "text/plain", [("Set-Cookie", c) for c in KEEPALIVE.answer()])
        if url.path == "/signin":
            user = query.get("user", ["demo"])[0]
            token = f"{user}-{int(time.time() * 1000)}"
            # The session belongs to the whole site when it is reached by name.
            site = f"; Domain={SITE}" if self.host.endswith("." + SITE) else ""
            return self.redirect("/", [
                ("Set-Cookie", f"{SESSION_COOKIE}={token}{site}; Path=/; HttpOnly; SameSite=Lax"),
                ("Set-Cookie", f"{REMEMBER_COOKIE}={user}; Path=/; Max-Age=2592000; SameSite=Lax"),
            ])
        if url.path == "/signout":
            site = f"; Domain={SITE}" if self.host.endswith("." + SITE) else ""
            return self.redirect("/", [
                ("Set-Cookie", f"{SESSION_COOKIE}={site}; Path=/; Max-Age=0"),
                ("Set-Cookie", f"{REMEMBER_COOKIE}=; Path=/; Max-Age=0"),
            ])
        if url.path.startswith("/download/"):
            name = urllib.parse.unquote(url.path[len("/download/"):]) or "download.bin"
            content = f"Fotoloom report\nfile: {name}\n".encode()
            return self.send(200, content, "application/octet-stream",
                             [("Content-Disposition", f'attachment; filename="{name}"')])
        if url.path.startswith("/broken/"):
            # Promises more than it sends, then hangs up: the download fails.
            self.protocol_version = "HTTP/1.1"
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="broken.bin"')
            self.send_header("Content-Length", "1048576")
            self.end_headers()
            self.wfile.write(b"partial")
            self.wfile.flush()
            self.close_connection = True
            return None
        if url.path.startswith("/flaky-export/"):
            # The first answer breaks off before its first byte, as a
            # connection lost on the way does: no page and no file. Later
            # ones are the file.
            if LOG.count(url.path) <= FLAKY_BREAKS:
                self.close_connection = True
                return None
            name = urllib.parse.unquote(url.path[len("/flaky-export/"):]) or "export.zip"
            return self.send(200, b"PK\x05\x06" + b"\x00" * 18, "application/zip",
                             [("Content-Disposition", f'attachment; filename="{name}"')])
        if url.path.startswith("/slow/"):
            # Half of what it promises, then nothing more for a minute: a
            # download still going when the client ends.
            name = urllib.parse.unquote(url.path[len("/slow/"):]) or "slow.bin"
            self.protocol_version = "HTTP/1.1"
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", f'attachment; filename="{name}"')
            self.send_header("Content-Length", str(2 * 65536))
            self.end_headers()
            self.wfile.write(b"x" * 65536)
            self.wfile.flush()
            time.sleep(60)
            self.close_connection = True
            return None
        return self.send(404, page("Not found", "<p>Nothing here.</p>"))

    def do_POST(self):
        self.take_target()
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length", "0") or 0)
        raw = self.rfile.read(length) if length else b""
        if url.path == "/api/clear":
            LOG.clear()
            MANIFEST.reset()
            SCENARIO.clear()
            KEEPALIVE.clear()
            return self.send(204, b"")
        try:
            body = json.loads(raw or b"null")
        except ValueError:
            return self.send(400, b"bad json", "text/plain")
        if url.path == "/api/events":
            LOG.add_event(body)
            return self.send(204, b"")
        if url.path == "/api/layout":
            LOG.set_layout(body)
            return self.send(204, b"")
        if url.path == "/api/manifest":
            MANIFEST.set(int(body.get("status", 200)), body.get("version", "1.0.2"))
            return self.send(204, b"")
        return self.send(404, b"", "text/plain")


class SecureHandler(Handler):
    """The requests inside a tunnel: https addresses."""

    scheme = "https"


class ReleaseHandler(BaseHTTPRequestHandler):
    """The release host: only the manifest."""

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        LOG.add_request({"time": time.time(), "method": "GET", "path": "release:" + self.path,
                         "user_agent": self.headers.get("User-Agent", ""), "cookies": {}})
        path = self.path.split("?")[0]
        release = MANIFEST.file(path)
        if release is not None:
            status, data, kind = 200, release, "application/octet-stream"
        else:
            status, manifest = MANIFEST.body(self.headers.get("Host", "127.0.0.1")) if path == "/latest.json" \
                else (404, None)
            data, kind = (json.dumps(manifest).encode() if manifest else b""), "application/json"
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def serve_release_host(port, tls_dir):
    server = ThreadingHTTPServer(("127.0.0.1", port), ReleaseHandler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(tls_dir, "cert.pem"), os.path.join(tls_dir, "key.pem"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, name="release-host", daemon=True).start()
    return server


def site_context(site_tls):
    """TLS for the site's https addresses: (certificate file, key file)."""
    if not site_tls:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*site_tls)
    return context


def site_server(port, verbose=False, site_tls=None):
    """The service's pages on `port`, not yet serving."""
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.verbose = verbose
    server.site_tls = site_context(site_tls)
    return server


def serve(port, verbose=False, ready=None, tls_dir=None, site_tls=None):
    server = site_server(port, verbose, site_tls)
    server.release_host = serve_release_host(port + 1, tls_dir) if tls_dir else None
    if ready:
        ready(server)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=47613)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--tls-dir", help="cert.pem and key.pem for the release host on the next port")
    args = parser.parse_args()
    print(f"Fotoloom stand-in service on http://127.0.0.1:{args.port}/", flush=True)
    try:
        serve(args.port, args.verbose, tls_dir=args.tls_dir)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
