#!/usr/bin/env python3
"""An RFC 3161 time-stamp server on 127.0.0.1, for signing tests.

Usage: timestamp_server.py DIR

Makes its own authority in DIR (DIR/tsa.pem is the certificate to trust),
answers each time-stamp query POSTed to it with `openssl ts -reply`, and
prints "port N" once listening. DIR/queries.log gets a line per query.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

DIR = sys.argv[1]
CERT = os.path.join(DIR, "tsa.pem")
KEY = os.path.join(DIR, "tsa.key")
CONFIG = os.path.join(DIR, "tsa.cnf")
LOCK = threading.Lock()


def make_authority():
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", KEY,
                    "-out", CERT, "-days", "2", "-subj", "/CN=Loopback Time Stamps",
                    "-addext", "extendedKeyUsage=critical,timeStamping",
                    "-addext", "keyUsage=critical,digitalSignature"],
                   check=True, capture_output=True)
    with open(CONFIG, "w") as f:
        f.write("[tsa]\ndefault_tsa = loopback\n[loopback]\n"
                f"serial = {os.path.join(DIR, 'serial')}\n"
                "signer_digest = sha256\ndefault_policy = 1.3.6.1.4.1.4146.2.3\n"
                "digests = sha1, sha256, sha384, sha512\naccuracy = secs:1\n"
                "ess_cert_id_alg = sha256\n")
    with open(os.path.join(DIR, "serial"), "w") as f:
        f.write("01\n")


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with LOCK, tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(DIR, "queries.log"), "a") as log:
                log.write(f"{self.headers.get('Content-Type')} {len(query)}\n")
            with open(os.path.join(scratch, "query"), "wb") as f:
                f.write(query)
            reply = os.path.join(scratch, "reply")
            made = subprocess.run(["openssl", "ts", "-reply", "-config", CONFIG,
                                   "-queryfile", os.path.join(scratch, "query"),
                                   "-signer", CERT, "-inkey", KEY, "-out", reply],
                                  capture_output=True)
            body = open(reply, "rb").read() if made.returncode == 0 else b""
        if not body:
            self.send_error(500)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


make_authority()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
