"""Judges what was observed on one desktop (records.Observation): a pure
function, judge(observation) -> Row, one Cell per behaviour.

What the program asks for is its own and is judged exactly against the
form descriptions and the class library's stated defaults. What became of
it on the desktop is compared with what became of the reference program (a
plain GTK 3 program with the same windows) on the same desktop:

- the same outcome, and the one wanted: "yes";
- the same outcome, not the one wanted: the manager's policy, shown by the
  reference;
- a different outcome that the program's own rules ask for: one of
  ASKED_FOR, named;
- any other difference, or a wrong request of the program's own: "ours",
  a fault.

Where the reference was not observed, an outcome that is not the one
wanted cannot be called policy: "unproven".
"""

import dataclasses
from typing import Callable, Optional

from records import OURS, REFERENCE

YES, POLICY, ASKED, FAULT, UNPROVEN, NOT_TRIED, UNOBSERVED = (
    "yes", "policy", "asked", "ours", "unproven", "not tried", "not observed")

# The differences from a plain GTK 3 program that the program's own rules
# ask for, each named once.
ASKED_FOR = {
    "fixed size put back": "the fixed-size window's size never changes: the program puts its "
                           "size back after one the manager let through, where the reference "
                           "keeps what it was given",
    "system menu only": "the fixed-size window's border icons are the system menu only: its "
                        "Motif functions leave it moving and closing, so a manager that reads "
                        "them offers and does no more, where the reference has only GTK's own "
                        "hints (its size limits)",
    "markers follow their anchors": "the markers follow the marker rule at the client size the "
                                    "manager gave, where the reference's labels stay where the "
                                    "layout puts them",
    "brought back by a click": "a click on the main window brings back the minimized modal "
                               "window that blocks it, where the reference's click goes nowhere",
}

# What a fixed-size window's hints take away.
REFUSED_ACTIONS = frozenset({"resize", "maximize_horz", "maximize_vert", "minimize"})
# What its Motif functions leave it.
MOTIF_KEEPS = frozenset({"move", "close"})


@dataclasses.dataclass(frozen=True)
class Cell:
    verdict: str
    # What each program got, in short words; None: not observed.
    ours: Optional[str]
    reference: Optional[str]
    # What showed it, and for ASKED the named differences (keys of ASKED_FOR).
    notes: tuple = ()
    asked: tuple = ()


@dataclasses.dataclass(frozen=True)
class Behaviour:
    key: str
    title: str
    judge: Callable


@dataclasses.dataclass(frozen=True)
class Row:
    desktop: str
    label: str
    version: str
    cells: dict  # behaviour key -> Cell, in BEHAVIOURS' order
    error: Optional[str]


UNOBSERVED_CELL = Cell(UNOBSERVED, None, None)


def size(s):
    return f"{s[0]} x {s[1]}"


def point(p):
    return f"({p[0]}, {p[1]})"


def decide(wanted, same, asked=(), wrong=()):
    """The verdict. wanted: whether ours' outcome is the one wanted; same:
    whether the reference's is the same (None: not observed); asked: the
    named differences that hold between them; wrong: what the program
    itself asked for wrongly."""
    if wrong:
        return FAULT
    if same is None:
        return YES if wanted else UNPROVEN
    if same:
        return YES if wanted else POLICY
    return ASKED if asked else FAULT


def cell(ours_outcome, ref_outcome, wanted, describe, asked=(), wrong=(), notes=(),
         same=lambda o: o):
    """The Cell for two outcomes; same(outcome) is what of an outcome must
    be equal for the two to be the same (default: all of it)."""
    verdict = decide(wanted(ours_outcome),
                     None if ref_outcome is None else same(ref_outcome) == same(ours_outcome),
                     asked, wrong)
    ours_words = describe(ours_outcome)
    if wrong:
        ours_words = "; ".join(wrong) + ("" if wanted(ours_outcome) else f"; {ours_words}")
    if ref_outcome is None:
        ref_words = None
    elif ref_outcome == ours_outcome:
        ref_words = "the same"
    else:
        ref_words = describe(ref_outcome)
    return Cell(verdict, ours_words, ref_words, tuple(notes),
                tuple(asked) if verdict == ASKED else ())


def windows(run):
    return run.windows if run is not None and len(run.windows) == 3 else None


# -- the behaviours -----------------------------------------------------------------

