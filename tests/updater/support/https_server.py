#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the updater's tests.

Usage: https_server.py ROOT CERT KEY [plain]

With "plain" it speaks HTTP without TLS, as a server a redirect must never
lead the updater to.

Serves the files under ROOT. A file NAME may come with NAME.route.json:
  {"status": 204, "headers": {"Location": "..."},
   "content_length": "+12" | null (left out, connection closed at the end),
   "stall_after": 100,   # send this many body bytes, then wait forever
   "close_after": 100}   # send this many body bytes, then close
Every request is appended to ROOT/requests.log as one JSON line
{"path": ..., "headers": {...}}. Listens on the port HTTPS_SERVER_PORT
names, or any free one; prints "port N" once listening.
"""
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time

ROOT, CERT, KEY = sys.argv[1], sys.argv[2], sys.argv[3]
PLAIN = sys.argv[4:] == ["plain"]
LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        name = self.path.split("?")[0].lstrip("/")
        with LOG_LOCK, open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\n")
        file_path = os.path.join(ROOT, name)
        route_path = file_path + ".route.json"
        route = {}
        if os.path.isfile(route_path):
            with open(route_path) as f:
                route = json.load(f)
        body = b""
        if os.path.isfile(file_path):
            with open(file_path, "rb") as f:
                body = f.read()
        status = route.get("status", 200 if os.path.isfile(file_path) else 404)
        self.send_response(status)
        for key, value in route.get("headers", {}).items():
            self.send_header(key, value)
        length = route["content_length"] if "content_length" in route else str(len(body))
        if length is None:
            self.send_header("Connection", "close")
            self.close_connection = True
        elif status != 204:
            self.send_header("Content-Length", length)
        self.end_headers()
        if status == 204:
            return
        if "stall_after" in route:
            self.wfile.write(body[: route["stall_after"]])
            self.wfile.flush()
            time.sleep(3600)
            return
        if "close_after" in route:
            self.wfile.write(body[: route["close_after"]])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate or hang up are expected

    def get_request(self):
        sock, addr = super().get_request()
        if PLAIN:
            return sock, addr
        # The handshake happens in the request's own thread, on first use.
        return CONTEXT.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr


CONTEXT = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
CONTEXT.load_cert_chain(CERT, KEY)

server = Server(("127.0.0.1", int(os.environ.get("HTTPS_SERVER_PORT", "0"))), Handler)
print("port", server.server_address[1], flush=True)
server.serve_forever()
