"""What the windows should look like, from the program's own form
descriptions (forms/*.fmx) and the class library's documented defaults:
every control's box, text, alignment and anchors; the marker rule; the
first place of a window on the desktop.

The rules are copies of the class library's (fmx/Geometry.cpp), made to
give the same numbers: the marker rule in single precision, each step
rounded to float as the C++ does, and the drawn edges rounded half away
from zero as the native layer's lround does. The defaults (what a control
is when the description leaves a property out) are written here once, as
the class library promises them, and never read out of its code: a changed
default there must fail the tests, not move their expectations with it. A
change to a form moves every expectation with it.
"""

import dataclasses
import functools
import math
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
FORMS = os.path.join(SOURCE, "forms")
ALIGNS = ("Leading", "Center", "Trailing")
ANCHORS = ("akLeft", "akTop", "akRight", "akBottom")


def f32(value):
    """value rounded to single precision, as a C++ float holds it."""
    return struct.unpack("f", struct.pack("f", value))[0]


def lround(value):
    """C's lround: to the nearest integer, halves away from zero."""
    return int(math.copysign(math.floor(abs(value) + 0.5), value))


def _trunc_half(n):
    """n / 2 for C++ ints: truncated toward zero."""
    return n // 2 if n >= 0 else -(-n // 2)


# -- the class library's defaults ------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class ControlDefaults:
    size: tuple  # (width, height) of a control that stores no size
    align: str  # horizontal text alignment
    vert_align: str  # vertical text alignment
    word_wrap: bool
    auto_size: bool  # False: the box keeps its size whatever the text


# The visual controls; any other component (a dialog) draws nothing.
CONTROL_DEFAULTS = {
    # Caption centred both ways, on one line.
    "TButton": ControlDefaults(size=(80, 27), align="Center", vert_align="Center",
                               word_wrap=False, auto_size=False),
    "TLabel": ControlDefaults(size=(120, 17), align="Leading", vert_align="Center",
                              word_wrap=True, auto_size=False),
}
# A control that stores no anchors never moves when its window is resized.
DEFAULT_ANCHORS = frozenset({"akLeft", "akTop"})
# The smallest client area of a resizable window (its size hint).
MINIMUM_CLIENT = (100, 50)


# The main window, and the button of the main window that shows each of the
# other windows (the program's click handlers, by the button's name).
MAIN_FORM = "MainForm"
SHOWN_BY = {"Form_Sizeable": "Button1", "Form_Non_Sizeable": "Button2"}


def minimum_client():
    """The smallest client area a resizable window is allowed (its size hint)."""
    return MINIMUM_CLIENT


# -- the form descriptions --------------------------------------------------------------

_STRING = re.compile(r"'((?:[^']|'')*)'|#(\d+)")


def _value(text, where):
    text = text.strip()
    if text.startswith("[") and text.endswith("]"):
        return frozenset(item.strip() for item in text[1:-1].split(",") if item.strip())
    if text.startswith(("'", "#")):
        out, pos = [], 0
        while pos < len(text):
            m = _STRING.match(text, pos)
            if not m:
                raise ValueError(f"{where}: cannot read the string {text!r}")
            out.append(m.group(1).replace("''", "'") if m.group(1) is not None
                       else chr(int(m.group(2))))
            pos = m.end()
        return "".join(out)
    if re.fullmatch(r"[-+]?\d+", text):
        return int(text)
    if re.fullmatch(r"[-+]?(\d+\.\d*|\.\d+|\d+)([eE][-+]?\d+)?", text):
        return float(text)
    if re.fullmatch(r"[A-Za-z_]\w*", text):
        return text
    raise ValueError(f"{where}: cannot read the value {text!r}")


def parse(text, where="form"):
    """A form description as nested dicts: {"name", "class", "props", "children"}."""
    stack, root = [], None
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line:
            continue
        here = f"{where}({number})"
        m = re.fullmatch(r"object (\w+): (\w+)", line)
        if m:
            node = {"name": m.group(1), "class": m.group(2), "props": {}, "children": []}
            if stack:
                stack[-1]["children"].append(node)
            elif root is None:
                root = node
            else:
                raise ValueError(f"{here}: a second top-level object")
            stack.append(node)
        elif line == "end":
            if not stack:
                raise ValueError(f"{here}: 'end' without an object")
            stack.pop()
        else:
            m = re.fullmatch(r"([\w.]+) = (.+)", line)
            if not m or not stack:
                raise ValueError(f"{here}: cannot read {line!r}")
            stack[-1]["props"][m.group(1)] = _value(m.group(2), here)
    if root is None or stack:
        raise ValueError(f"{where}: no complete object")
    return root


