"""A private desktop for the peers: Xvfb, a session bus that activates no
services, fresh profile folders, and launching and ending the peers."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import session_bus  # noqa: E402

import cpugroup
import proctree
import trayhost


# Set for both peers alike: WebKit as root under Xvfb, no accessibility bus,
# no settings daemon. Compositing stays as WebKit has it on a user's desktop
# (where nobody sets WEBKIT_DISABLE_COMPOSITING_MODE): the bare window is
# what any WebKitGTK program costs there, and the client's own rendering
# policy is part of what is measured.
PEER_ENVIRONMENT = {
    "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
    "LIBGL_ALWAYS_SOFTWARE": "1",
    "NO_AT_BRIDGE": "1",
    "GSETTINGS_BACKEND": "memory",
    "GDK_BACKEND": "x11",
    "LANG": "C.UTF-8",
}


# The client's application identifier as the benchmark build has it: it
# names the client's data folder.
CLIENT_IDENTIFIER = "io.github.fotoloomstudio-desktop.fotoloom"


class Display:
    """One Xvfb server for the whole run."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def close(self):
        stop(self.process)


class Bus:
    """A private session bus with no service directories: nothing is activated."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.process, self.address = session_bus.start_bus("session", os.path.join(folder, "bus.conf"), folder)

    def close(self):
        stop(self.process)


class Profile:
    """A fresh HOME with its own XDG folders, removed on close."""

    def __init__(self, tag):
        self.root = tempfile.mkdtemp(prefix=f"fotoloom-bench-{tag}-")
        self.home = os.path.join(self.root, "home")
        self.dirs = {
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
        }
        for path in self.dirs.values():
            os.makedirs(path, mode=0o700)
        self.bus = Bus(os.path.join(self.root, "bus"))
        self.tray = trayhost.TrayHost(self.bus.address)

    def environment(self, display):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "DISPLAY": display.name,
               "DBUS_SESSION_BUS_ADDRESS": self.bus.address, "TMPDIR": self.root}
        env.update(self.dirs)
        env.update(PEER_ENVIRONMENT)
        return env

    def restore(self, saved, identifier=CLIENT_IDENTIFIER):
        """Puts a saved client data folder in place, as a signed-in user's is."""
        shutil.copytree(saved, os.path.join(self.dirs["XDG_DATA_HOME"], identifier))

    def find(self, file_name):
        """Paths of every file of this name under the profile."""
        found = []
        for folder, _, files in os.walk(self.home):
            if file_name in files:
                found.append(os.path.join(folder, file_name))
        return found

    def close(self):
        self.tray.close()
        self.bus.close()
        shutil.rmtree(self.root, ignore_errors=True)


class Peer:
    """One started program (client or baseline) in its own process group."""

    def __init__(self, name, argv, profile, display, log_path=None, environment=None):
        self.name = name
        self.profile = profile
        if log_path:
            os.makedirs(os.path.dirname(log_path), exist_ok=True)
        self.log = open(log_path or os.devnull, "ab")
        # Its own control group, when this machine lets us make one: the CPU
        # time of the whole tree, ended members included.
        self.group = cpugroup.CpuGroup.make(name)
        if self.group:
            argv = self.group.wrap(argv)
        self.started = time.monotonic()
        env = profile.environment(display)
        env.update(environment or {})
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log, start_new_session=True)
        self.pid = self.process.pid

    def cpu_seconds(self):
        """(user, system) CPU seconds of the whole tree so far; None without a group."""
        return self.group.seconds() if self.group else None

    def close(self):
        """Ends the peer and every process it started."""
        members = proctree.descendants(self.pid)
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        for pid in members:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in members[1:]):
            time.sleep(0.05)
        if self.group:
            self.group.close()
        self.log.close()


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
