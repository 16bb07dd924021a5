"""The updater's requests on Windows go through the proxy that the current
user's settings name, as the web view's do: set by hand (with its bypass
list) or named by an automatic configuration script. Run under Wine against
a loopback HTTPS server and a loopback proxy (../support), with the settings
written where Windows keeps them (the Connections key's
DefaultConnectionSettings, which WinHTTP reads and Wine's WinHTTP reports).

The release address names port 1 of 127.0.0.1, where nothing listens: only
the proxy, which tunnels every CONNECT to the server, reaches it.

Run by ctest under scripts/wine-env (WINEPREFIX is its own); the settings
are removed again after each case.
"""
import json
import os
import struct
import subprocess
import sys
from pathlib import Path

import pytest

SUPPORT = Path(__file__).resolve().parent.parent / "support"
PROBE = os.environ.get("UPDATE_HTTP_PROBE", "")
CONNECTIONS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
MANIFEST = '{"version": "1.5.0"}'
UNSERVED = "https://127.0.0.1:1/latest.json"


def run(args):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, f"{args}: {result.stdout}{result.stderr}"
    return result.stdout


def windows_path(path):
    return "Z:" + str(path).replace("\\", "/")


class Peer:
    """One of the Python peers of ../support; it prints "port N" once it listens."""

    def __init__(self, script, *args):
        self.process = subprocess.Popen([sys.executable, str(SUPPORT / script), *map(str, args)],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("port "), f"{script} did not start"
        self.port = int(line.split()[1])

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=30)


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    """A test CA and a certificate for 127.0.0.1 it signed."""
    d = tmp_path_factory.mktemp("ca")
    key = ["-newkey", "rsa:2048", "-nodes"]
    run(["openssl", "req", "-x509", *key, "-keyout", d / "ca.key", "-out", d / "ca.pem", "-days", "2",
         "-subj", "/CN=Updater proxy test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", *key, "-keyout", d / "server.key", "-out", d / "server.csr", "-subj", "/CN=127.0.0.1"])
    # Schannel matches the host against the certificate's DNS names only.
    (d / "server.ext").write_text("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                  "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", d / "server.csr", "-CA", d / "ca.pem", "-CAkey", d / "ca.key",
         "-CAcreateserial", "-days", "2", "-out", d / "server.pem", "-extfile", d / "server.ext"])
    return d


@pytest.fixture(scope="module")
def server(certificates, tmp_path_factory):
    root = tmp_path_factory.mktemp("release")
    (root / "latest.json").write_text(MANIFEST)
    peer = Peer("https_server.py", root, certificates / "server.pem", certificates / "server.key")
    yield peer
    peer.stop()


@pytest.fixture(scope="module")
def plain_server(certificates, tmp_path_factory):
    """Serves the automatic configuration script over plain HTTP, as a network's own server does."""
    root = tmp_path_factory.mktemp("pac")
    peer = Peer("https_server.py", root, certificates / "server.pem", certificates / "server.key", "plain")
    peer.root = root
    yield peer
    peer.stop()


@pytest.fixture
def proxy(server, tmp_path):
    log = tmp_path / "connects.log"
    peer = Peer("proxy.py", log, server.port)
    peer.connects = lambda: [json.loads(l) for l in log.read_text().splitlines()] if log.exists() else []
    yield peer
    peer.stop()


def connection_settings(proxy="", bypass="", script="", detect=False):
    """The DefaultConnectionSettings value: version, counter, flags (1 direct,
    2 proxy set by hand, 4 configuration script, 8 detect settings), then the
    proxy, the bypass list and the script's address, each as a length and its
    bytes."""
    flags = 1 | (2 if proxy else 0) | (4 if script else 0) | (8 if detect else 0)
    value = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, script):
        value += struct.pack("<I", len(text)) + text.encode()
    return value + bytes(32)


@pytest.fixture
def windows_settings():
    def write(**settings):
        run(["wine", "reg", "add", CONNECTIONS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
             "/d", connection_settings(**settings).hex(), "/f"])
    yield write
    subprocess.run(["wine", "reg", "delete", CONNECTIONS, "/v", "DefaultConnectionSettings", "/f"],
                   capture_output=True, timeout=120)


def fetch(url, certificates):
    out = run(["wine", PROBE, url, windows_path(certificates / "ca.pem")])
    return json.loads(out.strip().splitlines()[-1])


pytestmark = pytest.mark.skipif(not PROBE, reason="UPDATE_HTTP_PROBE names the probe")


def test_the_proxy_set_by_hand_and_its_bypass_list(server, proxy, windows_settings, certificates):
    direct = f"https://127.0.0.1:{server.port}/latest.json"
    cases = [
        # Loopback addresses bypass the proxy unless the list says "<-loopback>".
        (f"127.0.0.1:{proxy.port}", "<-loopback>", UNSERVED, True),
        (f"http=127.0.0.1:1;https=127.0.0.1:{proxy.port}", "<-loopback>", UNSERVED, True),
        (f"127.0.0.1:{proxy.port}", "", direct, False),
        (f"127.0.0.1:{proxy.port}", "<-loopback>;127.0.0.*", direct, False),
    ]
    for setting, bypass, url, proxied in cases:
        before = len(proxy.connects())
        windows_settings(proxy=setting, bypass=bypass)
        got = fetch(url, certificates)
        assert got.get("status") == 200 and got.get("body") == MANIFEST, (setting, bypass, got)
        connects = proxy.connects()[before:]
        assert [c["target"] for c in connects] == (["127.0.0.1:1"] if proxied else []), (setting, bypass)


def test_the_proxy_an_automatic_configuration_script_names(server, proxy, plain_server, windows_settings,
                                                           certificates):
    (plain_server.root / "proxy.pac").write_text(
        "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:%d'; }\n" % proxy.port)
    # The proxy set by hand is only the fallback: the script's answer wins,
    # also when the search of the network for a script finds none.
    for detect in (False, True):
        before = len(proxy.connects())
        windows_settings(proxy="127.0.0.1:1", bypass="<-loopback>",
                         script=f"http://127.0.0.1:{plain_server.port}/proxy.pac", detect=detect)
        got = fetch(UNSERVED, certificates)
        assert got.get("status") == 200 and got.get("body") == MANIFEST, (detect, got)
        assert [c["target"] for c in proxy.connects()[before:]] == ["127.0.0.1:1"], detect
