"""Runs the program under each window manager (and under none) on a private
desktop and writes a Markdown report with what each one did to the three
windows: sizes, first positions, markers, the fixed-size window's hints,
modality, plus cropped screenshots.

usage: matrix.py PROGRAM OUTPUT_FOLDER [MANAGER ...]
"""

import datetime
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from harness import atspi, image, layout  # noqa: E402
from harness.desktop import WINDOW_MANAGERS, Desktop  # noqa: E402
from harness.waits import NotYet, WaitTimeout, eventually  # noqa: E402

MANAGERS = [*WINDOW_MANAGERS, "none"]
SCREEN = (1920, 1080)
# How long a refused request (resize, maximize, a click on a blocked window)
# is given to show an effect before it counts as refused.
REFUSAL_BOUND = 2.0

MAIN = layout.form("MainForm")
STEMS = {"MainForm": "main", "Form_Sizeable": "sizeable", "Form_Non_Sizeable": "fixed"}
FORMS = {title: layout.form(title) for title in STEMS}
FIXED = FORMS["Form_Non_Sizeable"]
BUTTONS = {  # centres, client coordinates of the main window
    "Form_Sizeable": MAIN.centre("Show the sizeable form"),
    "Form_Non_Sizeable": MAIN.centre("Show the non sizeable form"),
}
FORCED_SIZE = (900, 500)


def package_version(wm):
    if wm == "none":
        return ""
    package = WINDOW_MANAGERS[wm].package or wm
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                         capture_output=True, text=True)
    return out.stdout.strip()


def markers(d, title):
    return atspi.boxes(d.atspi().wait_frame(title), ("label",))


def after_bound(probe):
    """probe() once the refusal bound has passed since a request. Not the
    first change seen: the program puts a fixed size back when a manager
    ignores its hints, so a change may not last."""
    time.sleep(REFUSAL_BOUND)
    return probe()


def look_at(d, title, wid, out_folder, wm):
    form = FORMS[title]
    client = d.client_geometry(wid)
    frame = d.frame_geometry(wid)
    shot = f"{wm}-{STEMS[title]}.png"
    image.settled_window(d.x11, wid, os.path.join(out_folder, shot), frame=True)
    seen = markers(d, title)
    actions = d.x11.allowed_actions(wid)
    return {
        "client": client[2:], "expected_client": form.client,
        "frame_xy": frame[:2], "expected_frame_xy": layout.centred_on_screen(form, SCREEN),
        "extents": d.x11.frame_extents(wid),
        "markers": seen, "markers_ok": seen == form.labels(),
        "actions": None if actions is None else [a.lower() for a in actions],
        "hints": d.x11.size_hints(wid),
        "screenshot": shot,
    }


def force_fixed(d, wid):
    """Tries to resize and to maximize the fixed-size window; records what
    the manager let through and where the markers were afterwards."""
    result = {}
    size = lambda: d.client_size(wid)  # noqa: E731
    d.resize(wid, *FORCED_SIZE)
    result["resize"] = after_bound(size)
    result["resize_markers"] = markers(d, "Form_Non_Sizeable")
    if d.wm is None:
        result["maximize"] = None
        return result
    result["maximize_from"] = size()
    d.x11.set_maximized(wid, True)
    result["maximize"] = after_bound(size)
    result["maximize_state"] = ", ".join(d.x11.wm_state(wid)).lower()
    result["maximize_markers"] = markers(d, "Form_Non_Sizeable")
    return result


def modality(d, main_wid, modal_wid):
    """With the modal window moved off the main one, a click on the main
    window's other button must not open anything."""
    before = d.x11.origin(modal_wid)
    d.x11.configure(modal_wid, x=1200, y=20)
    try:
        eventually(lambda: d.x11.origin(modal_wid) != before, what="the modal window moved")
    except WaitTimeout:
        pass  # the click below shows whether it matters
    other = "Form_Non_Sizeable"
    d.x11.click(main_wid, *BUTTONS[other])
    try:
        eventually(lambda: d.find_windows(other), REFUSAL_BOUND, f"{other} to appear")
        return False
    except WaitTimeout:
        return True


