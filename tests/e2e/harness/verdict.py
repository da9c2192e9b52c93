"""What a comparison with the reference program concludes: one verdict per
expectation, and per scenario the verdict of its expectations taken
together. Pure functions over recorded values: the scenarios' assert mode
and the matrix's judge both decide here.

- the same outcome as the reference's, and the one wanted: "yes";
- the same, not the one wanted: the manager's policy, shown by the
  reference;
- a different outcome that the program's own rules ask for: "asked",
  named (ASKED_FOR);
- any other difference, or a wrong request of the program's own: "ours",
  a fault; so is a value not the one wanted that the manager gives when a
  client asks for it (expect.py asks, where it can), whatever the
  reference got.

Where the reference was not observed, an outcome that is not the one
wanted cannot be called policy: "unproven".
"""

import dataclasses
from typing import Optional

YES, POLICY, ASKED, FAULT, UNPROVEN, NOT_TRIED, UNOBSERVED = (
    "yes", "policy", "asked", "ours", "unproven", "not tried", "not observed")

# The verdicts from the worst to the best: a scenario takes the worst of its
# expectations'.
ORDER = (FAULT, UNPROVEN, UNOBSERVED, ASKED, POLICY, NOT_TRIED, YES)
# The verdicts under which a scenario passes in assert mode.
PASSING = frozenset({YES, POLICY, ASKED, NOT_TRIED})

# The differences from a plain GTK 3 program that the program's own rules
# ask for, each named once. A scenario names the one it expects beside its
# expectation; the expectations that tell one apart by themselves name it
# in expect.py.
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
    "modal kept on top": "a window shown modally stays above the window it blocks and takes the "
                         "focus from it, where the reference's may be buried under it",
    "back where it was closed": "a window shown again comes back where it was closed, at the "
                                "size it had, where the reference's is placed anew",
    "smallest client area": "a resizable window's client area is never smaller than 100 x 50, "
                            "where the reference takes any size down to what its labels need",
    "boxes kept": "every control keeps the box its form gives it whatever the text size, "
                  "where the reference's controls grow with their text",
    "main window blocked": "while a window shows modally the main window takes no input at "
                           "all: a screen reader's clicks on its buttons, and keys where no "
                           "manager keeps the focus from it, do nothing, where the reference's "
                           "main window acts on them",
    "focus in tab order": "no control has the focus when a window first shows, and Tab and "
                          "Shift+Tab follow the form's tab order, where the reference focuses "
                          "a control of its own and tabs in GTK's order",
    "plain keys only": "Enter, Space and Tab held with Ctrl, Alt or Super do nothing, where GTK "
                       "moves the focus on Ctrl+Tab",
    "shown active": "a window shown modally is shown and made active, where the reference "
                    "leaves its focus to the manager, which may give it none",
    "active again after closing": "closing a window shown modally, the open-file dialog or the "
                                  "message box makes the window that was active before active "
                                  "again, where the reference leaves the focus to the manager, "
                                  "which may give it to no window",
}

# Of those, the ones a plain GTK 3 program never shows whatever the desktop
# does: where ours does not get what is wanted, the reference getting the
# same says nothing of the desktop, and the difference is ours.
OURS_ALONE = frozenset({"brought back by a click"})


@dataclasses.dataclass(frozen=True)
class Cell:
    verdict: str
    # What each program got, in short words; None: not observed.
    ours: Optional[str]
    reference: Optional[str]
    # What showed it, and for ASKED the named differences (keys of ASKED_FOR).
    notes: tuple = ()
    asked: tuple = ()


UNOBSERVED_CELL = Cell(UNOBSERVED, None, None)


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


def worst(verdicts):
    verdicts = list(verdicts)
    return min(verdicts, key=ORDER.index) if verdicts else UNOBSERVED


def unknown_asked(names):
    """The names that are not differences the program's rules ask for."""
    return [n for n in names if n not in ASKED_FOR]
