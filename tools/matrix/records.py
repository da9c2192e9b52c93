"""The matrix's observations as typed records, and their JSON form: one
file per desktop, written by observe.py, read by judge.py and render.py.

A record holds what was seen, in the units it was seen in (pixels,
milliseconds, the names of X atoms in lower case), and what the form
descriptions and the class library's stated defaults say the program
should ask for: so a recorded file is judged and drawn again exactly as it
was, whatever the code and the forms have become since.
"""

import dataclasses
import json
import os
import types
import typing
from typing import Optional

Size = tuple[int, int]
Point = tuple[int, int]
Rect = tuple[int, int, int, int]  # x, y, width, height

OURS, REFERENCE = "ours", "reference"


@dataclasses.dataclass
class FormFacts:
    """What the form description and the class library's defaults give, in
    the device pixels X counts (the layout's logical pixels times the
    desktop's scale), the markers in logical pixels as a screen reader
    reports them."""
    client: Size
    resizable: bool
    # Shown modally from the main window (every window but the main one).
    shown_modally: bool
    # The frame's first top-left by the desktop-centre rule, on the desktop's
    # monitors and work areas as GDK reports them.
    centred: Point
    # The smallest client area of a resizable window.
    smallest_client: Size
    # The markers (label text -> box in client coordinates) at the form's size.
    markers: dict[str, Rect]
    # Device pixels per logical pixel: the desktop's XSETTINGS (GTK's window scale).
    scale: int = 1


@dataclasses.dataclass
class SizeLimits:
    minimum: Optional[Size] = None
    maximum: Optional[Size] = None


@dataclasses.dataclass
class Window:
    title: str
    form: FormFacts
    # What the program asked for: its window's geometry before the first
    # map (x, y of the frame's top-left, client size), its hints.
    requested: Optional[Rect]
    size_limits: SizeLimits
    # None: no _MOTIF_WM_HINTS functions (all allowed).
    motif_functions: Optional[list[str]]
    # Whether WM_TRANSIENT_FOR names the main window (for the main window:
    # whether it names any window).
    transient_for_main: bool
    # Whether the program's own requests leave the window marked modal
    # (_NET_WM_STATE_MODAL) while it shows.
    modal_mark_asked: bool
    # What the manager made of it.
    client: Size
    frame_xy: Point
    # left, right, top, bottom; None: no _NET_FRAME_EXTENTS.
    extents: Optional[tuple[int, int, int, int]]
    # For a tiling manager, whether it floats the window; else None.
    floating: Optional[bool]
    # _NET_WM_STATE while it shows.
    state: list[str]
    # _NET_WM_ALLOWED_ACTIONS; None: not set.
    allowed_actions: Optional[list[str]]
    # What a screen reader reports: label text -> box, client coordinates.
    markers: dict[str, Rect]
    # The markers by the marker rule at the client size the manager gave.
    markers_by_rule: dict[str, Rect]
    # The window with its frame, a PNG file beside the record.
    screenshot: str


@dataclasses.dataclass
class SizeSeen:
    size: Size
    ms: float


@dataclasses.dataclass
class Forced:
    """One request to change the fixed-size window's size."""
    # The client sizes it took during the refusal bound and how long each lasted.
    sizes: list[SizeSeen]
    end: Size
    # When the program set its own size again, in ms after the request.
    put_back_ms: list[float]
    # _NET_WM_STATE at the end.
    state: list[str]
    markers: dict[str, Rect]


@dataclasses.dataclass
class Minimized:
    """The modal window minimized as its frame's control does, then the
    main window activated as a pager does, then clicked."""
    # The manager unmapped it.
    minimized: bool
    # The main window went with it.
    main_minimized: bool = False
    # It was still minimized after the quiet bound.
    stayed: bool = False
    # After the main window's activation; None: not tried.
    back_on_activation: Optional[bool] = None
    # The active window then: "main", "modal", "none" or "other".
    active_after_activation: Optional[str] = None
    # After a click on the main window; None: not tried.
    back_on_click: Optional[bool] = None


