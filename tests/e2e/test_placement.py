"""Where the main window first shows on multi-monitor desktops (Xorg with the
dummy driver, one RandR output per monitor) and next to a panel that
reserves a strut.

The program centres the window on the union of all monitors and moves it
into the work area of the monitor whose work-area centre is nearest that
centre. The expectation is the harness's copy of that rule fed with the
monitor list GDK itself reports on the same desktop, so it follows whatever
work areas the window manager publishes; each case also states the list it
assumes, so a desktop that does not look as intended fails loudly instead
of testing nothing.

Without a window manager (E2E_WM=none) the frame is the client window and
sits exactly where the program put it. Of the managers, xfwm4 and metacity
move a window whose frame sticks out of the monitor it starts on back inside
that monitor (by the frame's borders when centred on the line between two
monitors); openbox leaves it. The expectation models that, nothing more.

Monitors left of or above the origin cannot be made: X root coordinates
start at 0, so there is no such case here.
"""
# e2e: none xfwm4 metacity openbox

import unittest

from harness import layout
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import eventually, settles

MAIN = layout.form("MainForm")


def kept_on_monitor(position, frame_size, monitors):
    """Where a manager that keeps frames on a monitor moves a frame placed
    at position: back onto the monitor holding its top-left corner, when it
    fits there."""
    x, y = position
    for m in monitors:
        mx, my, mw, mh = m["geometry"]
        if mx <= x < mx + mw and my <= y < my + mh:
            if frame_size[0] <= mw:
                x = min(x, mx + mw - frame_size[0])
            if frame_size[1] <= mh:
                y = min(y, my + mh - frame_size[1])
            break
    return x, y


def whole(*rect):
    """GDK's entry for a monitor whose work area is all of it."""
    return rect, rect


# name -> (monitors as (width, height, x, y) for DUMMY0, DUMMY1...; index of
#          the primary one; panel (x, y, width, height) or None;
#          GDK's list as (geometry, work area) expected with that panel).
# Where each puts the window is worked out by hand in the harness's self-test.
CASES = {
    "single": ([(1920, 1080, 0, 0)], 0, None, [whole(0, 0, 1920, 1080)]),
    # Both work-area centres as far from the desktop's centre: a tie, which
    # goes to the first monitor in GDK's order. GDK keeps RandR's monitor
    # order and RandR lists the primary monitor first.
    "side by side, left primary": ([(1920, 1080, 0, 0), (1920, 1080, 1920, 0)], 0, None,
                                   [whole(0, 0, 1920, 1080), whole(1920, 0, 1920, 1080)]),
    # The same tie won by the right monitor: the window is moved into it.
    "side by side, right primary": ([(1920, 1080, 0, 0), (1920, 1080, 1920, 0)], 1, None,
                                    [whole(1920, 0, 1920, 1080), whole(0, 0, 1920, 1080)]),
    # The big one is nearer and the window fits in it as centred.
    "big then small": ([(1920, 1080, 0, 0), (1280, 1024, 1920, 0)], 0, None,
                       [whole(0, 0, 1920, 1080), whole(1920, 0, 1280, 1024)]),
    # The right one is nearer: the window is moved right to its left edge.
    "small then big": ([(1600, 900, 0, 0), (1920, 1080, 1600, 0)], 0, None,
                       [whole(0, 0, 1600, 900), whole(1600, 0, 1920, 1080)]),
    # A 40 px panel on top of the primary monitor (y 800..840) leaves it a
    # work area whose centre is nearer than the small monitor's. Centred,
    # the window's top would be under the panel: it is pushed down to 840.
    # xfwm4 and metacity would push it out from under the panel themselves;
    # the runs without a manager and under openbox are the ones that see
    # the program.
    "panel over the centre": ([(1920, 1080, 1024, 800), (1024, 768, 0, 0)], 0,
                              (1024, 800, 1920, 40),
                              [((1024, 800, 1920, 1080), (1024, 840, 1920, 1040)),
                               whole(0, 0, 1024, 768)]),
}


class FirstPlacement(ProgramCase):
    def check(self, name):
        monitors, primary, panel, assumed = CASES[name]
        with Desktop(from_env(), monitors=monitors, primary=primary) as desktop:
            if panel is not None:
                desktop.x11.dock(*panel)
                if not desktop.managed:
                    strut = panel[1] + panel[3]
                    width = max(x + w for w, h, x, y in monitors)
                    height = max(y + h for w, h, x, y in monitors)
                    desktop.x11.publish_work_area(0, strut, width, height - strut)
                # GDK reads the work areas when it starts: wait until the
                # window manager has published the panel's strut. If it
                # never does, the check of GDK's list below says so.
                try:
                    eventually(lambda: any(m["workarea"] != m["geometry"]
                                           for m in desktop.gdk_monitors()),
                               what="the panel's strut in GDK's work areas", interval=0.2)
                except AssertionError:
                    pass
            seen = desktop.gdk_monitors()
            # The case tests what it says only if GDK sees the intended desktop.
            self.assertEqual([(m["geometry"], m["workarea"]) for m in seen], assumed,
                             "GDK's monitors (geometry, work area), in GDK's order")
            requested = layout.desktop_centre([(m["geometry"], m["workarea"]) for m in seen],
                                              *MAIN.client)
            self.check_first_showing(desktop, seen, requested)

    def check_first_showing(self, desktop, seen, requested):
        program, wid = desktop.launch(MAIN.caption)
        _, _, frame_width, frame_height = desktop.frame_geometry(wid)
        expected = requested
        if desktop.has_quirk("keeps-frame-on-monitor"):
            expected = kept_on_monitor(requested, (frame_width, frame_height), seen)
        self.assertEqual(settles(lambda: desktop.frame_geometry(wid)[:2], expected), expected,
                         f"frame top-left (the program's place: {requested}, "
                         f"frame {frame_width} x {frame_height}); "
                         f"GDK's monitors: {seen}")
        self.assertEqual(desktop.client_size(wid), MAIN.client, "client area size")


def _add_case(name):
    def test(self):
        self.check(name)
    test.__name__ = "test_" + name.replace(" ", "_").replace(",", "")
    test.__doc__ = name
    setattr(FirstPlacement, test.__name__, test)


for _name in CASES:
    _add_case(_name)


if __name__ == "__main__":
    unittest.main()
