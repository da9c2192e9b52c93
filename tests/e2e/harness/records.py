"""What the scenarios saw, as typed records, and their JSON form. A scenario
run (both modes) gives a ScenarioRun: each expectation's value, typed by
its kind (expect.py), with the steps that could not be taken; the matrix
keeps the runs of one desktop, both programs', in one Observation, one
JSON file per desktop, which its judge and its report read again exactly
as they were, whatever the code and the forms have become since.

Values hold what was seen, in the units it was seen in (pixels, the names
of X atoms in lower case, milliseconds), and what the form descriptions and
the program's stated rules say the program should get.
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
class Seen:
    """One expectation of a scenario, as it was met."""
    line: int
    # The expectation as the scenario writes it.
    text: str
    # Its kind (expect.KINDS) and the window it is about (None: the program).
    kind: str
    window: Optional[str]
    # The kind's value, as its dataclass's fields (expect.value_of reads it).
    value: dict
    # The differences from the reference that the scenario names as the
    # program's rules' (keys of verdict.ASKED_FOR).
    asked: list[str] = dataclasses.field(default_factory=list)
    # Whether the click of the step before reached the window it was aimed
    # at; None: that step was no click.
    click_reached: Optional[bool] = None


@dataclasses.dataclass
class ScenarioRun:
    """One program's run of one scenario on one desktop."""
    scenario: str
    program: str
    # The scenario's name for the behaviour and what it shows, as its file
    # said when it ran (a report drawn later reads them here).
    title: str = ""
    about: str = ""
    seen: list[Seen] = dataclasses.field(default_factory=list)
    # Steps this desktop could not take: "line N: why".
    skipped: list[str] = dataclasses.field(default_factory=list)
    # Pictures taken on the way: a name -> PNG file beside the record.
    screenshots: dict[str, str] = dataclasses.field(default_factory=dict)
    seconds: float = 0.0
    # Why the run stopped early ("line N: ..."); None: it ran to the end.
    error: Optional[str] = None
    # 1 for the first observation; 2 for the second, taken to confirm what
    # the first showed.
    attempt: int = 1


@dataclasses.dataclass
class Observation:
    """Everything seen on one desktop: every scenario, both programs."""
    desktop: str
    # How people call it.
    label: str
    # The manager's package version, or the command line of one outside the catalogue.
    version: str
    wayland: bool
    managed: bool
    # The X screen's size (0 x 0: not seen).
    screen: Size
    runs: list[ScenarioRun] = dataclasses.field(default_factory=list)
    seconds: float = 0.0
    # Why the desktop could not be observed; None: it was.
    error: Optional[str] = None
    date: str = ""
    # Why a desktop of the catalogue cannot run here, in one line; None: it can.
    unavailable: Optional[str] = None

    def attempts(self, scenario, program):
        """The program's runs of the scenario, the first observation first."""
        return sorted((r for r in self.runs if (r.scenario, r.program) == (scenario, program)),
                      key=lambda r: r.attempt)

    def run(self, scenario, program, attempt=None):
        """The last run of the scenario (or the one of that attempt); None: none."""
        found = [r for r in self.attempts(scenario, program)
                 if attempt is None or r.attempt == attempt]
        return found[-1] if found else None


# -- JSON -----------------------------------------------------------------------------

def to_json(record):
    return json.dumps(dataclasses.asdict(record), indent=1, sort_keys=False)


def load_as(kind, value):
    """value (from JSON) as an instance of the type kind."""
    if value is None:
        return None
    origin, args = typing.get_origin(kind), typing.get_args(kind)
    if origin in (typing.Union, types.UnionType):
        (inner,) = [a for a in args if a is not type(None)]
        return load_as(inner, value)
    if dataclasses.is_dataclass(kind):
        hints = typing.get_type_hints(kind)
        known = {f.name for f in dataclasses.fields(kind)}
        unknown = set(value) - known
        if unknown:
            raise ValueError(f"{kind.__name__}: unknown fields {sorted(unknown)}")
        return kind(**{k: load_as(hints[k], v) for k, v in value.items()})
    if origin is list:
        return [load_as(args[0], v) for v in value]
    if origin is dict:
        return {k: load_as(args[1], v) for k, v in value.items()}
    if origin is tuple:
        if len(args) == 2 and args[1] is Ellipsis:
            return tuple(load_as(args[0], v) for v in value)
        if len(args) != len(value):
            raise ValueError(f"{value!r} is not a {kind}")
        return tuple(load_as(a, v) for a, v in zip(args, value))
    if kind is float and isinstance(value, int):
        return float(value)
    if kind is dict:
        return dict(value)
    if not isinstance(value, kind):
        raise ValueError(f"{value!r} is not a {kind.__name__}")
    return value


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
        return load_as(Observation, json.load(f))


def load_folder(folder):
    """Every observation in the folder, by desktop."""
    found = {}
    for entry in sorted(os.listdir(folder)):
        if entry.endswith(".json"):
            observation = load(os.path.join(folder, entry))
            found[observation.desktop] = observation
    return found
