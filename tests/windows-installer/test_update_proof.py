"""The real Windows executable updating itself under Wine.

Two builds of fotoloom.exe (1.0.2 and 1.0.3), both trusting a test CA and a
minisign key made for this run, packaged with the Windows suites' stand-in
for the WebView2 runtime as their WebView2Loader.dll (no runtime exists under
Wine), and a loopback HTTPS server with releases made by scripts/release:

1. the NSIS installer of 1.0.2 installs silently;
2. a release signed by another key: the update is refused, the failure box
   appears and the application keeps running, nothing is installed;
3. a release signed by the build's key: the check at start downloads it,
   checks its signature and hands over to the installer, the running copy
   exits 0, the installer replaces it and starts 1.0.3 with the arguments
   the old copy had; that installer, run again by hand, asks the running
   1.0.3 to quit and it does;
4. a silent uninstall removes the installation, the Apps entry and the Run
   entry, and keeps the user's data;
5. the MSI package of 1.0.2 installs quietly; the check at start finds the
   release, takes its MSI package (never the NSIS installer) and hands over
   to msiexec, which upgrades the same product: 1.0.3 runs, one Apps entry.

The stages share one Wine prefix and run in order.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import wine
from test_installer import IDENTIFIER, NAME, UNINSTALL

BUILD = wine.ROOT / "build"
SERVER = wine.ROOT / "tests" / "updater" / "support" / "https_server.py"
TRAY_CLASS = "FotoloomShellTray"
# Menu commands are the items' places, counted from 1: Show, -, Start
# Minimised, -, Refresh, -, Check for Updates, Version, Quit.
MENU_START_MINIMISED = 3
MENU_CHECK_UPDATES = 7
MENU_QUIT = 9
# Arguments the application is restarted with, across the quoting rules.
APP_ARGS = ["--proof", "two words", 'say "hi"']


def windows_deps():
    """The cache of scripts/windows-deps, without building it."""
    if os.environ.get("FOTOLOOM_WINDOWS_DEPS"):
        return Path(os.environ["FOTOLOOM_WINDOWS_DEPS"])
    cache = Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache"))
    return cache / "fotoloom" / "windows-deps"


def standin_runtime():
    """The stand-in WebView2Loader.dll of the Windows build (tests/win32/webview2_runtime)."""
    path = os.environ.get("FOTOLOOM_WEBVIEW2_STANDIN")
    return Path(path) if path else BUILD / "windows" / "tests" / "win32" / "WebView2Loader.dll"


def missing():
    out = wine.missing_tools()
    for tool in ("x86_64-w64-mingw32-g++-posix", "minisign", "openssl", "cmake", "Xvfb"):
        if shutil.which(tool) is None:
            out.append(tool)
    deps = windows_deps()
    for part in ("lib/libcurl.a", "webview2/include/WebView2.h"):
        if not (deps / part).exists():
            out.append(f"{deps}/{part} (make windows-deps)")
    if not standin_runtime().exists():
        out.append(f"{standin_runtime()} (make windows)")
    return out


def run(args, **kwargs):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{args}: {result.stdout}{result.stderr}"
    return result.stdout


def make_tls(root):
    """A test CA and a certificate for 127.0.0.1 it signed."""
    ca_key, ca, key, csr, cert = (root / n for n in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
         "-days", "2", "-subj", "/CN=Fotoloom test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
         "-subj", "/CN=127.0.0.1"])
    ext = root / "server.ext"
    # Schannel matches the host against the certificate's DNS names only,
    # so the address is named as a DNS name as well.
    ext.write_text("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                   "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
         "-out", cert, "-days", "2", "-extfile", ext])
    return ca, cert, key


def make_key(root, name):
    """A minisign key pair without a password: (secret, public)."""
    secret, public = root / f"{name}.key", root / f"{name}.pub"
    run(["minisign", "-G", "-W", "-f", "-p", public, "-s", secret])
    return secret, public


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def build_app(version, deps, port, pubkey, ca, out_dir):
    """fotoloom.exe of `version` with the test build settings, copied to
    out_dir/version; its path. The versions share one build folder, so that
    the second one only rebuilds what the version changes."""
    build = BUILD / "wine-proof"
    import base64
    settings = {
        "FOTOLOOM_WINDOWS_DEPS": deps,
        "FOTOLOOM_TESTS": "OFF",
        "FOTOLOOM_BUNDLE_TYPE": "nsis",
        "FOTOLOOM_UPDATER_INSTALL": "ON",
        "FOTOLOOM_VERSION": version,
        "FOTOLOOM_UPDATER_ENDPOINTS": f"https://127.0.0.1:{port}/latest.json",
        "FOTOLOOM_UPDATER_PUBKEY": base64.b64encode(Path(pubkey).read_bytes()).decode(),
        # Forward slashes: the path goes into a C++ string as it is.
        "FOTOLOOM_UPDATER_EXTRA_CA": wine.windows_path(ca).replace("\\", "/"),
    }
    args = ["cmake", "--preset", "windows", "-B", build]
    if shutil.which("ccache"):
        args += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    args += [f"-D{k}={v}" for k, v in settings.items()]
    env = dict(os.environ, CCACHE_BASEDIR=str(wine.ROOT.parent))
    run(args, cwd=wine.ROOT, env=env)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
    run(["nice", "-n", "19", "cmake", "--build", build, "--target", "fotoloom", "-j", jobs],
        cwd=wine.ROOT, env=env, timeout=1800)
    exe = Path(out_dir) / version / "fotoloom.exe"
    exe.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(build / "src" / "fotoloom.exe", exe)
    return exe


def linux_standin(endpoint, public, out):
    """A Linux executable carrying the update settings of the Windows build,
    which the pipeline checks before it signs."""
    exe = Path(out) / "fotoloom-linux"
    exe.parent.mkdir(parents=True, exist_ok=True)
    settings = f"FOTOLOOM-UPDATE-SETTINGS\nendpoints={endpoint}\npubkey=" + \
        base64.b64encode(Path(public).read_bytes()).decode() + "\n\0"
    exe.write_bytes(Path("/usr/bin/true").read_bytes() + settings.encode())
    exe.chmod(0o755)
    return exe


def make_release(version, exe, loader, secret, public, port, out):
    """scripts/release's folder for `version`, signed with `secret`."""
    endpoint = f"https://127.0.0.1:{port}/latest.json"
    run(["bash", wine.ROOT / "scripts" / "release", "--version", version, "--key", secret,
         "--pubkey", public, "--endpoints", endpoint, "--linux-exe", linux_standin(endpoint, public, out),
         "--windows-exe", exe, "--loader", loader, "--base-url", f"https://127.0.0.1:{port}", "--out", out],
        timeout=300)
    return Path(out) / version