def run_manager(program_path, wm, out_folder):
    os.environ["EDGESHOW"] = program_path
    row = {"wm": wm, "version": package_version(wm), "windows": {}}
    with Desktop(wm=None if wm == "none" else wm) as d:
        program, main = d.launch(MAIN.caption)
        row["windows"]["MainForm"] = look_at(d, "MainForm", main, out_folder, wm)

        d.x11.click(main, *BUTTONS["Form_Sizeable"])
        sizeable = d.wait_window("Form_Sizeable", program)
        row["windows"]["Form_Sizeable"] = look_at(d, "Form_Sizeable", sizeable,
                                                  out_folder, wm)
        row["modal_blocks_clicks"] = modality(d, main, sizeable)
        # A refusal that failed opened the other window: close it too.
        for stray in d.find_windows("Form_Non_Sizeable"):
            d.close(stray)
        d.close(sizeable)
        eventually(lambda: not d.find_windows("Form_Sizeable"), what="Form_Sizeable hidden")

        d.x11.click(main, *BUTTONS["Form_Non_Sizeable"])
        fixed = d.wait_window("Form_Non_Sizeable", program)
        row["windows"]["Form_Non_Sizeable"] = look_at(d, "Form_Non_Sizeable", fixed,
                                                      out_folder, wm)
        row["forced"] = force_fixed(d, fixed)
        d.close(fixed)
        eventually(lambda: not d.find_windows("Form_Non_Sizeable"), what="Form_Non_Sizeable hidden")

        d.close(main)
        try:
            row["status"] = program.wait()
        except WaitTimeout:
            row["status"] = None
        row["stderr"] = program.stderr if row["status"] is not None else ""
    return row


# -- report -----------------------------------------------------------------

def fmt_xy(p):
    return f"({p[0]}, {p[1]})"


def fmt_size(s):
    return f"{s[0]} x {s[1]}"


def fmt_markers(m):
    return "<br>".join(f"{k} {v[0]},{v[1]},{v[2]},{v[3]}"
                       for k, v in sorted(m.items()))


def yes(flag):
    return "yes" if flag else "**no**"


def summary(row):
    if "error" in row:
        return f"| {row['wm']} | run failed: {row['error']} | | | | | |"
    w = row["windows"]
    sizes = all(v["client"] == v["expected_client"] for v in w.values())
    places = all(v["frame_xy"] == v["expected_frame_xy"] for v in w.values())
    kept = (all(v["markers_ok"] for v in w.values())
            and row["forced"]["resize_markers"] == FIXED.labels()
            and row["forced"].get("maximize_markers", FIXED.labels()) == FIXED.labels())
    fixed = w["Form_Non_Sizeable"]["expected_client"]
    forced = row["forced"]
    honoured = forced["resize"] == fixed and forced["maximize"] in (
        None, forced.get("maximize_from"))
    status = "none (killed)" if row["status"] is None else str(row["status"])
    return (f"| {row['wm']} {row['version']} | {yes(sizes)} | {yes(places)} | "
            f"{yes(kept)} | {yes(honoured)} | {yes(row['modal_blocks_clicks'])} | "
            f"{status} |")


