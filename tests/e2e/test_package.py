"""The Debian package as a user gets it: made by the release command from the
client built against the stand-in service, checked by lintian, unpacked into
a folder of its own and run from there on the private desktop."""

import base64
import glob
import json
import os
import subprocess

import pytest

from conftest import PROGRAM
from desktop import wait_for
from test_client import quit_client, sign_in, started

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE = "fotoloom_1.0.2_amd64.deb"
# Files the package adds to what the install rules install.
PACKAGE_ONLY = {"usr/share/doc/fotoloom/copyright", "usr/share/doc/fotoloom/changelog.gz",
                "usr/share/fotoloom/installed-by-package"}


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, stdin=subprocess.DEVNULL, **kwargs)


def files_under(root):
    return {os.path.relpath(os.path.join(d, f), root) for d, _, names in os.walk(root) for f in names}


@pytest.fixture(scope="module")
def release(tmp_path_factory):
    """The release of the stand-in build, as `make release` makes one: its folder."""
    build = os.path.dirname(os.path.dirname(PROGRAM))
    tls = os.path.join(build, "stand-in-tls")
    settings = dict(line.split("=", 1) for line in run("bash", os.path.join(ROOT, "scripts", "update-settings"),
                                                     PROGRAM).stdout.splitlines())
    out = tmp_path_factory.mktemp("release")
    made = subprocess.run(
        ["bash", os.path.join(ROOT, "scripts", "release"), "--version", "1.0.2",
         "--key", os.path.join(tls, "release.key"), "--pubkey", os.path.join(tls, "release.pub"),
         "--endpoints", settings["endpoints"], "--base-url", "https://127.0.0.1:9/download",
         "--linux-exe", PROGRAM, "--linux-build", build, "--no-windows", "--out", str(out)],
        capture_output=True, text=True, stdin=subprocess.DEVNULL)
    assert made.returncode == 0, made.stdout + made.stderr
    return os.path.join(out, "1.0.2")


@pytest.fixture(scope="module")
def unpacked(release, tmp_path_factory):
    """The package's files, unpacked as dpkg would install them, in a folder of their own."""
    root = str(tmp_path_factory.mktemp("package-root"))
    run("dpkg-deb", "-x", os.path.join(release, PACKAGE), root)
    return root


class TestPackage:
    def test_the_release_signs_the_package_and_names_it_but_points_linux_at_the_executable(self, release):
        deb = os.path.join(release, PACKAGE)
        run("minisign", "-V", "-q", "-p", os.path.join(os.path.dirname(os.path.dirname(PROGRAM)), "stand-in-tls",
                                                      "release.pub"), "-m", deb)
        with open(os.path.join(release, "latest.json")) as f:
            manifest = json.load(f)
        assert PACKAGE in manifest["notes"]
        assert manifest["platforms"]["linux-x86_64"]["url"].endswith("/fotoloom_1.0.2_linux_x86_64")
        assert not [key for key, entry in manifest["platforms"].items() if entry["url"].endswith(".deb")]

    def test_lintian_finds_no_error(self, release):
        checked = subprocess.run(["lintian", "--fail-on", "error", os.path.join(release, PACKAGE)],
                                 capture_output=True, text=True, stdin=subprocess.DEVNULL)
        assert checked.returncode == 0, checked.stdout + checked.stderr
        assert not [line for line in checked.stdout.splitlines() if line.startswith("E: ")]

    def test_it_carries_what_make_install_installs_under_usr(self, release, unpacked, tmp_path):
        build = os.path.dirname(os.path.dirname(PROGRAM))
        run("cmake", "--install", build, env={**os.environ, "DESTDIR": str(tmp_path)})
        installed = files_under(tmp_path)
        assert installed and all(name.startswith("usr/") for name in installed), installed
        assert files_under(unpacked) == installed | PACKAGE_ONLY
        with open(glob.glob(os.path.join(unpacked, "usr/share/applications/*.desktop"))[0]) as f:
            assert "Exec=/usr/bin/fotoloom\n" in f.read()
        fields = run("dpkg-deb", "-f", os.path.join(release, PACKAGE), "Depends").stdout
        # Those the executable names, and the HTTP client its update worker loads.
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libsodium23", "libc6", "libcurl4 | libcurl3-gnutls"):
            assert library in fields, fields
        control = run("dpkg-deb", "-I", os.path.join(release, PACKAGE)).stdout
        assert not [script for script in ("preinst", "postinst", "prerm", "postrm") if script in control]

    def test_the_unpacked_client_signs_in_and_quits_and_leaves_its_update_to_the_package_manager(
            self, desktop, server, launch, unpacked):
        program = os.path.join(unpacked, "usr", "bin", "fotoloom")
        with open(program, "rb") as f:
            shipped = f.read()
        release = os.path.join(desktop.root, "release.bin")
        with open(release, "wb") as f:
            f.write(shipped + b"\n# stand-in release 9.9.9\n")
        key = os.path.join(os.path.dirname(os.path.dirname(PROGRAM)), "stand-in-tls", "release.key")
        run("minisign", "-S", "-s", key, "-m", release, "-x", release + ".minisig",
            "-t", "fotoloom 9.9.9 linux-x86_64 release.bin")
        with open(release + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        with open(release, "rb") as f:
            server.offer_release("9.9.9", release=f.read(), signature=signature)

        # The check at start finds the newer version: one notification says how it comes.
        client = launch(program=program)
        sign_in(client, server, desktop)
        told = wait_for("the notification of 9.9.9", lambda: [
            n for n in desktop.services.take_notifications() if n["summary"] == "Fotoloom \u2014 Update Available"])
        assert "9.9.9" in told[0]["body"] and "package manager" in told[0]["body"], told
        # The tray's check says so in a box, and downloads nothing.
        client.tray().click("Check for Updates")
        box = wait_for("the box of the manual check",
                       lambda: desktop.windows(client.pid, name="Fotoloom \u2014 Update Available"))
        wait_for("the box to show", lambda: desktop.viewable(box[0]))
        wait_for("the manual check's answer", lambda: [
            e for e in server.events("updater:status") if e["detail"] == {"detail": "9.9.9", "status": "available"}])
        assert "[updater] not installing 9.9.9 here: This installation is updated by the system's package manager." \
            in client.output()
        assert not server.requests("release:/fotoloom-9.9.9.bin")
        assert sorted(os.listdir(os.path.dirname(program))) == ["fotoloom"]
        with open(program, "rb") as f:
            assert f.read() == shipped, "the package's executable is left as it was"
        assert len([n for n in desktop.services.take_notifications()
                    if n["summary"] == "Fotoloom \u2014 Update Available"]) == 1
        assert quit_client(client) == 0
