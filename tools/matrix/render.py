"""Draws the matrix report (report.md) from the observations in a folder
(one JSON file per desktop, its screenshots beside it) and their judgement
(judge.py), with the users' settings section (settings.py) from
FOLDER/settings/: nothing is run again, and the same JSON gives the same
report.

usage: render.py FOLDER [--settings OBSERVATIONS.json] [--field FOLDER]
       --settings: the settings module's observations, taken into
                   FOLDER/settings/ with the screenshots they name
       --field:    the catalogue's recorded observations (docs/matrix), to
                   set a manager of one's own beside them
"""

import argparse
import json
import os
import shutil
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import judge  # noqa: E402
import settings  # noqa: E402
from harness import managers, records, scenario, verdict  # noqa: E402
from harness.records import OURS, REFERENCE  # noqa: E402

# Each verdict's mark in the grid and the sections; the bold ones fail a run.
MARKS = {
    verdict.YES: "yes",
    verdict.POLICY: "policy",
    verdict.ASKED: "asked for",
    verdict.NOT_TRIED: "not tried",
    verdict.FAULT: "**ours**",
    verdict.UNPROVEN: "**unproven**",
    verdict.UNOBSERVED: "**not observed**",
}
LEGEND = {
    verdict.YES: "the program got what the scenario wants",
    verdict.POLICY: "it did not, and the reference (a plain GTK 3 program with the same "
                    "windows) got the same under this desktop: the desktop's policy",
    verdict.ASKED: "it differs from the reference in a way the program's rules ask for "
                   "(named below)",
    verdict.NOT_TRIED: "the desktop gave nothing to observe (no second workspace, a click "
                       "that could not reach the window)",
    verdict.FAULT: "any other difference from the reference, or a wrong request of the "
                   "program's own: a fault of ours",
    verdict.UNPROVEN: "not what was wanted, with no reference to compare with",
    verdict.UNOBSERVED: "the scenario did not run to the end (its section says why)",
}
# Beside a mark: a first observation said something else.
UNSTEADY = "†"
EVERY_CELL_EXPLAINED = ("So every cell that is not a plain yes is either the manager's policy, "
                        "shown by the reference under the same desktop, or a difference the "
                        "program's rules ask for, named below.")
NOT_EVERY = "So not every departure is the manager's."


def order(desktops):
    """The catalogue's order, then any other desktop by name."""
    known = {name: i for i, name in enumerate(managers.NAMES)}
    return sorted(desktops, key=lambda n: (known.get(n, len(known)), n))


def title(o):
    """A row's or an observation's desktop with its version."""
    return f"{o.label} {o.version}".rstrip()


def escape(text):
    return str(text).replace("|", "\\|").replace("\n", " ")


def desktop_anchor(desktop):
    return desktop


def cell_anchor(desktop, name):
    return f"{desktop}--{name}"


def behaviour_anchor(name):
    return f"behaviour--{name}"


def anchor(name):
    return f'<a id="{name}"></a>'


# A scenario not run on a desktop whose others ran: its managers line names
# only the desktops its behaviour needs.
NOT_RUN = "–"


def mark(row, name):
    c = row.cells.get(name)
    if c is None:
        return NOT_RUN if row.cells else MARKS[verdict.UNOBSERVED]
    return MARKS[c.verdict] + (UNSTEADY if name in row.unconfirmed else "")


# -- the grid and what it adds up to ------------------------------------------------------

def grid(rows, behaviours):
    head = ["desktop"] + [f"[{escape(b.title)}](#{behaviour_anchor(b.name)})" for b in behaviours]
    lines = ["| " + " | ".join(head) + " |", "|" + " --- |" * len(head)]
    for row in rows:
        cells = [f"[{escape(title(row))}](#{desktop_anchor(row.desktop)})"]
        for b in behaviours:
            target = cell_anchor(row.desktop, b.name) if b.name in row.cells else \
                desktop_anchor(row.desktop)
            cells.append(f"[{mark(row, b.name)}](#{target})")
        lines.append("| " + " | ".join(cells) + " |")
    legend = [f"{MARKS[v]}: {LEGEND[v]}" for v in MARKS]
    legend.append(f"{NOT_RUN}: not run on this desktop: the scenario is about the program "
                  "alone, or needs desktops its managers line names")
    legend.append(f"{UNSTEADY} after a mark: a first observation gave another verdict, and a "
                  "second one gave this one (the section says what the first showed)")
    return lines + ["", "Marks: " + "; ".join(legend) + "."]


