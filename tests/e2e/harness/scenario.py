"""Scenarios: what a behaviour of the windows on a desktop is, written once
(tests/scenarios/*.scenario; the language is in tests/scenarios/README.md),
read here and run in either of two modes:

- record: one program (ours or the reference) runs the scenario; every
  expectation's value is kept, typed (a records.ScenarioRun), for the
  matrix's judge;
- assert: ours runs it; where an expectation is not met, the reference runs
  it too on the same desktop, and the scenario passes only where every
  verdict (verdict.py) is yes, the manager's policy or a difference the
  program's rules ask for. A failure names the line, the expectation and
  what each program got.

Every step ends on a settled desktop (settle.py): the runner syncs with the
manager after each one, so every observation is taken when the manager
has finished with the windows.
"""

import dataclasses
import os
import re
import time
from typing import Optional

from Xlib import X

from . import atspi, expect, layout, procs, records, screen, verdict
from .settle import Settler
from .waits import QUIET, NotYet, WaitTimeout, eventually, stays
from .x11 import MapWatcher, Requests, WindowGone

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = os.path.normpath(os.path.join(HERE, "..", "..", "scenarios"))
SUFFIX = ".scenario"
# The accessibility bus names each program by its executable's name.
APPS = {records.OURS: "edgeshow", records.REFERENCE: "reference"}
# Windows that are not forms, by the names scenarios give them, with the
# role a screen reader gives each.
DIALOGS = expect.DIALOG_ROLES
# How long the manager is given to carry out a move before the scenario
# goes on with the window where the manager keeps it.
MOVE_BOUND = 2.0
# The screen of a scenario that names none, in pixels.
DEFAULT_SCREEN = (1920, 1080)
# Besides the catalogue's names in a managers line.
DEFAULT_MANAGERS = "default"
# The steps that are input to the program: what "started nothing" looks back on.
INPUT = frozenset({"click", "click_overlap", "act", "click_empty", "press"})


class ScenarioError(ValueError):
    """A scenario file that does not read."""


class Skip(Exception):
    """A step this desktop cannot take; the scenario goes on without it."""


# -- the language ------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Step:
    line: int
    text: str
    verb: str
    args: dict


@dataclasses.dataclass(frozen=True)
class Expectation:
    line: int
    text: str
    kind: str
    window: Optional[str]
    other: Optional[str]
    asked: tuple
    # The text of the control it names ('focus on "Open..."'), else None.
    control: Optional[str] = None


@dataclasses.dataclass(frozen=True)
class Repeat:
    line: int
    count: int
    body: tuple


@dataclasses.dataclass(frozen=True)
class Scenario:
    name: str
    # The first comment line, and the comment block it opens.
    title: str
    about: str
    steps: tuple
    # The desktop it needs: the screen's size in the forms' pixels (None:
    # the desktop's own) and a panel at an edge (edge, height) or None.
    screen: Optional[tuple] = None
    panel: Optional[tuple] = None
    # Monitors as (width, height, x, y) instead of one screen (Xorg with the
    # dummy driver), and the index of the primary one.
    monitors: Optional[tuple] = None
    primary: int = 0
    # GDK_SCALE and GDK_DPI_SCALE for both programs (None: the desktop's own).
    scale: Optional[int] = None
    text_scale: Optional[str] = None
    # The managers CTest runs it under ("default": those every scenario runs
    # under; "none": no manager); None: the default ones.
    managers: Optional[tuple] = None

    def desktop(self, manager=None):
        """What the scenario asks of its desktop under the manager (a
        catalogue's entry, or None), as Desktop's arguments beside it."""
        if self.monitors is not None:
            return {"monitors": [tuple(m) for m in self.monitors], "primary": self.primary}
        return {"screen": screen_of(self, manager)}

    def observed_on(self, desktop):
        """Whether the matrix runs it on that desktop (a catalogue's name):
        everywhere, unless its managers line names only some desktops (a
        behaviour of the program alone, or of a desktop it needs); on those."""
        return self.managers is None or DEFAULT_MANAGERS in self.managers \
            or desktop in self.managers

    def env(self):
        """The variables both programs start with."""
        return {name: str(value) for name, value in (("GDK_SCALE", self.scale),
                                                     ("GDK_DPI_SCALE", self.text_scale))
                if value is not None}


