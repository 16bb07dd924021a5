"""Waiting on what a Python suite observes, with an upper bound in place of
a fixed sleep: a busy machine only makes the wait longer."""
import time


def wait_for(what, condition, timeout, interval=0.1):
    """Polls `condition` until it returns something true; returns that.
    AssertionError naming `what` once `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f}s waiting for {what}")
        time.sleep(interval)
