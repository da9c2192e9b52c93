"""Draws the matrix report (report.md) from the observations in a folder
(one JSON file per desktop, beside their screenshots) and their judgement,
with the users' settings section (settings.py) from FOLDER/settings/: the
desktops are not run again.

usage: render.py FOLDER [--settings OBSERVATIONS.json]
       (--settings: the settings module's observations, taken into
       FOLDER/settings/ with the screenshots they name)
"""

import json
import os
import shutil
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import judge  # noqa: E402
import records  # noqa: E402
import settings  # noqa: E402
from harness import managers  # noqa: E402
from records import OURS, REFERENCE  # noqa: E402

# How each verdict reads in the summary's cells of ours.
VERDICT_WORDS = {
    judge.YES: "yes",
    judge.POLICY: "policy",
    judge.ASKED: "asked for",
    judge.FAULT: "**ours**",
    judge.UNPROVEN: "**unproven**",
    judge.NOT_TRIED: "not tried",
    judge.UNOBSERVED: "**not observed**",
}


def order(desktops):
    """The catalogue's order, then any other desktop by name."""
    known = {name: i for i, name in enumerate(managers.NAMES)}
    return sorted(desktops, key=lambda n: (known.get(n, len(known)), n))


def title(o):
    """A row's or an observation's desktop with its version."""
    return f"{o.label} {o.version}".rstrip()


def ours_cell(c):
    words = VERDICT_WORDS[c.verdict]
    if c.verdict == judge.YES:
        return words
    if c.verdict == judge.ASKED:
        return f"{words}: {', '.join(c.asked)}"
    return f"{words}: {c.ours}" if c.ours else words


def escape(text):
    return text.replace("|", "\\|")


def summary(rows):
    head = ["desktop"]
    for b in judge.BEHAVIOURS:
        head += [f"{b.title}: ours", "reference"]
    lines = ["| " + " | ".join(head) + " |", "|" + " --- |" * len(head)]
    for row in rows:
        cells = [title(row)]
        if not row.cells:
            cells.append(f"run failed: {escape(row.error or 'nothing observed')}")
            cells += [""] * (len(head) - 2)
        else:
            for b in judge.BEHAVIOURS:
                c = row.cells[b.key]
                cells += [escape(ours_cell(c)), escape(c.reference or "not observed")]
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def tally(rows):
    """The claims of the report, computed from the table."""
    counts = {v: [] for v in VERDICT_WORDS}
    for row in rows:
        for b in judge.BEHAVIOURS:
            if b.key in row.cells:
                counts[row.cells[b.key].verdict].append((row, b))
    failed = [row for row in rows if not row.cells]
    total = sum(len(v) for v in counts.values())
    lines = [f"{len(rows)} desktops, {total} judged cells: {len(counts[judge.YES])} yes, "
             f"{len(counts[judge.POLICY])} the manager's policy (the reference gets the same), "
             f"{len(counts[judge.ASKED])} differences from the reference that the program's rules "
             f"ask for, {len(counts[judge.FAULT])} ours, {len(counts[judge.UNPROVEN])} unproven "
             f"(no reference to compare with), {len(counts[judge.UNOBSERVED])} not observed, "
             f"{len(counts[judge.NOT_TRIED])} not tried (no manager to ask, or no click "
             "reached the button)."
             + (f" Desktops that could not be observed: "
                f"{', '.join(row.desktop for row in failed)}." if failed else ""), ""]
    bad = counts[judge.FAULT] + counts[judge.UNPROVEN] + counts[judge.UNOBSERVED]
    if not bad and not failed:
        lines.append("So every cell that is not a plain yes is either the manager's policy, "
                     "shown by the reference under the same desktop, or a difference the "
                     "program's rules ask for, named below.")
    else:
        lines.append("So not every departure is the manager's. Cells that are ours, unproven "
                     "or not observed:")
        lines.append("")
        lines += [f"- {row.label}, {b.title}: {VERDICT_WORDS[row.cells[b.key].verdict]}"
                  f"{': ' + row.cells[b.key].ours if row.cells[b.key].ours else ''}"
                  f" (reference: {row.cells[b.key].reference or 'not observed'})"
                  for row, b in bad]
        lines += [f"- {row.label}: run failed: {row.error}" for row in failed]
    lines += ["", "The differences from the reference that the program's rules ask for:", ""]
    for key, why in judge.ASKED_FOR.items():
        where = [f"{row.label} ({b.title})" for row, b in counts[judge.ASKED]
                 if key in row.cells[b.key].asked]
        lines.append(f"- **{key}**: {why}. Seen under: {', '.join(where) or 'none'}.")
    return lines + [""]


