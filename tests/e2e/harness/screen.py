"""What the user sees of a window, and what the program drew in it.

    grabber(desktop)        how this desktop's screen is grabbed as it is shown
    grabber.grab()          the whole screen now, after the compositor, with the
                            frames and whatever the desktop draws above the
                            windows: a Shot; Unavailable(why) where none can be had
    own_picture(x11, wid)   what the program drew in its window, whatever covers it
    ink_seen(...)           how much of the ink of a spot of the window's own
                            picture the shot shows the same (pure)

On an X server the root window holds what the user sees: a compositing
manager composites into it. XWayland is rootless, its root holds no picture:
there the compositor's own screenshot is the only one, and each compositor
has its own (GNOME Shell's D-Bus interface, KWin's, weston's screenshooter,
wlroots' screencopy through grim).
"""

import dataclasses
import math
import os
import shutil
import subprocess
import tempfile

from . import image
from .atspi import PYTHON
from .waits import WAIT


class Unavailable(Exception):
    """The screen cannot be grabbed as shown here; says why."""


@dataclasses.dataclass
class Shot:
    """A grab of the whole screen: its picture, and how many of its pixels
    make one of X's along each axis (1, unless the compositor scales X's
    windows: a fractional monitor scale shows them scaled up)."""
    picture: image.Image
    factor: float
    # How it was taken, for the reader of a record.
    by: str


# -- the grabbers --------------------------------------------------------------------

# Converts a picture file (argv[1]) to "WIDTH HEIGHT\n" and 8-bit RGB (argv[2]).
_TO_RGB = """
def write_rgb(pixbuf, path):
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride, data = pixbuf.get_n_channels(), pixbuf.get_rowstride(), pixbuf.get_pixels()
    rows = b"".join(data[y * stride:y * stride + width * channels] for y in range(height))
    rgb = bytearray(width * height * 3)
    for i in range(3):
        rgb[i::3] = rows[i::channels]
    with open(path, "wb") as f:
        f.write(b"%d %d\\n" % (width, height) + bytes(rgb))
"""

_PICTURE_FILE = """
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
""" + _TO_RGB + """
write_rgb(GdkPixbuf.Pixbuf.new_from_file(sys.argv[1]), sys.argv[2])
"""

# GNOME Shell answers org.gnome.Shell.Screenshot only for the desktop's own
# screenshot tools, which it knows by their names on the session bus: the
# grab takes the screenshot tool's name (org.gnome.Screenshot) on the
# desktop's private bus. The shell learns of the new owner from a signal,
# so the first call may still be refused.
_GNOME_SHELL = """
import sys, time
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gio, GLib, GdkPixbuf
""" + _TO_RGB + """
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "RequestName", GLib.Variant("(su)", ("org.gnome.Screenshot", 4)),
              GLib.VariantType("(u)"), 0, -1, None)
deadline = time.monotonic() + float(sys.argv[3])
while True:
    try:
        done, used = bus.call_sync(
            "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
            "org.gnome.Shell.Screenshot", "Screenshot",
            GLib.Variant("(bbs)", (False, False, sys.argv[1])), GLib.VariantType("(bs)"),
            0, -1, None).unpack()
        break
    except GLib.Error as e:
        if "AccessDenied" not in e.message or time.monotonic() > deadline:
            Gio.DBusError.strip_remote_error(e)
            sys.exit(e.message)
        time.sleep(0.05)
if not done:
    sys.exit("the shell took no screenshot")
write_rgb(GdkPixbuf.Pixbuf.new_from_file(used), sys.argv[2])
"""

# KWin writes the picture into a pipe and says its format: QImage's RGB32,
# ARGB32 or ARGB32_Premultiplied, 4 bytes a pixel, blue first.
_KWIN = """
import os, sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
read_end, write_end = os.pipe()
fds = Gio.UnixFDList()
fds.append(write_end)
os.close(write_end)
try:
    reply, _ = bus.call_with_unix_fd_list_sync(
        "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        "CaptureWorkspace", GLib.Variant("(a{sv}h)", ({}, 0)), GLib.VariantType("(a{sv})"),
        0, -1, fds, None)
except GLib.Error as e:
    Gio.DBusError.strip_remote_error(e)
    sys.exit(e.message)
del fds
(meta,) = reply.unpack()
if meta.get("format") not in (4, 5, 6):
    sys.exit(f"a picture in QImage format {meta.get('format')}")
width, height, stride = meta["width"], meta["height"], meta["stride"]
data = bytearray()
with os.fdopen(read_end, "rb") as f:
    while len(data) < stride * height:
        chunk = f.read(stride * height - len(data))
        if not chunk:
            sys.exit(f"the pipe ended after {len(data)} of {stride * height} bytes")
        data += chunk
rows = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
rgb = bytearray(width * height * 3)
rgb[0::3], rgb[1::3], rgb[2::3] = rows[2::4], rows[1::4], rows[0::4]
with open(sys.argv[2], "wb") as f:
    f.write(b"%d %d\\n" % (width, height) + bytes(rgb))
"""


