"""The loopback page both peers load: HTML, a style sheet, a script and a
few images; once the page has loaded, its script sets the requested number
of cookies and then asks for /final. With a keep-alive period the page also
asks for /keepalive on a timer, as the service's page refreshes its sign-in
(the query names the page's time origin, which tells the peers apart). The moment /final is requested is the
end of a start-up, and a callback runs right then (before the answer) so
that memory is read while the peer waits for it."""

import http.server
import os
import ssl
import struct
import threading
import time
import zlib

_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Fotoloom</title>
<link rel="stylesheet" href="/style.css"><script src="/app.js" defer></script></head>
<body><header><img src="/logo.png" alt="" width="64" height="64"><h1>Fotoloom</h1></header>
<main>{tiles}</main></body></html>
"""

_STYLE = """body { font-family: sans-serif; margin: 0; background: #f4f4f6; }
header { display: flex; align-items: center; gap: 12px; padding: 12px 24px; background: #202030; color: #fff; }
main { display: grid; grid-template-columns: repeat(auto-fill, minmax(240px, 1fr)); gap: 16px; padding: 24px; }
figure { margin: 0; background: #fff; border-radius: 8px; box-shadow: 0 1px 3px rgba(0,0,0,.2); }
figure img { width: 100%; height: auto; display: block; border-radius: 8px 8px 0 0; }
figcaption { padding: 8px 12px; }
"""

_SCRIPT = """window.addEventListener('load', () => {
  const count = %d;
  for (let i = 0; i < count; i++) {
    document.cookie = 'session' + i + '=value-' + i + '-' + Math.random().toString(36).slice(2) +
        '; Max-Age=31536000; Path=/; SameSite=Lax';
  }
  fetch('/final' + location.search, {cache: 'no-store'});
});
"""

_KEEPALIVE = """setInterval(() => fetch('/keepalive?origin=' + Math.round(performance.timeOrigin), {cache: 'no-store'}), %d);
"""


def _script(cookie_count, keepalive_ms):
    return ((_SCRIPT % cookie_count) + (_KEEPALIVE % keepalive_ms if keepalive_ms else "")).encode()


def _png(width, height, seed):
    """A small opaque RGB PNG with a gradient, so that decoding does real work."""
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            row += bytes(((x * 255 // width + seed * 40) % 256, (y * 255 // height) % 256, (seed * 70) % 256))
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 6))
            + chunk(b"IEND", b""))


class PageServer:
    """Serves the page on 127.0.0.1:`port` from a thread of its own."""

    PHOTOS = 4

    def __init__(self, port, cookie_count=0, keepalive_ms=0):
        self.keepalive_ms = keepalive_ms
        tiles = "".join(f'<figure><img src="/photo-{i}.png" alt="" width="480" height="320">'
                        f"<figcaption>Photo {i}</figcaption></figure>" for i in range(self.PHOTOS))
        self.resources = {
            "/": ("text/html; charset=utf-8", _PAGE.format(tiles=tiles).encode()),
            "/style.css": ("text/css", _STYLE.encode()),
            "/app.js": ("text/javascript", _script(cookie_count, keepalive_ms)),
            "/logo.png": ("image/png", _png(64, 64, 9)),
        }
        for i in range(self.PHOTOS):
            self.resources[f"/photo-{i}.png"] = ("image/png", _png(480, 320, i))
        self.lock = threading.Lock()
        self.finals = []  # (monotonic time, query)
        self.requests = []  # (monotonic time, path with query, cookies sent), every request
        self.on_final = None  # called with the query on the request thread, before the answer
        self.condition = threading.Condition(self.lock)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), self._handler_class())
        self.httpd.daemon_threads = True
        self.httpd.handle_error = lambda request, address: None  # a peer killed mid-request
        self.thread = threading.Thread(target=self.httpd.serve_forever, name="page-server", daemon=True)
        self.thread.start()

    def _handler_class(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                cookies = [c for c in self.headers.get("Cookie", "").split(";") if c.strip()]
                with server.lock:
                    server.requests.append((time.monotonic(), self.path, len(cookies)))
                path, _, query = self.path.partition("?")
                if path == "/final":
                    server._final(query)
                    self._answer(204, "text/plain", b"")
                elif path == "/keepalive":
                    self._answer(204, "text/plain", b"")
                elif path in server.resources:
                    with server.lock:
                        kind, body = server.resources[path]
                    self._answer(200, kind, body)
                else:
                    self._answer(404, "text/plain", b"not found")

            def _answer(self, status, kind, body):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        return Handler

    def _final(self, query):
        now = time.monotonic()
        callback = self.on_final
        if callback:
            callback(query)
        with self.condition:
            self.finals.append((now, query))
            self.condition.notify_all()

    def wait_final(self, query, since, timeout):
        """The time of the first /final?`query` requested after `since`, or None."""
        deadline = time.monotonic() + timeout
        with self.condition:
            while True:
                for when, q in self.finals:
                    if q == query and when >= since:
                        return when
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.condition.wait(left)

    def first_request(self, path, since):
        """The time of the first request of exactly `path` (with its query) after `since`, or None."""
        with self.lock:
            return next((when for when, p, _ in self.requests if p == path and when >= since), None)

    def cookies_sent(self, path, since):
        """How many cookies the first request of `path` after `since` carried, or None."""
        with self.lock:
            return next((count for when, p, count in self.requests if p == path and when >= since), None)

    def requests_of(self, path):
        """(time, query) of every request of `path` so far."""
        with self.lock:
            return [(when, p.partition("?")[2]) for when, p, _ in self.requests if p.partition("?")[0] == path]

    def set_cookie_count(self, count):
        """How many cookies the page sets once it has loaded, from now on."""
        with self.lock:
            self.resources["/app.js"] = ("text/javascript", _script(count, self.keepalive_ms))

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class ReleaseHost:
    """The update endpoint over loopback HTTPS on 127.0.0.1:`port`: serves
    `folder`/latest.json (a signed release manifest) with the certificate
    `folder`/cert.pem, as the release host answers a real start. Notes when
    each manifest request arrived."""

    def __init__(self, port, folder):
        with open(os.path.join(folder, "latest.json"), "rb") as f:
            manifest = f.read()
        self.lock = threading.Lock()
        self.requests = []  # monotonic times of the manifest requests
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                found = self.path.split("?")[0] == "/latest.json"
                if found:
                    with host.lock:
                        host.requests.append(time.monotonic())
                body = manifest if found else b"not found"
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", "application/json" if found else "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        self.httpd.handle_error = lambda request, address: None
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, name="release-host", daemon=True)
        self.thread.start()

    def first_request(self, since):
        """The time of the first manifest request after `since`, or None."""
        with self.lock:
            return next((when for when in self.requests if when >= since), None)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