@dataclasses.dataclass(frozen=True)
class Control:
    name: str
    cls: str
    text: str
    x: float  # single precision, as the class library holds them
    y: float
    width: float
    height: float
    anchors: frozenset
    align: str  # Leading, Center or Trailing
    vert_align: str
    word_wrap: bool
    auto_size: bool
    # The handler its OnClick names ("" for none).
    on_click: str = ""


@dataclasses.dataclass(frozen=True)
class Form:
    name: str
    cls: str
    caption: str
    client: tuple  # (width, height): the reference of the marker rule
    resizable: bool
    position: str
    controls: tuple

    def control(self, text):
        """The control showing this text (AT-SPI names controls by it)."""
        found = [c for c in self.controls if c.text == text]
        if len(found) != 1:
            raise KeyError(f"{self.name} has {len(found)} controls reading {text!r}")
        return found[0]

    def of_class(self, cls):
        return [c for c in self.controls if c.cls == cls]

    def texts(self, cls):
        return {c.text for c in self.of_class(cls)}

    def box(self, text, client=None):
        """Where the control is drawn at this client size, in whole pixels."""
        return drawn_box(self, self.control(text), client)

    def boxes(self, client=None, cls=None):
        """text -> drawn (x, y, w, h) of every control (of class cls), at
        this client size (default: the form's own)."""
        return {c.text: drawn_box(self, c, client) for c in self.controls
                if cls is None or c.cls == cls}

    def labels(self, client=None):
        """The markers: text -> drawn box of every label."""
        return self.boxes(client, "TLabel")

    def buttons(self, client=None):
        return self.boxes(client, "TButton")

    def centre(self, text):
        """Client coordinates of the middle of a control's drawn box."""
        x, y, w, h = self.box(text)
        return x + w // 2, y + h // 2

    def named(self, name):
        """The control of this name."""
        found = [c for c in self.controls if c.name == name]
        if len(found) != 1:
            raise KeyError(f"{self.name} has no control named {name!r}")
        return found[0]

    def overlap_centre(self, a, b, client=None):
        """Client coordinates of the middle of where two controls' boxes
        overlap (at this client size)."""
        ax, ay, aw, ah = self.box(a, client)
        bx, by, bw, bh = self.box(b, client)
        x0, y0 = max(ax, bx), max(ay, by)
        x1, y1 = min(ax + aw, bx + bw), min(ay + ah, by + bh)
        if x1 <= x0 or y1 <= y0:
            raise ValueError(f"{a!r} and {b!r} do not overlap")
        return (x0 + x1) // 2, (y0 + y1) // 2

    def text_spot(self, text, width, client=None):
        """The part (x0, y0, x1, y1) of a control's box, width wide, where its
        text is drawn given its alignment; clipped to the client area."""
        x, y, w, h = self.box(text, client)
        align = self.control(text).align
        x0 = {"Leading": x, "Center": x + (w - width) // 2, "Trailing": x + w - width}[align]
        cw, ch = client or self.client
        return max(x0, 0), max(y, 0), min(x0 + width, cw), min(y + h, ch)


def read(path):
    """Reads one form description. Positions and sizes are held as 32-bit
    floats, as the class library holds them."""
    with open(path, encoding="utf-8") as f:
        root = parse(f.read(), os.path.basename(path))
    p = root["props"]
    controls = []
    for child in root["children"]:
        if child["class"] not in CONTROL_DEFAULTS:
            continue  # no control: a dialog component
        cp, defaults = child["props"], CONTROL_DEFAULTS[child["class"]]
        align = cp.get("TextSettings.HorzAlign", defaults.align)
        vert_align = cp.get("TextSettings.VertAlign", defaults.vert_align)
        anchors = cp.get("Anchors", DEFAULT_ANCHORS)
        if align not in ALIGNS or vert_align not in ALIGNS or not anchors <= set(ANCHORS):
            raise ValueError(f"{path}: {child['name']}: {align!r} {vert_align!r} "
                             f"{sorted(anchors)!r}")
        controls.append(Control(
            name=child["name"], cls=child["class"], text=cp.get("Text", ""),
            x=f32(cp.get("Position.X", 0)), y=f32(cp.get("Position.Y", 0)),
            width=f32(cp.get("Size.Width", defaults.size[0])),
            height=f32(cp.get("Size.Height", defaults.size[1])),
            anchors=frozenset(anchors), align=align, vert_align=vert_align,
            word_wrap=_flag(cp.get("TextSettings.WordWrap", defaults.word_wrap), path),
            auto_size=_flag(cp.get("AutoSize", defaults.auto_size), path),
            on_click=cp.get("OnClick", "")))
    border = p.get("BorderStyle", "Sizeable")
    return Form(name=root["name"], cls=root["class"], caption=p.get("Caption", ""),
                client=(p["ClientWidth"], p["ClientHeight"]),
                resizable=border in ("Sizeable", "SizeToolWin"),
                position=p.get("Position", "DefaultPosOnly"), controls=tuple(controls))


def _flag(value, where):
    """A Boolean property: stored as True or False."""
    if isinstance(value, bool):
        return value
    if value in ("True", "False"):
        return value == "True"
    raise ValueError(f"{where}: {value!r} is not True or False")


@functools.lru_cache(maxsize=None)
def forms(folder=FORMS):
    """Every form description in folder, by the form's name."""
    found = {}
    for entry in sorted(os.listdir(folder)):
        if entry.endswith(".fmx"):
            form = read(os.path.join(folder, entry))
            found[form.name] = form
    return found


def form(name, folder=FORMS):
    return forms(folder)[name]


# -- the marker rule -----------------------------------------------------------------

def _axis(near, far, pos, size, reference, client):
    """One axis of the class library's AnchoredPosition, in single precision."""
    if near:
        return pos
    if far:
        return f32(pos + f32(client - reference))
    if reference == 0:
        return pos
    half = f32(size / 2)
    return f32(f32(f32(f32(pos + half) * client) / reference) - half)


def anchored(form, control, client):
    """Where the class library puts the control at this client size, unrounded."""
    cw, ch = client
    rw, rh = form.client
    a = control.anchors
    return (_axis("akLeft" in a, "akRight" in a, control.x, control.width, f32(rw), f32(cw)),
            _axis("akTop" in a, "akBottom" in a, control.y, control.height, f32(rh), f32(ch)))


def drawn_box(form, control, client=None):
    """The control's box on screen, (x, y, w, h) in whole pixels. A fixed-size
    form keeps its layout whatever size it is given; the native layer rounds
    edges, not sizes, so that neighbours stay flush."""
    if client is None or not form.resizable:
        client = form.client
    x, y = anchored(form, control, client)
    x0, y0 = lround(x), lround(y)
    # Edges in double precision from the float position, as the native layer adds.
    return x0, y0, lround(x + control.width) - x0, lround(y + control.height) - y0


# -- the first place of a window ----------------------------------------------------

def desktop_centre(monitors, width, height):
    """Top-left of a width x height window at its first showing, as the
    class library's DesktopCenterPosition places it. monitors: a list of
    (bounds, work area), each (x, y, w, h), in the order the desktop lists
    them."""
    if not monitors:
        return 0, 0

    def centre(r):
        x, y, w, h = r
        return x + _trunc_half(w), y + _trunc_half(h)

    left = min(b[0] for b, _ in monitors)
    top = min(b[1] for b, _ in monitors)
    right = max(b[0] + b[2] for b, _ in monitors)
    bottom = max(b[1] + b[3] for b, _ in monitors)
    cx, cy = centre((left, top, right - left, bottom - top))

    def distance(m):
        wx, wy = centre(m[1])
        return (wx - cx) ** 2 + (wy - cy) ** 2

    wx, wy, ww, wh = min(monitors, key=distance)[1]  # min() keeps the first of equals
    x, y = cx - _trunc_half(width), cy - _trunc_half(height)
    if y < wy:
        y = wy
    if y + height > wy + wh:
        y = wy + wh - height
    if x < wx:
        x = wx
    if x + width > wx + ww:
        x = wx + ww - width
    return x, y


def centred_on_screen(form, screen, scale=1):
    """The first top-left of the form's window on a one-monitor desktop of
    screen = (width, height) device pixels with no panel, in device pixels
    (GDK_SCALE: the program places in logical pixels)."""
    if form.position not in ("DesktopCenter", "ScreenCenter"):
        raise ValueError(f"{form.name} is not centred but placed {form.position}")
    w, h = screen
    x, y = desktop_centre([((0, 0, w // scale, h // scale),) * 2], *form.client)
    return x * scale, y * scale
