"""A private desktop for driving the real client: Xvfb, a session bus that
starts no service of its own, a notification recorder, a tray watcher, a
recorded default browser and a home folder of its own.

Everything is observed the way a desktop observes it: the tray through the
StatusNotifierItem and dbusmenu protocols, notifications through
org.freedesktop.Notifications, the browser through the handler registered in
mimeapps.list, windows through X.

The desktop's proxy setting (http_proxy and https_proxy, which the web view
follows as it follows a desktop's) points at the stand-in service, so that
the client reaches it under the service's host names without any change to
the system's name resolution. For the site's https addresses a client can be
started trusting a certificate authority of the test run: in a mount
namespace of its own the system's certificate bundle is that bundle plus the
authority, for that client alone.
"""

import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import polling  # noqa: E402
from session_bus import WATCHER_XML, start_bus  # noqa: E402

# How long conditions may take on a loaded two-core machine.
WAIT = float(os.environ.get("FOTOLOOM_E2E_WAIT", "60"))


NOTIFICATIONS_XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

FILE_MANAGER_XML = """<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""


BROWSER = """#!/bin/sh
# The desktop's default browser here: it only records the address.
printf '%s\\n' "$@" >> "{log}"
"""


# Reads the desktop's clipboard as text (run on the desktop's display).
CLIPBOARD_READER = """import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "", end="")
"""


def wait_for(what, condition, timeout=WAIT, interval=0.1):
    """Polls `condition` until it returns something true; returns that."""
    return polling.wait_for(what, condition, timeout, interval)


class BusServices:
    """The notification daemon, the tray watcher and the file manager, on
    their own thread."""

    def __init__(self, address, tray_host=True):
        self.address = address
        self.tray_host = tray_host  # False: no panel shows the icons (plain GNOME)
        self.lock = threading.Lock()
        self.notifications = []
        self.items = []  # (sender, service) in registration order
        self.shown_items = []  # the addresses of each ShowItems call
        self.ready = threading.Event()
        self.context = GLib.MainContext()
        self.loop = GLib.MainLoop(self.context)
        self.thread = threading.Thread(target=self._run, name="bus-services", daemon=True)
        self.thread.start()
        if not self.ready.wait(WAIT):
            raise RuntimeError("bus services did not start")

    def _run(self):
        self.context.push_thread_default()
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.connection = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)
        notifications = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
        watcher = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        file_manager = Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER_XML).interfaces[0]
        self.connection.register_object("/org/freedesktop/FileManager1", file_manager,
                                        self._file_manager_call, None, None)
        self.connection.register_object("/org/freedesktop/Notifications", notifications,
                                        self._notification_call, None, None)
        self.connection.register_object("/StatusNotifierWatcher", watcher, self._watcher_call,
                                        self._watcher_property, None)
        names = ["org.freedesktop.Notifications", "org.freedesktop.FileManager1"]
        if self.tray_host:
            names.append("org.kde.StatusNotifierWatcher")
        for name in names:
            self._own(name)
        self.ready.set()
        self.loop.run()

    def _own(self, name):
        self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", GLib.Variant("(su)", (name, 4)), None,
                                  Gio.DBusCallFlags.NONE, -1, None)

    def start_tray_host(self):
        """A panel that shows the icons comes up late: the watcher's name appears."""
        done = threading.Event()
        def own():
            self.tray_host = True
            self._own("org.kde.StatusNotifierWatcher")
            done.set()
            return False
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, own)
        if not done.wait(WAIT):
            raise RuntimeError("the tray host did not start")

    def _notification_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "Notify":
            app, _replaces, icon, summary, body, actions, hints, _timeout = params.unpack()
            with self.lock:
                number = len(self.notifications) + 1
                self.notifications.append({"app": app, "icon": icon, "summary": summary, "body": body,
                                           "hints": hints, "actions": actions, "id": number})
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("recorder", "fotoloom-e2e", "1.0", "1.2")))
        else:
            invocation.return_value(None)

    def _file_manager_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "ShowItems":
            uris, _startup = params.unpack()
            with self.lock:
                self.shown_items.append(list(uris))
        invocation.return_value(None)

    def click_notification(self, number):
        """A click on the notification: its default action, as a daemon reports it."""
        self.connection.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                    "ActionInvoked", GLib.Variant("(us)", (number, "default")))

    def take_shown_items(self):
        with self.lock:
            return list(self.shown_items)

    def _watcher_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            with self.lock:
                self.items.append((sender, service))
        invocation.return_value(None)

    def _watcher_property(self, conn, sender, path, iface, name):
        with self.lock:
            items = [f"{s}{v}" if v.startswith("/") else v for s, v in self.items]
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", self.tray_host),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[name]

    def take_notifications(self):
        with self.lock:
            return list(self.notifications)

    def registered_items(self):
        with self.lock:
            return list(self.items)

    def stop(self):
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, lambda: self.loop.quit() or False)
        self.thread.join(5)


