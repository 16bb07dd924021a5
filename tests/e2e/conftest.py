"""Fixtures: a fresh private desktop per test, one stand-in service for the run."""

import os

import pytest

import desktop as desk

PROGRAM = os.environ.get("FOTOLOOM_E2E_PROGRAM", "")
PORT = int(os.environ.get("FOTOLOOM_E2E_PORT", "47613"))


@pytest.fixture(scope="session")
def site_tls(tmp_path_factory):
    """The site's https certificate and the bundle a client trusts it through."""
    return desk.make_site_tls(str(tmp_path_factory.mktemp("site-tls")), "fotoloom.test")


@pytest.fixture(scope="session")
def server(site_tls):
    # The release host's certificate sits in the client's build folder.
    tls = os.environ.get("FOTOLOOM_E2E_TLS_DIR") or os.path.join(os.path.dirname(os.path.dirname(PROGRAM)),
                                                                  "stand-in-tls")
    s = desk.Server(PORT, tls if os.path.isdir(tls) else None, site_tls=site_tls[:2])
    s.trust = site_tls[2]
    yield s
    s.stop()


def pytest_configure(config):
    config.addinivalue_line("markers", "screen(size): the desktop's screen, as Xvfb takes it (\"1024x768x24\")")
    config.addinivalue_line("markers", "no_tray_host: a desktop whose panel shows no tray icons")


@pytest.fixture
def desktop(server, request):
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        pytest.fail("FOTOLOOM_E2E_PROGRAM must name the client built against the stand-in service")
    root = desk.make_root()
    screen = request.node.get_closest_marker("screen")
    no_host = request.node.get_closest_marker("no_tray_host") is not None
    d = desk.Desktop(root, proxy=server.proxy, tray_host=not no_host,
                     **({"screen": screen.args[0]} if screen else {}))
    d.start()
    server.clear()
    d.clients = []
    yield d
    for c in d.clients:
        c.kill()
    failed = getattr(request.node, "rep_call", None) is not None and request.node.rep_call.failed
    if failed:
        for c in d.clients:
            print(f"--- client {c.pid} output ---\n{c.output()}")
    d.stop()
    if not failed or os.environ.get("CI"):
        desk.remove_root(root)
    else:
        print(f"kept {root}")


@pytest.fixture
def launch(desktop):
    def start(*args, program=PROGRAM, trust=None, umask=-1):
        client = desk.Client(desktop, program, args, trust=trust, umask=umask)
        desktop.clients.append(client)
        return client
    return start


@pytest.hookimpl(tryfirst=True, hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "rep_" + report.when, report)
