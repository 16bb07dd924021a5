#!/usr/bin/env python3
"""A small HTTP proxy on 127.0.0.1 for the updater's tests: it answers
CONNECT only, and tunnels every one to 127.0.0.1:TARGET whatever address it
names, so a test can give the updater an address that nothing serves
directly.

Usage: proxy.py LOG TARGET [--basic USER:PASSWORD] [--challenge SCHEME]...

With --basic, a CONNECT without those credentials gets 407 with a
Proxy-Authenticate header for Basic (and one for each --challenge scheme,
such as Negotiate or NTLM), on a connection kept open for the next try.
Every CONNECT is appended to LOG as one JSON line
{"target": "host:port", "authorization": "..." or null, "status": 200|407}.
Listens on any free port; prints "port N" once listening.
"""
import argparse
import base64
import json
import socket
import socketserver
import threading

parser = argparse.ArgumentParser()
parser.add_argument("log")
parser.add_argument("target", type=int)
parser.add_argument("--basic")
parser.add_argument("--challenge", action="append", default=[])
ARGS = parser.parse_args()
EXPECTED = "Basic " + base64.b64encode(ARGS.basic.encode()).decode() if ARGS.basic else None
LOG_LOCK = threading.Lock()


def read_head(stream):
    lines = []
    while True:
        line = stream.readline(65536)
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            return lines
        lines.append(line.decode("latin-1").rstrip("\r\n"))


def pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Handler(socketserver.StreamRequestHandler):
    # Unbuffered, so that nothing the client sends after a head is held back
    # from the tunnel.
    rbufsize = 0

    def handle(self):
        while True:
            head = read_head(self.rfile)
            if not head:
                return
            method, target = (head[0].split(" ") + ["", ""])[:2]
            headers = {}
            for line in head[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            authorization = headers.get("proxy-authorization")
            allowed = method == "CONNECT" and (EXPECTED is None or authorization == EXPECTED)
            with LOG_LOCK, open(ARGS.log, "a") as log:
                log.write(json.dumps({"target": target, "authorization": authorization,
                                      "status": 200 if allowed else 407}) + "\n")
            if not allowed:
                offers = ["Basic realm=\"updates\""] + ARGS.challenge
                self.wfile.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n" +
                                 b"".join(b"Proxy-Authenticate: " + o.encode() + b"\r\n" for o in offers) +
                                 b"Content-Length: 0\r\n\r\n")
                self.wfile.flush()
                continue
            upstream = socket.create_connection(("127.0.0.1", ARGS.target))
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.wfile.flush()
            back = threading.Thread(target=pipe, args=(upstream, self.connection), daemon=True)
            back.start()
            pipe(self.connection, upstream)
            back.join()
            return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print("port", server.server_address[1], flush=True)
server.serve_forever()