def fmt_markers(m):
    return "<br>".join(f"{k} {v[0]},{v[1]},{v[2]},{v[3]}" for k, v in sorted(m.items()))


def hints_words(v):
    limits = ", ".join(f"{name} {judge.size(s)}" for name, s in
                       (("minimum", v.size_limits.minimum), ("maximum", v.size_limits.maximum))
                       if s is not None) or "none"
    motif = ", ".join(v.motif_functions) if v.motif_functions is not None else "all"
    return (f"{limits}; Motif: {motif}; transient for main: "
            f"{'yes' if v.transient_for_main else 'no'}; modal mark: "
            f"{'yes' if v.modal_mark_asked else 'no'}")


def window_rows(run):
    lines = []
    for v in run.windows:
        asked = v.requested
        wrong = judge.hints_wrong(v) if run.program == OURS else []
        floating = {True: ", floating", False: ", tiled", None: ""}[v.floating]
        lines.append(
            f"| {v.title} | {run.program} "
            f"| {judge.size(asked[2:]) if asked else '?'}, {judge.size(v.client)}{floating} "
            f"| {judge.point(asked[:2]) if asked else '?'}, {judge.point(v.frame_xy)}, "
            f"{judge.point(v.form.centred)} "
            f"| {','.join(map(str, v.extents)) if v.extents else 'none'} "
            f"| {fmt_markers(v.markers)} "
            f"| {'yes' if v.markers == v.markers_by_rule else '**no**'} "
            f"| {hints_words(v)}{' **' + '; '.join(wrong) + '**' if wrong else ''} "
            f"| {', '.join(v.state) or 'none'} "
            f"| {', '.join(v.allowed_actions) if v.allowed_actions is not None else '(not set)'} |")
    return lines


def forced_rows(run):
    lines = []
    for name, f in (("resize", run.resize), ("maximize", run.maximize)):
        if f is None:
            continue
        during = ", ".join(f"{judge.size(s.size)} {s.ms:.0f} ms" for s in f.sizes)
        if f.put_back_ms:
            during += ("; the program set its size at "
                       + ", ".join(f"{ms:.0f}" for ms in f.put_back_ms) + " ms")
        lines.append(f"| {name} | {run.program} | {during} | {judge.size(f.end)} "
                     f"| {', '.join(f.state) or 'none'} | {fmt_markers(f.markers)} |")
    return lines


def minimized_words(m):
    if m is None:
        return "not tried"
    if not m.minimized:
        return "not minimized"
    words = ["stayed minimized" if m.stayed else "back at once"]
    if m.main_minimized:
        words.append("the main window minimized with it")
    if m.back_on_activation is not None:
        words.append(f"{'back' if m.back_on_activation else 'still minimized'} after the main "
                     f"window's activation (active then: {m.active_after_activation})")
    if m.back_on_click is not None:
        words.append(f"{'back' if m.back_on_click else 'still minimized'} after a click on the "
                     "main window")
    return ", ".join(words)