def section(row):
    lines = [f"## {row['wm']} {row['version']}".rstrip(), ""]
    if "error" in row:
        return lines + [f"The run failed: `{row['error']}`", ""]
    lines += ["| window | client size | frame top-left | frame extents l,r,t,b "
              "| markers (AT-SPI, client x,y,w,h) | layout kept | allowed actions | size hints |",
              "| --- | --- | --- | --- | --- | --- | --- | --- |"]
    for title, v in row["windows"].items():
        hints = ", ".join(f"{k} {fmt_size(s)}" for k, s in v["hints"].items()) or "none"
        actions = ", ".join(v["actions"]) if v["actions"] is not None else "(not set)"
        extents = ",".join(map(str, v["extents"])) if v["extents"] else "none"
        lines.append(
            f"| {title} | {fmt_size(v['client'])} | {fmt_xy(v['frame_xy'])}, "
            f"expected {fmt_xy(v['expected_frame_xy'])} | {extents} | {fmt_markers(v['markers'])} "
            f"| {yes(v['markers_ok'])} | {actions} | {hints} |")
    f = row["forced"]
    fixed = row["windows"]["Form_Non_Sizeable"]["expected_client"]
    lines += ["", "Fixed-size window forced:", "",
              "| request | client size after | refused | markers after | layout kept |",
              "| --- | --- | --- | --- | --- |",
              f"| resize to {fmt_size(FORCED_SIZE)} | {fmt_size(f['resize'])} | "
              f"{yes(f['resize'] == fixed)} | {fmt_markers(f['resize_markers'])} | "
              f"{yes(f['resize_markers'] == FIXED.labels())} |"]
    if f["maximize"] is None:
        lines.append("| maximize | (no manager to ask) | | | |")
    else:
        state = f["maximize_state"].replace("_NET_WM_STATE_", "").lower() or "no state"
        lines.append(
            f"| maximize ({state}) | {fmt_size(f['maximize'])} | "
            f"{yes(f['maximize'] == f['maximize_from'])} | {fmt_markers(f['maximize_markers'])} | "
            f"{yes(f['maximize_markers'] == FIXED.labels())} |")
    status = "none: still running, killed" if row["status"] is None else row["status"]
    lines += ["",
              f"Modal window refuses clicks on the main window: {yes(row['modal_blocks_clicks'])}. "
              f"Exit status after closing the main window: {status}. "
              f"Standard error: {'empty' if not row['stderr'] else '`' + row['stderr'].strip() + '`'}.",
              ""]
    lines += [" ".join(f"![{row['wm']} {t}]({v['screenshot']})"
                       for t, v in row["windows"].items()), ""]
    return lines


def write_report(rows, out_folder, seconds):
    today = datetime.date.today().isoformat()
    lines = [
        "# Window-manager matrix",
        "",
        f"Generated by `tools/matrix/run` on {today} in {seconds:.0f} s: the program on "
        f"a {SCREEN[0]}x{SCREEN[1]} Xvfb under each manager and under none. Sizes are "
        "client areas, positions are the frame's top-left, markers are the four labels "
        "as AT-SPI reports them in client coordinates. \"Layout kept\" means every "
        "marker is at its layout position, also after the fixed-size window was "
        f"forced (resize to {fmt_size(FORCED_SIZE)}, maximize). A request counts as "
        f"refused when nothing changed within {REFUSAL_BOUND:g} s.",
        "",
        "| manager | client sizes | first positions | layout kept | fixed size honoured "
        "| modal blocks clicks | exit status |",
        "| --- | --- | --- | --- | --- | --- | --- |",
    ]
    lines += [summary(r) for r in rows]
    lines.append("")
    for r in rows:
        lines += section(r)
    with open(os.path.join(out_folder, "report.md"), "w") as f:
        f.write("\n".join(lines))


def main():
    program_path = os.path.abspath(sys.argv[1])
    out_folder = os.path.abspath(sys.argv[2])
    managers = sys.argv[3:] or MANAGERS
    os.makedirs(out_folder, exist_ok=True)
    started = time.monotonic()
    rows = []
    for wm in managers:
        print(f"matrix: {wm}", flush=True)
        try:
            rows.append(run_manager(program_path, wm, out_folder))
        except (WaitTimeout, NotYet, AssertionError, RuntimeError, subprocess.SubprocessError) as e:
            rows.append({"wm": wm, "version": package_version(wm),
                         "error": str(e).splitlines()[0]})
            print(f"matrix: {wm}: {e}", file=sys.stderr, flush=True)
    write_report(rows, out_folder, time.monotonic() - started)
    print(f"matrix: report in {os.path.join(out_folder, 'report.md')}")
    return 1 if any("error" in r for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