def signed_again(release, secret, out):
    """A copy of `release` whose files and manifest carry signatures by
    `secret`: a release the pipeline would never make for these builds."""
    copy = Path(out) / release.name
    shutil.copytree(release, copy)
    manifest = json.loads((copy / "latest.json").read_text())
    for entry in manifest["platforms"].values():
        name = entry["url"].rsplit("/", 1)[1]
        run(["minisign", "-S", "-s", secret, "-m", copy / name])
        entry["signature"] = base64.b64encode((copy / f"{name}.minisig").read_bytes()).decode()
    (copy / "latest.json").write_text(json.dumps(manifest, indent=2) + "\n")
    return copy


def relabelled(release, version, out):
    """A copy of `release` whose manifest offers its correctly signed files
    as `version`: what whoever serves the manifest can do."""
    copy = Path(out) / release.name
    shutil.copytree(release, copy)
    manifest = json.loads((copy / "latest.json").read_text())
    manifest["version"] = version
    (copy / "latest.json").write_text(json.dumps(manifest, indent=2) + "\n")
    return copy


def pe_version(exe):
    result = subprocess.run([wine.ROOT / "scripts" / "pe-version", exe], capture_output=True, text=True)
    return result.stdout.strip()


def build_winctl(out_dir):
    exe = Path(out_dir) / "winctl.exe"
    subprocess.run([wine.MINGW_CC, "-O2", "-municode", "-Wall", "-Wextra", "-Werror",
                    str(wine.HERE / "standin" / "winctl.c"), "-o", str(exe)], check=True)
    return exe


