"""The expectations a scenario names ("expect Form_Sizeable on top of
MainForm"), each a kind: how its value is read on a settled desktop, and,
as pure functions of recorded values, whether the value is the one wanted,
what of it must match the reference's for the two to be the same, what the
program asked for wrongly (a fault whatever the reference does) and which
differences from the reference the program's rules ask for.

The wanted values come from the form descriptions (layout.py) and the
program's stated rules, written here once.
"""

import dataclasses
import time
from typing import Optional

from . import atspi, image, layout, records, screen, verdict
from .records import Point, Rect, Size
from .verdict import Cell, decide
from .waits import NotYet, WaitTimeout, eventually

# How long a request (a click, a resize) is given to show an effect before
# it counts as refused, and a state to change before it counts as kept.
REFUSAL_BOUND = 2.0
# What a fixed-size window's hints take away, and what its Motif functions leave it.
REFUSED_ACTIONS = frozenset({"resize", "maximize_horz", "maximize_vert", "minimize"})
MOTIF_KEEPS = frozenset({"move", "close"})
# What the frame of a resizable window offers (its form's border icons).
RESIZABLE_ACTIONS = MOTIF_KEEPS | REFUSED_ACTIONS
MAXIMIZED = frozenset({"maximized_vert", "maximized_horz"})


def size_words(s):
    return f"{s[0]} x {s[1]}"


def point_words(p):
    return f"({p[0]}, {p[1]})"


def lower(names):
    return None if names is None else sorted(n.lower() for n in names)


def scaled(values, scale):
    return tuple(v * scale for v in values)


class Kind:
    """An expectation's kind; subclasses give its phrase and value."""
    # As a scenario writes it after the window's name; "{other}" stands for
    # a second window's name.
    phrase = ""
    # The program, not a window, is its subject ("expect the program ...").
    of_program = False
    # It reads the keyboard focus alone: "started nothing" looks back past it.
    reads_focus_only = False
    Value = None

    def observe(self, run, window, other):
        raise NotImplementedError

    # -- judging, on recorded values -----------------------------------------------

    def met(self, v):
        """Whether the value is the one wanted."""
        raise NotImplementedError

    def words(self, v):
        raise NotImplementedError

    def same(self, v):
        """What of a value must equal the reference's for the outcomes to be the same."""
        return self.met(v)

    def wrong(self, v):
        """What the program itself asked for wrongly: a fault however the manager behaves."""
        return []

    def asked(self, ours, ref):
        """The named differences (verdict.ASKED_FOR) that hold between the two."""
        return []

    def tried(self, v):
        """False where the desktop gave nothing to observe."""
        return True

    def notes(self, ours, ref):
        return []

    # What a client asks the manager for to get the wanted value itself
    # ("raise"), where the kind asks it after reading a value that is not
    # the one wanted; None: the kind asks nothing.
    client_request = None

    def granted(self, v):
        """Whether the manager granted the client's request that the kind
        made after reading a value not the one wanted (None: not asked)."""
        return None

    def program_asked(self, v):
        """What the program itself asked the manager for that would give
        the wanted value (a map, a raise, an activation), where the kind
        records it; None: not recorded. Asked and not given, the manager
        refused it: a difference the program's rules ask for that a plain
        GTK program never shows (verdict.OURS_ALONE) is then the manager's
        doing, not the program's."""
        return None

    def judge(self, ours, ref, declared=()):
        """The Cell for ours' value against the reference's (None: not
        observed). A value not the one wanted where the manager grants a
        client's request that gets it is ours, whatever the reference got:
        the program could have asked the same."""
        if not self.tried(ours):
            return Cell(verdict.NOT_TRIED, self.words(ours),
                        None if ref is None else self.words(ref))
        if ref is not None and not self.tried(ref):
            ref = None
        wanted = self.met(ours)
        same = None if ref is None else self.same(ours) == self.same(ref)
        requested = None if wanted else self.program_asked(ours)
        if not wanted and verdict.OURS_ALONE & set(declared) and not requested:
            same = False
        asked = [] if ref is None else list(self.asked(ours, ref))
        if ref is not None and wanted and not self.met(ref):
            asked += [n for n in declared if n not in asked]
        wrong = self.wrong(ours)
        granted = None if wanted else self.granted(ours)
        result = verdict.FAULT if granted else decide(wanted, same, asked, wrong)
        ours_words = self.words(ours)
        if granted is not None:
            ours_words += (f"; the manager {'grants' if granted else 'refuses'} "
                           f"a client's {self.client_request}")
        if requested is not None:
            ours_words += (f"; the manager refuses the program's {', '.join(requested)}"
                           if requested else "; the program asks the manager nothing")
        if wrong:
            ours_words = "; ".join(wrong) + ("" if wanted else f"; {ours_words}")
        ref_words = None if ref is None else (
            "the same" if self.words(ref) == self.words(ours) else self.words(ref))
        return Cell(result, ours_words, ref_words, tuple(self.notes(ours, ref)),
                    tuple(asked) if result == verdict.ASKED else ())


KINDS = {}


def kind(cls):
    KINDS[cls.phrase] = cls()
    return cls


def value_of(seen):
    """A recorded Seen's value as its kind's dataclass."""
    return records.load_as(KINDS[seen.kind].Value, seen.value)


def judge(ours, ref):
    """The Cell of one expectation: ours (a records.Seen) against the
    reference's at the same place of the same scenario (None: not observed)."""
    k = KINDS[ours.kind]
    if ours.click_reached is False and verdict.OURS_ALONE & set(ours.asked):
        # What only a click on the blocked window brings: no click reached it.
        return Cell(verdict.NOT_TRIED, "the click did not reach the window it was aimed at",
                    None)
    return k.judge(value_of(ours), None if ref is None else value_of(ref), tuple(ours.asked))


# -- sizes and places --------------------------------------------------------------------