WINDOW = r"(?P<window>the file dialog|the message box|\w+)"
OTHER = r"(?P<other>\w+)"
TEXT = r'"(?P<text>[^"]+)"'
# verb: pattern of the rest of the line (after "verb ").
STEPS = (
    ("start", r"start"),
    ("show", rf"show {WINDOW}"),
    ("close", rf"close {WINDOW}"),
    ("click", rf"click {WINDOW} on {TEXT}"),
    ("click_overlap", rf'click {WINDOW} where {TEXT} covers "(?P<under>[^"]+)"'),
    ("act", rf"click {WINDOW} on {TEXT} as a screen reader does"),
    ("click_empty", rf"click {WINDOW} on an empty spot"),
    ("press", r"press (?P<keys>.+)"),
    ("move", rf"move {WINDOW} to (?P<x>-?\d+) (?P<y>-?\d+)"),
    ("move_over", rf"move {WINDOW} half over {OTHER}"),
    ("move_off", rf"move {WINDOW} off {OTHER}"),
    ("resize", rf"resize {WINDOW} to (?P<width>\d+) (?P<height>\d+)"),
    ("resize_pager", rf"resize {WINDOW} to (?P<width>\d+) (?P<height>\d+) as a pager does"),
    ("resize_form", rf"resize {WINDOW} to its form's size"),
    ("maximize", rf"maximize {WINDOW}"),
    ("grant_maximize", rf"maximize {WINDOW} as a manager that grants it"),
    ("unmaximize", rf"unmaximize {WINDOW}"),
    ("minimize", rf"minimize {WINDOW}"),
    ("restore", rf"restore {WINDOW}"),
    ("activate", rf"activate {WINDOW}"),
    ("restack", rf"restack {WINDOW} on top"),
    ("switch", r"switch to workspace (?P<n>\d+)"),
    ("send", rf"send {WINDOW} to workspace (?P<n>\d+)"),
    ("choose", r"choose a file in the file dialog"),
    ("sync", r"sync"),
)
MONITOR = r"(\d+)x(\d+)\+(\d+)\+(\d+)"
HEADERS = (
    ("screen", re.compile(r"screen (?P<width>\d+)x(?P<height>\d+)$")),
    ("panel", re.compile(r"panel at the (?P<edge>top|bottom) (?P<height>\d+) px$")),
    ("monitors", re.compile(rf"monitors (?P<list>{MONITOR}(?: {MONITOR})*)$")),
    ("primary", re.compile(r"primary monitor (?P<n>\d+)$")),
    ("scale", re.compile(r"scale (?P<n>[1-9]\d*)$")),
    ("text_scale", re.compile(r"text scale (?P<f>\d+(?:\.\d+)?)$")),
    ("managers", re.compile(r"managers: (?P<names>[\w.-]+(?: [\w.-]+)*)$")),
)
_STEPS = [(verb, re.compile(pattern + "$")) for verb, pattern in STEPS]
_REPEAT = re.compile(r"repeat (?P<n>\d+)$")
_EXPECT = re.compile(r"expect (?:the program|" + WINDOW + r") (?P<rest>.+?)"
                     r"(?: \(asked for: (?P<asked>[^)]+)\))?$")
# What stands in a phrase for the words a scenario puts there.
_SLOTS = {"{other}": r"(?P<other>\w+)", '"{text}"': r'"(?P<text>[^"]+)"'}


def _phrase(rest):
    """(kind, other window, control text) of an expectation's phrase."""
    for phrase in expect.phrases():
        pattern = re.escape(phrase)
        for slot, group in _SLOTS.items():
            pattern = pattern.replace(re.escape(slot), group)
        m = re.fullmatch(pattern, rest)
        if m:
            found = m.groupdict()
            return phrase, found.get("other"), found.get("text")
    return None, None, None


def _header(key, m, where):
    """A header line's value."""
    if key == "screen":
        return int(m["width"]), int(m["height"])
    if key == "panel":
        return m["edge"], int(m["height"])
    if key == "monitors":
        return tuple((int(w), int(h), int(x), int(y))
                     for w, h, x, y in re.findall(MONITOR, m["list"]))
    if key == "primary":
        return int(m["n"]) - 1
    if key == "scale":
        return int(m["n"])
    if key == "text_scale":
        return m["f"]
    names = tuple(m["names"].split())
    from . import managers  # the catalogue: only to check the names
    unknown = [n for n in names if n != DEFAULT_MANAGERS and n not in managers.NAMES]
    if unknown:
        raise ScenarioError(f"{where}: no manager is called {', '.join(unknown)}")
    return names


def parse(text, name="scenario"):
    """A Scenario from its text; ScenarioError names the line that does not read."""
    windows = set(layout.forms()) | set(DIALOGS)
    comments, header, stack = [], {}, [[]]
    opened = []
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if not line:
            continue
        if line.startswith("#"):
            if not any(stack) and not header:
                comments.append(line.lstrip("#").strip())
            continue
        where = f"{name}:{number}"
        if line == "end":
            if not opened:
                raise ScenarioError(f"{where}: 'end' without 'repeat'")
            body, start = stack.pop(), opened.pop()
            stack[-1].append(Repeat(start[0], start[1], tuple(body)))
            continue
        m = _REPEAT.match(line)
        if m:
            opened.append((number, int(m["n"])))
            stack.append([])
            continue
        found = next(((key, pattern.match(line)) for key, pattern in HEADERS
                      if pattern.match(line)), None)
        if found:
            if any(stack):
                raise ScenarioError(f"{where}: {found[0]} belongs before the first step")
            key, m = found
            header[key] = _header(key, m, where)
            continue
        m = _EXPECT.match(line)
        if m:
            kind, other, control = _phrase(m["rest"])
            if kind is None:
                raise ScenarioError(f"{where}: no expectation reads {m['rest']!r}; "
                                    f"known: {', '.join(sorted(expect.KINDS))}")
            window = m["window"]
            if (window is None) != expect.KINDS[kind].of_program:
                raise ScenarioError(f"{where}: {kind!r} is said of "
                                    f"{'the program' if window else 'a window'}")
            asked = tuple(a.strip() for a in m["asked"].split(",")) if m["asked"] else ()
            unknown = verdict.unknown_asked(asked)
            if unknown:
                raise ScenarioError(f"{where}: {', '.join(unknown)} is not among the "
                                    f"program's named differences: {', '.join(verdict.ASKED_FOR)}")
            for w in filter(None, (window, other)):
                if w not in windows:
                    raise ScenarioError(f"{where}: no window is called {w!r}")
            stack[-1].append(Expectation(number, line, kind, window, other, asked, control))
            continue
        for verb, pattern in _STEPS:
            m = pattern.match(line)
            if m:
                args = m.groupdict()
                for key in ("window", "other"):
                    if args.get(key) and args[key] not in windows:
                        raise ScenarioError(f"{where}: no window is called {args[key]!r}")
                stack[-1].append(Step(number, line, verb, args))
                break
        else:
            raise ScenarioError(f"{where}: cannot read {line!r}")
    if opened:
        raise ScenarioError(f"{name}:{opened[-1][0]}: 'repeat' without 'end'")
    steps = tuple(stack[0])
    if not steps or not isinstance(steps[0], Step) or steps[0].verb != "start":
        raise ScenarioError(f"{name}: a scenario begins with 'start'")
    if not comments:
        raise ScenarioError(f"{name}: a scenario begins with a comment that says what it shows")
    if "screen" in header and "monitors" in header:
        raise ScenarioError(f"{name}: a screen or monitors, not both")
    monitors = header.get("monitors")
    if "primary" in header and not (monitors and header["primary"] < len(monitors)):
        raise ScenarioError(f"{name}: the primary monitor is not among the monitors")
    return Scenario(name=name, title=comments[0], about="\n".join(comments[1:]).strip(),
                    steps=steps, **header)