def _given(ours, ref, what, asked, given, fmt, wrong):
    """Whether the manager gave each window what it asked: (title, given
    as asked, floating, given) per window; what a tiling or placing
    manager gives on its own is compared only by whether it did."""
    def outcome(run):
        ws = windows(run)
        return None if ws is None else tuple(
            (v.title, v.requested is not None and asked(v) == given(v), v.floating, given(v))
            for v in ws)

    def describe(o):
        return "; ".join(f"{t} {'tiled' if floating is False else what} {fmt(g)}"
                         for t, as_asked, floating, g in o if not as_asked) or "as asked"

    return cell(outcome(ours), outcome(ref), lambda o: all(a for _, a, _, _ in o), describe,
                wrong=wrong, same=lambda o: tuple(x[:3] for x in o))


def client_sizes(ours, ref, managed):
    wrong = [f"{v.title} asked {size(v.requested[2:]) if v.requested else 'nothing'}"
             for v in ours.windows if not v.requested or v.requested[2:] != v.form.client]
    return _given(ours, ref, "resized to", lambda v: v.requested[2:], lambda v: v.client,
                  size, wrong)


def first_places(ours, ref, managed):
    wrong = [f"{v.title} asked {point(v.requested[:2]) if v.requested else 'nothing'} "
             f"(centred: {point(v.form.centred)})"
             for v in ours.windows if not v.requested or v.requested[:2] != v.form.centred]
    return _given(ours, ref, "put at", lambda v: v.requested[:2], lambda v: v.frame_xy,
                  point, wrong)


def _markers_state(v):
    if v.markers == v.markers_by_rule:
        return "at the rule"
    if v.markers == v.form.markers:
        return "where the layout puts them"
    return "elsewhere"


def layout_kept(ours, ref, managed):
    def outcome(run):
        ws = windows(run)
        return None if ws is None else tuple((v.title, _markers_state(v)) for v in ws)

    def describe(o):
        return "; ".join(f"{t}: {s}" for t, s in o if s != "at the rule") or "at the rule"

    def wanted(o):
        return all(s == "at the rule" for _, s in o)

    o, r = outcome(ours), outcome(ref)
    # Where the manager gave another size, the reference's labels stay put.
    asked = ["markers follow their anchors"] if o and r and all(
        a == b or (a[1] == "at the rule" and b[1] == "where the layout puts them")
        for a, b in zip(o, r)) else []
    wrong = [f"{v.title}: markers {_markers_state(v)}" for v in ours.windows
             if _markers_state(v) != "at the rule"]
    return cell(o, r, wanted, describe, asked=asked, wrong=wrong)


def hints_wrong(v):
    """What the program's hints on the window say against what they should."""
    f = v.form
    wrong = []
    limits = (v.size_limits.minimum, v.size_limits.maximum)
    want = (f.client, f.client) if not f.resizable else (f.smallest_client, None)
    if limits != want:
        wrong.append(f"{v.title} size limits {limits}, not {want}")
    motif = None if f.resizable else ["close", "move"]
    if v.motif_functions != motif:
        wrong.append(f"{v.title} Motif functions {v.motif_functions}, not {motif}")
    if v.transient_for_main != f.shown_modally:
        wrong.append(f"{v.title} {'not ' if f.shown_modally else ''}transient for the main window")
    return wrong


def hints(ours, ref, managed):
    """What the manager offers on each window, from the hints it was given."""
    def outcome(run):
        ws = windows(run)
        return None if ws is None else tuple(
            (v.title, v.form.resizable, None if v.allowed_actions is None
             else frozenset(v.allowed_actions)) for v in ws)

    def offered(o):
        return [(t, sorted(REFUSED_ACTIONS & a)) for t, resizable, a in o
                if not resizable and a is not None and REFUSED_ACTIONS & a]

    def describe(o):
        return "; ".join(f"offers {', '.join(a)} on {t}" for t, a in offered(o)) or \
            ("as hinted" if any(a is not None for _, _, a in o) else "no allowed actions published")

    def wanted(o):
        return not offered(o)

    o, r = outcome(ours), outcome(ref)
    asked = []
    if o and r:
        # The only difference: the reference is offered on the fixed-size
        # window more than moving and closing, which ours' Motif functions keep.
        differs = [(a, b) for a, b in zip(o, r) if a != b]
        if all(not a[1] and a[2] is not None and b[2] is not None and a[2] <= b[2]
               and not (b[2] - a[2]) & MOTIF_KEEPS for a, b in differs):
            asked = ["system menu only"]
    wrong = [w for v in ours.windows for w in hints_wrong(v)]
    return cell(o, r, wanted, describe, asked=asked, wrong=wrong)


