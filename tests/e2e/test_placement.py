"""Where the main window first shows on multi-monitor desktops (Xorg with the
dummy driver, one RandR output per monitor) and next to a panel that
reserves a strut.

The program centres the window on the union of all monitors and moves it
into the work area of the monitor whose work-area centre is nearest that
centre. The expectation is computed here from the monitor list GDK itself
reports on the same desktop, so it follows whatever work areas the window
manager publishes; each case also states the list it assumes, so a desktop
that does not look as intended fails loudly instead of testing nothing.

Without a window manager (E2E_WM=none) the frame is the client window and
sits exactly where the program put it. Of the managers, xfwm4 and metacity
move a window whose frame sticks out of the monitor it starts on back inside
that monitor (by the frame's borders when centred on the line between two
monitors); openbox leaves it. The expectation models that, nothing more.

Monitors left of or above the origin cannot be made: X root coordinates
start at 0, so there is no such case here.
"""
# e2e: none xfwm4 metacity openbox

import json
import subprocess
import unittest

from desktop import PYTHON, WAIT, Desktop, poll, wm_from_env

TITLE = "MainForm"
CLIENT_SIZE = (613, 257)

# Prints GDK's monitors in GDK's order: geometry and work area, as x, y, w, h.
GDK_MONITORS = """
import json, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
Gdk.init([])
display = Gdk.Display.get_default()
out = []
for i in range(display.get_n_monitors()):
    m = display.get_monitor(i)
    g, w = m.get_geometry(), m.get_workarea()
    out.append({"model": m.get_model(), "primary": m.is_primary(),
                "geometry": [g.x, g.y, g.width, g.height],
                "workarea": [w.x, w.y, w.width, w.height]})
print(json.dumps(out))
"""


def gdk_monitors(desktop):
    out = subprocess.run([PYTHON, "-c", GDK_MONITORS], env=desktop.env,
                         capture_output=True, text=True, timeout=WAIT, check=True)
    return [{**m, "geometry": tuple(m["geometry"]), "workarea": tuple(m["workarea"])}
            for m in json.loads(out.stdout)]


def centre(x, y, w, h):
    # Right and bottom are exclusive edges: x + w, y + h.
    return x + w // 2, y + h // 2


def first_position(monitors, width, height):
    """Frame top-left of a width x height window on its first showing."""
    left = min(m["geometry"][0] for m in monitors)
    top = min(m["geometry"][1] for m in monitors)
    right = max(m["geometry"][0] + m["geometry"][2] for m in monitors)
    bottom = max(m["geometry"][1] + m["geometry"][3] for m in monitors)
    cx, cy = centre(left, top, right - left, bottom - top)
    x, y = cx - width // 2, cy - height // 2

    def distance(m):
        wx, wy = centre(*m["workarea"])
        return (wx - cx) ** 2 + (wy - cy) ** 2

    nearest = min(monitors, key=distance)  # min() keeps the first on a tie
    wx, wy, ww, wh = nearest["workarea"]
    if y < wy:
        y = wy
    if y + height > wy + wh:
        y = wy + wh - height
    if x < wx:
        x = wx
    if x + width > wx + ww:
        x = wx + ww - width
    return x, y


# Window managers that pull a frame overlapping a monitor's edge back onto the
# monitor holding its top-left corner, when it fits there.
KEEP_FRAME_ON_MONITOR = {"xfwm4", "metacity"}


def kept_on_monitor(position, frame_size, monitors):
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


class Panel:
    """A dock window along the top of a monitor, reserving its height as a
    top strut. EWMH struts count from the root window's edge, so a panel on
    a monitor lower than the top of the screen reserves the dead space above
    it too, over the monitor's columns only."""

    def __init__(self, desktop, x, y, width, height):
        from Xlib import X, Xatom, display  # python3-xlib

        self.display = display.Display(desktop.env["DISPLAY"])
        screen = self.display.screen()
        window = screen.root.create_window(
            x, y, width, height, 0, screen.root_depth, X.InputOutput,
            X.CopyFromParent, background_pixel=screen.black_pixel)
        atom = self.display.intern_atom
        window.set_wm_name("Panel")
        window.change_property(atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                               [atom("_NET_WM_WINDOW_TYPE_DOCK")])
        strut = y + height
        window.change_property(atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32,
                               [0, 0, strut, 0])
        window.change_property(atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32,
                               [0, 0, strut, 0, 0, 0, 0, 0, x, x + width - 1, 0, 0])
        window.map()
        self.display.sync()

    def publish_work_area(self, x, y, width, height):
        """Without a window manager, stands in for one that reserves the strut
        and moves nothing: GDK takes _NET_WORKAREA (for the primary monitor)
        only from a manager that names it in _NET_SUPPORTED."""
        from Xlib import Xatom

        atom = self.display.intern_atom
        root = self.display.screen().root
        check = root.create_window(0, 0, 1, 1, 0, 0)
        for window in (root, check):
            window.change_property(atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW,
                                   32, [check.id])
        root.change_property(atom("_NET_SUPPORTED"), Xatom.ATOM, 32,
                             [atom("_NET_WORKAREA"), atom("_NET_CURRENT_DESKTOP")])
        root.change_property(atom("_NET_CURRENT_DESKTOP"), Xatom.CARDINAL, 32, [0])
        root.change_property(atom("_NET_WORKAREA"), Xatom.CARDINAL, 32,
                             [x, y, width, height])
        self.display.sync()

    def close(self):
        self.display.close()  # the server destroys the windows with the connection


