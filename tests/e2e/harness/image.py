"""Pictures of the screen: a window's client area or its frame, taken once
drawing has settled; where ink is; PNG files for people to look at."""

import os
import struct
import sys
import tempfile
import zlib

from .waits import eventually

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
        tx, ty = x11.origin(top)
        x, y, w, h = x11.frame_geometry(wid)
        return Image(*x11.pixels(x - tx, y - ty, w, h, wid=top))
    return grab(x11, x11.frame_geometry(wid))


def settled(take, what="the window to finish drawing"):
    """take() once two pictures in a row agree: drawing may trail a map or
    a resize."""
    last = {}

    def same():
        image = take()
        agree = last.get("data") == image.data
        last["data"] = image.data
        return image if agree else None

    return eventually(same, what=what)


def settled_window(x11, wid, path=None, frame=False, what="the window to finish drawing"):
    """The window's client area (or the window with its frame) once drawing
    has settled; also saved as PNG at path when given."""
    image = settled(lambda: (with_frame if frame else client_area)(x11, wid), what)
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