KEPT, PUT_BACK, TOOK = "kept", "let through, then back", "took it"
MAXIMIZED = frozenset({"maximized_vert", "maximized_horz"})


def _forced(f, client):
    """What became of one request: KEPT (no other size at any time),
    PUT_BACK (another size for a while, the fixed one at the end) or TOOK
    (another size at the end); and whether the maximized state was set."""
    category = TOOK if f.end != client else PUT_BACK if any(
        s.size != client for s in f.sizes) else KEPT
    return category, bool(MAXIMIZED & set(f.state))


def _requests(run):
    return [(name, f) for name, f in (("resize", run.resize), ("maximize", run.maximize))
            if f is not None]


def _forced_asked(a, b):
    """The named difference between ours' (a) and the reference's (b)
    outcome of one request, or None when there is none to name."""
    (ours_category, ours_maximized), (ref_category, ref_maximized) = a, b
    if ours_maximized and not ref_maximized:
        return None
    if ours_category == PUT_BACK and ref_category == TOOK:
        return "fixed size put back"
    if ours_category == KEPT and ref_category != KEPT:
        # The manager refused ours what its Motif functions take away.
        return "system menu only"
    return None


def fixed_size(ours, ref, managed):
    fixed = ours.window("Form_Non_Sizeable")

    def outcome(run):
        if run is None or run.resize is None:
            return None
        return tuple((name, _forced(f, fixed.form.client)) for name, f in _requests(run))

    def describe(o):
        words = [f"{name}: {category}" + (", maximized state set" if maximized else "")
                 for name, (category, maximized) in o if (category, maximized) != (KEPT, False)]
        return "; ".join(words) or KEPT

    def wanted(o):
        return all(x == (KEPT, False) for _, x in o)

    o, r = outcome(ours), outcome(ref)
    if o is None:
        return UNOBSERVED_CELL
    asked = []
    if r is not None and o != r:
        names = [None if a == b else _forced_asked(a[1], b[1]) for a, b in zip(o, r)]
        if all(n is not None or a == b for n, a, b in zip(names, o, r)):
            asked = [n for n in dict.fromkeys(names) if n is not None]
    wrong = [f"{name}: ended at {size(f.end)}" for name, f in _requests(ours)
             if f.end != fixed.form.client]
    wrong += [f"{name}: markers moved" for name, f in _requests(ours)
              if f.markers != fixed.form.markers]
    notes = []
    for run in (ours, ref):
        for name, f in _requests(run) if run is not None else ():
            through = [s for s in f.sizes if s.size != fixed.form.client]
            if through:
                back = (f"; the program set its size at "
                        f"{', '.join(f'{ms:.0f}' for ms in f.put_back_ms)} ms" if f.put_back_ms else "")
                notes.append(f"{name}: {run.program} took "
                             + ", ".join(f"{size(s.size)} for {s.ms:.0f} ms" for s in through) + back)
    return cell(o, r, wanted, describe, asked=asked, wrong=wrong, notes=notes)


def modal_mark(ours, ref, managed):
    def outcome(run):
        ws = windows(run)
        if ws is None or run.mark_after_hiding is None:
            return None
        return (tuple((v.title, v.form.shown_modally, "modal" in v.state) for v in ws),
                "modal" in run.mark_after_hiding.left)

    def describe(o):
        shown, left = o
        words = [f"{'adds' if m else 'drops'} the mark on {t}" for t, modal, m in shown
                 if m != modal]
        if left:
            words.append("the mark stays on the hidden window")
        return "; ".join(words) or "while shown modally, and not after"

    def wanted(o):
        shown, left = o
        return all(m == modal for _, modal, m in shown) and not left

    o = outcome(ours)
    if o is None:
        return UNOBSERVED_CELL
    wrong = [f"{v.title}: the program asks {'the' if v.modal_mark_asked else 'no'} mark"
             for v in ours.windows if v.modal_mark_asked != v.form.shown_modally]
    if ours.mark_after_hiding.asked:
        wrong.append("the program asks the mark after hiding")
    notes = ["the manager rewrites the hidden window's state"] \
        if ours.mark_after_hiding.written_by_other and o[1] else []
    return cell(o, outcome(ref), wanted, describe, wrong=wrong, notes=notes)


