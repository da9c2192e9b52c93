"""Bounded waits. Everything an end-to-end test checks happens some time
after it was asked for; a test waits for it, with a bound, and never for a
fixed time.

    eventually(probe, bound)  probe() becomes truthy within the bound
    stays(probe, bound)       probe() stays truthy for the whole bound
    settles(probe, expected)  probe() comes to equal expected; its last value
"""

import os
import time

# The bound of every wait, seconds; a slow machine may raise it.
WAIT = float(os.environ.get("E2E_WAIT", "15"))
# How long something that must not happen is given to happen anyway.
QUIET = float(os.environ.get("E2E_QUIET", "2"))


class WaitTimeout(AssertionError):
    pass


class NotYet(Exception):
    """Raised by a probe (or by what it calls) for "ask again": a window
    destroyed while it was looked at, an accessible gone during a walk."""


def eventually(probe, bound=None, what=None, interval=0.05):
    """Calls probe() until it returns something truthy and returns that;
    fails with WaitTimeout after the bound (WAIT by default)."""
    deadline = time.monotonic() + (WAIT if bound is None else bound)
    last = None
    while True:
        try:
            last = probe()
        except NotYet as e:
            last = e
        else:
            if last:
                return last
        if time.monotonic() >= deadline:
            name = what or getattr(probe, "__doc__", None) or getattr(probe, "__name__", "probe")
            raise WaitTimeout(f"timed out waiting for {name} (last: {last!r})")
        time.sleep(interval)
        interval = min(interval * 1.5, 0.5)


def stays(probe, bound=None, interval=0.1):
    """Whether probe() stays truthy for the whole bound (QUIET by default):
    for what must not happen, given that long to happen anyway."""
    deadline = time.monotonic() + (QUIET if bound is None else bound)
    while time.monotonic() < deadline:
        if not probe():
            return False
        time.sleep(interval)
    return bool(probe())


def settles(probe, expected, bound=None, what=None):
    """Waits for probe() to equal expected; returns the last value seen, so
    that the caller's assertEqual shows what it was when the bound ran out."""
    last = {}

    def same():
        last["value"] = probe()
        return last["value"] == expected

    try:
        eventually(same, bound, what or f"{expected!r}")
    except WaitTimeout:
        if "value" not in last:
            raise
    return last["value"]