def tally(rows, behaviours):
    """The claims of the report, computed from the grid."""
    titles = {b.name: b.title for b in behaviours}
    counts = {v: [] for v in MARKS}
    for row in rows:
        for name, c in row.cells.items():
            counts[c.verdict].append((row, name))
    failed = [row for row in rows if row.error]
    total = sum(len(v) for v in counts.values())
    lines = [f"{len(rows)} desktops, {total} judged cells: " + ", ".join(
        f"{len(counts[v])} {MARKS[v].strip('*')}" for v in MARKS) + "."
        + (f" Desktops that could not be observed: {', '.join(row.desktop for row in failed)}."
           if failed else ""), ""]
    bad = [(row, name) for v in MARKS if v not in verdict.PASSING for row, name in counts[v]]
    if not bad and not failed:
        lines.append(EVERY_CELL_EXPLAINED)
    else:
        lines += [NOT_EVERY + " Cells that are ours, unproven or not observed:", ""]
        for row, name in bad:
            c = row.cells[name]
            lines.append(f"- {row.label}, {titles[name]}: {MARKS[c.verdict]}"
                         f"{': ' + c.ours if c.ours else ''}"
                         f" (reference: {c.reference or 'not observed'})")
        lines += [f"- {row.label}: could not be observed: {row.error}" for row in failed]
    unsteady = [(row, name) for row in rows for name in row.unconfirmed]
    if unsteady:
        lines += ["", "First observations that a second did not give again (the cell is the "
                      "second's):", ""]
        for row, name in unsteady:
            first, second = row.unconfirmed[name], row.cells[name]
            lines.append(f"- {row.label}, {titles[name]}: first {MARKS[first.verdict]}"
                         f"{': ' + first.ours if first.ours else ''}"
                         f"{' (reference: ' + first.reference + ')' if first.reference else ''};"
                         f" then {MARKS[second.verdict]}")
    return lines


def named_differences(rows, behaviours):
    titles = {b.name: b.title for b in behaviours}
    lines = ["## Differences the program's rules ask for", "",
             "Where the program differs from the reference because its own rules ask it to, "
             "the cell says \"asked for\" and names the difference:", ""]
    for key, why in verdict.ASKED_FOR.items():
        where = [f"{row.label} ({titles[name]})" for row in rows
                 for name, c in row.cells.items() if key in c.asked]
        lines.append(f"- **{key}**: {why}. Seen under: {', '.join(where) or 'none'}.")
    return lines


def behaviour_list(behaviours):
    lines = ["## The behaviours", "",
             "Each column is a scenario (`tests/scenarios/`, the language in "
             "`tests/scenarios/README.md`): what a user does, step by step, and what must then "
             "be so.", ""]
    for b in behaviours:
        about = " ".join(b.about.split())
        lines.append(f"- {anchor(behaviour_anchor(b.name))}**{b.title}** (`{b.name}`)"
                     + (f": {about}" if about else ""))
    return lines


def unavailable_list(observations):
    found = [o for o in observations if o.unavailable]
    if not found:
        return []
    return ["## Desktops that cannot run here", "",
            "Desktops of the catalogue that cannot run headless on this machine, and why:", ""] \
        + [f"- {title(o)}: {o.unavailable}" for o in found]


def times(observations):
    ran = [o for o in observations if not o.unavailable]
    if not ran:
        return []
    lines = ["## Times", ""]
    by_run = {}
    for o in ran:
        by_run.setdefault(o.date, []).append(o)
    for date, group in sorted(by_run.items()):
        served = sum(r.seconds for o in group for r in o.runs)
        lines.append(f"- The run of {date or 'an unknown date'}: {len(group)} desktop"
                     f"{'s' if len(group) != 1 else ''}, all observed "
                     f"{max(o.seconds for o in group):.0f} s after the run started "
                     f"({served:.0f} s of scenario runs on their servers).")
    lines += ["", "When each desktop's last observation ended, counted from its run's start: "
              + ", ".join(f"{o.label} {o.seconds:.0f} s" for o in ran) + "."]
    return lines