def section(observation, row):
    lines = [f"## {title(observation)}", "", f"X screen {judge.size(observation.screen)}.", ""]
    if observation.error:
        lines += [f"The desktop could not be observed: `{observation.error}`", ""]
    runs = [r for r in (observation.run(OURS), observation.run(REFERENCE)) if r is not None]
    if not runs:
        return lines
    lines += ["| window | program | client size asked, given | frame top-left asked, given, "
              "centred | extents l,r,t,b | markers (AT-SPI, client x,y,w,h) | at the rule "
              "| hints | state while shown | allowed actions (the manager's) |",
              "|" + " --- |" * 10]
    for run in runs:
        lines += window_rows(run)
    fixed = runs[0].window("Form_Non_Sizeable")
    if fixed is not None and runs[0].resize is not None:
        lines += ["", f"The fixed-size window resized to 900 x 500 and maximized (sizes its "
                      f"client took during the {observation.refusal_bound:g} s bound, read every "
                      f"{observation.sample_ms:g} ms):", "",
                  "| request | program | sizes during the bound | size at the end | state after "
                  "| markers after |", "|" + " --- |" * 6]
        for run in runs:
            lines += forced_rows(run)
    lines.append("")
    for run in runs:
        blocks = {True: "refused", False: "**let through**",
                  None: "not tried (the modal window stayed over the button)"}[run.blocks]
        mark = run.mark_after_hiding
        status = "still running, stopped" if run.exit_status is None else run.exit_status
        lines.append(
            f"- {run.program}: a click on the main window while the modal one shows: {blocks}. "
            f"Minimized modal window: {minimized_words(run.minimized)}. "
            f"State of the hidden window: {', '.join(mark.left) if mark and mark.left else 'none'}. "
            f"Exit status: {status}. Standard error: "
            f"{'empty' if not run.stderr.strip() else '`' + run.stderr.strip() + '`'}. "
            f"Run time: {run.seconds:.0f} s."
            + (f" The run stopped early: `{run.error}`" if run.error else ""))
    notes = [f"{b.title}: {n}" for b in judge.BEHAVIOURS for n in
             (row.cells[b.key].notes if b.key in row.cells else ())]
    if notes:
        lines += [""] + [f"- {n}" for n in notes]
    lines += ["", "| program | " + " | ".join(v.title for v in runs[0].windows) + " |",
              "|" + " --- |" * (1 + len(runs[0].windows))]
    for run in runs:
        lines.append(f"| {run.program} | " + " | ".join(
            f"![{observation.desktop} {run.program} {v.title}]({v.screenshot})"
            for v in run.windows) + " |")
    return lines + [""]


def report(observations):
    """The report's Markdown, from the observations by desktop."""
    names = order(observations)
    rows = [judge.judge(observations[n]) for n in names]
    dates = sorted({observations[n].date for n in names if observations[n].date})
    took = sum(observations[n].seconds for n in names)
    lines = [
        "# Window-manager matrix",
        "",
        f"Generated by `tools/matrix/run` ({', '.join(dates) or 'undated'}; the desktops took "
        f"{took:.0f} s): the program and the reference program, a plain GTK 3 program with the "
        "same windows, one after the other on each desktop: an X server with one 1920x1080 "
        "monitor under a window manager or none, or a Wayland session (headless, both programs "
        "X11 clients of its XWayland).",
        "",
        "What the program asks for is judged exactly: the client sizes and frame positions it "
        "asks for before the manager takes a window, its hints (size limits, Motif functions, "
        "transient-for, the modal mark `_NET_WM_STATE_MODAL` while a window shows modally and "
        "not after), the markers (the four labels as AT-SPI reports them) by the marker rule at "
        "the client size the manager gave, the fixed size at the end of each refused request. "
        "What became of it is compared with what became of the reference on the same desktop. "
        "The same, and what was wanted: yes. The same, and not what was wanted: the manager's "
        "policy (\"policy: ...\"), shown by the reference. Different, in a way the "
        "program's rules ask for: \"asked for\", with the difference named below. Any other "
        "difference: **ours**, a fault. The reference columns say what the reference got "
        "(\"the same\": what ours got).",
        "",
    ]
    lines += tally(rows)
    lines += summary(rows)
    lines += ["", "Run time of each desktop (both programs, with the desktop's start): "
              + ", ".join(f"{observations[n].label} {observations[n].seconds:.0f} s" for n in names)
              + ".", ""]
    for n, row in zip(names, rows):
        lines += section(observations[n], row)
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


def write(folder, taken_settings=None):
    observations = records.load_folder(folder)
    text = report(observations)
    section = settings_section(folder, taken_settings)
    if section is not None:
        text += "\n" + section + "\n"
    path = os.path.join(folder, "report.md")
    with open(path, "w") as f:
        f.write(text)
    return path


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 3) or (len(args) == 3 and args[1] != "--settings"):
        print(__doc__, file=sys.stderr)
        return 2
    print(f"matrix: report in {write(args[0], args[2] if len(args) == 3 else None)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
