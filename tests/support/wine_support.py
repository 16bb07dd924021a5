"""What the suites that run programs under Wine share (tests/win32/e2e,
tests/windows-installer): waiting on what they observe, and a Unix path as
the programs in the prefix name it.

The suites put this folder on sys.path and import it by name.
"""
from pathlib import Path

from polling import wait_for


def wait_until(predicate, what, timeout=60.0):
    """Polls `predicate` until it returns a true value, which it returns."""
    return wait_for(what, predicate, timeout)


def windows_path(path):
    """A Unix path as Wine's Z: drive names it."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")