class Tray:
    """The client's tray icon as a tray host sees it."""

    def __init__(self, connection, sender, service):
        self.connection = connection
        self.bus_name = sender if service.startswith("/") else service
        self.item_path = service if service.startswith("/") else "/StatusNotifierItem"

    def _call(self, name, path, iface, method, args, reply=None):
        result = self.connection.call_sync(name, path, iface, method, args,
                                           GLib.VariantType(reply) if reply else None,
                                           Gio.DBusCallFlags.NONE, 20000, None)
        return result.unpack() if result is not None else None

    def property(self, name):
        (value,) = self._call(self.bus_name, self.item_path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")
        return value

    def activate(self):
        self._call(self.bus_name, self.item_path, "org.kde.StatusNotifierItem", "Activate",
                   GLib.Variant("(ii)", (0, 0)))

    def menu(self):
        """The menu's items in order: dicts with id, type, label, enabled, checked."""
        path = self.property("Menu")
        _revision, layout = self._call(self.bus_name, path, "com.canonical.dbusmenu", "GetLayout",
                                       GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        items = []
        for child in layout[2]:
            item_id, props, _children = child
            items.append({
                "id": item_id,
                "type": props.get("type", "standard"),
                "label": props.get("label", ""),
                "enabled": props.get("enabled", True),
                "checked": props.get("toggle-state", 0) == 1 if "toggle-type" in props else None,
            })
        return items

    def item(self, label):
        for item in self.menu():
            if item["label"] == label:
                return item
        raise AssertionError(f"no tray menu item {label!r}: {[i['label'] for i in self.menu()]}")

    def click(self, label):
        item = self.item(label)
        path = self.property("Menu")
        self._call(self.bus_name, path, "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (item["id"], "clicked", GLib.Variant("s", ""), 0)))


class X11:
    """Just enough of Xlib to ask a window to close the way a window manager does."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    def __init__(self, display):
        self.lib = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")

    def request_close(self, window):
        """Sends WM_DELETE_WINDOW, which a toolkit turns into a close request."""
        protocols = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        delete = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event = (ctypes.c_long * 24)()
        message = X11.ClientMessage.from_buffer(event)
        message.type = 33  # ClientMessage
        message.send_event = 1
        message.window = window
        message.message_type = protocols
        message.format = 32
        message.data[0] = delete
        message.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)


class Desktop:
    def __init__(self, root, proxy=None, screen="1600x1200x24", tray_host=True):
        self.root = root
        self.tray_host = tray_host
        self.proxy = proxy
        self.screen = screen  # Xvfb's: width x height x depth
        self.home = os.path.join(root, "home")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.cache = os.path.join(self.home, ".cache")
        self.runtime = os.path.join(root, "runtime")
        self.downloads = os.path.join(self.home, "Downloads")
        self.browser_log = os.path.join(root, "browser.log")
        self.processes = []
        self.adopted = []
        for d in (self.config, self.data, self.cache, self.downloads, os.path.join(self.data, "applications")):
            os.makedirs(d, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self._write_user_dirs()
        self._write_browser()

    # --- set-up -------------------------------------------------------------

    def _write_user_dirs(self):
        with open(os.path.join(self.config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')

    def _write_browser(self):
        program = os.path.join(self.root, "browser")
        with open(program, "w") as f:
            f.write(BROWSER.format(log=self.browser_log))
        os.chmod(program, 0o755)
        with open(os.path.join(self.data, "applications", "recorder-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder Browser\n"
                    f"Exec={program} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
                    "NoDisplay=true\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    "x-scheme-handler/http=recorder-browser.desktop\n"
                    "x-scheme-handler/https=recorder-browser.desktop\n")

    def start(self):
        self._start_xvfb()
        self._start_bus()
        self.services = BusServices(self.bus_address, tray_host=self.tray_host)
        self.x11 = X11(self.display)

    def install_icons(self, built):
        """The icon theme's sizes from a build (src/icons/NxN/NAME.png), as `make install` puts them."""
        for size in os.listdir(built):
            target = os.path.join(self.data, "icons", "hicolor", size, "apps")
            os.makedirs(target, exist_ok=True)
            for name in os.listdir(os.path.join(built, size)):
                shutil.copy(os.path.join(built, size, name), target)

    def start_window_manager(self):
        """A window manager, for what needs one: minimising, for one."""
        proc = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.processes.append(proc)
        wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                 self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout)

    def iconified(self, window):
        """Whether the window manager keeps the window minimised (WM_STATE Iconic)."""
        return "Iconic" in self.x("xprop", "-id", str(window), "WM_STATE").stdout

    def focus_page(self, window):
        """A click on a blank spot of the page's header: the keyboard goes to the page."""
        self.click(window, 1000, 20)

    def red_pixels(self, window, x, y, width, height):
        """How many pixels of a part of the window are the red of a spelling mark."""
        shot = os.path.join(self.root, f"shot-{time.monotonic_ns()}.png")
        self.screenshot(window, shot)
        out = subprocess.run(["/usr/bin/convert", shot, "-crop", f"{width}x{height}+{x}+{y}", "txt:-"],
                             capture_output=True, text=True, timeout=60).stdout
        red = 0
        for match in re.finditer(r"\((\d+),(\d+),(\d+)", out):
            r, g, b = (int(v) for v in match.groups())
            red += r > 160 and g < 110 and b < 110
        return red

    def mouse_button(self, window, button):
        """A press of one of the mouse's buttons over the page (8: back, 9: forward)."""
        out = self.x("xdotool", "mousemove", "--window", str(window), "1000", "20", "click", str(button))
        assert out.returncode == 0, out.stderr

    def key(self, *keys):
        """Keys typed where the keyboard is, as the user would."""
        out = self.x("xdotool", "key", "--clearmodifiers", *keys)
        assert out.returncode == 0, out.stderr

    def _start_xvfb(self):
        read, write = os.pipe()
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", self.screen, "-nolisten",
                                 "tcp", "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(proc)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()

    def _start_bus(self):
        self.bus_address = self._start_dbus("session")

    def _start_dbus(self, kind):
        bus_dir = os.path.join(self.runtime, f"{kind}-bus")
        os.makedirs(bus_dir, exist_ok=True)
        proc, address = start_bus(kind, os.path.join(self.root, f"{kind}.conf"), bus_dir, self.env())
        self.processes.append(proc)
        return address

    def start_system_bus(self):
        """A system bus of this desktop's own for the clients started next, where the test speaks for logind."""
        self.system_bus_address = self._start_dbus("system")
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.system_bus = Gio.DBusConnection.new_for_address_sync(self.system_bus_address, flags, None, None)
        self.system_bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", GLib.Variant("(su)", ("org.freedesktop.login1", 4)), None,
                                  Gio.DBusCallFlags.NONE, -1, None)

    def wake_from_sleep(self):
        """logind's signals around a sleep: PrepareForSleep(true), then (false) on waking."""
        for going_to_sleep in (True, False):
            self.system_bus.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                        "PrepareForSleep", GLib.Variant("(b)", (going_to_sleep,)))
        self.system_bus.flush_sync(None)

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND"))}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
        })
        env.update(webkit_test_environment())
        if self.proxy:
            env["http_proxy"] = env["https_proxy"] = self.proxy
            env["no_proxy"] = "127.0.0.1,localhost"  # the release host, and the service's own log
        if hasattr(self, "display"):
            env["DISPLAY"] = self.display
        if hasattr(self, "bus_address"):
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        if hasattr(self, "system_bus_address"):
            env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus_address
        return env

    def stop(self):
        for pid in self.adopted:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if hasattr(self, "services"):
            self.services.stop()
        for proc in reversed(self.processes):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()

    # --- observing ------------------------------------------------------------

    def browser_addresses(self):
        try:
            with open(self.browser_log) as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def autostart_entry(self, product="Fotoloom"):
        return os.path.join(self.config, "autostart", f"{product}.desktop")

    def find_tray(self, wanted):
        """The newest registered tray icon of a live process whose pid `wanted` accepts."""
        for sender, service in reversed(self.services.registered_items()):
            try:
                (pid,) = self.services.connection.call_sync(
                    "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", GLib.Variant("(s)", (sender,)), GLib.VariantType("(u)"),
                    Gio.DBusCallFlags.NONE, 5000, None).unpack()
            except GLib.Error:
                continue  # gone
            if wanted(pid):
                tray = Tray(self.services.connection, sender, service)
                tray.pid = pid
                return tray
        return None

    def tray_of_another_process(self, pid):
        return self.find_tray(lambda other: other != pid)

    def adopt(self, pid):
        """A process the client started itself, ended with the desktop."""
        self.adopted.append(pid)

    def x(self, *args):
        return subprocess.run(list(args), env=self.env(), capture_output=True, text=True, timeout=30)

    def windows(self, pid, name="Fotoloom"):
        """The process's X windows, with this exact title unless `name` is None."""
        found = [int(w) for w in self.x("xdotool", "search", "--all", "--pid", str(pid)).stdout.split()]
        if name is None:
            return found
        return [w for w in found if self.window_name(w) == name]

    def window_name(self, window):
        out = self.x("xprop", "-id", str(window), "_NET_WM_NAME").stdout
        match = re.search(r'= "(.*)"$', out.strip())
        if match:
            return match.group(1)
        return self.x("xdotool", "getwindowname", str(window)).stdout.rstrip("\n")

    def size(self, window):
        """The window's width and height on the screen."""
        out = self.x("xwininfo", "-id", str(window)).stdout
        return (int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1)))

    def viewable(self, window):
        out = self.x("xwininfo", "-id", str(window))
        return "Map State: IsViewable" in out.stdout

    def visible_windows(self, pid, name="Fotoloom"):
        return [w for w in self.windows(pid, name) if self.viewable(w)]

    def click(self, window, x, y, modifiers=()):
        args = ["xdotool", "mousemove", "--window", str(window), str(x), str(y)]
        for key in modifiers:
            args += ["keydown", key]
        args += ["click", "1"]
        for key in modifiers:
            args += ["keyup", key]
        out = self.x(*args)
        assert out.returncode == 0, out.stderr

    def page_text(self, window):
        """The text of the page a window shows, as a user would copy it: a click on the
        page, select all, copy, and the clipboard read back. Empty while nothing is shown."""
        self.click(window, 8, 8)
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c")
        out = subprocess.run(["/usr/bin/python3", "-c", CLIPBOARD_READER], env=self.env(), capture_output=True,
                             text=True, timeout=30)
        return out.stdout

    def screenshot(self, window, path, crop=None):
        """Saves a window (or "root": the whole screen, optionally cropped) as an image."""
        args = ["import", "-window", str(window)]
        if crop:
            args += ["-crop", crop]
        out = self.x(*args, path)
        if out.returncode != 0:
            raise RuntimeError(f"screenshot: {out.stderr.strip()}")