def modal_blocks(ours, ref, managed):
    words = {True: "the click opened nothing", False: "the click opened the other window",
             None: "the manager kept the modal window over the button"}
    r = ref.blocks if ref is not None else None
    if ours.blocks is None:
        # No click reached the button: nothing to judge.
        return Cell(NOT_TRIED, words[None], words[r] if ref is not None else None)
    if r is None and ref is not None:
        ref = None  # nor for the reference: nothing to compare with
    return cell(ours.blocks, r if ref is not None else None, lambda x: x, lambda x: words[x])


def minimized_modal(ours, ref, managed):
    def outcome(run):
        m = run.minimized if run is not None else None
        if m is None:
            return None
        return (m.minimized, m.stayed, m.main_minimized, m.back_on_activation)

    def describe(o):
        minimized, stayed, main_too, on_activation = o
        if not minimized:
            return "not minimized"
        words = "stays minimized" if stayed else "back at once"
        if main_too:
            words += ", the main window with it"
        if on_activation:
            words += "; back when the main window is activated"
        elif on_activation is False:
            words += " when the main window is activated"
        return words

    def wanted(o):
        minimized, stayed, _, on_activation = o
        return minimized and stayed and not on_activation

    if not managed:
        return Cell(NOT_TRIED, "no manager", "no manager")
    if ours.minimized is None:
        return UNOBSERVED_CELL
    o, r = outcome(ours), outcome(ref)
    click = ours.minimized.back_on_click
    ref_click = ref.minimized.back_on_click if r is not None else None
    wrong = ["a click on the main window does not bring it back"] if click is False else []
    c = cell(o, r, wanted, describe, wrong=wrong)
    notes = []
    if ours.minimized.active_after_activation:
        notes.append(f"after the main window's activation the active window is ours: "
                     f"{ours.minimized.active_after_activation}"
                     + (f", the reference's: {ref.minimized.active_after_activation}"
                        if r is not None and ref.minimized.active_after_activation else ""))
    if click and ref_click is False and c.verdict in (YES, POLICY):
        return dataclasses.replace(
            c, verdict=ASKED, asked=("brought back by a click",),
            ours=f"{c.ours}; back on a click", reference=describe(r) + "; not back on a click",
            notes=tuple(notes))
    if click:
        c = dataclasses.replace(c, ours=f"{c.ours}; back on a click")
    return dataclasses.replace(c, notes=tuple(notes))


def clean_exit(ours, ref, managed):
    def outcome(run):
        if run is None or not windows(run):
            return None
        return (run.exit_status, bool(run.stderr.strip()))

    def describe(o):
        status, stderr = o
        return ("still running, stopped" if status is None else f"status {status}") + \
            ("; wrote to standard error" if stderr else "")

    o = outcome(ours)
    if o is None:
        return UNOBSERVED_CELL
    wrong = [] if o == (0, False) else [describe(o)]
    return cell(o, outcome(ref), lambda x: x == (0, False), describe, wrong=wrong)


BEHAVIOURS = (
    Behaviour("sizes", "client sizes", client_sizes),
    Behaviour("places", "first positions", first_places),
    Behaviour("layout", "layout kept", layout_kept),
    Behaviour("hints", "what the frame offers", hints),
    Behaviour("fixed", "fixed size kept", fixed_size),
    Behaviour("mark", "modal mark", modal_mark),
    Behaviour("blocks", "modal blocks clicks", modal_blocks),
    Behaviour("minimized", "minimized modal window", minimized_modal),
    Behaviour("exit", "ends cleanly", clean_exit),
)


def judge(observation):
    ours, ref = observation.run(OURS), observation.run(REFERENCE)
    errors = [observation.error] + [f"{r.program}: {r.error}" for r in (ours, ref)
                                    if r is not None and r.error]
    cells = {}
    if observation.error is None and windows(ours):
        cells = {b.key: b.judge(ours, ref if windows(ref) else None, observation.managed) for b in BEHAVIOURS}
    return Row(observation.desktop, observation.label, observation.version, cells,
               "; ".join(e for e in errors if e) or None)
