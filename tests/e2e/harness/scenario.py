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

from . import expect, image, layout, procs, records, screen, verdict
from .settle import Settler
from .waits import WAIT, NotYet, WaitTimeout, eventually
from .x11 import MapWatcher, Requests, WindowGone

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = os.path.normpath(os.path.join(HERE, "..", "..", "scenarios"))
SUFFIX = ".scenario"
# The accessibility bus names each program by its executable's name.
APPS = {records.OURS: "edgeshow", records.REFERENCE: "reference"}
# Windows that are not forms, by the names scenarios give them, with the
# role a screen reader gives each.
DIALOGS = {"the file dialog": "file chooser", "the message box": "alert"}
# How long the manager is given to carry out a move before the scenario
# goes on with the window where the manager keeps it.
MOVE_BOUND = 2.0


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


WINDOW = r"(?P<window>the file dialog|the message box|\w+)"
OTHER = r"(?P<other>\w+)"
NUMBER = r"(-?\d+)"
# verb: pattern of the rest of the line (after "verb ").
STEPS = (
    ("start", r"start"),
    ("show", rf"show {WINDOW}"),
    ("close", rf"close {WINDOW}"),
    ("click", rf'click {WINDOW} on "(?P<text>[^"]+)"'),
    ("click_empty", rf"click {WINDOW} on an empty spot"),
    ("press", r"press (?P<keys>.+)"),
    ("move", rf"move {WINDOW} to (?P<x>-?\d+) (?P<y>-?\d+)"),
    ("move_over", rf"move {WINDOW} half over {OTHER}"),
    ("move_off", rf"move {WINDOW} off {OTHER}"),
    ("resize", rf"resize {WINDOW} to (?P<width>\d+) (?P<height>\d+)"),
    ("resize_form", rf"resize {WINDOW} to its form's size"),
    ("maximize", rf"maximize {WINDOW}"),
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
HEADERS = (
    ("screen", re.compile(r"screen (?P<width>\d+)x(?P<height>\d+)$")),
    ("panel", re.compile(r"panel at the (?P<edge>top|bottom) (?P<height>\d+) px$")),
)
_STEPS = [(verb, re.compile(pattern + "$")) for verb, pattern in STEPS]
_REPEAT = re.compile(r"repeat (?P<n>\d+)$")
_EXPECT = re.compile(r"expect (?:the program|" + WINDOW + r") (?P<rest>.+?)"
                     r"(?: \(asked for: (?P<asked>[^)]+)\))?$")


def _phrase(rest):
    """(kind, other window) of an expectation's phrase."""
    for phrase in expect.phrases():
        if "{other}" in phrase:
            head = phrase.split("{other}")[0]
            if rest.startswith(head) and re.fullmatch(r"\w+", rest[len(head):]):
                return phrase, rest[len(head):]
        elif rest == phrase:
            return phrase, None
    return None, None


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
            header[key] = ((int(m["width"]), int(m["height"])) if key == "screen"
                           else (m["edge"], int(m["height"])))
            continue
        m = _EXPECT.match(line)
        if m:
            kind, other = _phrase(m["rest"])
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
            stack[-1].append(Expectation(number, line, kind, window, other, asked))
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
    return Scenario(name=name, title=comments[0], about="\n".join(comments[1:]).strip(),
                    steps=steps, screen=header.get("screen"), panel=header.get("panel"))


# The X screen of a desktop whose scenario names none.
SCREEN = (1920, 1080)


def screen_of(s, manager=None):
    """The screen the scenario's desktop is made with (Desktop's screen=)
    under the manager (a catalogue's entry, or None): the scenario's own in
    the forms' pixels, times the scale of a session's monitor, which GDK
    then divides back; else the desktop's own."""
    if s.screen is None:
        width, height = SCREEN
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

    def __init__(self, desktop, scenario, program, argv=None, out=None):
        self.desktop = desktop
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
        self.scale = self.x11.xsettings().get("Gdk/WindowScalingFactor", 1)
        self.program = None
        self.windows = {}  # form name -> X id
        self.showings = {}  # form name -> how many times shown
        self.asked = {name: form.client for name, form in layout.forms().items()}
        self.geometries = {}  # (what, form name) -> client geometry then
        self.shown_at, self.hidden_at = {}, {}
        self.requested = {}  # form name -> (verb, time) of the last size request
        self.last_click_reached = None
        self.last_click_at = None
        # Windows a skipped step should have shown: what names them is skipped too.
        self.never_shown = set()
        self._agent = None
        self._monitors = None
        self._screen = None
        self._panel = None

    # -- what the kinds ask ---------------------------------------------------------

    def form(self, window):
        return layout.form(window)

    def wid(self, window):
        if window in DIALOGS:
            return eventually(lambda: self.shown_wid(window), what=f"{window} shown")
        if window not in self.windows:
            raise AssertionError(f"{window} has not been shown")
        return self.windows[window]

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

    def monitors(self):
        """GDK's monitors: [(geometry, work area)] in the forms' pixels."""
        if self._monitors is None:
            self._monitors = [(m["geometry"], m["workarea"]) for m in self.desktop.gdk_monitors()]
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
        if wid is not None:
            self.windows.setdefault(window, wid)
            self.desktop.close(wid)
            self.desktop.wait_hidden(wid, window)

    def minimized(self, window):
        wid = self.wid(window)
        return not self.x11.viewable(wid) or self.x11.iconic(wid)

    def name_of(self, wid):
        for name, w in self.windows.items():
            if w == wid:
                return name
        if wid in (None, 0, X.PointerRoot):
            return "none"
        try:
            return "another window of the program" if self.x11.pid(wid) == self.program.pid \
                else "another window"
        except WindowGone:
            return "another window"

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

    def active(self):
        """(name of the active window, where it was read)."""
        value = self.x11.root_prop("_NET_ACTIVE_WINDOW")
        if value is not None:
            return self.name_of(value[0] if value else None), "_NET_ACTIVE_WINDOW"
        focus = self.x11.focus()
        # The root has no top-level ancestor (flwm gives it the focus).
        if focus in (0, X.PointerRoot, self.x11.root.id):
            return "none", "the keyboard focus"
        for wid in self.windows.values():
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

    # -- the steps ------------------------------------------------------------------

    def do_start(self):
        env = dict(self.desktop.env, GDK_BACKEND="x11") if self.which == records.REFERENCE else None
        self.program, main = self.desktop.launch(layout.forms()[layout.MAIN_FORM].caption,
                                                 argv=self.argv, env=env, app=self.app)
        self._shown(layout.MAIN_FORM, main)

    def _shown(self, window, wid):
        self.windows[window] = wid
        self.showings[window] = self.showings.get(window, 0) + 1
        self.watcher.watch(wid)
        self.settler.follow(wid)
        self.x11.keep_own_pixels(wid)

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
        once the program has hidden it (the reference's too)."""
        desktop = self.x11.prop(wid, "_NET_WM_DESKTOP")
        current = self._current_workspace()
        if desktop and current is not None and desktop[0] not in (current, 0xFFFFFFFF):
            if not self._switched(desktop[0]):
                raise Skip(f"the manager keeps workspace {current + 1} shown, the window "
                           f"on workspace {desktop[0] + 1}")
            self.settler.sync()

    def do_close(self, window):
        wid = self.wid(window)
        if window in self.windows:
            self._go_to_workspace_of(wid)
            self.geometries[("closed", window)] = self.x11.client_geometry(wid)
        self.desktop.close(wid)
        if window != layout.MAIN_FORM:
            self.hidden_at[window] = time.monotonic()
            self.desktop.wait_hidden(wid, window)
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

    def do_click(self, window, text):
        form = self.form(window) if window not in DIALOGS else None
        if form is None:
            raise Skip("a click by text is for the forms' controls")
        wid = self.wid(window)
        client = tuple(v // self.scale for v in self.x11.size(wid))
        x, y, w, h = form.box(text, client)
        self._click(wid, (x + w // 2) * self.scale, (y + h // 2) * self.scale)

    def do_click_empty(self, window):
        wid = self.wid(window)
        form = self.form(window)
        width, height = self.x11.size(wid)
        client = (width // self.scale, height // self.scale)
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

    def _ask_size(self, window, width, height):
        form = self.form(window)
        if form.resizable:
            smallest = layout.minimum_client()
            self.asked[window] = (max(width, smallest[0]), max(height, smallest[1]))
        self.requested[window] = ("resize", time.monotonic())
        self.watcher.poll()
        self.desktop.resize(self.wid(window), width * self.scale, height * self.scale)

    def do_resize(self, window, width, height):
        self._ask_size(window, int(width), int(height))

    def do_resize_form(self, window):
        self._ask_size(window, *self.form(window).client)

    def do_maximize(self, window):
        wid = self.wid(window)
        self.geometries[("maximized", window)] = self.x11.client_geometry(wid)
        self.requested[window] = ("maximize", time.monotonic())
        self.watcher.poll()
        self.x11.set_maximized(wid, True)

    def do_unmaximize(self, window):
        self.x11.set_maximized(self.wid(window), False)

    def do_minimize(self, window):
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
        value = expect.KINDS[e.kind].observe(self, e.window, e.other)
        self.record.seen.append(records.Seen(
            line=e.line, text=e.text, kind=e.kind, window=e.window,
            value=dataclasses.asdict(value), asked=list(e.asked)))

    def _add_panel(self):
        if self.scenario.panel is None or self.desktop.has_panel:
            return
        edge, height = self.scenario.panel
        width, screen_height = self.x11.screen_size()
        height *= self.scale
        self._panel = self.x11.dock(0, 0 if edge == "top" else screen_height - height,
                                    width, height, edge=edge)
        if not self.desktop.managed:
            self.x11.publish_work_area(0, height if edge == "top" else 0, width,
                                       screen_height - height)

    def run(self):
        started = time.monotonic()
        self.watcher = MapWatcher(self.desktop.env["DISPLAY"])
        self.requests = Requests(self.desktop.env["DISPLAY"])
        self.settler = Settler(self.desktop.env["DISPLAY"])
        step = None
        try:
            self._add_panel()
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
                    continue
                try:
                    getattr(self, f"do_{step.verb}")(**step.args)
                except Skip as why:
                    self.record.skipped.append(f"line {step.line}: {step.text}: {why}")
                self.settler.sync()
        except (WaitTimeout, NotYet, AssertionError, RuntimeError, OSError) as e:
            first = str(e).splitlines()[0] if str(e) else type(e).__name__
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


def run(desktop, scenario, program=records.OURS, argv=None, out=None):
    """One program's run of the scenario on the desktop (record mode)."""
    return Run(desktop, scenario, program, argv, out).run()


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
    if not ours.error and all(c.verdict in verdict.PASSING for _, c in judged(ours, None)):
        return []
    ref = run(desktop, scenario, records.REFERENCE) if not ours.error else None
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
        with Desktop(manager, screen=screen_of(s, manager)) as desktop:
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
