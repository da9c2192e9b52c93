"""Pictures of the screen: a window's client area or its frame, taken once
drawing has settled; where ink is; how well text reads against its surface
(WCAG 2 contrast); PNG files for people to look at."""

import collections
import functools
import os
import struct
import sys
import tempfile
import time
import zlib

from .waits import NotYet, eventually

# Contrast against the surface from which a pixel counts as drawn on it,
# light on dark or dark on light: a theme's drop shadows stay below (about
# 1.1), every glyph has pixels far above.
INK_CONTRAST = 1.5
# How long a compositor may show a window otherwise than its program drew it
# before the program is asked to draw it again. mutter 43 under load can keep
# showing a new window's first drawing (its labels in the unfocused style)
# and miss the next (focused), until the window is damaged again.
REDRAW_AFTER = 1.0
NOT_OWN = "the region does not show the window's own picture yet"


@functools.lru_cache(maxsize=None)
def relative_luminance(rgb):
    """WCAG 2's relative luminance of an sRGB colour (8 bits a channel)."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = rgb
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)


def contrast(a, b):
    """WCAG 2's contrast ratio of two colours, 1 to 21."""
    la, lb = relative_luminance(a), relative_luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


class Image:
    """An RGB picture, 8 bits a sample. Ink is what stands out from the
    surface it is drawn on by INK_CONTRAST or more, dark on light or light
    on dark; unless told otherwise that surface is the window's own (the
    picture's most common colour)."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data
        self._window_surface = None

    def luminance(self, x, y):
        i = (y * self.width + x) * 3
        r, g, b = self.data[i:i + 3]
        return (299 * r + 587 * g + 114 * b) // 1000

    def background(self):
        """The luminance of the window's surface."""
        r, g, b = self.window_surface()
        return (299 * r + 587 * g + 114 * b) // 1000

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def points(self, spot, without=()):
        """(x, y) of the pixels in spot (x0, y0, x1, y1), clipped to the
        picture, that lie in none of the spots in without."""
        x0, y0 = max(spot[0], 0), max(spot[1], 0)
        x1, y1 = min(spot[2], self.width), min(spot[3], self.height)
        found = []
        for y in range(y0, y1):
            x = x0
            for a, b in sorted((max(w[0], x0), min(w[2], x1)) for w in without
                               if w[1] <= y < w[3] and w[0] < x1 and w[2] > x0):
                found.extend((i, y) for i in range(x, a))
                x = max(x, b)
            found.extend((i, y) for i in range(x, x1))
        return found

    def surface(self, spot, without=()):
        """The most common colour in spot: what its text is drawn on."""
        counts = collections.Counter(self.pixel(x, y) for x, y in self.points(spot, without))
        if not counts:
            raise ValueError(f"no pixels in {spot} without {without}")
        return counts.most_common(1)[0][0]

    def window_surface(self):
        if self._window_surface is None:
            self._window_surface = self.surface((0, 0, self.width, self.height))
        return self._window_surface

    def text_contrast(self, spot, without=()):
        """How well the text in spot reads: the contrast of its strongest
        ink (the colour of the strokes' full pixels) against the surface
        around it; with both colours, as (ratio, surface, ink)."""
        surface = self.surface(spot, without)
        colours = {self.pixel(x, y) for x, y in self.points(spot, without)}
        ink = max(colours, key=lambda c: contrast(c, surface))
        return contrast(ink, surface), surface, ink

    def ink_points(self, spot, without=(), surface=None):
        """(x, y) of the ink in spot, leaving out the spots in without."""
        surface = surface or self.window_surface()
        inked = {}

        def ink(colour):
            if colour not in inked:
                inked[colour] = contrast(colour, surface) >= INK_CONTRAST
            return inked[colour]

        return [(x, y) for x, y in self.points(spot, without) if ink(self.pixel(x, y))]

    def ink(self, spot):
        """How many pixels of spot (x0, y0, x1, y1) are ink."""
        return len(self.ink_points(spot))

    def ink_bounds(self, spot, without=(), surface=None):
        """The bounding box (x0, y0, x1, y1) of the ink in spot, or None."""
        found = self.ink_points(spot, without, surface)
        if not found:
            return None
        xs, ys = [p[0] for p in found], [p[1] for p in found]
        return min(xs), min(ys), max(xs) + 1, max(ys) + 1

    def ink_box(self, spot):
        """ink_bounds(spot), and the number of sharp horizontal edges there
        (a step of 150 or more in luminance from one pixel to the next: text
        blown up from a smaller rendering has none, its edges are ramps)."""
        bounds = self.ink_bounds(spot)
        if bounds is None:
            return None, 0
        x0, y0, x1, y1 = spot
        edges = sum(1 for y in range(y0, y1) for x in range(x0, x1 - 1)
                    if abs(self.luminance(x, y) - self.luminance(x + 1, y)) >= 150)
        return bounds, edges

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
            return NOT_OWN
    if previous is None or (previous.width, previous.height, previous.data) != (
            picture.width, picture.height, picture.data):
        return "the picture is still changing"
    return None


def settled(take, what="the window to finish drawing", bound=None, redraw=None):
    """The picture take() gives once it is settled; take() returns
    (picture, what its region held before the map or None, the window's
    own picture and where it lies in the region or None). redraw() asks
    the window's program to draw it again, each time the region has not
    shown the window's own picture for REDRAW_AFTER."""
    last = {}

    def probe():
        picture, beneath, own = take()
        previous, last["picture"] = last.get("picture"), picture
        why = unsettled(picture, previous, beneath, own)
        if why != NOT_OWN:
            last.pop("not_own_since", None)
        elif redraw is not None:
            now = time.monotonic()
            if now - last.setdefault("not_own_since", now) >= REDRAW_AFTER:
                redraw()
                last["not_own_since"] = now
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

    image = settled(take, what, redraw=lambda: x11.expose(wid))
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