def process_table():
    """(pid, name, parent pid) of every process, from /proc. Names are the
    kernel's: at most 15 characters."""
    table = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        table.append((int(entry), name, parent))
    return table

def webkit_test_environment():
    """What WebKitGTK needs under Xvfb as root: software GL, no sandbox, no
    accelerated compositing. Set for tests and the demo only, never by the product."""
    return {
        "LIBGL_ALWAYS_SOFTWARE": "1",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
    }


class Server:
    """The stand-in service, in this process, observed through its log."""

    def __init__(self, port, tls_dir=None, site_tls=None):
        import importlib.util
        here = os.path.dirname(os.path.abspath(__file__))
        path = os.path.join(here, "..", "..", "demo", "server.py")
        found = importlib.util.spec_from_file_location("fotoloom_demo_server", path)
        self.module = importlib.util.module_from_spec(found)
        found.loader.exec_module(self.module)
        self.port = port
        self.tls_dir = tls_dir
        self.base = f"http://127.0.0.1:{port}"
        self.serving = True
        self.site_tls = site_tls
        # The client's proxy: the service itself.
        self.proxy = self.base
        started = threading.Event()
        self.thread = threading.Thread(
            target=self.module.serve, args=(port,),
            kwargs={"tls_dir": tls_dir, "site_tls": site_tls,
                    "ready": lambda s: (setattr(self, "server", s), started.set())},
            daemon=True)
        self.thread.start()
        if not started.wait(10):
            raise RuntimeError(f"the stand-in service cannot listen on port {port}")

    def log(self):
        with urllib.request.urlopen(self.base + "/api/log", timeout=10) as r:
            return json.load(r)

    def requests(self, path=None, host=None):
        return [r for r in self.log()["requests"]
                if (path is None or r["path"].split("?")[0] == path) and (host is None or r.get("host") == host)]

    def url(self, host, path="/", secure=False):
        """An address of the service under one of its host names (https on its default port)."""
        return f"https://{host}{path}" if secure else f"http://{host}:{self.port}{path}"

    def arm_scenario(self, sets=None, probes=()):
        """The cookies the next home pages set ({address: [Set-Cookie, ...]}) and the addresses they probe."""
        self.module.SCENARIO.arm(sets, probes)

    def arm_keepalive(self, rotate=False, slide=None, interval_ms=200):
        """Pages from now on keep their session alive every `interval_ms`: a rotating
        token (`rotate`), a cookie whose expiry slides by `slide` seconds."""
        self.module.KEEPALIVE.arm(rotate, slide, interval_ms)

    def issued_tokens(self):
        return self.module.KEEPALIVE.tokens()

    def events(self, name=None):
        return [e for e in self.log()["events"] if name is None or e["name"] == name]

    def layout(self):
        return self.log()["layout"]

    def clear(self):
        """Forgets what was seen; the release host offers the running version again."""
        urllib.request.urlopen(urllib.request.Request(self.base + "/api/clear", method="POST"), timeout=10)

    def clear_requests(self):
        """Forgets what was seen, keeping the release on offer and the cookie scenario."""
        self.module.LOG.clear()

    def offer_release(self, version=None, status=200, release=None, signature=""):
        """What the release host offers next: a version, its file and signature, or an error status."""
        self.module.MANIFEST.set(status, version, release, signature)

    def down(self):
        """Stops serving the pages: connections to the port are refused. The release host stays."""
        self.server.shutdown()
        self.server.server_close()
        self.serving = False

    def up(self):
        """Serves the pages again on the same port, after `down`."""
        self.serving = True
        release_host = self.server.release_host
        self.server = self.module.site_server(self.port, site_tls=self.site_tls)
        self.server.release_host = release_host
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        if hasattr(self, "server"):
            if self.server.release_host:
                self.server.release_host.shutdown()
            self.server.shutdown()
            self.server.server_close()