# name -> (monitors as (width, height, x, y) for DUMMY0, DUMMY1...; index of
#          the primary one; panel (x, y, width, height) or None;
#          GDK's list as (geometry, work area) expected with that panel;
#          frame top-left)
CASES = {
    # C = (960, 540): the plain centred placement.
    "single": ([(1920, 1080, 0, 0)], 0, None,
               [((0, 0, 1920, 1080), (0, 0, 1920, 1080))],
               (654, 412)),
    # C = (1920, 540), both work-area centres 960 away: a tie, which goes to
    # the first monitor in GDK's order. GDK keeps RandR's monitor order and
    # RandR lists the primary monitor first.
    "side by side, left primary": (
        [(1920, 1080, 0, 0), (1920, 1080, 1920, 0)], 0, None,
        [((0, 0, 1920, 1080), (0, 0, 1920, 1080)),
         ((1920, 0, 1920, 1080), (1920, 0, 1920, 1080))],
        (1307, 412)),
    # The same tie won by the right monitor: x 1307 is moved right to 1920.
    "side by side, right primary": (
        [(1920, 1080, 0, 0), (1920, 1080, 1920, 0)], 1, None,
        [((1920, 0, 1920, 1080), (1920, 0, 1920, 1080)),
         ((0, 0, 1920, 1080), (0, 0, 1920, 1080))],
        (1920, 412)),
    # C = (1600, 540); centres (960, 540) and (2560, 512): the big one wins
    # and the window fits in it as centred.
    "big then small": (
        [(1920, 1080, 0, 0), (1280, 1024, 1920, 0)], 0, None,
        [((0, 0, 1920, 1080), (0, 0, 1920, 1080)),
         ((1920, 0, 1280, 1024), (1920, 0, 1280, 1024))],
        (1294, 412)),
    # C = (1760, 540); centres (800, 450) and (2560, 540): the right one wins
    # and x 1454 is moved right to its left edge.
    "small then big": (
        [(1600, 900, 0, 0), (1920, 1080, 1600, 0)], 0, None,
        [((0, 0, 1600, 900), (0, 0, 1600, 900)),
         ((1600, 0, 1920, 1080), (1600, 0, 1920, 1080))],
        (1600, 412)),
    # Desktop (0, 0)-(2944, 1880), C = (1472, 940). A 40 px panel on top of
    # the primary monitor (y 800..840) leaves it the work area
    # (1024, 840, 1920, 1040), centre (1984, 1360), nearer than the small
    # monitor's (512, 384). Centred, the window's top would be at
    # 940 - 128 = 812, under the panel: it is pushed down to 840. xfwm4 and
    # metacity would push it out from under the panel themselves; the runs
    # without a manager and under openbox are the ones that see the program.
    "panel over the centre": (
        [(1920, 1080, 1024, 800), (1024, 768, 0, 0)], 0, (1024, 800, 1920, 40),
        [((1024, 800, 1920, 1080), (1024, 840, 1920, 1040)),
         ((0, 0, 1024, 768), (0, 0, 1024, 768))],
        (1166, 840)),
}


class FirstPlacement(unittest.TestCase):
    def check(self, name):
        monitors, primary, panel_box, assumed, expected = CASES[name]
        wm = wm_from_env()
        with Desktop(wm=wm, monitors=monitors, primary=primary) as desktop:
            panel = None
            try:
                if panel_box is not None:
                    panel = Panel(desktop, *panel_box)
                    if wm is None:
                        strut = panel_box[1] + panel_box[3]
                        width = max(x + w for w, h, x, y in monitors)
                        height = max(y + h for w, h, x, y in monitors)
                        panel.publish_work_area(0, strut, width, height - strut)
                    # GDK reads the work areas when it starts: wait until the
                    # window manager has published the panel's strut. If it
                    # never does, the check of GDK's list below says so.
                    try:
                        poll("the panel's strut in GDK's work areas",
                             lambda: any(m["workarea"] != m["geometry"]
                                         for m in gdk_monitors(desktop)),
                             interval=0.2)
                    except AssertionError:
                        pass
                seen = gdk_monitors(desktop)
                # The case tests what it says only if GDK sees the intended
                # desktop.
                self.assertEqual([(m["geometry"], m["workarea"]) for m in seen],
                                 assumed,
                                 "GDK's monitors (geometry, work area), in GDK's order")
                requested = first_position(seen, *CLIENT_SIZE)
                self.assertEqual(requested, expected)
                self.check_first_showing(desktop, seen, requested)
            finally:
                if panel is not None:
                    panel.close()

    def check_first_showing(self, desktop, seen, requested):
        program = desktop.start_program()
        wid = desktop.wait_window(TITLE, program)
        _, _, frame_width, frame_height = desktop.frame_geometry(wid)
        expected = requested
        if desktop.wm in KEEP_FRAME_ON_MONITOR:
            expected = kept_on_monitor(requested, (frame_width, frame_height), seen)

        try:
            poll(f"the frame at {expected}",
                 lambda: desktop.frame_geometry(wid)[:2] == expected)
        except AssertionError:
            pass  # the assertion below shows where it is
        self.assertEqual(desktop.frame_geometry(wid)[:2], expected,
                         f"frame top-left (the program's place: {requested}, "
                         f"frame {frame_width} x {frame_height}); "
                         f"GDK's monitors: {seen}")
        self.assertEqual(desktop.client_geometry(wid)[2:], CLIENT_SIZE,
                         "client area size")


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