@dataclasses.dataclass
class MarkAfterHiding:
    # What the program's own requests since the hiding leave: None, it asked nothing.
    asked: Optional[bool]
    # _NET_WM_STATE on the withdrawn window once the quiet bound has passed.
    left: list[str]
    # Whether another client (the manager) wrote the window's _NET_WM_STATE since.
    written_by_other: bool


@dataclasses.dataclass
class Run:
    """One program's run on a desktop: ours or the reference."""
    program: str
    windows: list[Window] = dataclasses.field(default_factory=list)
    # A click on the main window's other button while the resizable window
    # shows opened nothing; None: the manager kept the modal window over it.
    blocks: Optional[bool] = None
    minimized: Optional[Minimized] = None
    mark_after_hiding: Optional[MarkAfterHiding] = None
    resize: Optional[Forced] = None
    maximize: Optional[Forced] = None
    exit_status: Optional[int] = None
    stderr: str = ""
    seconds: float = 0.0
    # Why the run stopped early; None: it ran to the end.
    error: Optional[str] = None

    def window(self, title):
        for w in self.windows:
            if w.title == title:
                return w
        return None


@dataclasses.dataclass
class Observation:
    """Everything seen on one desktop."""
    desktop: str
    # How people call it.
    label: str
    # The manager's package version, or the command line of one outside the catalogue.
    version: str
    wayland: bool
    managed: bool
    # The X screen's size (0 x 0: not seen).
    screen: Size
    # How long a refused request is given to show an effect, and how often
    # the fixed-size window's size was read meanwhile.
    refusal_bound: float
    sample_ms: float
    runs: list[Run] = dataclasses.field(default_factory=list)
    seconds: float = 0.0
    # Why the desktop could not be observed; None: it was.
    error: Optional[str] = None
    date: str = ""

    def run(self, program):
        for r in self.runs:
            if r.program == program:
                return r
        return None


# -- JSON -----------------------------------------------------------------------------

def to_json(observation):
    return json.dumps(dataclasses.asdict(observation), indent=1, sort_keys=False)


def _load(kind, value):
    """value (from JSON) as an instance of the type kind."""
    if value is None:
        return None
    origin, args = typing.get_origin(kind), typing.get_args(kind)
    if origin in (typing.Union, types.UnionType):
        (inner,) = [a for a in args if a is not type(None)]
        return _load(inner, value)
    if dataclasses.is_dataclass(kind):
        hints = typing.get_type_hints(kind)
        known = {f.name for f in dataclasses.fields(kind)}
        unknown = set(value) - known
        if unknown:
            raise ValueError(f"{kind.__name__}: unknown fields {sorted(unknown)}")
        return kind(**{k: _load(hints[k], v) for k, v in value.items()})
    if origin is list:
        return [_load(args[0], v) for v in value]
    if origin is dict:
        return {k: _load(args[1], v) for k, v in value.items()}
    if origin is tuple:
        if len(args) == 2 and args[1] is Ellipsis:
            return tuple(_load(args[0], v) for v in value)
        if len(args) != len(value):
            raise ValueError(f"{value!r} is not a {kind}")
        return tuple(_load(a, v) for a, v in zip(args, value))
    if kind is float and isinstance(value, int):
        return float(value)
    if not isinstance(value, kind):
        raise ValueError(f"{value!r} is not a {kind.__name__}")
    return value


def from_json(text):
    return _load(Observation, json.loads(text))


def path_of(folder, desktop):
    return os.path.join(folder, f"{desktop}.json")


def save(observation, folder):
    path = path_of(folder, observation.desktop)
    with open(path + ".new", "w") as f:
        f.write(to_json(observation) + "\n")
    os.replace(path + ".new", path)
    return path


def load(path):
    with open(path) as f:
        return from_json(f.read())


def load_folder(folder):
    """Every observation in the folder, by desktop."""
    found = {}
    for entry in sorted(os.listdir(folder)):
        if entry.endswith(".json"):
            observation = load(os.path.join(folder, entry))
            found[observation.desktop] = observation
    return found