def reference_words(o, name, c):
    """What the reference got in the scenario, in short words."""
    ref = o.run(name, REFERENCE)
    if ref is None:
        return "not observed"
    if ref.error:
        return f"stopped: {ref.error}"
    return c.reference or "the same"


# -- a manager beside the field -----------------------------------------------------------

def beside_the_field(observations, field, behaviours, unread=0):
    """For each desktop observed here and each behaviour: what became of
    the program and the reference, and which of the field's desktops give
    both the same outcome. unread: how many of the field's records did not
    read (an older record)."""
    lines = []
    field = [f for f in field if not f.unavailable and not f.error]
    left_out = (f"; {unread} older records left out, which do not read as observations "
                "of scenarios") if unread else ""
    for o in observations:
        if o.unavailable or o.error:
            continue
        row = judge.judge(o)
        lines += [f"## {escape(title(o))} beside the catalogue", "",
                  f"For each behaviour: what the program got under it, what the reference got, "
                  f"and the desktops of the catalogue recorded in the matrix ({len(field)}"
                  f"{left_out}) on which both programs come out the same as here.", "",
                  "| behaviour | the program | the reference | the same under |",
                  "| --- | --- | --- | --- |"]
        for b in behaviours:
            if b.name not in row.cells:
                continue
            c = row.cells[b.name]
            same = judge.doing_the_same(o, field, b.name)
            seen = judge.observed_in(field, b.name)
            if same is None:
                under = "(not observed here)"
            elif not seen:
                under = "no desktop of the catalogue ran it"
            else:
                # The shorter list: those that do the same, or those that do not.
                others = [d for d in seen if d not in same]
                under = f"{len(same)} of {len(seen)}" + (
                    f": {', '.join(same)}" if same and len(same) <= len(others)
                    else f", all but {', '.join(others)}" if others else "")
            lines.append(f"| [{escape(b.title)}](#{cell_anchor(o.desktop, b.name)}) "
                         f"| {mark(row, b.name)}{': ' + escape(c.ours) if c.ours else ''} "
                         f"| {escape(reference_words(o, b.name, c))} | {escape(under)} |")
        lines.append("")
    return lines


# -- the sections ---------------------------------------------------------------------

def run_notes(run):
    if run is None:
        return []
    notes = [f"{run.program} skipped {why}" for why in run.skipped]
    if run.error:
        notes.append(f"{run.program} stopped at {run.error}")
    return notes


def scenario_section(o, row, name, ours, ref):
    c = row.cells[name]
    lines = [f"### {anchor(cell_anchor(o.desktop, name))}{escape(ours.title or name)}: "
             f"{mark(row, name)}", ""]
    # Expectation by expectation, a run that stopped early still counts up to
    # its stop; one met alike each time a repeat came to it, said once.
    rows = {}
    for seen, e in scenario.judged(ours, ref):
        key = (seen.line, seen.text.removeprefix("expect "), MARKS[e.verdict], e.ours,
               e.reference or "not observed")
        rows[key] = rows.get(key, 0) + 1
    if rows:
        lines += ["| line | expectation | verdict | ours | reference |",
                  "| --- | --- | --- | --- | --- |"]
        for (line, text, verdict_mark, ours_words, ref_words), times in rows.items():
            lines.append(f"| {line} | {escape(text)}{f' ({times} times)' if times > 1 else ''} "
                         f"| {verdict_mark} | {escape(ours_words)} | {escape(ref_words)} |")
        lines.append("")
    notes = run_notes(ours) + run_notes(ref) + list(dict.fromkeys(c.notes))
    if name in row.unconfirmed:
        first = row.unconfirmed[name]
        notes.append(f"the first observation gave {MARKS[first.verdict]}"
                     f"{': ' + first.ours if first.ours else ''}"
                     f"{' (reference: ' + first.reference + ')' if first.reference else ''}; "
                     f"this is the second")
    notes.append("run time: " + ", ".join(f"{r.program} {r.seconds:.1f} s"
                                          for r in (ours, ref) if r is not None))
    lines += [f"- {escape(n)}" for n in notes] + [""]
    shots = list(dict.fromkeys([*ours.screenshots, *(ref.screenshots if ref else {})]))
    if shots:
        lines += ["| picture | ours | reference |", "| --- | --- | --- |"]
        for shot in shots:
            lines.append(f"| {escape(shot)} | " + " | ".join(
                f"![{o.desktop} {r.program} {shot}]({r.screenshots[shot]})"
                if r is not None and shot in r.screenshots else "" for r in (ours, ref)) + " |")
        lines.append("")
    return lines


