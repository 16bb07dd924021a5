"""Private D-Bus buses for the desktop end-to-end suites (tests/e2e) and the
benchmark harness (bench/harness), and the tray watcher's interface that
both stand in for.

The users put this folder on sys.path and import it by name.
"""
import subprocess

# No service directories: nothing is activated, so every peer on the bus is
# one the test or the benchmark started itself.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{type}</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""


def start_bus(kind, config_path, listen_dir, env=None):
    """A dbus-daemon of `kind` ("session" or "system") listening in
    `listen_dir`, its configuration written to `config_path`. Returns the
    process and the bus's address; RuntimeError when it gives no address."""
    with open(config_path, "w") as f:
        f.write(BUS_CONFIG.format(type=kind, dir=listen_dir))
    process = subprocess.Popen(["dbus-daemon", f"--config-file={config_path}", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    address = process.stdout.readline().strip()
    if not address:
        process.kill()
        process.wait()
        raise RuntimeError(f"the {kind} bus did not start")
    return process, address