def wine_command_lines(prefix, needle):
    """Command lines of the processes of the Wine prefix whose line contains
    `needle`, as argument lists."""
    found = []
    mark = f"WINEPREFIX={prefix}".encode()
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            if mark not in (proc / "environ").read_bytes().split(b"\0"):
                continue
            parts = (proc / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        text = [p.decode("utf-8", "replace") for p in parts if p]
        # A process just started by Wine shows its loader first for a moment.
        while text and Path(text[0]).name.startswith("wine") and not text[0].lower().endswith(".exe"):
            text = text[1:]
        if any(needle in p for p in text):
            found.append(text)
    return found


class Proof:
    def __init__(self, root, display):
        self.root = Path(root)
        deps = windows_deps().resolve()
        self.loader = standin_runtime()
        # FOTOLOOM_PROOF_STATE names a folder that keeps the keys, the CA and
        # the port from one run to the next, so that a rerun rebuilds nothing.
        state = Path(os.environ.get("FOTOLOOM_PROOF_STATE") or self.root / "state")
        state.mkdir(parents=True, exist_ok=True)
        if not (state / "port").exists():
            make_tls(state)
            make_key(state, "release")
            make_key(state, "other")
            (state / "port").write_text(str(free_port()))
        ca, cert, key = state / "ca.pem", state / "server.pem", state / "server.key"
        secret, public = state / "release.key", state / "release.pub"
        other_secret, other_public = state / "other.key", state / "other.pub"
        self.port = int((state / "port").read_text())
        exes = {v: build_app(v, deps, self.port, public, ca, self.root / "exes") for v in ("1.0.2", "1.0.3")}
        self.installer_102 = wine.build_installer(exes["1.0.2"], self.loader, self.root / "installers")
        self.msi_102 = wine.build_installer(exes["1.0.2"], self.loader, self.root / "installers", kind="msi")
        self.releases = {
            "good": make_release("1.0.3", exes["1.0.3"], self.loader, secret, public, self.port,
                                 self.root / "good"),

        }
        self.releases["other"] = signed_again(self.releases["good"], other_secret, self.root / "other")
        self.releases["relabelled"] = relabelled(self.releases["good"], "9.9.9", self.root / "relabelled")
        self.www = self.root / "www"
        self.www.mkdir()
        self.server = subprocess.Popen(["/usr/bin/python3", str(SERVER), str(self.www), str(cert), str(key)],
                                       stdout=subprocess.PIPE, text=True,
                                       env=dict(os.environ, HTTPS_SERVER_PORT=str(self.port)))
        assert self.server.stdout.readline().split() == ["port", str(self.port)]
        self.prefix = wine.WinePrefix(self.root / "wine", display.display)
        self.winctl = build_winctl(self.root)
        self.desktop = None
        self.logs = []
        self.app = None

    def boot(self):
        self.prefix.boot()
        # A virtual desktop: its explorer is the taskbar the tray icon needs.
        self.desktop = self.prefix.start("explorer", "/desktop=fotoloom-proof,1024x768")

    def stop(self):
        if self.desktop:
            self.desktop.terminate()
        self.prefix.shutdown()
        self.server.terminate()
        self.server.wait(timeout=30)

    @property
    def app_dir(self):
        return self.prefix.local_programs() / NAME

    @property
    def app_exe(self):
        return self.app_dir / "fotoloom.exe"

    @property
    def data_dir(self):
        """Where the client keeps its settings and session: the local folder."""
        return self.prefix.local_app_data() / IDENTIFIER

    @property
    def shortcut(self):
        return self.prefix.start_menu_programs() / f"{NAME}.lnk"

    def serve(self, release):
        """Publishes one of the releases at the server's root."""
        for f in self.www.iterdir():
            f.unlink()
        for f in self.releases[release].iterdir():
            shutil.copy(f, self.www / f.name)

    def requests(self):
        log = self.www / "requests.log"
        return log.read_text() if log.exists() else ""

    def start_app(self, *args):
        """The installed application, its stderr in a log of its own."""
        log = self.root / f"app-{len(self.logs)}.log"
        self.logs.append(log)
        with open(log, "w") as err:
            process = subprocess.Popen(["wine", str(self.app_exe), *args], env=self.prefix.env,
                                       stdout=subprocess.DEVNULL, stderr=err)
        wine.wait_until(lambda: self.winctl_run("exists", TRAY_CLASS).returncode == 0,
                        "the tray window", timeout=120)
        return process, log

    def winctl_run(self, *args):
        return self.prefix.run(self.winctl, *args)

    def choose(self, item):
        result = self.winctl_run("command", TRAY_CLASS, item)
        assert result.returncode == 0, "no tray window"

    def boxes(self):
        lines = self.winctl_run("boxes").stdout.splitlines()
        return dict(line.split("\t", 1) for line in lines if "\t" in line)

    def press(self, title, timeout=120):
        """Waits for the box titled `title`, presses OK; its text."""
        text = wine.wait_until(lambda: self.boxes().get(title), f'the box "{title}"', timeout=timeout)
        assert self.winctl_run("press", title).returncode == 0
        wine.wait_until(lambda: title not in self.boxes(), f'the box "{title}" to close')
        return text


@pytest.fixture(scope="module")
def proof():
    gaps = missing()
    if gaps:
        pytest.skip("missing: " + ", ".join(gaps))
    root = tempfile.mkdtemp(prefix="fotoloom-update-proof-")
    display = wine.VirtualDisplay()
    p = None
    try:
        p = Proof(root, display)
        p.boot()
        yield p
    finally:
        if p:
            p.stop()
        display.stop()
        if os.environ.get("FOTOLOOM_PROOF_KEEP"):
            print("kept", root)
        else:
            shutil.rmtree(root, ignore_errors=True)


def test_1_silent_install_of_1_0_2(proof):
    result = proof.prefix.run(proof.installer_102, "/S")
    assert result.returncode == 0, result.stderr

    assert sorted(p.name for p in proof.app_dir.iterdir()) == [
        "WebView2Loader.dll", "fotoloom.exe", "uninstall.exe"]
    assert pe_version(proof.app_exe) == "1.0.2"
    assert proof.shortcut.is_file()
    assert proof.prefix.reg_values(UNINSTALL)["DisplayVersion"] == "1.0.2"


def test_2_release_signed_by_another_key_is_refused_and_the_app_keeps_running(proof):
    proof.serve("other")
    app, log = proof.start_app()
    # The check at start finds 1.0.3, downloads it, refuses its signature
    # and says so in its log (a check at start shows no box).
    wine.wait_until(lambda: "[updater] install failed" in log.read_text(), "the check at start to fail",
                    timeout=180)
    assert "signature was created with a different key" in log.read_text()
    assert f"/{NAME}_1.0.3_x64-setup.exe" in proof.requests(), "the update was downloaded"
    # Start Minimised: the application writes its settings and the Run entry.
    proof.choose(MENU_START_MINIMISED)
    wine.wait_until(lambda: NAME in (proof.prefix.reg_values(wine.RUN_KEY) or {}), "the Run entry")

    assert app.poll() is None, "the application keeps running"
    assert pe_version(proof.app_exe) == "1.0.2"
    assert proof.prefix.reg_values(UNINSTALL)["DisplayVersion"] == "1.0.2"
    proof.app = app


def test_2b_manual_check_shows_the_failure_box(proof):
    app = proof.app
    proof.choose(MENU_CHECK_UPDATES)
    failure = proof.press(f"{NAME} \u2014 Update Failed", timeout=180)
    # One box at a time: the failure took the progress box's place.
    assert f"{NAME} \u2014 Update Available" not in proof.boxes()

    assert "Could not install the update." in failure
    assert "different key" in failure, failure
    assert app.poll() is None, "the application keeps running"
    assert pe_version(proof.app_exe) == "1.0.2"


def quit_app(proof, app=None):
    """Chooses Quit in the tray; ends the application by force when that does
    not end it. Whether Quit ended it."""
    proof.choose(MENU_QUIT)
    try:
        wine.wait_until(lambda: not wine_command_lines(proof.prefix.prefix, "fotoloom.exe"), "Quit", timeout=60)
        return True
    except AssertionError:
        proof.prefix.run("taskkill", "/f", "/im", "fotoloom.exe")
        if app:
            app.wait(timeout=60)
        wine.wait_until(lambda: proof.winctl_run("exists", TRAY_CLASS).returncode != 0, "the tray window to go")
        return False


def test_2c_quit(proof):
    assert quit_app(proof, proof.app), "Quit ends the application"
    assert proof.app.wait(timeout=60) == 0


def test_2d_a_signed_release_offered_as_another_version_is_refused(proof):
    proof.serve("relabelled")
    app, log = proof.start_app()
    wine.wait_until(lambda: "[updater] install failed" in log.read_text(), "the check at start to fail",
                    timeout=180)
    assert "the release is signed as version 1.0.3, but the manifest offers it as 9.9.9" in log.read_text()
    assert app.poll() is None, "the application keeps running"
    assert pe_version(proof.app_exe) == "1.0.2"
    assert quit_app(proof, app), "Quit ends the application"
    assert app.wait(timeout=60) == 0


def test_3_update_at_start_hands_over_to_the_installer_and_restarts(proof):
    proof.serve("good")
    run_entry = proof.prefix.reg_values(wine.RUN_KEY)[NAME]
    settings = (proof.data_dir / "settings.json").read_bytes()
    app, log = proof.start_app(*APP_ARGS)

    # The check at start downloads, verifies and hands over; the old copy
    # leaves with 0. The installer's command line is caught while it runs.
    handed_over = []

    def watch(done):
        handed_over.extend(c for c in wine_command_lines(proof.prefix.prefix, "/UPDATE") if c not in handed_over)
        return done()

    wine.wait_until(lambda: watch(lambda: app.poll() is not None), "the old copy to exit", timeout=300)
    assert app.returncode == 0, log.read_text()
    assert "[updater] found 1.0.2 -> 1.0.3" in log.read_text()
    wine.wait_until(lambda: watch(lambda: pe_version(proof.app_exe) == "1.0.3"),
                    "the installer to replace the executable", timeout=180)
    restarted = wine.wait_until(lambda: [c for c in wine_command_lines(proof.prefix.prefix, "fotoloom.exe")
                                         if c[-len(APP_ARGS):] == APP_ARGS],
                                "1.0.3 started again with its arguments", timeout=180)
    assert len(restarted) == 1, restarted
    assert handed_over, "no installer command line seen"
    installer = handed_over[0]
    assert installer[0].endswith("-setup.exe") or installer[0].endswith(".exe"), installer
    assert installer[-(len(APP_ARGS) + 4):] == ["/P", "/R", "/UPDATE", "/ARGS", *APP_ARGS], installer
    # The installer records the new version once the new copy has shown it
    # starts, so its entry is read after the installer has ended.
    wine.wait_until(lambda: not wine_command_lines(proof.prefix.prefix, "/UPDATE"),
                    "the installer to end", timeout=180)
    assert proof.prefix.reg_values(UNINSTALL)["DisplayVersion"] == "1.0.3"
    assert proof.prefix.reg_values(wine.RUN_KEY)[NAME] == run_entry
    assert (proof.data_dir / "settings.json").read_bytes() == settings

    wine.wait_until(lambda: proof.winctl_run("exists", TRAY_CLASS).returncode == 0, "the tray window")


def test_3b_an_installer_run_by_hand_asks_the_running_copy_to_quit(proof):
    # 1.0.3 runs (stage 3). Its installer, run by hand over it, asks it to
    # quit as its tray's Quit does and waits; it ends one only past 15 s.
    installer = next(proof.releases["good"].glob("*-setup.exe"))
    update_log = proof.prefix.local_app_data() / IDENTIFIER / "update.log"
    logged = update_log.read_text() if update_log.exists() else ""

    result = proof.prefix.run(installer, "/S")

    assert result.returncode == 0, result.stderr
    assert not wine_command_lines(proof.prefix.prefix, "fotoloom.exe"), "the copy quit"
    assert proof.winctl_run("exists", TRAY_CLASS).returncode != 0, "its tray icon went with it"
    written = update_log.read_text()[len(logged):]
    assert "1.0.3 installed" in written
    assert "was ended" not in written, written


def test_4_silent_uninstall_keeps_only_the_data(proof):
    result = proof.prefix.run(proof.app_dir / "uninstall.exe", "/S")
    assert result.returncode == 0, result.stderr
    # The uninstaller runs from a copy of itself and returns at once.
    wine.wait_until(lambda: not proof.app_dir.exists() and proof.prefix.reg_values(UNINSTALL) is None,
                    "the uninstaller")

    assert not proof.shortcut.exists()
    assert NAME not in (proof.prefix.reg_values(wine.RUN_KEY) or {})
    assert (proof.data_dir / "settings.json").is_file()


def apps_entries(proof):
    """The "Apps" entries named Fotoloom: (key, values) for each, wherever the
    package kind put them."""
    found = []
    for root in (wine.UNINSTALL_KEY, wine.UNINSTALL_KEY.replace("HKCU", "HKLM")):
        listing = proof.prefix.run("reg", "query", root).stdout
        for key in (line.strip() for line in listing.splitlines()):
            if key.startswith("HKEY_"):
                values = proof.prefix.reg_values(key)
                if values and values.get("DisplayName") == NAME:
                    found.append((key, values))
    return found


def test_5_msi_installation_updates_through_the_msi(proof):
    result = proof.prefix.run("msiexec", "/i", wine.windows_path(proof.msi_102), "/quiet")
    assert result.returncode == 0, result.stdout + result.stderr
    assert pe_version(proof.app_exe) == "1.0.2"
    assert [v["DisplayVersion"] for _, v in apps_entries(proof)] == ["1.0.2"]
    proof.serve("good")
    requested = len(proof.requests())
    app, log = proof.start_app()

    wine.wait_until(lambda: app.poll() is not None, "the old copy to hand over and exit", timeout=300)
    assert app.returncode == 0, log.read_text()
    downloads = proof.requests()[requested:]
    assert f"/{NAME}_1.0.3_x64.msi" in downloads, downloads
    assert "-setup.exe" not in downloads, "an MSI installation downloaded the NSIS installer"
    wine.wait_until(lambda: pe_version(proof.app_exe) == "1.0.3", "msiexec to replace the executable",
                    timeout=300)
    wine.wait_until(lambda: [v["DisplayVersion"] for _, v in apps_entries(proof)] == ["1.0.3"],
                    "one Apps entry, of 1.0.3", timeout=180)
    assert proof.prefix.reg_values(UNINSTALL) is None, "the NSIS installer ran"
    assert not (proof.app_dir / "uninstall.exe").exists()
    assert proof.prefix.reg_values(rf"HKCU\Software\{IDENTIFIER}")["InstalledBy"] == "msi"
    # The package starts 1.0.3 (AUTOLAUNCHAPP), but Wine then removes the
    # older product as a plain uninstallation, whose close of the running
    # copy ends it (test_msi.py shows both): the new version is started here.
    wine.wait_until(lambda: not wine_command_lines(proof.prefix.prefix, "msiexec"), "msiexec to end",
                    timeout=180)
    if proof.winctl_run("exists", TRAY_CLASS).returncode != 0:
        proof.start_app()
    assert quit_app(proof), "1.0.3 runs and quits"
