"""Pictures of the screen: a window's client area or its frame, taken once
drawing has settled; where ink is; PNG files for people to look at."""

import os
import struct
import sys
import tempfile
import zlib

from .waits import NotYet, eventually

DARKER_BY = 100  # luminance below the background that counts as ink


class Image:
    """An RGB picture, 8 bits a sample."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def luminance(self, x, y):
        i = (y * self.width + x) * 3
        r, g, b = self.data[i:i + 3]
        return (299 * r + 587 * g + 114 * b) // 1000

    def region(self, x0, y0, x1, y1):
        """Luminances of the pixels with x0 <= x < x1 and y0 <= y < y1 (clipped)."""
        return [self.luminance(x, y)
                for y in range(max(y0, 0), min(y1, self.height))
                for x in range(max(x0, 0), min(x1, self.width))]

    def background(self):
        """The most common luminance: the window's background."""
        counts = {}
        for i in range(0, len(self.data), 3 * 7):  # a sample is plenty
            r, g, b = self.data[i:i + 3]
            lum = (299 * r + 587 * g + 114 * b) // 1000
            counts[lum] = counts.get(lum, 0) + 1
        return max(counts, key=counts.get)

    def ink(self, spot):
        """How many pixels of spot (x0, y0, x1, y1) are ink."""
        background = self.background()
        return sum(1 for lum in self.region(*spot) if lum < background - DARKER_BY)

    def ink_box(self, spot):
        """The bounding box (x0, y0, x1, y1) of the ink inside spot, or None,
        and the number of sharp horizontal edges there (a step of 150 or
        more in luminance from one pixel to the next: text blown up from a
        smaller rendering has none, its edges are ramps)."""
        background = self.background()
        x0, y0, x1, y1 = spot
        dots = [(x, y) for y in range(y0, y1) for x in range(x0, x1)
                if self.luminance(x, y) < background - DARKER_BY]
        if not dots:
            return None, 0
        edges = sum(1 for y in range(y0, y1) for x in range(x0, x1 - 1)
                    if abs(self.luminance(x, y) - self.luminance(x + 1, y)) >= 150)
        xs, ys = [d[0] for d in dots], [d[1] for d in dots]
        return (min(xs), min(ys), max(xs) + 1, max(ys) + 1), edges

    def crop(self, rect):
        """The part of the picture in rect (x, y, w, h), clipped to it."""
        x, y, w, h = rect
        x0, y0 = max(x, 0), max(y, 0)
        x1, y1 = min(x + w, self.width), min(y + h, self.height)
        if x1 <= x0 or y1 <= y0:
            return Image(0, 0, b"")
        stride = self.width * 3
        return Image(x1 - x0, y1 - y0, b"".join(
            self.data[row * stride + x0 * 3:row * stride + x1 * 3] for row in range(y0, y1)))

    def save_png(self, path):
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        stride = self.width * 3
        raw = b"".join(b"\0" + self.data[y * stride:(y + 1) * stride] for y in range(self.height))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def grab(x11, rect):
    """The screen's pixels in rect (x, y, w, h), clipped to the screen."""
    return Image(*x11.pixels(*rect))


def client_area(x11, wid):
    if x11.rootless:
        return Image(*x11.pixels(0, 0, *x11.size(wid), wid=wid))
    return grab(x11, x11.client_geometry(wid))


def with_frame(x11, wid):
    if x11.rootless:  # from the frame window, where it is one
        top = x11.toplevel(wid)
        if top == wid:  # the compositor draws the frame (kwin): none to read
            return client_area(x11, wid)
        tx, ty = x11.origin(top)
        x, y, w, h = x11.frame_geometry(wid)
        return Image(*x11.pixels(x - tx, y - ty, w, h, wid=top))
    return grab(x11, x11.frame_geometry(wid))


def screen(x11):
    """The whole screen now. Taken before a window maps, it is what the
    window's region held before, for settled_window. None on a rootless
    server: pictures come from the window itself there, and no compositor
    stands between the program's drawing and them."""
    if x11.rootless:
        return None
    return grab(x11, (0, 0, *x11.screen_size()))


def unsettled(picture, previous, beneath, own=None):
    """Why the picture is not settled yet; None once it is. A compositing
    manager draws a new window on the screen some time after its map, and
    until then the region shows, quite steadily, what lay beneath or what
    changed there meanwhile (another window losing the focus): a picture is
    settled once it differs from beneath (what its region held before the
    map; None: unknown), shows the window's own picture where the window
    is (own: that picture and where it lies in the region; None: not
    known), and drawing has stopped (the previous picture is the same)."""
    if beneath is not None and picture.data == beneath.data:
        return "the region shows what it held before the map"
    if own is not None:
        window, (x, y) = own
        if picture.crop((x, y, window.width, window.height)).data != window.data:
            return "the region does not show the window's own picture yet"
    if previous is None or (previous.width, previous.height, previous.data) != (
            picture.width, picture.height, picture.data):
        return "the picture is still changing"
    return None


def settled(take, what="the window to finish drawing", bound=None):
    """The picture take() gives once it is settled; take() returns
    (picture, what its region held before the map or None, the window's
    own picture and where it lies in the region or None)."""
    last = {}

    def probe():
        picture, beneath, own = take()
        previous, last["picture"] = last.get("picture"), picture
        why = unsettled(picture, previous, beneath, own)
        if why is not None:
            raise NotYet(why)
        return picture

    return eventually(probe, bound, what)


def settled_window(x11, wid, path=None, frame=False, what="the window to finish drawing",
                   beneath=None):
    """The window's client area (or the window with its frame) once it is
    settled, beneath being the screen before the window mapped (screen());
    also saved as PNG at path when given."""

    def take():
        if beneath is None:
            return (with_frame if frame else client_area)(x11, wid), None, None
        rect = (x11.frame_geometry if frame else x11.client_geometry)(wid)
        cx, cy, cw, ch = x11.client_geometry(wid)
        sw, sh = x11.screen_size()
        own = None
        if cx >= 0 and cy >= 0 and cx + cw <= sw and cy + ch <= sh:  # all of it on the screen
            own = Image(*x11.pixels(0, 0, cw, ch, wid=wid)), (cx - rect[0], cy - rect[1])
        return grab(x11, rect), beneath.crop(rect), own

    image = settled(take, what)
    if path is not None:
        image.save_png(path)
    return image


def artifacts(prefix):
    """Where pictures go: $E2E_ARTIFACTS, else a new folder named in the log."""
    path = os.environ.get("E2E_ARTIFACTS")
    if path:
        os.makedirs(path, exist_ok=True)
    else:
        path = tempfile.mkdtemp(prefix=prefix)
    print(f"pictures go to {path}", file=sys.stderr)
    return path
