"""Judges what was observed on one desktop (a harness records.Observation):
a pure function, judge(observation) -> Row, one Cell per scenario, the
scenario's own verdict (harness.scenario.cell: its expectations judged
against the reference's at the same lines, as the scenarios' assert mode
judges them). The behaviours are the scenarios, named by their titles.

A scenario whose verdict does not pass was observed a second time (both
programs): the cell is the second observation's, and where the first said
something else, the row keeps what the first said, so that a manager that
does not do the same twice is seen as such, never silently as a fault.
"""

import dataclasses
import os
import sys
from typing import Optional

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from harness import expect, scenario, verdict  # noqa: E402
from harness.records import OURS, REFERENCE  # noqa: E402


@dataclasses.dataclass(frozen=True)
class Behaviour:
    """A column of the matrix: a scenario."""
    name: str
    title: str
    about: str


@dataclasses.dataclass(frozen=True)
class Row:
    desktop: str
    label: str
    version: str
    # Scenario name -> verdict.Cell, in the scenarios' order.
    cells: dict
    # Why the desktop could not be observed, or cannot run here.
    error: Optional[str] = None
    unavailable: Optional[str] = None
    # Scenario name -> the Cell of a first observation that the second did
    # not give again.
    unconfirmed: dict = dataclasses.field(default_factory=dict)


def scenarios_of(observation):
    """The names of the scenarios the observation ran, in their order."""
    return list(dict.fromkeys(r.scenario for r in observation.runs))


def cell_of(observation, name, attempt=None):
    ours = observation.run(name, OURS, attempt)
    return scenario.cell(ours, observation.run(name, REFERENCE, attempt))


def needs_second_look(observation):
    """The scenarios observed once whose verdict does not pass."""
    return [n for n in scenarios_of(observation)
            if len(observation.attempts(n, OURS)) < 2
            and cell_of(observation, n).verdict not in verdict.PASSING]


def judge(observation):
    cells, unconfirmed = {}, {}
    if observation.error is None and observation.unavailable is None:
        for name in scenarios_of(observation):
            cells[name] = cell_of(observation, name)
            if len(observation.attempts(name, OURS)) > 1:
                first = cell_of(observation, name, attempt=1)
                if first.verdict != cells[name].verdict:
                    unconfirmed[name] = first
    return Row(observation.desktop, observation.label, observation.version, cells,
               observation.error, observation.unavailable, unconfirmed)


def behaviours(observations):
    """Every scenario any of the observations ran, by name, with the title
    and description it ran with."""
    found = {}
    for o in observations:
        for r in o.runs:
            found.setdefault(r.scenario, Behaviour(r.scenario, r.title or r.scenario, r.about))
    return [found[n] for n in sorted(found)]


# The exit status of a run: every cell passes; a cell does not; a desktop
# could not be made ready.
PASSED, FAILED, NOT_READY = 0, 1, 2


def status(rows):
    if any(row.error for row in rows):
        return NOT_READY
    if any(c.verdict not in verdict.PASSING for row in rows for c in row.cells.values()):
        return FAILED
    return PASSED


# -- beside the field -----------------------------------------------------------------

def outcome(observation, name):
    """What became of both programs in the scenario, as the judge compares
    outcomes (each expectation's kind says what of a value counts); None
    where a run stopped or is missing."""
    found = []
    for program in (OURS, REFERENCE):
        run = observation.run(name, program)
        if run is None or run.error:
            return None
        found.append(tuple((s.line, s.kind, expect.KINDS[s.kind].same(expect.value_of(s)))
                           for s in run.seen))
    return tuple(found)


def doing_the_same(observation, field, name):
    """The desktops of the field (observations) on which both programs came
    out of the scenario as they did on this one's; None where this one's
    did not run to the end."""
    mine = outcome(observation, name)
    if mine is None:
        return None
    return [o.desktop for o in field if outcome(o, name) == mine]


def observed_in(field, name):
    """The desktops of the field that ran the scenario to the end."""
    return [o.desktop for o in field if outcome(o, name) is not None]
