"""Signed packages under Wine: the installer and the MSI package made with a
throw-away code-signing certificate install as the unsigned ones do, and
the files they write (the executable, the uninstaller the installer writes
at install time) carry whole signatures by that certificate; the signed
uninstaller still removes the installation.
"""
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

import wine

NAME = "Fotoloom"


def missing():
    tools = ["osslsigncode", "openssl", "wixl"]
    return wine.missing_tools() + [t for t in tools if shutil.which(t) is None]


def make_certificate(folder):
    """A self-signed code-signing certificate: (pfx, its PEM, password file)."""
    key, pem, pfx, password = (folder / n for n in ("signer.key", "signer.pem", "signer.pfx", "password.txt"))
    password.write_text("a password\n")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem,
                    "-days", "2", "-subj", "/CN=Fotoloom Test Signer",
                    "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-in", pem, "-inkey", key, "-out", pfx,
                    "-passout", f"file:{password}"], check=True, capture_output=True)
    return pfx, pem, password


def signature(path, pem):
    """The program name of a signature that verifies against `pem`, else None."""
    result = subprocess.run(["osslsigncode", "verify", "-in", str(path), "-CAfile", str(pem)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        return None
    for line in result.stdout.splitlines():
        if "Text description:" in line:
            return line.split(":", 1)[1].strip()
    return ""


class Signed:
    def __init__(self, root):
        self.root = Path(root)
        self.prefix = wine.WinePrefix(self.root / "wine")
        self.pfx, self.pem, password = make_certificate(self.root)
        exe = wine.build_standin("1.0.3", self.root / "app")
        loader = self.root / "WebView2Loader.dll"
        loader.write_bytes(b"MZ stand-in loader")
        self.unsigned_exe = exe
        self.packages = {}
        for kind in ("nsis", "msi"):
            result = subprocess.run(
                ["bash", str(wine.ROOT / "scripts" / "windows-installer"), "--exe", str(exe), "--loader",
                 str(loader), "--kind", kind, "--cert", str(self.pfx), "--cert-password-file", str(password),
                 "--out", str(self.root / "out") + "/"],
                check=True, capture_output=True, text=True)
            self.packages[kind] = Path(result.stdout.strip().splitlines()[-1])

    @property
    def app_dir(self):
        return self.prefix.local_programs() / NAME


@pytest.fixture(scope="module")
def signed():
    if missing():
        pytest.skip("missing: " + " ".join(missing()))
    root = tempfile.mkdtemp(prefix="fotoloom-signed-")
    s = Signed(root)
    s.prefix.boot()
    yield s
    s.prefix.shutdown()
    shutil.rmtree(root, ignore_errors=True)


def test_packages_are_signed_and_the_source_executable_is_left_as_it_was(signed):
    assert signature(signed.packages["nsis"], signed.pem) == f"{NAME} Setup"
    assert signature(signed.packages["msi"], signed.pem) == NAME
    assert signature(signed.unsigned_exe, signed.pem) is None


def test_installer_writes_signed_executable_and_uninstaller_that_still_uninstalls(signed):
    result = signed.prefix.run(signed.packages["nsis"], "/S")
    assert result.returncode == 0, result.stderr
    assert signature(signed.app_dir / "fotoloom.exe", signed.pem) == NAME
    assert signature(signed.app_dir / "uninstall.exe", signed.pem) == f"{NAME} Uninstaller"

    result = signed.prefix.run(signed.app_dir / "uninstall.exe", "/S")
    assert result.returncode == 0, result.stderr
    # The uninstaller runs from a copy of itself: its end comes later.
    wine.wait_until(lambda: not (signed.app_dir / "fotoloom.exe").exists(), "the uninstaller to remove the files")


def test_msi_installs_the_signed_executable(signed):
    result = signed.prefix.run("msiexec", "/i", wine.windows_path(signed.packages["msi"]), "/quiet")
    assert result.returncode == 0, result.stdout + result.stderr
    assert signature(signed.app_dir / "fotoloom.exe", signed.pem) == NAME
    result = signed.prefix.run("msiexec", "/x", wine.windows_path(signed.packages["msi"]), "/quiet")
    assert result.returncode == 0, result.stdout + result.stderr