def section(o, row):
    lines = [f"## {anchor(desktop_anchor(o.desktop))}{escape(title(o))}", ""]
    if o.error:
        return lines + [f"The desktop could not be observed: `{o.error}`", ""]
    lines += [f"X screen {o.screen[0]} x {o.screen[1]}. Observed {o.date}; done "
              f"{o.seconds:.0f} s after the run started.", ""]
    for name in judge.scenarios_of(o):
        ours = o.run(name, OURS)
        if ours is None:
            continue
        lines += scenario_section(o, row, name, ours, o.run(name, REFERENCE))
    return lines


def report(observations, field=None, field_unread=0):
    """The report's Markdown, from the observations by desktop (and the
    catalogue's, field, to set a manager of one's own beside them; of
    which field_unread records did not read)."""
    names = order(observations)
    shown = [observations[n] for n in names]
    ran = [o for o in shown if not o.unavailable]
    rows = [judge.judge(o) for o in ran]
    behaviours = judge.behaviours(shown)
    dates = sorted({o.date[:10] for o in shown if o.date})
    lines = [
        "# Window-manager matrix",
        "",
        f"Generated by `tools/matrix/run` ({', '.join(dates) or 'undated'}). On each desktop "
        "(an X server with one monitor under a window manager or none, or a Wayland session, "
        "headless, both programs X11 clients of its XWayland) every scenario runs for the "
        "program and for the reference program, a plain GTK 3 program with the same windows, "
        "at the same time on two servers of the desktop. The scenario says what is done and "
        "what is wanted; the wanted values come from the form descriptions and the program's "
        "rules. What the program asks for itself is judged exactly; what became of it is "
        "compared with what became of the reference under the same desktop. A scenario whose "
        "verdict does not pass is observed a second time, both programs, before it counts.",
        "",
        "## At a glance",
        "",
    ]
    lines += grid(rows, behaviours) + [""]
    lines += tally(rows, behaviours) + [""]
    if field is not None:
        lines += beside_the_field(ran, field, behaviours, field_unread)
    lines += behaviour_list(behaviours) + [""]
    lines += named_differences(rows, behaviours) + [""]
    unavailable = unavailable_list(shown)
    lines += unavailable + ([""] if unavailable else [])
    lines += times(shown) + [""]
    for o, row in zip(ran, rows):
        lines += section(o, row)
    return "\n".join(lines)


def settings_section(folder, taken=None):
    """The users' settings section from FOLDER/settings/observations.json,
    one heading level down; None where there are none. taken: observations
    of the settings module to take in first."""
    kept = os.path.join(folder, settings.PICTURES, "observations.json")
    if taken is not None:
        pictures = os.path.join(folder, settings.PICTURES)
        if os.path.isdir(pictures):  # no screenshot of a setting no longer run
            shutil.rmtree(pictures)
        os.makedirs(pictures)
        shutil.copyfile(taken, kept)
    if not os.path.exists(kept):
        return None
    with open(kept) as f:
        observations = json.load(f)
    source = os.path.dirname(os.path.abspath(taken or kept))
    text = settings.render(observations, source, folder)
    return "\n".join("#" + line if line.startswith("#") else line for line in text.splitlines())


def load_field(folder):
    """The catalogue's recorded observations; those that do not read (an
    older record) are left out, and counted."""
    found, unread = [], 0
    for entry in sorted(os.listdir(folder)):
        if entry.endswith(".json"):
            try:
                found.append(records.load(os.path.join(folder, entry)))
            except (ValueError, TypeError, KeyError):
                unread += 1
    return found, unread


def write(folder, taken_settings=None, field_folder=None):
    observations = records.load_folder(folder)
    field, unread = load_field(field_folder) if field_folder is not None else (None, 0)
    text = report(observations, field, unread)
    section = settings_section(folder, taken_settings)
    if section is not None:
        text += "\n" + section + "\n"
    path = os.path.join(folder, "report.md")
    with open(path, "w") as f:
        f.write(text)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--settings")
    parser.add_argument("--field")
    args = parser.parse_args()
    print(f"matrix: report in {write(args.folder, args.settings, args.field)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