def screen_of(s, manager=None):
    """The screen the scenario's desktop is made with (Desktop's screen=)
    under the manager (a catalogue's entry, or None): the scenario's own in
    the forms' pixels, times the scale of a session's monitor, which GDK
    then divides back; else the desktop's own."""
    if s.screen is None:
        width, height = DEFAULT_SCREEN
    else:
        scale = getattr(manager, "scale", None) or 1
        width, height = (round(v * scale) for v in s.screen)
    return f"{width}x{height}x24"


def read(path):
    with open(path, encoding="utf-8") as f:
        return parse(f.read(), os.path.basename(path).removesuffix(SUFFIX))


def catalogue(folder=SCENARIOS):
    """Every scenario of the folder, by name, in the names' order."""
    return {s.name: s for s in (read(os.path.join(folder, entry))
                                for entry in sorted(os.listdir(folder))
                                if entry.endswith(SUFFIX))}


def flat(steps):
    """The steps with every repeat written out."""
    for step in steps:
        if isinstance(step, Repeat):
            for _ in range(step.count):
                yield from flat(step.body)
        else:
            yield step


def expectations(scenario):
    return [s for s in flat(scenario.steps) if isinstance(s, Expectation)]


# -- running ---------------------------------------------------------------------

class Run:
    """One program's run of a scenario on a desktop: what the steps did and
    what the expectations read, for the kinds of expect.py."""

    def __init__(self, desktop, scenario, program, argv=None, out=None, until=None):
        """until: how many expectations to observe before the run stops
        (None: all)."""
        self.desktop = desktop
        self.until = until
        self.x11 = desktop.x11
        self.scenario = scenario
        self.which = program
        self.app = APPS[program]
        if argv is None:
            argv = [procs.program_path() if program == records.OURS
                    else procs.from_env("REFERENCE", "the reference program")]
        self.argv = argv
        self.out = out
        self.record = records.ScenarioRun(scenario=scenario.name, program=program,
                                          title=scenario.title, about=scenario.about)
        self.scale = scenario.scale or self.x11.xsettings().get("Gdk/WindowScalingFactor", 1)
        self.program = None
        self.last_step_at = 0.0
        self.reads_focus_kept = any(e.kind == expect.FocusKept.phrase
                                    for e in expectations(scenario))
        # Windows a skipped step should have shown: what names them is skipped too.
        self.never_shown = set()
        self._forget_program()
        self._agent = None
        self._monitors = None
        self._screen = None
        self._panel = None

    def _forget_program(self):
        """What the run knows of the program it started: nothing, before a start."""
        self.windows = {}  # form name -> X id
        self.showings = {}  # form name -> how many times shown
        self.closed = set()  # forms closed and not shown since
        self.asked = {name: form.client for name, form in layout.forms().items()}
        self.geometries = {}  # (what, form name) -> client geometry then
        self.ids = {}  # (what, form name) -> X id then
        self.shown_at, self.hidden_at = {}, {}
        self.requested = {}  # form name -> (verb, time) of the last size request
        self.dialog = None  # the X id of the last dialog seen
        self.dialog_names = {}  # X id -> the name a scenario gave the dialog
        self.last_click_reached = None
        self.last_click_at = None
        # The program's shown windows before the input since the last other
        # step or expectation (focus expectations aside), and when it began;
        # the focused controls then, where an expectation asks for them.
        self.before_steps = None
        self.focus_before = None

    # -- what the kinds ask ---------------------------------------------------------

    def form(self, window):
        return layout.form(window)

    def wid(self, window):
        if window in DIALOGS:
            if self.shown_wid(window) is None and self.dialog is not None \
                    and self.dialog_names.get(self.dialog) == window and self._exists(self.dialog):
                return self.dialog  # minimized
            wid = eventually(lambda: self.shown_wid(window), what=f"{window} shown")
            self.dialog = wid
            self.dialog_names[wid] = window
            return wid
        if window not in self.windows:
            raise AssertionError(f"{window} has not been shown")
        return self.windows[window]

    def _exists(self, wid):
        try:
            self.x11.size(wid)
            return True
        except WindowGone:
            return False

    def dialogs(self):
        titles = {f.caption for f in layout.forms().values()}
        return [w for w in self.x11.windows(pid=self.program.pid) if self.x11.title(w) not in titles]

    def first_showing(self, window):
        return self.showings.get(window) == 1

    def first_request(self, wid):
        return self.requests.requested(wid)

    def floating(self, wid):
        return eventually(lambda: (self.desktop.floating(wid),),
                          what=f"{wid:#x} in the manager's tree")[0]

    def program_env(self):
        """The environment both programs start in."""
        return dict(self.desktop.env, **self.scenario.env())

    def monitors(self):
        """GDK's monitors: [(geometry, work area)] in the forms' pixels."""
        if self._monitors is None:
            self._monitors = [(m["geometry"], m["workarea"])
                              for m in self.desktop.gdk_monitors(self.program_env())]
        return self._monitors

    def work_area_of(self, rect):
        """The work area (X's pixels) of the monitor that holds most of rect."""
        def overlap(m):
            gx, gy, gw, gh = expect.scaled(m[0], self.scale)
            x, y, w, h = rect
            return max(0, min(x + w, gx + gw) - max(x, gx)) * max(0, min(y + h, gy + gh) - max(y, gy))
        return expect.scaled(max(self.monitors(), key=overlap)[1], self.scale)

    def agent(self):
        if self._agent is None:
            self._agent = self.desktop.atspi(self.app)
        return self._agent

    def screen(self):
        """How this desktop's screen is grabbed as the user sees it."""
        if self._screen is None:
            self._screen = screen.grabber(self.desktop)
        return self._screen

    def keep_picture(self, window, picture):
        """In record mode with a folder (out): the picture of the window as
        the user saw it, saved there and named in the record."""
        if self.out is None:
            return
        name = f"{self.desktop.name}-{self.scenario.name}-{self.which}-{window}.png"
        picture.save_png(os.path.join(self.out, name))
        self.record.screenshots[window] = name

    def last_request(self, window):
        if window not in self.requested:
            raise AssertionError(f"nothing was asked of {window}'s size")
        return self.requested[window]

    def since_shown_or_hidden(self, window):
        shown, hidden = self.shown_at.get(window, 0.0), self.hidden_at.get(window, 0.0)
        return hidden if hidden > shown else shown

    def shown_wid(self, window):
        """The window's X id while it is shown; else None."""
        if window in DIALOGS:
            # The one dialog window shown, once a screen reader sees that
            # dialog: a file dialog still going away is not the message box.
            if not self.agent().tops(role=DIALOGS[window]):
                return None
            found = self.dialogs()
            return found[0] if len(found) == 1 else None
        caption = self.form(window).caption
        found = [w for w in self.x11.windows(title=caption) if self.x11.pid(w) == self.program.pid]
        return found[0] if found else None

    def put_away(self, window):
        wid = self.shown_wid(window)
        if wid is None and self.held_minimized(window):
            wid = self.dialog if window in DIALOGS else self.windows[window]
        if wid is not None:
            self.windows.setdefault(window, wid)
            self.desktop.close(wid)
            self.desktop.wait_hidden(wid, window)

    def minimized(self, window):
        wid = self.wid(window)
        return not self.x11.viewable(wid) or self.x11.iconic(wid)

    def held_minimized(self, window):
        """Whether the manager holds the window minimized (hidden, yet not
        closed)."""
        wid = self.dialog if window in DIALOGS else self.windows.get(window)
        try:
            return wid is not None and self.x11.iconic(wid)
        except WindowGone:
            return False

    def name_of(self, wid):
        for name, w in self.windows.items():
            if w == wid:
                return name
        if wid in self.dialog_names:
            return self.dialog_names[wid]
        if wid in (None, 0, X.PointerRoot):
            return "none"
        try:
            return "another window of the program" if self.x11.pid(wid) == self.program.pid \
                else "another window"
        except WindowGone:
            return "another window"

    def top_level_maps(self, since):
        """[(time, X id)] of the windows the program asked to show since
        then, however short a while."""
        return self.requests.top_level_maps(self.wid(layout.MAIN_FORM), self.x11.root.id, since)

    def stays(self, probe):
        """Whether probe() holds until the quiet bound has passed since the
        last step: what the steps must not cause is given that long, once,
        however many expectations look for it."""
        return stays(probe, max(0.0, QUIET - (time.monotonic() - self.last_step_at)))

    def shown_windows(self):
        """The names of the program's shown windows, sorted."""
        try:
            return sorted(self.name_of(w) for w in self.x11.windows(pid=self.program.pid))
        except WindowGone:
            raise NotYet("a window went while the program's windows were listed") from None

    def stacking(self):
        """The program's shown windows, bottom to top; where that was read;
        and the manager's _NET_CLIENT_LIST_STACKING of them (None: it lists
        not all of them). On an X server the order is the server's own of
        their frames (the root's children), by which it draws them and
        sends a click to the one on top; a manager's list need not follow
        it (jwm lists each layer top first, cwm by focus). On XWayland the
        compositor draws the windows, and windows that share one frame (as
        tabs) have no order of their own there: the manager's list is the
        order."""
        shown = {w for w in self.windows.values() if self.x11.viewable(w)}
        stacking = self.x11.root_prop("_NET_CLIENT_LIST_STACKING")
        listed = ([self.name_of(w) for w in stacking if w in shown]
                  if stacking and shown <= set(stacking) else None)
        frames = {self.x11.toplevel(w): w for w in shown}
        if (self.x11.rootless or len(frames) < len(shown)) and listed is not None:
            return listed, "_NET_CLIENT_LIST_STACKING", listed
        return ([self.name_of(frames[t]) for t in self.x11.children(self.x11.root.id) if t in frames],
                "the root's children", listed)

    def active(self, window=None):
        """(name of the active window, where it was read); window: the one
        asked about, which names the dialog that shows."""
        if window in DIALOGS:
            try:
                self.wid(window)
            except NotYet:
                pass
        value = self.x11.root_prop("_NET_ACTIVE_WINDOW")
        if value is not None:
            return self.name_of(value[0] if value else None), "_NET_ACTIVE_WINDOW"
        focus = self.x11.focus()
        # The root has no top-level ancestor (flwm gives it the focus).
        if focus in (0, X.PointerRoot, self.x11.root.id):
            return "none", "the keyboard focus"
        ours = list(self.windows.values())
        if self.dialog is not None and self._exists(self.dialog):
            ours.append(self.dialog)
        for wid in ours:
            if focus == wid or self.x11.toplevel(focus) == self.x11.toplevel(wid):
                return self.name_of(wid), "the keyboard focus"
        return self.name_of(focus), "the keyboard focus"

    def asked_back_since_click(self, window):
        """What the program asked the manager for to show the window again
        and on top since the last click (x11.Requests.asked_back); None
        where no click came before or the window was never shown."""
        if self.last_click_at is None or window not in self.windows:
            return None
        return self.requests.asked_back(self.windows[window], since=self.last_click_at)

    def geometry_at(self, what, window):
        return self.geometries.get((what, window))

    def id_at(self, what, window):
        return self.ids.get((what, window))

    def _keep(self, what, window):
        """Keeps the window's client geometry and X id of this moment."""
        wid = self.wid(window)
        self.geometries[(what, window)] = self.x11.client_geometry(wid)
        self.ids[(what, window)] = wid

    # -- the steps ------------------------------------------------------------------

    def do_start(self):
        if self.program is not None:
            self.program.stop()  # what the expectations said of it is kept
            self._forget_program()
        env = self.program_env()
        if self.which == records.REFERENCE:
            env["GDK_BACKEND"] = "x11"
        self.program, main = self.desktop.launch(layout.forms()[layout.MAIN_FORM].caption,
                                                 argv=self.argv, env=env, app=self.app)
        self._shown(layout.MAIN_FORM, main)

    def _shown(self, window, wid):
        self.windows[window] = wid
        self.showings[window] = self.showings.get(window, 0) + 1
        self.closed.discard(window)
        self.watcher.watch(wid)
        self.settler.follow(wid)
        self.x11.keep_own_pixels(wid)

    def _note_shown(self, since):
        """Takes note of the forms a step showed without a show step (a
        click on a button's edge, a key): shown since then."""
        if self.program is None or not self.program.running():
            return
        for window in layout.forms():
            if window in self.windows and window not in self.closed:
                continue
            wid = self.shown_wid(window)
            if wid is not None:
                self.shown_at[window] = since
                self._shown(window, wid)

    def do_show(self, window):
        main = self.wid(layout.MAIN_FORM)
        form = self.form(layout.MAIN_FORM)
        text = form.named(layout.SHOWN_BY[window]).text
        client = tuple(v // self.scale for v in self.x11.size(main))
        bx, by, bw, bh = form.box(text, client)
        x, y = bx + bw // 2, by + bh // 2
        if not (0 <= x < client[0] and 0 <= y < client[1]):
            # A tiling manager's small tile: the button never moves.
            self.never_shown.add(window)
            raise Skip(f"the button {text!r} lies outside {layout.MAIN_FORM}'s client area "
                       f"at the size the manager gives it, {expect.size_words(client)}")
        ox, oy = self.x11.origin(main)
        over = self.x11.windows_at(ox + x * self.scale, oy + y * self.scale)
        if main not in over:
            # cage maximizes a panel of the harness's own over the whole screen, above.
            self.never_shown.add(window)
            cover = next(filter(None, map(self.x11.title, over)), "a window of the manager's")
            raise Skip(f"the button {text!r} lies under {cover}, where a click goes")
        self.shown_at[window] = time.monotonic()
        self.x11.click(main, x * self.scale, y * self.scale)
        wid = self.desktop.wait_window(self.form(window).caption, self.program)
        self._shown(window, wid)

    def _current_workspace(self):
        current = self.x11.root_prop("_NET_CURRENT_DESKTOP")
        return current[0] if current else None

    def _switched(self, index):
        """Asks the manager to show the workspace, as a pager does; whether it did."""
        self.x11.switch_workspace(index)
        try:
            eventually(lambda: self._current_workspace() == index, MOVE_BOUND,
                       f"workspace {index + 1} shown")
            return True
        except WaitTimeout:
            return False

    def _go_to_workspace_of(self, wid):
        """A user closes a window from the workspace it is on: where that is
        not the one shown, switches there first, as a pager does. Asked to
        close it from elsewhere, jwm and spectrwm keep the window listed
        once the program has hidden it (the reference's too). A workspace
        the manager does not have is none (matchbox, with one, writes 1)."""
        desktop = self.x11.prop(wid, "_NET_WM_DESKTOP")
        count = self.x11.root_prop("_NET_NUMBER_OF_DESKTOPS")
        current = self._current_workspace()
        if desktop and count and current is not None and desktop[0] < count[0] \
                and desktop[0] != current:
            if not self._switched(desktop[0]):
                raise Skip(f"the manager keeps workspace {current + 1} shown, the window "
                           f"on workspace {desktop[0] + 1}")
            self.settler.sync()

    def do_close(self, window):
        wid = self.wid(window)
        if window in self.windows:
            self._go_to_workspace_of(wid)
            self._keep("closed", window)
        self.desktop.close(wid)
        if window != layout.MAIN_FORM:
            self.hidden_at[window] = time.monotonic()
            self.desktop.wait_hidden(wid, window)
            self.closed.add(window)
        elif not [w for name, w in self.windows.items()
                  if name != window and self.x11.viewable(w)]:
            self.program.wait()

    def _click(self, wid, x, y):
        """A click at client point (x, y) in X's pixels; notes whether the
        window is what lies there."""
        ox, oy = self.x11.origin(wid)
        self.last_click_reached = wid in self.x11.windows_at(ox + x, oy + y)
        self.last_click_at = time.monotonic()
        self.x11.click_at(ox + x, oy + y)

    def client(self, window):
        """The window's X id and client size in the forms' pixels."""
        wid = self.wid(window)
        return wid, tuple(v // self.scale for v in self.x11.size(wid))

    def do_click(self, window, text):
        if window in DIALOGS:
            raise Skip("a click by text is for the forms' controls")
        wid, client = self.client(window)
        x, y, w, h = self.form(window).box(text, client)
        self._click(wid, (x + w // 2) * self.scale, (y + h // 2) * self.scale)

    def do_click_overlap(self, window, text, under):
        if window in DIALOGS:
            raise Skip("a click by text is for the forms' controls")
        wid, client = self.client(window)
        x, y = self.form(window).overlap_centre(text, under, client)
        self._click(wid, x * self.scale, y * self.scale)

    def do_act(self, window, text):
        """The control's "click" action, as a screen reader performs it."""
        form = self.form(window)
        control = form.control(text)
        self.last_click_reached = None
        self.agent().act(top_role="frame", top_name=form.caption,
                         role=atspi.ROLES[control.cls], name=text, action="click")

    def do_click_empty(self, window):
        wid, client = self.client(window)
        form = self.form(window)
        boxes = list(form.boxes(client).values())
        ox, oy = self.x11.origin(wid)
        step = 6
        for y in range(3, client[1] - 2, step):
            for x in range(3, client[0] - 2, step):
                if any(bx - 2 <= x < bx + bw + 2 and by - 2 <= y < by + bh + 2
                       for bx, by, bw, bh in boxes):
                    continue
                px, py = x * self.scale, y * self.scale
                if wid in self.x11.windows_at(ox + px, oy + py):
                    self._click(wid, px, py)
                    return
        self.last_click_reached = False
        raise Skip(f"no spot of {window} is both empty and uncovered")

    def do_press(self, keys):
        self.x11.keys(*keys.split())

    def _move_frame(self, window, x, y):
        wid = self.wid(window)
        if self.x11.supports("_NET_MOVERESIZE_WINDOW"):
            self.x11.move_resize_frame(wid, x=x, y=y)
        else:
            self.x11.configure(wid, x=x, y=y)
        try:
            eventually(lambda: tuple(self.x11.frame_geometry(wid)[:2]) == (x, y), MOVE_BOUND,
                       f"{window}'s frame at {(x, y)}")
        except WaitTimeout:
            raise Skip(f"the manager keeps {window}'s frame at "
                       f"{expect.point_words(self.x11.frame_geometry(wid)[:2])}") from None

    def do_move(self, window, x, y):
        self._move_frame(window, int(x) * self.scale, int(y) * self.scale)

    def do_move_over(self, window, other):
        x, y, w, h = self.x11.frame_geometry(self.wid(other))
        self._move_frame(window, x + w // 2, y + h // 2)

    def do_move_off(self, window, other):
        ox, oy, ow, oh = self.x11.frame_geometry(self.wid(other))
        _, _, w, h = self.x11.frame_geometry(self.wid(window))
        sw, sh = self.x11.screen_size()
        for x, y in ((ox + ow + 10, oy), (ox - w - 10, oy), (ox, oy + oh + 10), (ox, oy - h - 10),
                     (0, 0), (sw - w, sh - h)):
            if 0 <= x and 0 <= y and x + w <= sw and y + h <= sh and (
                    x >= ox + ow or x + w <= ox or y >= oy + oh or y + h <= oy):
                self._move_frame(window, x, y)
                return
        raise Skip(f"the screen has no room for {window} beside {other}")

    def _ask_size(self, window, width, height, request=None):
        """Asks for a client size (by a ConfigureWindow of the client's, or
        by request(wid, width=, height=)); a resizable form is given no
        less than the smallest client area."""
        form = self.form(window)
        if form.resizable:
            smallest = layout.minimum_client()
            self.asked[window] = (max(width, smallest[0]), max(height, smallest[1]))
        self.requested[window] = ("resize", time.monotonic())
        self.watcher.poll()
        (request or self.x11.configure)(self.wid(window), width=width * self.scale,
                                        height=height * self.scale)

    def do_resize(self, window, width, height):
        self._ask_size(window, int(width), int(height))

    def do_resize_pager(self, window, width, height):
        self._ask_size(window, int(width), int(height), self.x11.move_resize_frame)

    def do_resize_form(self, window):
        self._ask_size(window, *self.form(window).client)

    def _maximizing(self, window):
        self._keep("maximized", window)
        self.requested[window] = ("maximize", time.monotonic())
        self.watcher.poll()
        return self.wid(window)

    def do_maximize(self, window):
        self.x11.set_maximized(self._maximizing(window), True)

    def do_grant_maximize(self, window):
        """What a manager that grants a maximize does: the state, then the
        size of the work area, whatever the window's hints."""
        wid = self._maximizing(window)
        self.x11.write_state(wid, "MAXIMIZED_VERT", "MAXIMIZED_HORZ")
        _, _, width, height = self.work_area_of(self.x11.frame_geometry(wid))
        self.x11.configure(wid, width=width, height=height)

    def do_unmaximize(self, window):
        self.x11.set_maximized(self.wid(window), False)

    def do_minimize(self, window):
        if window in self.windows:
            self._keep("minimized", window)
        self.x11.minimize(self.wid(window))

    def do_restore(self, window):
        self.x11.activate(self.wid(window))

    def do_activate(self, window):
        self.x11.activate(self.wid(window))

    def do_restack(self, window):
        self.x11.restack_on_top(self.wid(window))

    def _workspaces(self, n):
        count = self.x11.root_prop("_NET_NUMBER_OF_DESKTOPS")
        if not count or count[0] < n:
            raise Skip(f"the desktop has {count[0] if count else 'no'} workspaces")
        return n - 1

    def do_switch(self, n):
        index = self._workspaces(int(n))
        if not self._switched(index):
            raise Skip(f"the manager keeps workspace {(self._current_workspace() or 0) + 1} shown")

    def do_send(self, window, n):
        self.x11.send_to_workspace(self.wid(window), self._workspaces(int(n)))

    def do_choose(self):
        agent = self.agent()
        top = next(iter(eventually(lambda: agent.tops(role="file chooser"),
                                   what="the open-file dialog")))
        path = os.path.join(self.desktop.home, "chosen file")
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write("chosen in a scenario\n")
        agent.choose_path(top, path)

    def do_sync(self):
        pass  # every step ends with one

    # -- the run ----------------------------------------------------------------------

    def _observe(self, e):
        value = expect.KINDS[e.kind].observe(self, e.window, e.other or e.control)
        self.record.seen.append(records.Seen(
            line=e.line, text=e.text, kind=e.kind, window=e.window,
            value=dataclasses.asdict(value), asked=list(e.asked),
            click_reached=self.last_click_reached))

    def _check_monitors(self):
        """Stops a run whose desktop does not have the monitors the scenario
        names: it would test nothing of what it says. GDK lists the primary
        monitor first."""
        if self.scenario.monitors is None:
            return
        laid_out = [(x, y, w, h) for w, h, x, y in self.scenario.monitors]
        laid_out.insert(0, laid_out.pop(self.scenario.primary))
        seen = [tuple(expect.scaled(g, self.scale)) for g, _ in self.monitors()]
        if seen != laid_out:
            raise AssertionError(f"GDK's monitors are {seen}, not {laid_out}")

    def _panel_place(self):
        """(x, y, width, height) of the panel along its edge of the primary
        monitor (the screen where there is one), in X's pixels."""
        edge, height = self.scenario.panel
        height *= self.scale
        if self.scenario.monitors is None:
            mx, my = 0, 0
            mw, mh = self.x11.screen_size()
        else:
            mw, mh, mx, my = self.scenario.monitors[self.scenario.primary]
        return mx, my if edge == "top" else my + mh - height, mw, height

    def _managers_work_area(self, edge, y, height):
        """The work area the manager publishes once it has taken the panel
        (_NET_WORKAREA's first), where it leaves the panel's strip out; None
        where it does not: many leave the property unset or whole, and the
        strut then reaches no program's work area."""
        self.settler.sync()
        area = self.x11.root_prop("_NET_WORKAREA")
        if not area:
            return None
        ax, ay, aw, ah = area[:4]
        left_out = ay >= y + height if edge == "top" else ay + ah <= y
        return (ax, ay, aw, ah) if left_out else None

    def _add_panel(self):
        if self.scenario.panel is None or self.desktop.has_panel:
            return
        edge = self.scenario.panel[0]
        x, y, width, height = self._panel_place()
        self._panel = self.x11.dock(x, y, width, height, edge=edge)
        if not self.desktop.managed:
            screen_width, screen_height = self.x11.screen_size()
            top = y + height if edge == "top" else 0
            bottom = screen_height if edge == "top" else y
            self.x11.publish_work_area(0, top, screen_width, bottom - top)
        # GDK reads the work areas when a program starts: the programs
        # start once the strut is in them, the primary monitor's work area
        # all of it but the panel's strip (on one monitor, less what the
        # manager's own panels take too: fluxbox's toolbar), the others'
        # all of them.
        monitors = self.scenario.monitors or [(*self.x11.screen_size(), 0, 0)]
        wanted = []
        if self.desktop.managed and self.scenario.monitors is None:
            area = self._managers_work_area(edge, y, height)
            if area is None:
                return  # GDK's work area is then the whole screen, as the manager says
            wanted = [tuple(v // self.scale for v in area)]
        for i, (w, h, mx, my) in enumerate(monitors if not wanted else ()):
            if i == self.scenario.primary:
                area = (mx, my + height if edge == "top" else my, w, h - height)
            else:
                area = (mx, my, w, h)
            wanted.append(tuple(v // self.scale for v in area))
        wanted.sort()
        eventually(lambda: sorted(m["workarea"] for m in
                                  self.desktop.gdk_monitors(self.program_env())) == wanted,
                   what=f"GDK's work areas {wanted}, the panel's strip out", interval=0.2)

    def run(self):
        started = time.monotonic()
        self.watcher = MapWatcher(self.desktop.env["DISPLAY"])
        self.requests = Requests(self.desktop.env["DISPLAY"])
        self.settler = Settler(self.desktop.env["DISPLAY"])
        step = None
        try:
            self._add_panel()
            self._check_monitors()
            for step in flat(self.scenario.steps):
                names = ((step.window, step.other) if isinstance(step, Expectation)
                         else (step.args.get("window"), step.args.get("other")))
                unshown = self.never_shown.intersection(names)
                if unshown:
                    self.record.skipped.append(f"line {step.line}: {step.text}: "
                                               f"{', '.join(sorted(unshown))} was never shown")
                    continue
                if isinstance(step, Expectation):
                    self._observe(step)
                    if self.until is not None and len(self.record.seen) >= self.until:
                        break
                    if not expect.KINDS[step.kind].reads_focus_only:
                        self.before_steps = None
                    continue
                began = time.monotonic()
                self.last_click_reached = None
                if step.verb not in INPUT:
                    self.before_steps = None
                elif self.before_steps is None and self.program is not None \
                        and self.program.running():
                    self.before_steps = (self.shown_windows(),
                                         set(self.x11.windows(pid=self.program.pid)), began)
                    if self.reads_focus_kept:
                        self.focus_before = expect.Focus.all_focused(self)
                try:
                    getattr(self, f"do_{step.verb}")(**step.args)
                except Skip as why:
                    self.record.skipped.append(f"line {step.line}: {step.text}: {why}")
                self.settler.sync()
                self._note_shown(began)
                self.last_step_at = time.monotonic()
        except (WaitTimeout, NotYet, AssertionError, RuntimeError, OSError) as e:
            first = str(e).splitlines()[0] if str(e) else type(e).__name__
            if self.program is not None and not self.program.running():
                first += (f" (the program had ended with status {self.program.returncode}; "
                          f"standard error: {self.program.stderr.strip()[-300:]!r})")
            self.record.error = f"line {step.line}: {step.text}: {first}" if step else first
        finally:
            if self.program is not None:
                self.program.stop()
            if self._panel is not None:
                self.x11.destroy_own_window(self._panel)
            for closing in (self.settler, self.watcher, self.requests):
                closing.close()
            self.record.seconds = round(time.monotonic() - started, 1)
        return self.record


def run(desktop, scenario, program=records.OURS, argv=None, out=None, until=None):
    """One program's run of the scenario on the desktop (record mode);
    until: as far as that many expectations."""
    return Run(desktop, scenario, program, argv, out, until).run()


def _by_meeting(seen):
    """{(line, how many times that line was met before): Seen}: an
    expectation paired with the other program's at the same meeting of the
    same line, whatever either run skipped."""
    met, found = {}, {}
    for s in seen:
        n = met.get(s.line, 0)
        met[s.line] = n + 1
        found[(s.line, n)] = s
    return found


def judged(ours, ref):
    """[(Seen, Cell)] of ours' run against the reference's (None: not run)."""
    ref_seen = {} if ref is None else _by_meeting(ref.seen)
    return [(s, expect.judge(s, ref_seen.get(key))) for key, s in _by_meeting(ours.seen).items()]


def cell(ours, ref):
    """The scenario's cell: the worst of its expectations', with what each
    program got where that is not a plain yes."""
    if ours is None or ours.error:
        return verdict.UNOBSERVED_CELL if ours is None else verdict.Cell(
            verdict.UNOBSERVED, f"stopped: {ours.error}", None)
    if ref is not None and ref.error:
        ref = None
    cells = judged(ours, ref)
    if not cells:
        return verdict.UNOBSERVED_CELL
    worst = verdict.worst(c.verdict for _, c in cells)
    shown = [(s, c) for s, c in cells if c.verdict != verdict.YES]
    # An expectation repeated (in a repeat) and seen alike each time is said once.
    ours_words = "; ".join(dict.fromkeys(f"{s.text.removeprefix('expect ')}: {c.ours}"
                                         for s, c in shown)) or None
    ref_words = "; ".join(dict.fromkeys(f"{s.text.removeprefix('expect ')}: {c.reference}"
                                        for s, c in shown if c.reference)) or None
    return verdict.Cell(worst, ours_words, ref_words,
                        tuple(n for _, c in cells for n in c.notes),
                        tuple(dict.fromkeys(a for _, c in cells for a in c.asked)))


FAILURE_WORDS = {verdict.FAULT: "a fault of ours", verdict.UNPROVEN: "not met, with no reference",
                 verdict.UNOBSERVED: "not observed"}


def failures(ours, ref):
    """What fails the scenario in assert mode: one line per expectation."""
    if ours.error:
        return [f"ours stopped at {ours.error}"]
    found = []
    for s, c in judged(ours, ref):
        if c.verdict not in verdict.PASSING:
            if ref is None:
                against = "; the reference was not run"
            elif ref.error:
                against = f"; the reference stopped at {ref.error}"
            else:
                against = f"; the reference: {c.reference}"
            found.append(f"line {s.line}: {s.text}: {FAILURE_WORDS[c.verdict]}; "
                         f"ours: {c.ours}{against}")
    return found


def check(desktop, scenario):
    """Assert mode: the failures of ours on the desktop, judged against the
    reference where ours did not get what was wanted. [] when it passes."""
    ours = run(desktop, scenario, records.OURS)
    unmet = [i for i, (_, c) in enumerate(judged(ours, None)) if c.verdict not in verdict.PASSING]
    if not ours.error and not unmet:
        return []
    # The reference as far as the last expectation ours did not meet: what
    # follows it is judged as it is without a reference.
    ref = run(desktop, scenario, records.REFERENCE, until=unmet[-1] + 1) if not ours.error else None
    return failures(ours, ref)


def main(argv):
    """python3 -m harness.scenario [--manager NAME] SCENARIO|FILE ...: runs each
    scenario for both programs on a desktop of its own and prints each
    expectation's verdict (EDGESHOW and REFERENCE name the programs)."""
    import argparse
    import sys

    from . import managers
    from .desktop import Desktop

    parser = argparse.ArgumentParser(prog="harness.scenario", description=main.__doc__)
    parser.add_argument("--manager", default="xfwm4")
    parser.add_argument("scenarios", nargs="+")
    args = parser.parse_args(argv)
    known = catalogue()
    status = 0
    for name in args.scenarios:
        s = read(name) if os.path.exists(name) else known[name]
        manager = managers.find(args.manager)
        with Desktop(manager, **s.desktop(manager)) as desktop:
            ours = run(desktop, s, records.OURS)
            ref = run(desktop, s, records.REFERENCE)
        print(f"{s.name} under {args.manager}: ours {ours.seconds} s, reference {ref.seconds} s")
        for r in (ours, ref):
            for line in ([f"{r.program} stopped at {r.error}"] if r.error else []) + \
                    [f"{r.program} skipped {why}" for why in r.skipped]:
                print("  " + line)
        for seen, c in judged(ours, ref):
            print(f"  {seen.line:3} {seen.text}: {c.verdict}: {c.ours}"
                  + (f" | reference: {c.reference}" if c.reference else ""))
        c = cell(ours, ref)
        print(f"  => {c.verdict}")
        status = status or c.verdict not in verdict.PASSING
    sys.stdout.flush()
    return int(status)


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv[1:]))
