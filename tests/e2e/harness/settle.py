"""When the desktop has settled: the one wait that scenarios take instead of
waits of their own, after each step and before every observation.

Settled means two things. First, the manager has handled everything asked
so far: a ConfigureWindow on an unmapped window of the harness's own goes
through the manager (it holds the root's SubstructureRedirect) and comes
back as a ConfigureNotify only once the manager has read every event queued
before it, the program's requests included (as i3's sync_with_i3 is a
round trip through the manager). Second, nothing moves: none of the watched
windows, their frames, the root's children or the root's stacking and
focus properties has changed for a quiet while. A manager that resizes a
new window several times while it starts (herbstluftwm) is settled only
after its last resize.
"""

import time

from Xlib import X

from .waits import WAIT, WaitTimeout
from .x11 import open_display

# How long nothing may change for the desktop to count as settled.
QUIET = 0.25
# How long the manager is given to pass the barrier on: a manager that
# ignores configure requests for windows it does not manage leaves only the
# quiet while to tell.
BARRIER = 1.0
# Root properties whose changes mean the desktop is still moving.
ROOT_PROPERTIES = ("_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST",
                   "_NET_WORKAREA", "_NET_CURRENT_DESKTOP")
# Window properties whose changes mean a window is still moving.
WINDOW_PROPERTIES = ("WM_STATE", "_NET_WM_STATE", "_NET_FRAME_EXTENTS", "_NET_WM_DESKTOP")


class Settler:
    """Watches the desktop on a connection of its own."""

    def __init__(self, display_name):
        self.d = open_display(display_name)
        self.d.set_error_handler(lambda *_: None)
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask | X.PropertyChangeMask)
        self.root_atoms = {self.d.intern_atom(n) for n in ROOT_PROPERTIES}
        self.window_atoms = {self.d.intern_atom(n) for n in WINDOW_PROPERTIES}
        self.probe = self.root.create_window(-100, -100, 1, 1, 0, X.CopyFromParent,
                                             event_mask=X.StructureNotifyMask,
                                             override_redirect=False)
        self.probe.set_wm_name("edgeshow-harness-sync")
        self.width = 1
        self.followed = set()
        self.d.sync()
        self.barrier_passes = True  # until the manager shows it ignores the probe

    def close(self):
        try:
            self.d.close()
        except Exception:
            pass

    def follow(self, wid):
        """Also watches this window (and, through the root, its frame)."""
        if wid in self.followed:
            return
        self.followed.add(wid)
        self.d.create_resource_object("window", wid).change_attributes(
            event_mask=X.StructureNotifyMask | X.PropertyChangeMask)
        self.d.sync()

    def _moving(self, ev):
        """Whether the event says something the desktop shows changed."""
        window = getattr(ev, "window", None)
        wid = window.id if window is not None else None
        if wid == self.probe.id:
            return False
        if ev.type == X.PropertyNotify:
            if wid == self.root.id:
                return ev.atom in self.root_atoms
            return ev.atom in self.window_atoms
        # A window created or destroyed changes nothing shown by itself (a
        # shown one is unmapped first): the harness's heartbeat makes and
        # destroys one every 0.1 s (misses-queued-events).
        return ev.type in (X.ConfigureNotify, X.MapNotify, X.UnmapNotify, X.ReparentNotify)

    def _drain(self):
        """Reads every queued event; returns (whether one said the desktop
        moved, whether the probe's configure came back)."""
        moved = passed = False
        while self.d.pending_events():
            ev = self.d.next_event()
            if ev.type == X.ConfigureNotify and ev.window.id == self.probe.id \
                    and ev.width == self.width:
                passed = True
            elif self._moving(ev):
                moved = True
        return moved, passed

    def sync(self, bound=None, quiet=QUIET):
        """Waits until the manager has handled what was asked before and
        nothing has changed for the quiet while; fails after the bound."""
        start = time.monotonic()
        deadline = start + (WAIT if bound is None else bound)
        self.width = 2 if self.width == 1 else 1
        self.probe.configure(width=self.width)
        self.d.sync()
        passed = False
        last_change = time.monotonic()
        while True:
            self.d.sync()
            moved, through = self._drain()
            now = time.monotonic()
            passed = passed or through
            if moved:
                last_change = now
            if not passed and self.barrier_passes and now - start >= BARRIER:
                self.barrier_passes = False  # this manager keeps the probe where it is
            barrier = passed or not self.barrier_passes
            if barrier and now - last_change >= quiet:
                return
            if now >= deadline:
                raise WaitTimeout(f"timed out waiting for the desktop to settle "
                                  f"({'still moving' if barrier else 'the manager did not answer'})")
            time.sleep(0.01)
