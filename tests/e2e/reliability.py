"""Helpers shared by the load, fault and quiet-run modules: a direct X
connection (python3-xlib) for fast and precise window checks, the marker
rule, memory and file-tree snapshots."""

import math
import os
import stat
import struct
import time

from Xlib import X, display as xdisplay
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

from desktop import WaitTimeout, poll

# The labels ("markers") of the main window and of the two demonstration
# windows: (x, y, width, height, anchored right) in the designed layout.
MAIN_REFERENCE = (613, 257)
MAIN_MARKERS = {
    "Top": (256, -1.218, 120, 17, False),
    "Bottom": (256, 239, 120, 17, False),
    "Right": (480, 115, 129, 17, True),
    "Left": (0, 115, 120, 17, False),
}
FORM_REFERENCE = (613, 300)
FORM_MARKERS = {
    "Top": (256, 0, 120, 17, False),
    "Bottom": (256, 283, 120, 17, False),
    "Right": (480, 144, 129, 17, True),
    "Left": (0, 144, 120, 17, False),
}


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def marker_boxes(markers, reference, size):
    """Where each marker's on-screen box is at client size (W, H), as
    (x, y, w, h) in whole pixels: the centre rule in single precision,
    right-anchored ones keeping their distance to the right edge."""
    ref_w, ref_h = reference
    width, height = size
    boxes = {}
    for name, (x, y, w, h, right) in markers.items():
        if right:
            new_x = f32(x + (width - ref_w))
        else:
            new_x = f32(f32(f32(f32(x + w / 2) * width) / ref_w) - f32(w / 2))
        new_y = f32(f32(f32(f32(y + h / 2) * height) / ref_h) - f32(h / 2))
        for edge in (new_x, new_x + w, new_y, new_y + h):
            # A half-pixel edge would depend on the rounding mode: the
            # callers pick sizes that stay clear of it.
            assert abs(edge - math.floor(edge) - 0.5) > 0.01, (name, size, edge)
        x0, y0 = round(new_x), round(new_y)
        boxes[name] = (x0, y0, round(new_x + w) - x0, round(new_y + h) - y0)
    return boxes


def seen_markers(desktop, frame):
    """The labels of one frame as AT-SPI reports them (client coordinates)."""
    tree = desktop.accessible_tree() or []
    return {n["name"]: tuple(n["window"]) for n in tree
            if n["frame"] == frame and n["role"] == "label"}


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for {pid}")


class XConnection:
    """One X connection kept for a whole test: much faster than a new
    xdotool or wmctrl process for every step of a long loop."""

    def __init__(self, env):
        self.d = xdisplay.Display(env["DISPLAY"])
        self.root = self.d.screen().root
        self._atoms = {}

    def close(self):
        try:
            self.d.close()
        except Exception:  # the X server is already gone
            pass

    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = self.d.intern_atom(name)
        return self._atoms[name]

    def viewable(self, wid):
        try:
            attrs = self.d.create_resource_object("window", wid).get_attributes()
        except Exception:  # destroyed
            return False
        return attrs.map_state == X.IsViewable

    def wait_viewable(self, wid, shown, what, timeout=None):
        poll(f"{what} {'shown' if shown else 'hidden'}",
             lambda: self.viewable(wid) == shown, timeout=timeout, interval=0.005)

    def client_message(self, target, wid, type_name, data, mask):
        ev = xevent.ClientMessage(window=self.d.create_resource_object("window", wid),
                                  client_type=self.atom(type_name),
                                  data=(32, (data + [0] * 5)[:5]))
        target.send_event(ev, event_mask=mask)
        self.d.flush()

    def net_close(self, wid):
        """What wmctrl -c does: asks the window manager to close the window."""
        self.client_message(self.root, wid, "_NET_CLOSE_WINDOW", [X.CurrentTime, 2],
                            X.SubstructureRedirectMask | X.SubstructureNotifyMask)

    def delete_window(self, wid):
        """WM_DELETE_WINDOW sent straight to the client, as a window manager
        does when its close control is used (xdotool windowclose would
        destroy the window instead)."""
        window = self.d.create_resource_object("window", wid)
        self.client_message(window, wid, "WM_PROTOCOLS",
                            [self.atom("WM_DELETE_WINDOW"), X.CurrentTime], X.NoEventMask)

    def click(self, x, y):
        """A left click at screen position (x, y) through XTEST."""
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def key(self, keysym_name):
        from Xlib import XK
        code = self.d.keysym_to_keycode(XK.string_to_keysym(keysym_name))
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.sync()

    def focus_id(self):
        """The X window with the keyboard focus (0 for none, 1 for the pointer root)."""
        focus = self.d.get_input_focus().focus
        return focus if isinstance(focus, int) else focus.id

    def origin(self, wid):
        """Absolute position of the window's top-left corner."""
        window = self.d.create_resource_object("window", wid)
        pos = window.translate_coords(self.root, 0, 0)
        return -pos.x, -pos.y

    def size(self, wid):
        g = self.d.create_resource_object("window", wid).get_geometry()
        return g.width, g.height

    def supporting_wm(self):
        prop = self.root.get_full_property(self.atom("_NET_SUPPORTING_WM_CHECK"), X.AnyPropertyType)
        return prop.value[0] if prop and len(prop.value) else None


def tree_listing(top, skip=()):
    """Every path under top with its type, mode, owner, size and mtime;
    paths under any of `skip` left out."""
    listing = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if any(path == s or path.startswith(s + "/") for s in skip):
                continue
            st = os.lstat(path)
            listing[os.path.relpath(path, top)] = (
                stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid,
                st.st_size, st.st_mtime_ns)
    return listing


def wait_exit(program, timeout):
    """The program's exit status, failing if it is still running after the bound."""
    deadline = time.monotonic() + timeout
    while program.proc.poll() is None:
        if time.monotonic() >= deadline:
            raise WaitTimeout(f"program still running after {timeout} s")
        time.sleep(0.02)
    return program.proc.returncode