class Client:
    """One run of the client executable; with `trust`, a certificate bundle
    it takes for the system's (see the module's comment); with `umask`, the
    file mask it starts with (else the tests' own)."""

    def __init__(self, desktop, program, args=(), log_name="client", trust=None, umask=-1):
        self.desktop = desktop
        self.log_path = os.path.join(desktop.root, f"{log_name}-{time.monotonic_ns()}.log")
        self.log_file = open(self.log_path, "w")
        command = [os.path.abspath(program), *args]
        if trust:
            # The same process (each step execs the next), in a mount namespace of its own.
            unshare = ["unshare", "-m", "--propagation", "private"] if os.geteuid() == 0 else ["unshare", "-rm"]
            command = unshare + ["sh", "-c", f'mount --bind "$0" {SYSTEM_BUNDLE} && exec "$@"', trust, *command]
        self.proc = subprocess.Popen(command, env=desktop.env(), cwd=desktop.home, umask=umask,
                                     stdout=self.log_file, stderr=subprocess.STDOUT)

    @property
    def pid(self):
        return self.proc.pid

    def output(self):
        with open(self.log_path) as f:
            return f.read()

    def wait(self, timeout=WAIT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the client did not exit within {timeout:.0f}s:\n{self.output()}")

    def running(self):
        return self.proc.poll() is None

    def main_window(self):
        return wait_for("the main window", lambda: (self.desktop.windows(self.pid) or [None])[0])

    def tray(self):
        return wait_for("the tray icon's registration", lambda: self.desktop.find_tray(lambda pid: pid == self.pid))

    def kill(self):
        if self.running():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log_file.close()


SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def make_site_tls(folder, site):
    """A certificate authority of this run, a certificate of `site` and its
    subdomains signed by it, and the system's bundle with the authority added:
    (certificate, key, bundle)."""
    os.makedirs(folder, exist_ok=True)
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Fotoloom test authority",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        "-keyout", path("ca.key"), "-out", path("ca.pem"))
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={site}", "-keyout", path("site.key"),
        "-out", path("site.csr"))
    with open(path("site.ext"), "w") as f:
        f.write(f"subjectAltName=DNS:{site},DNS:*.{site}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", path("site.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
        "-CAcreateserial", "-days", "2", "-extfile", path("site.ext"), "-out", path("site.pem"))
    with open(path("bundle.pem"), "w") as out:
        for name in (SYSTEM_BUNDLE, path("ca.pem")):
            with open(name) as f:
                out.write(f.read().rstrip("\n") + "\n")
    return path("site.pem"), path("site.key"), path("bundle.pem")


def make_root():
    return tempfile.mkdtemp(prefix="fotoloom-e2e-")


def remove_root(root):
    shutil.rmtree(root, ignore_errors=True)