@kind
class ClientSize(Kind):
    phrase = "client size as asked"

    @dataclasses.dataclass
    class Value:
        # The size wanted: the form's, or the one a step asked for since.
        want: Size
        given: Size
        # At the window's first showing: the form's size and what the
        # program asked for before the map (None: no request seen).
        form: Optional[Size] = None
        first_request: Optional[Size] = None
        # Under a tiling manager, whether it floats the window.
        floating: Optional[bool] = None
        # Whether its form lets it be resized, and the sizes the program
        # asked for after it first showed the window (a fixed size set
        # again over one the manager gave); None: not recorded.
        resizable: Optional[bool] = None
        set_again: Optional[list[Size]] = None

    def observe(self, run, window, other):
        wid = run.wid(window)
        first = run.first_showing(window)
        request = run.first_request(wid) if first else None
        return self.Value(want=scaled(run.asked[window], run.scale), given=run.x11.size(wid),
                          form=scaled(run.form(window).client, run.scale) if first else None,
                          first_request=None if request is None else tuple(request[2:]),
                          floating=run.floating(wid), resizable=run.form(window).resizable,
                          set_again=run.requests.sizes_set_after_map(wid))

    def met(self, v):
        return v.given == v.want

    def same(self, v):
        return self.met(v), v.floating

    def asked(self, ours, ref):
        # The fixed-size window keeps its size where the manager gave the
        # reference's another: the program set its own again.
        if ours.resizable is False and ours.set_again and self.met(ours) and not self.met(ref):
            return ["fixed size put back"]
        return []

    def wrong(self, v):
        if v.form is not None and v.first_request != v.form:
            return [f"asked {size_words(v.first_request) if v.first_request else 'nothing'}"]
        return []

    def words(self, v):
        if self.met(v):
            return "as asked"
        return f"{'tiled' if v.floating is False else 'resized to'} {size_words(v.given)}"


@kind
class FirstPlace(Kind):
    phrase = "at its first place"

    @dataclasses.dataclass
    class Value:
        # The frame's top-left by the desktop-centre rule on the desktop's
        # monitors and work areas as GDK reports them, in X's pixels.
        rule: Point
        given: Point
        # What the program asked for before the map (None: no request seen).
        first_request: Optional[Point] = None
        floating: Optional[bool] = None

    def observe(self, run, window, other):
        wid = run.wid(window)
        form = run.form(window)
        request = run.first_request(wid)
        return self.Value(rule=scaled(layout.desktop_centre(run.monitors(), *form.client),
                                      run.scale),
                          given=tuple(run.x11.frame_geometry(wid)[:2]),
                          first_request=None if request is None else tuple(request[:2]),
                          floating=run.floating(wid))

    def met(self, v):
        return v.given == (v.first_request or v.rule)

    def same(self, v):
        return self.met(v), v.floating

    def wrong(self, v):
        if v.first_request != v.rule:
            return [f"asked {point_words(v.first_request) if v.first_request else 'nothing'} "
                    f"(centred: {point_words(v.rule)})"]
        return []

    def words(self, v):
        if self.met(v):
            return "as asked"
        return f"{'tiled' if v.floating is False else 'put'} at {point_words(v.given)}"


# -- markers ------------------------------------------------------------------------

AT_RULE, AT_LAYOUT, ELSEWHERE = "at the rule", "where the layout puts them", "elsewhere"


# How long markers that are not where expected must stay as they are to
# count as where the program leaves them.
MARKERS_STILL = 1.0