def _read_rgb(path):
    with open(path, "rb") as f:
        head, data = f.read().split(b"\n", 1)
    width, height = map(int, head.split())
    if len(data) != width * height * 3:
        raise Unavailable(f"a picture of {len(data)} bytes for {width} x {height}")
    return image.Image(width, height, data)


def read_ppm(data):
    """The picture of a binary PPM (P6, 8 bits a sample), as grim writes one."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, width, height, top = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or top != 255:
        raise ValueError(f"a {magic.decode(errors='replace')} picture of {top} levels")
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError(f"{len(pixels)} bytes of pixels for {width} x {height}")
    return image.Image(width, height, pixels)


class Grabber:
    """One way of grabbing the screen as shown."""
    by = ""

    def __init__(self, desktop):
        self.desktop = desktop

    def offered(self):
        """None where this desktop offers the way; else why not."""
        raise NotImplementedError

    def picture(self):
        raise NotImplementedError

    def grab(self):
        picture = self.picture()
        width, _ = self.desktop.x11.screen_size()
        return Shot(picture, picture.width / width, self.by)

    def _run(self, argv, cwd=None):
        try:
            out = subprocess.run(argv, env=self.desktop.env, capture_output=True,
                                 timeout=WAIT, cwd=cwd)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise Unavailable(f"{self.by}: {e}") from None
        if out.returncode != 0:
            why = (out.stderr or out.stdout).decode(errors="replace").strip().splitlines()
            raise Unavailable(f"{self.by}: {why[-1] if why else f'exit status {out.returncode}'}")
        return out.stdout

    def _script(self, script, *args):
        with tempfile.TemporaryDirectory(prefix="edgeshow-shot-") as folder:
            out = os.path.join(folder, "rgb")
            self._run([PYTHON, "-c", script, os.path.join(folder, "shot.png"), out, *args])
            return _read_rgb(out)

    def _owned(self, name):
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            env=self.desktop.env, capture_output=True, text=True, timeout=WAIT)
        return None if "true" in out.stdout else f"no {name} on the session bus"


class RootWindow(Grabber):
    by = "the root window"

    def offered(self):
        return "no picture in it on a rootless X server" if self.desktop.x11.rootless else None

    def picture(self):
        x11 = self.desktop.x11
        return image.Image(*x11.pixels(0, 0, *x11.screen_size()))


class GnomeShell(Grabber):
    by = "GNOME Shell's screenshot (org.gnome.Shell.Screenshot)"

    def offered(self):
        return self._owned("org.gnome.Shell.Screenshot")

    def picture(self):
        return self._script(_GNOME_SHELL, str(WAIT / 3))


class KWin(Grabber):
    by = "KWin's screenshot (org.kde.KWin.ScreenShot2)"

    def offered(self):
        return self._owned("org.kde.KWin")

    def picture(self):
        return self._script(_KWIN)


class WaylandTool(Grabber):
    """A Wayland client that takes the picture: whether the compositor
    offers its protocol shows when it runs."""
    tool = ""

    def offered(self):
        if "WAYLAND_DISPLAY" not in self.desktop.env:
            return "no Wayland display"
        return None if shutil.which(self.tool) else f"{self.tool} is not installed"


class Weston(WaylandTool):
    by = "weston's screenshooter"
    tool = "weston-screenshooter"

    def picture(self):
        with tempfile.TemporaryDirectory(prefix="edgeshow-shot-") as folder:
            self._run([self.tool], cwd=folder)
            found = [f for f in os.listdir(folder) if f.endswith(".png")]
            if len(found) != 1:
                raise Unavailable(f"{self.by}: wrote {len(found)} pictures")
            out = os.path.join(folder, "rgb")
            self._run([PYTHON, "-c", _PICTURE_FILE, os.path.join(folder, found[0]), out])
            return _read_rgb(out)


class Grim(WaylandTool):
    by = "wlroots' screencopy (grim)"
    tool = "grim"

    def picture(self):
        try:
            return read_ppm(self._run([self.tool, "-t", "ppm", "-"]))
        except ValueError as e:
            raise Unavailable(f"{self.by}: {e}") from None


# In the order they are tried: the D-Bus interfaces tell by their names
# whether the compositor offers them; the Wayland tools by trying.
GRABBERS = (RootWindow, GnomeShell, KWin, Weston, Grim)


class NoGrab:
    """A desktop whose screen cannot be grabbed: each grab says why."""
    by = "nothing"

    def __init__(self, why):
        self.why = why

    def grab(self):
        raise Unavailable(self.why)


def grabber(desktop):
    """The first way of grabbing the screen that the desktop offers and
    that gives a picture; else a NoGrab that says why each did not."""
    refused = []
    for kind in GRABBERS:
        way = kind(desktop)
        why = way.offered()
        if why is None:
            try:
                way.grab()
                return way
            except Unavailable as e:
                refused.append(str(e))
        else:
            refused.append(f"{way.by}: {why}")
    return NoGrab("; ".join(refused))


# -- what the program drew -----------------------------------------------------------

def own_picture(x11, wid):
    """The window's own picture, its client area as the program drew it,
    whatever covers it or lies off the screen."""
    return image.Image(*x11.own_pixels(wid))


# -- what of it the user sees ----------------------------------------------------------

@dataclasses.dataclass
class InkSeen:
    # Pixels of ink in the spot of the window's own picture.
    ink: int
    # Of those, how many the shot shows the same; how many lie off the screen.
    shown: int
    off_screen: int
    # Where the others are on the screen (X's pixels), for asking what lies there.
    lost: list


def _block(shot, x, y):
    """The shot's pixels that show X's pixel (x, y) of the screen."""
    f, picture = shot.factor, shot.picture
    x0, y0 = math.floor(x * f), math.floor(y * f)
    x1, y1 = max(x0 + 1, math.ceil((x + 1) * f)), max(y0 + 1, math.ceil((y + 1) * f))
    return [picture.pixel(i, j) for j in range(y0, min(y1, picture.height))
            for i in range(x0, min(x1, picture.width))]


def _shows(own, shot, point, at, surface):
    """Whether the shot shows the own picture's pixel at point, which lies
    at (x, y) on the screen: in the same colour; on a scaled shot, which
    blends neighbours, as ink, with a pixel of the surface beside it still
    shown as surface (a cover as dark as the ink shows as ink too)."""
    x, y = point
    if shot.factor == 1:
        return shot.picture.pixel(*at) == own.pixel(x, y)

    def inked(sx, sy):
        return [image.contrast(c, surface) >= image.INK_CONTRAST for c in _block(shot, sx, sy)]

    if not any(inked(*at)):
        return False
    beside = [(dx, dy) for dx, dy in ((0, -1), (1, 0), (0, 1), (-1, 0))
              if 0 <= x + dx < own.width and 0 <= y + dy < own.height
              and own.pixel(x + dx, y + dy) == surface]
    return not beside or any(not all(inked(at[0] + dx, at[1] + dy)) for dx, dy in beside)


def ink_seen(own, shot, origin, spot, without=()):
    """How the ink of the own picture's spot (x0, y0, x1, y1, in its own
    pixels) shows in the shot, the picture lying at origin on the screen.
    Ink is what stands out from the spot's surface (image.INK_CONTRAST)."""
    if not own.points(spot, without):  # the spot lies outside the window
        return InkSeen(ink=0, shown=0, off_screen=0, lost=[])
    surface = own.surface(spot, without)
    points = own.ink_points(spot, without, surface)
    ox, oy = origin
    width, height = shot.picture.width / shot.factor, shot.picture.height / shot.factor
    shown = off_screen = 0
    lost = []
    for x, y in points:
        at = (ox + x, oy + y)
        if not (0 <= at[0] < width and 0 <= at[1] < height):
            off_screen += 1
        elif _shows(own, shot, (x, y), at, surface):
            shown += 1
        else:
            lost.append(at)
    return InkSeen(ink=len(points), shown=shown, off_screen=off_screen, lost=lost)
