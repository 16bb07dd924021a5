"""The desktop's tray on a private session bus: a StatusNotifierWatcher that
notes when the first item registers (the moment a tray icon would appear)."""

import os
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from session_bus import WATCHER_XML  # noqa: E402


class TrayHost:
    def __init__(self, address, timeout=10):
        self.address = address
        self.items = []
        self.registrations = []  # (sender, service) of each registration
        self.first_item = None  # time.monotonic() of the first registration
        self.lock = threading.Lock()
        self.ready = threading.Event()
        self.context = GLib.MainContext()
        self.loop = GLib.MainLoop(self.context)
        self.thread = threading.Thread(target=self._run, name="tray-host", daemon=True)
        self.thread.start()
        if not self.ready.wait(timeout):
            raise RuntimeError("the tray host did not start")

    def _run(self):
        self.context.push_thread_default()
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.connection = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)
        watcher = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.connection.register_object("/StatusNotifierWatcher", watcher, self._call, self._property, None)
        self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),
                                  None, Gio.DBusCallFlags.NONE, -1, None)
        self.ready.set()
        self.loop.run()
        self.connection.close_sync(None)

    def _call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            with self.lock:
                if self.first_item is None:
                    self.first_item = time.monotonic()
                self.items.append(f"{sender}{service}" if service.startswith("/") else service)
                self.registrations.append((sender, service))
        invocation.return_value(None)

    def _property(self, conn, sender, path, iface, name):
        with self.lock:
            items = list(self.items)
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[name]

    def item_registered_at(self):
        with self.lock:
            return self.first_item

    def activate(self, timeout_ms=20000):
        """A left click on the first registered icon, as the desktop's tray
        sends it; returns once the client has answered."""
        with self.lock:
            sender, service = self.registrations[0]
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        self.connection.call_sync(name, path, "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (0, 0)),
                                  None, Gio.DBusCallFlags.NONE, timeout_ms, None)

    def close(self):
        self.loop.quit()
        self.thread.join(5)