def read_markers(run, window, expected_at, roles=("label",)):
    """The client size (in the forms' pixels) and the markers (the controls
    of these roles) as a screen reader reports them, read at one moment:
    the size before and after the markers agree. Waits (bounded) until they
    stand where expected_at(size) says, or have stayed elsewhere for
    MARKERS_STILL; gives the last agreeing read, and the size in X's pixels
    then."""
    wid = run.wid(window)
    agent = run.agent()
    caption = run.form(window).caption
    agent.wait_frame(caption)
    last = {}

    def probe():
        before = run.x11.size(wid)
        boxes = atspi.boxes(agent.frame(caption), roles)
        if run.x11.size(wid) != before:
            raise NotYet("the window's size changed while its markers were read")
        client = tuple(v // run.scale for v in before)
        now = time.monotonic()
        if last.get("read") != (client, boxes):
            last["read"], last["since"] = (client, boxes), now
        last["size"] = before
        return boxes == expected_at(client) or now - last["since"] >= MARKERS_STILL

    try:
        eventually(probe, what=f"the markers of {caption}")
    except WaitTimeout:
        if "read" not in last:
            raise
    return (*last["read"], last["size"])


@kind
class Markers(Kind):
    phrase = "markers at the rule"
    # The controls it reads: their role for a screen reader, their class.
    role, cls = "label", "TLabel"

    @dataclasses.dataclass
    class Value:
        # The client size in the forms' pixels, and the markers there: as a
        # screen reader reports them, by the marker rule, by the layout.
        client: Size
        seen: dict[str, Rect]
        rule: dict[str, Rect]
        layout: dict[str, Rect]

    def observe(self, run, window, other):
        form = run.form(window)

        def at(client=None):
            return form.boxes(client, self.cls)

        client, seen, _ = read_markers(run, window, at, (self.role,))
        return self.Value(client=client, seen=seen, rule=at(client), layout=at())

    @staticmethod
    def state(v):
        if v.seen == v.rule:
            return AT_RULE
        return AT_LAYOUT if v.seen == v.layout else ELSEWHERE

    def met(self, v):
        return self.state(v) == AT_RULE

    def same(self, v):
        return self.state(v)

    def wrong(self, v):
        return [] if self.met(v) else [f"markers {self.state(v)}"]

    def asked(self, ours, ref):
        if self.state(ours) == AT_RULE and self.state(ref) == AT_LAYOUT:
            return ["markers follow their anchors"]
        return []

    def words(self, v):
        return f"{self.state(v)} at {size_words(v.client)}"


@kind
class Buttons(Markers):
    """The buttons by the same rule: their anchors keep them where the
    layout puts them."""
    phrase = "buttons at the rule"
    role, cls = "push button", "TButton"

    def asked(self, ours, ref):
        return []


# How many pixels of ink show a label's text, and how wide the part of its
# box where the text goes (its alignment says which part).
TEXT_INK, TEXT_WIDTH = 5, 40


@kind
class Repainted(Kind):
    """What the screen shows of the client area has every label's text
    where its alignment puts it: the program drew again what a window
    moved off it uncovered (where a compositor keeps the window's picture,
    nothing needed drawing)."""
    phrase = "repainted"

    @dataclasses.dataclass
    class Value:
        client: Size
        # Pixels of ink where each label's text goes, on the screen.
        ink: dict[str, int]

    def observe(self, run, window, other):
        wid, client = run.client(window)
        form = run.form(window)
        last = {}

        def probe():
            picture = image.client_area(run.x11, wid)
            last["ink"] = {text: picture.ink(scaled(form.text_spot(text, TEXT_WIDTH, client),
                                                    run.scale))
                           for text in form.texts("TLabel")}
            return self.met(self.Value(client, last["ink"]))

        try:
            eventually(probe, what=f"the labels of {window} drawn")
        except WaitTimeout:
            pass
        return self.Value(client=client, ink=last["ink"])

    def met(self, v):
        return all(n >= TEXT_INK for n in v.ink.values())

    def words(self, v):
        missing = sorted(text for text, n in v.ink.items() if n < TEXT_INK)
        return "drawn" if not missing else f"no text where {', '.join(missing)} goes"


# -- the markers on the screen ---------------------------------------------------------

# How long a reading whose markers lose pixels must stay the same to count
# as what the desktop keeps showing, where the X server knows what lies over
# the lost pixels (a frame, a panel, the screen's edge). Lost pixels that no
# X window covers are the compositor's drawing, or its drawing not done
# yet: those are waited on for the whole bound, the program asked now and
# then to draw its window again.
SCREEN_STILL = 1.0
# How many of a marker's lost pixels are asked what lies over them.
COVER_SAMPLES = 8
SCALED, COMPOSITOR, OWN_FRAME, OFF_SCREEN = (
    "scaled away", "the compositor's drawing", "its frame", "off the screen")


def _spot(box, scale):
    x, y, w, h = scaled(box, scale)
    return x, y, x + w, y + h


def _over(run, wid, frame, lost, factor):
    """What lies over these lost pixels of the window, by name: the X
    windows there, else the compositor (the X server puts the window there)."""
    names = []
    for sx, sy in lost[::max(1, len(lost) // COVER_SAMPLES)][:COVER_SAMPLES]:
        chain = run.x11.windows_at(sx, sy)
        if wid in chain:
            name = SCALED if factor != 1 else COMPOSITOR
        elif chain and chain[0] == frame:
            name = OWN_FRAME
        else:
            name = next(filter(None, (run.x11.title(w) for w in chain)), "a window of the manager's")
        if name not in names:
            names.append(name)
    return names


@kind
class MarkersOnScreen(Kind):
    phrase = "markers on the screen"

    @dataclasses.dataclass
    class MarkerSeen:
        # Its box by the marker rule at the client size, placed on the
        # screen: the client's origin plus the box, in X's pixels.
        box: Rect
        # Pixels of its text's ink in the window's own picture there; of
        # those, how many the screen shows the same and how many lie off it.
        ink: int
        shown: int
        off_screen: int
        # What lies over the rest: X windows by name, or the compositor.
        over: list[str]

    @dataclasses.dataclass
    class Value:
        # The client area on the screen (X's pixels) and its size in the
        # forms' pixels, when read.
        client: Rect
        size: Size
        # The form's own client size (the marker rule's reference).
        form: Size
        markers: dict[str, "MarkersOnScreen.MarkerSeen"]
        # How the screen was grabbed, and how many of the grab's pixels make
        # one of X's (a compositor that scales X's windows).
        by: str
        factor: float
        # Why the screen could not be grabbed as shown; None: it was.
        unavailable: Optional[str] = None

    def observe(self, run, window, other):
        wid = run.wid(window)
        form = run.form(window)
        grabber = run.screen()
        last = {}

        def probe():
            client = run.x11.client_geometry(wid)
            own = screen.own_picture(run.x11, wid)
            shot = grabber.grab()
            if run.x11.client_geometry(wid) != client or (own.width, own.height) != client[2:]:
                raise NotYet("the window moved while the screen was read")
            size = (client[2] // run.scale, client[3] // run.scale)
            without = [_spot(b, run.scale) for b in form.buttons(size).values()]
            frame = run.x11.toplevel(wid)
            markers = {}
            for text, box in form.labels(size).items():
                seen = screen.ink_seen(own, shot, client[:2], _spot(box, run.scale), without)
                x, y, w, h = scaled(box, run.scale)
                markers[text] = self.MarkerSeen(
                    box=(client[0] + x, client[1] + y, w, h), ink=seen.ink, shown=seen.shown,
                    off_screen=seen.off_screen,
                    over=_over(run, wid, frame, seen.lost, shot.factor))
            value = self.Value(client=client, size=size, form=form.client, markers=markers,
                               by=shot.by, factor=shot.factor)
            now = time.monotonic()
            drawn = last.get("own") == own.data  # the program's drawing done
            if last.get("value") != value:
                last["since"] = now
            last["value"], last["shot"], last["own"] = value, shot, own.data
            if not drawn:
                return False
            if self.met(value):
                return True
            # The compositor shows the window otherwise than drawn: maybe
            # not yet, maybe it missed a drawing (image.REDRAW_AFTER).
            stale = any(COMPOSITOR in m.over or SCALED in m.over for m in markers.values())
            if not stale:
                last.pop("stale_since", None)
            elif now - last.setdefault("stale_since", now) >= image.REDRAW_AFTER:
                run.x11.expose(wid)
                last["stale_since"] = now
            return not stale and now - last["since"] >= SCREEN_STILL

        try:
            eventually(probe, what=f"the markers of {window} on the screen")
        except screen.Unavailable as e:
            return self.Value(client=run.x11.client_geometry(wid), size=(0, 0),
                              form=form.client, markers={}, by=grabber.by, factor=1.0,
                              unavailable=str(e))
        except WaitTimeout:
            if "value" not in last:
                raise
        run.keep_picture(window, self.as_seen(run, wid, last["shot"]))
        return last["value"]

    @staticmethod
    def as_seen(run, wid, shot):
        """The window with its frame as the user saw it: the shot, cut."""
        x, y, w, h = run.x11.frame_geometry(wid)
        f = shot.factor
        return shot.picture.crop((round(x * f), round(y * f), round(w * f), round(h * f)))

    @staticmethod
    def lost(v):
        """marker -> pixels it loses, for those not seen whole (a marker
        with no ink loses all of its text)."""
        return {text: m.ink - m.shown for text, m in v.markers.items()
                if not m.ink or m.shown < m.ink}

    def judge(self, ours, ref, declared=()):
        if ours.unavailable is None:
            return super().judge(ours, None if ref is None or ref.unavailable else ref, declared)
        words = self.words(ours)
        return Cell(verdict.UNOBSERVED, words, None if ref is None else (
            "the same" if self.words(ref) == words else self.words(ref)))

    def met(self, v):
        return bool(v.markers) and not self.lost(v)

    def same(self, v):
        return sorted(self.lost(v))

    def asked(self, ours, ref):
        # At a size the manager gave, the reference's labels stay where the
        # layout puts them: its text is not at the rule's places.
        if self.met(ours) and not self.met(ref) and ref.size != tuple(ref.form):
            return ["markers follow their anchors"]
        return []

    def words(self, v):
        if v.unavailable is not None:
            return f"no grab of the screen ({v.unavailable})"
        lost = self.lost(v)
        if not lost:
            return "every marker seen whole"
        parts = []
        for text, count in lost.items():
            m = v.markers[text]
            causes = ([OFF_SCREEN] if m.off_screen else []) + [
                name if name == SCALED else f"under {name}" for name in m.over]
            parts.append(f"{text} loses {count} of {m.ink} px ({', '.join(causes)})"
                         if m.ink else f"{text} draws no text")
        return "; ".join(parts)


# -- what the frame offers ---------------------------------------------------------------

@kind
class Hints(Kind):
    phrase = "frame offers what its form allows"

    @dataclasses.dataclass
    class Value:
        resizable: bool
        shown_modally: bool
        # The form's client size and the smallest a resizable one may take.
        form: Size
        smallest: Size
        # The program's hints.
        minimum: Optional[Size]
        maximum: Optional[Size]
        # None: no _MOTIF_WM_HINTS functions (all allowed).
        motif: Optional[list[str]]
        transient_for_main: bool
        # _NET_WM_ALLOWED_ACTIONS, the manager's; None: not published.
        allowed: Optional[list[str]]

    def observe(self, run, window, other):
        wid = run.wid(window)
        form = run.form(window)
        limits = run.x11.size_hints(wid)
        motif = run.x11.motif_functions(wid)
        transient = run.x11.transient_for(wid)
        main = run.wid(layout.MAIN_FORM)
        return self.Value(
            resizable=form.resizable, shown_modally=window != layout.MAIN_FORM,
            form=scaled(form.client, run.scale),
            smallest=scaled(layout.minimum_client(), run.scale),
            minimum=limits.get("minimum"), maximum=limits.get("maximum"),
            motif=None if motif is None else sorted(motif),
            transient_for_main=transient == main if wid != main else bool(transient),
            allowed=lower(run.x11.allowed_actions(wid)))

    def offered(self, v):
        """What the manager offers that the hints take away."""
        if v.resizable or v.allowed is None:
            return []
        return sorted(REFUSED_ACTIONS & set(v.allowed))

    def missing(self, v):
        """What the form allows and the manager does not offer."""
        return sorted((RESIZABLE_ACTIONS if v.resizable else MOTIF_KEEPS) - set(v.allowed or ()))

    def met(self, v):
        return not self.offered(v) and not self.missing(v)

    def same(self, v):
        return v.resizable, None if v.allowed is None else frozenset(v.allowed)

    def wrong(self, v):
        wrong = []
        limits = (v.minimum, v.maximum)
        want = (v.form, v.form) if not v.resizable else (v.smallest, None)
        if limits != want:
            wrong.append(f"size limits {limits}, not {want}")
        motif = None if v.resizable else ["close", "move"]
        if v.motif != motif:
            wrong.append(f"Motif functions {v.motif}, not {motif}")
        if v.transient_for_main != v.shown_modally:
            wrong.append(f"{'not ' if v.shown_modally else ''}transient for the main window")
        return wrong

    def asked(self, ours, ref):
        # The only difference: the reference is offered more than moving and
        # closing on the fixed-size window, which ours' Motif functions keep.
        a, b = self.same(ours), self.same(ref)
        if a != b and not ours.resizable and a[1] is not None and b[1] is not None \
                and a[1] <= b[1] and not (b[1] - a[1]) & MOTIF_KEEPS:
            return ["system menu only"]
        return []

    def words(self, v):
        if v.allowed is None:
            return "no allowed actions published"
        words = ([f"offers {', '.join(self.offered(v))}"] if self.offered(v) else []) + \
            ([f"does not offer {', '.join(self.missing(v))}"] if self.missing(v) else [])
        return "; ".join(words) or "as hinted"


# -- the fixed size ----------------------------------------------------------------------

KEPT, PUT_BACK, TOOK = "kept", "let through, then back", "took it"


@kind
class KeepsSize(Kind):
    phrase = "keeps its size"
    client_request = "resize"

    @dataclasses.dataclass
    class SizeSeen:
        size: Size
        ms: float

    @dataclasses.dataclass
    class Value:
        # The request it followed (the step's verb: "resize", "maximize").
        request: str
        form: Size
        # The client sizes it took during the refusal bound, how long each lasted.
        sizes: list["KeepsSize.SizeSeen"]
        end: Size
        # When the program set its own size again, in ms after the request.
        put_back_ms: list[float]
        state: list[str]
        markers: dict[str, Rect]
        layout: dict[str, Rect]
        # Whether the program asked the manager to take the maximized
        # state away again since the request.
        left_maximized: bool = False
        # Ended at another size: whether it came back to its own when, after
        # the reading, its client asked for that size (None: not asked).
        client_resize: Optional[bool] = None

    def observe(self, run, window, other):
        wid = run.wid(window)
        request, since = run.last_request(window)
        deadline = since + REFUSAL_BOUND
        while time.monotonic() < deadline:
            run.watcher.poll()
            time.sleep(0.005)
        end_time = time.monotonic()
        changes = run.watcher.sizes(wid, since=since)
        lasted = {}
        for i, (t, size) in enumerate(changes):
            until = changes[i + 1][0] if i + 1 < len(changes) else end_time
            lasted[size] = lasted.get(size, 0) + (until - t) * 1000
        form = run.form(window)
        # The size at the end with the markers, read at one moment.
        _, markers, end = read_markers(run, window, lambda client: form.labels())
        state = lower(run.x11.wm_state(wid))
        own = scaled(form.client, run.scale)
        client_resize = None
        if end != own:
            client_resize = granted_to_a_client(
                lambda: run.x11.ask_size(wid, *own), lambda: run.x11.size(wid) == own,
                f"{window} at {size_words(own)} at its client's request")
        return self.Value(
            request=request, form=own,
            sizes=[self.SizeSeen(tuple(s), round(ms, 1)) for s, ms in lasted.items()],
            end=end,
            put_back_ms=[round((t - since) * 1000, 1)
                         for t, _ in run.requests.sizes_set(wid, since=since)],
            state=state, markers=markers, layout=form.labels(),
            left_maximized=asked_to_leave_maximized(run, wid, since), client_resize=client_resize)

    @staticmethod
    def outcome(v):
        """KEPT (no other size at any time), PUT_BACK (another for a while,
        its own at the end) or TOOK (another at the end); and whether the
        maximized state was set and kept: the program asks to leave it."""
        category = TOOK if v.end != v.form else PUT_BACK if any(
            s.size != v.form for s in v.sizes) else KEPT
        return category, bool(MAXIMIZED & set(v.state)) and not v.left_maximized

    def met(self, v):
        return self.outcome(v) == (KEPT, False)

    def same(self, v):
        return self.outcome(v)

    def wrong(self, v):
        # Another size at the end is the program's where the manager grants
        # its client the window's own (granted): it could have asked.
        wrong = ["the program kept the maximized state"] if self.outcome(v)[1] else []
        return wrong + (["markers moved"] if v.markers != v.layout else [])

    def granted(self, v):
        return v.client_resize

    def asked(self, ours, ref):
        (ours_category, ours_maximized), (ref_category, ref_maximized) = \
            self.outcome(ours), self.outcome(ref)
        if (ours_category, ours_maximized) == (ref_category, ref_maximized) or \
                (ours_maximized and not ref_maximized):
            return []
        if ours_category == PUT_BACK and ref_category == TOOK or \
                ours_category == ref_category and ref_maximized and not ours_maximized:
            # The program took back what the manager gave: the size, or the
            # maximized state it set at the window's own size.
            return ["fixed size put back"]
        if ours_category == KEPT and ref_category != KEPT:
            # The manager refused ours what its Motif functions take away.
            return ["system menu only"]
        return []

    def words(self, v):
        category, maximized = self.outcome(v)
        ended = f"ended at {size_words(v.end)}; " if category == TOOK else ""
        left = ", the program asked to leave the maximized state" if v.left_maximized else ""
        return ended + category + (", maximized state set" if maximized else "") + left

    def notes(self, ours, ref):
        notes = []
        for program, v in ((records.OURS, ours), (records.REFERENCE, ref)):
            through = [] if v is None else [s for s in v.sizes if s.size != v.form]
            if through:
                back = (f"; the program set its size at "
                        f"{', '.join(f'{ms:.0f}' for ms in v.put_back_ms)} ms"
                        if v.put_back_ms else "")
                notes.append(f"{v.request}: {program} took " + ", ".join(
                    f"{size_words(s.size)} for {s.ms:.0f} ms" for s in through) + back)
        return notes


# -- the modal mark ------------------------------------------------------------------------

class ModalMark(Kind):
    want = True

    @dataclasses.dataclass
    class Value:
        want: bool
        # _NET_WM_STATE when read.
        state: list[str]
        # What the program's own requests since the window was shown (or,
        # hidden, since it was hidden) leave of the mark; None: it asked nothing.
        asked: Optional[bool]
        # Whether another client (the manager) wrote the window's state since.
        written_by_other: bool
        # Whether the state the program wrote before the map carried the
        # mark (None: not mapped since).
        before_map: Optional[bool] = None

    def observe(self, run, window, other):
        wid = run.wid(window)
        since = run.since_shown_or_hidden(window)
        if not self.want:
            # A withdrawn window's state is the manager's to remove (EWMH).
            try:
                eventually(lambda: "MODAL" not in run.x11.wm_state(wid), REFUSAL_BOUND,
                           "the modal mark gone")
            except WaitTimeout:
                pass
        sent = run.requests.states(wid, since)
        return self.Value(want=self.want, state=lower(run.x11.wm_state(wid)),
                          asked=program_mark(run, sent),
                          written_by_other=any(sender == "other" and kind == "state"
                                               for _, sender, kind, _ in sent),
                          before_map=written_before_map(run, wid, since) if self.want else None)

    def met(self, v):
        return ("modal" in v.state) == v.want

    def wrong(self, v):
        if v.want and v.asked is not True:
            return ["the program asks no mark"]
        if v.want and v.before_map is False:
            return ["the program marks it only after the map"]
        if not v.want and v.asked:
            return ["the program asks the mark"]
        return []

    def words(self, v):
        return "marked modal" if "modal" in v.state else "not marked modal"

    def notes(self, ours, ref):
        if ours.written_by_other and not self.met(ours):
            return ["the manager rewrites the window's state"]
        return []


def asked_to_leave_maximized(run, wid, since):
    """Whether the window's own client asked the manager, since then, to
    take both maximized states away."""
    both = {run.x11.atom("_NET_WM_STATE_MAXIMIZED_VERT"),
            run.x11.atom("_NET_WM_STATE_MAXIMIZED_HORZ")}
    return any(sender == "owner" and kind == "state message" and values["action"] == 0
               and set(values["atoms"]) == both
               for _, sender, kind, values in run.requests.states(wid, since))


def written_before_map(run, wid, since):
    """Whether the last _NET_WM_STATE the window's own client wrote before
    its last map request since then carried the modal mark (a tiling
    manager decides at the map whether the window floats); None: no map
    since then."""
    modal = run.x11.atom("_NET_WM_STATE_MODAL")
    asked = run.requests.by_owner(wid)
    maps = [i for i, (t, kind, _) in enumerate(asked) if kind == "map" and t >= since]
    if not maps:
        return None
    written = [values for _, kind, values in asked[:maps[-1]] if kind == "state"]
    return bool(written) and modal in written[-1]["atoms"]


def program_mark(run, sent):
    """Whether the program's own requests leave the window marked modal: the
    _NET_WM_STATE it wrote (before a map) and the changes it asked the
    manager for (after). None: it asked nothing."""
    modal = run.x11.atom("_NET_WM_STATE_MODAL")
    marked = None
    for _, sender, kind, values in sent:
        if sender != "owner":
            continue
        if kind == "state":
            if values["mode"] == 0 or not values["atoms"]:
                marked = modal in values["atoms"]
            elif modal in values["atoms"]:
                marked = True
        elif modal in values["atoms"]:
            marked = {0: False, 1: True, 2: not marked}[values["action"]]
    return marked


@kind
class MarkedModal(ModalMark):
    phrase = "marked modal"


@kind
class NotMarkedModal(ModalMark):
    phrase = "not marked modal"
    want = False


# -- shown, hidden, minimized ------------------------------------------------------------

SHOWN, NOT_SHOWN, MINIMIZED_STATE = "shown", "not shown", "minimized"
# The windows that are not forms, as scenarios name them, with the role a
# screen reader gives each.
DIALOG_ROLES = {"the file dialog": "file chooser", "the message box": "alert"}


class Visibility(Kind):
    want = SHOWN

    @dataclasses.dataclass
    class Value:
        want: str
        # Its state when read, by the quiet bound for what must not change.
        state: str
        # Whether the click before it reached the window it was aimed at;
        # None: no click came before.
        reached: Optional[bool] = None
        # Whether a window manager runs (without one nothing minimizes a window).
        managed: bool = True
        # What the program asked the manager for to show the window again
        # since that click (x11.Requests.asked_back); None: no click came
        # before.
        program_asked: Optional[list[str]] = None

    def observe(self, run, window, other):
        reached = run.last_click_reached
        if self.want == SHOWN:
            wid = eventually(lambda: run.shown_wid(window), REFUSAL_BOUND, f"{window} shown") \
                if run.shown_wid(window) is None else run.shown_wid(window)
            state = SHOWN if wid else NOT_SHOWN
        elif self.want == NOT_SHOWN:
            if run.stays(lambda: run.shown_wid(window) is None and not run.held_minimized(window)):
                state = NOT_SHOWN
            else:
                state = MINIMIZED_STATE if run.held_minimized(window) else SHOWN
                run.put_away(window)  # so that the scenario goes on as written
        else:
            state = MINIMIZED_STATE if run.stays(lambda: run.minimized(window)) else SHOWN
        return self.Value(want=self.want, state=state, reached=reached,
                          managed=run.desktop.managed,
                          program_asked=run.asked_back_since_click(window))

    def met(self, v):
        return v.state == v.want

    def program_asked(self, v):
        return v.program_asked if v.want == SHOWN else None

    def same(self, v):
        return v.state

    def tried(self, v):
        return v.reached is not False

    def words(self, v):
        if v.reached is False:
            return "the click did not reach it: the manager keeps another window over it"
        return v.state


class Shown(Visibility):
    def observe(self, run, window, other):
        try:
            return super().observe(run, window, other)
        except WaitTimeout:
            return self.Value(want=self.want, state=NOT_SHOWN, reached=run.last_click_reached,
                              program_asked=run.asked_back_since_click(window))


@kind
class IsShown(Shown):
    phrase = "shown"


@kind
class IsNotShown(Visibility):
    phrase = "not shown"
    want = NOT_SHOWN


@kind
class IsMinimized(Visibility):
    phrase = "minimized"
    want = MINIMIZED_STATE

    def tried(self, v):
        return v.managed and super().tried(v)

    def words(self, v):
        return super().words(v) if v.managed else "no window manager to ask"


# -- stacking and focus -------------------------------------------------------------------

def granted_to_a_client(ask, done, what):
    """Asks the manager what a client asks (ask()), then waits (bounded)
    for done(): whether the manager granted it. The desktop stays as the
    request leaves it: the scenario's next step starts from there."""
    ask()
    try:
        eventually(done, REFUSAL_BOUND, what)
        return True
    except WaitTimeout:
        return False


def above(order, window, other):
    """Whether window is stacked above other in order (bottom to top);
    None: not both in it."""
    if window in order and other in order:
        return order.index(window) > order.index(other)
    return None


@kind
class OnTop(Kind):
    phrase = "on top of {other}"
    client_request = "raise"

    @dataclasses.dataclass
    class Value:
        other: str
        # Whether the window is stacked above the other; None: one of them not shown.
        above: Optional[bool]
        # The program's shown windows, bottom to top.
        order: list[str]
        # Where the order was read: the root's children (the frames, as the
        # X server stacks them), on XWayland _NET_CLIENT_LIST_STACKING.
        source: str
        # The manager's _NET_CLIENT_LIST_STACKING of them (None: not all listed).
        listed: Optional[list[str]] = None
        # Below the other: whether it came on top when, after the reading,
        # it was raised as its client raises it (None: not asked).
        client_raise: Optional[bool] = None

    def observe(self, run, window, other):
        order, source, listed = run.stacking()
        on_top = above(order, window, other)
        client_raise = None
        if on_top is False:
            wid = run.wid(window)
            client_raise = granted_to_a_client(
                lambda: run.x11.raise_window(wid),
                lambda: above(run.stacking()[0], window, other),
                f"{window} above {other} at its client's raise")
        return self.Value(other=other, above=on_top, order=order, source=source,
                          listed=listed, client_raise=client_raise)

    def met(self, v):
        return v.above is True

    def same(self, v):
        return v.above

    def tried(self, v):
        return v.above is not None

    def granted(self, v):
        return v.client_raise

    def words(self, v):
        if v.above is None:
            return f"not shown with {v.other}"
        return f"{'above' if v.above else 'below'} {v.other}"

    def notes(self, ours, ref):
        return [f"{program}: the manager's _NET_CLIENT_LIST_STACKING has them "
                f"{', '.join(v.listed)} (bottom to top), the X server {', '.join(v.order)}"
                for program, v in ((records.OURS, ours), (records.REFERENCE, ref))
                if v is not None and v.listed is not None and v.listed != v.order]


@kind
class Active(Kind):
    phrase = "active"
    client_request = "activation"

    @dataclasses.dataclass
    class Value:
        want: str
        # The active window: a window's name, "another window", "none".
        active: str
        # Where it was read: _NET_ACTIVE_WINDOW, else the keyboard focus.
        source: str
        # Whether the click before it reached the window it was aimed at;
        # None: no click came before.
        reached: Optional[bool] = None
        # Not active: whether it became so when, after the reading, its
        # client asked for it (_NET_ACTIVE_WINDOW from an application, with
        # the server's time; None: not asked).
        client_activation: Optional[bool] = None

    def observe(self, run, window, other):
        reached = run.last_click_reached
        last = {}

        def probe():
            last["active"] = run.active(window)
            return last["active"][0] == window

        try:
            eventually(probe, REFUSAL_BOUND, f"{window} active")
        except WaitTimeout:
            pass
        active, source = last["active"]
        client_activation = None
        if active != window and reached is not False:
            wid = run.wid(window)
            client_activation = granted_to_a_client(
                lambda: run.x11.activate(wid, source=1), lambda: run.active(window)[0] == window,
                f"{window} active at its client's request")
        return self.Value(want=window, active=active, source=source, reached=reached,
                          client_activation=client_activation)

    def met(self, v):
        return v.active == v.want

    def same(self, v):
        return v.active

    def tried(self, v):
        return v.reached is not False

    def granted(self, v):
        return v.client_activation

    def words(self, v):
        if v.reached is False:
            return "the click did not reach the window it was aimed at"
        return f"{v.active} active"


# -- the keyboard focus inside a window --------------------------------------------

# How long a key or a click is given to move the focus.
FOCUS_BOUND = 5.0


class Focus(Kind):
    reads_focus_only = True

    @dataclasses.dataclass
    class Value:
        # The control's text that should have the focus; None: none.
        want: Optional[str]
        # The focused controls of the window, as a screen reader reports
        # them: "role: name".
        focused: list[str]

    @staticmethod
    def focused(run, window):
        return [f"{role}: {name}" for role, name in run.agent().focused(run.form(window).caption)]

    @staticmethod
    def all_focused(run):
        """The focused controls of every window of the program, by caption."""
        found = {}
        for n in run.agent().nodes() or ():
            if "focused" in n["states"] and len(n["path"]) > 1:
                found.setdefault(n["top_name"], []).append(f"{n['role']}: {n['name']}")
        return found

    def wanted(self, run, window, text):
        return [] if text is None else [f"{atspi.ROLES[run.form(window).control(text).cls]}: {text}"]

    def met(self, v):
        return [name.split(": ", 1)[1] for name in v.focused] == \
            ([] if v.want is None else [v.want])

    def same(self, v):
        return v.focused

    def words(self, v):
        return f"focus on {', '.join(v.focused)}" if v.focused else "nothing focused"


@kind
class FocusOn(Focus):
    phrase = 'focus on "{text}"'

    def observe(self, run, window, text):
        want, last = self.wanted(run, window, text), {}

        def probe():
            last["focused"] = self.focused(run, window)
            return last["focused"] == want

        try:
            eventually(probe, FOCUS_BOUND, f'the focus on "{text}"')
        except WaitTimeout:
            pass
        return self.Value(want=text, focused=last["focused"])


@kind
class NothingFocused(Focus):
    """Read until the quiet bound has passed since the last step: what
    must not take the focus is given that long to take it."""
    phrase = "nothing focused"

    def observe(self, run, window, other):
        last = {}

        def probe():
            last["focused"] = self.focused(run, window)
            return not last["focused"]

        run.stays(probe)
        return self.Value(want=None, focused=last["focused"])


@kind
class FocusKept(Focus):
    """The input since the last step of another kind (see started
    nothing) moved the focus nowhere: the window's focused controls stay
    those it had before, for the quiet bound."""
    phrase = "focus kept"

    @dataclasses.dataclass
    class Value:
        before: list[str]
        focused: list[str]

    def observe(self, run, window, other):
        if run.focus_before is None:
            raise AssertionError("no key or click came before")
        before = run.focus_before.get(run.form(window).caption, [])
        last = {}

        def probe():
            last["focused"] = self.focused(run, window)
            return last["focused"] == before

        run.stays(probe)
        return self.Value(before=before, focused=last["focused"])

    def met(self, v):
        return v.focused == v.before

    def same(self, v):
        return self.met(v)

    def words(self, v):
        if self.met(v):
            return "kept"
        return f"{', '.join(v.before) or 'nothing'} before, {', '.join(v.focused) or 'nothing'} now"


# -- what the steps started ---------------------------------------------------------

@kind
class StartedNothing(Kind):
    """The input (clicks, keys, a screen reader's clicks) since the last
    step of another kind or the last expectation (those of the focus aside)
    showed no window, not even for a moment, and hid none: the program's
    shown windows stay as they were before it, for the quiet bound."""
    phrase = "started nothing"
    of_program = True

    @dataclasses.dataclass
    class Value:
        # The program's shown windows by name: before the input, and the
        # first other set seen after it (else the same again).
        before: list[str]
        after: list[str]
        # How many other windows the program mapped since the input began.
        shown: int = 0

    def observe(self, run, window, other):
        if run.before_steps is None:
            raise AssertionError("no click or key came before")
        before, shown, since = run.before_steps
        last = {}

        def probe():
            last["after"] = run.shown_windows()
            return last["after"] == before

        run.stays(probe)
        return self.Value(before=before, after=last["after"],
                          shown=len([w for _, w in run.top_level_maps(since) if w not in shown]))

    @staticmethod
    def unknown(v):
        """Windows of the program no step showed, there before the input."""
        return [w for w in v.before if w not in layout.forms() and w not in DIALOG_ROLES]

    def met(self, v):
        return v.after == v.before and not v.shown and not self.unknown(v)

    def same(self, v):
        return self.met(v)

    def words(self, v):
        if self.unknown(v):
            return f"already showed {', '.join(self.unknown(v))}"
        if self.met(v):
            return "nothing"
        new = [w for w in v.after if w not in v.before]
        gone = [w for w in v.before if w not in v.after]
        return "; ".join(([f"showed {', '.join(new)}"] if new else []) +
                         ([f"hid {', '.join(gone)}"] if gone else []) +
                         ([f"mapped {v.shown} window(s)"] if v.shown else []))


# -- coming back ---------------------------------------------------------------------

class Back(Kind):
    # Which earlier geometry of the window it is held against.
    against = ""

    @dataclasses.dataclass
    class Value:
        # The client area's root position and size then (None: never) and now.
        then: Optional[Rect]
        now: Rect
        # Whether it is the same X window as then (None: not known), and
        # whether it is shown (None: not read).
        same_window: Optional[bool] = None
        shown: Optional[bool] = None

    def observe(self, run, window, other):
        wid = run.wid(window)
        then_id = run.id_at(self.against, window)
        return self.Value(then=run.geometry_at(self.against, window),
                          now=run.x11.client_geometry(wid),
                          same_window=None if then_id is None else then_id == wid,
                          shown=run.x11.viewable(wid))

    def met(self, v):
        return (v.then is not None and v.now == v.then and v.same_window is not False
                and v.shown is not False)

    def words(self, v):
        if v.then is None:
            return "no earlier place to come back to"
        if self.met(v):
            return "back"
        (x0, y0, w0, h0), (x1, y1, w1, h1) = v.then, v.now
        moved = [f"moved by ({x1 - x0}, {y1 - y0})"] if (x0, y0) != (x1, y1) else []
        sized = [f"{size_words((w1, h1))}, not {size_words((w0, h0))}"] if (w0, h0) != (w1, h1) else []
        other = ["another X window"] if v.same_window is False else []
        hidden = ["not shown"] if v.shown is False else []
        return ", ".join(hidden + other + moved + sized)


@kind
class BackWhereClosed(Back):
    phrase = "back where it was closed"
    against = "closed"


@kind
class BackAsBefore(Back):
    phrase = "back as before it was maximized"
    against = "maximized"


@kind
class BackWhereMinimized(Back):
    phrase = "back where it was minimized"
    against = "minimized"

    def observe(self, run, window, other):
        # A manager may animate the way back from minimized.
        then = run.geometry_at(self.against, window)
        try:
            eventually(lambda: run.x11.client_geometry(run.wid(window)) == then,
                       REFUSAL_BOUND, f"{window} back")
        except WaitTimeout:
            pass
        return super().observe(run, window, other)


@kind
class Maximized(Kind):
    phrase = "maximized"

    @dataclasses.dataclass
    class Value:
        state: list[str]
        client: Size
        # The frame, and the work area of the monitor that holds most of it
        # (None: not read).
        frame: Optional[Rect] = None
        work: Optional[Rect] = None

    def observe(self, run, window, other):
        wid = run.wid(window)

        def filled():
            frame = tuple(run.x11.frame_geometry(wid))
            return ({"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= set(run.x11.wm_state(wid))
                    and frame == run.work_area_of(frame))

        try:
            eventually(filled, REFUSAL_BOUND, f"{window} maximized")
        except WaitTimeout:
            pass
        frame = tuple(run.x11.frame_geometry(wid))
        return self.Value(state=lower(run.x11.wm_state(wid)), client=run.x11.size(wid),
                          frame=frame, work=run.work_area_of(frame))

    @staticmethod
    def states_set(v):
        return MAXIMIZED <= set(v.state)

    def met(self, v):
        return self.states_set(v) and v.frame == v.work

    def same(self, v):
        return self.states_set(v), v.frame == v.work

    def words(self, v):
        words = "maximized" if self.states_set(v) else "not maximized"
        if v.frame != v.work:
            words += f", the frame {v.frame} in the work area {v.work}"
        return f"{words} at {size_words(v.client)}"


# -- the screen and its work area ---------------------------------------------------------

@kind
class InWorkArea(Kind):
    phrase = "whole in the work area"

    @dataclasses.dataclass
    class Value:
        client: Rect
        frame: Rect
        # The work area of the monitor that holds most of the window, as GDK reports it.
        work: Rect

    def observe(self, run, window, other):
        wid = run.wid(window)
        with run.x11.one_moment():
            frame, client = run.x11.frame_geometry(wid), run.x11.client_geometry(wid)
        return self.Value(client=client, frame=tuple(frame), work=run.work_area_of(frame))

    @staticmethod
    def inside(r, area):
        return (r[0] >= area[0] and r[1] >= area[1] and r[0] + r[2] <= area[0] + area[2]
                and r[1] + r[3] <= area[1] + area[3])

    def met(self, v):
        return self.inside(v.client, v.work)

    def words(self, v):
        if self.met(v):
            return "inside"
        x, y, w, h = v.client
        wx, wy, ww, wh = v.work
        out = [f"{side} {n} px" for side, n in (
            ("left", wx - x), ("top", wy - y), ("right", x + w - wx - ww),
            ("bottom", y + h - wy - wh)) if n > 0]
        return "out by " + ", ".join(out)


@kind
class OnCurrentWorkspace(Kind):
    phrase = "on the current workspace"

    @dataclasses.dataclass
    class Value:
        # _NET_NUMBER_OF_DESKTOPS (None: no workspaces), _NET_CURRENT_DESKTOP,
        # the window's _NET_WM_DESKTOP (0xFFFFFFFF: all), whether it is viewable.
        workspaces: Optional[int]
        current: Optional[int]
        desktop: Optional[int]
        viewable: bool
        # Whether the manager holds it iconic (WM_STATE): mutter and its kin
        # keep a window of another workspace mapped, iconic.
        iconic: bool = False

    def observe(self, run, window, other):
        wid = run.wid(window)
        x11 = run.x11
        with x11.one_moment():
            count = x11.root_prop("_NET_NUMBER_OF_DESKTOPS")
            current = x11.root_prop("_NET_CURRENT_DESKTOP")
            desktop = x11.prop(wid, "_NET_WM_DESKTOP")
            viewable = x11.viewable(wid)
            iconic = x11.iconic(wid)
        return self.Value(workspaces=count[0] if count else None,
                          current=current[0] if current else None,
                          desktop=desktop[0] if desktop else None, viewable=viewable,
                          iconic=iconic)

    def tried(self, v):
        return bool(v.workspaces) and v.workspaces >= 2

    @staticmethod
    def shown(v):
        return v.viewable and not v.iconic

    def met(self, v):
        return self.shown(v) and v.desktop in (v.current, 0xFFFFFFFF)

    def same(self, v):
        return self.words(v)

    def words(self, v):
        if not self.tried(v):
            return "no second workspace"
        where = "on all workspaces" if v.desktop == 0xFFFFFFFF else (
            f"on workspace {v.desktop + 1}" if v.desktop is not None else "on no workspace")
        return f"{where}, {'shown' if self.shown(v) else 'not shown'} on workspace " \
               f"{(v.current or 0) + 1}"


# -- the program ---------------------------------------------------------------------

@kind
class EndedCleanly(Kind):
    phrase = "ended cleanly"
    of_program = True

    @dataclasses.dataclass
    class Value:
        # None: still running at the bound, stopped.
        status: Optional[int]
        stderr: str

    def observe(self, run, window, other):
        try:
            status = run.program.wait()
        except WaitTimeout:
            status = None
        return self.Value(status=status, stderr=run.program.stderr)

    def met(self, v):
        return v.status == 0 and not v.stderr.strip()

    def same(self, v):
        # The program's own promise, which no manager excuses: where it is
        # not kept, wrong() says so whatever the reference did.
        return True

    def wrong(self, v):
        return [] if self.met(v) else [self.words(v)]

    def words(self, v):
        words = "still running, stopped" if v.status is None else f"status {v.status}"
        return words + ("; wrote to standard error" if v.stderr.strip() else "")


@kind
class Running(Kind):
    phrase = "running"
    of_program = True

    @dataclasses.dataclass
    class Value:
        running: bool

    def observe(self, run, window, other):
        return self.Value(running=run.stays(run.program.running))

    def met(self, v):
        return v.running

    def words(self, v):
        return "running" if v.running else "ended"


def phrases():
    """Every phrase an expectation may use, the longest first (for the reader)."""
    return sorted(KINDS, key=len, reverse=True)
