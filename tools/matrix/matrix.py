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

from desktop import Desktop, WaitTimeout, poll  # noqa: E402
import xclose  # noqa: E402

MANAGERS = ["xfwm4", "metacity", "openbox", "fluxbox", "icewm", "none"]
SCREEN = (1920, 1080)
# How long a refused request (resize, maximize, a click on a blocked window)
# is given to show an effect before it counts as refused.
REFUSAL_BOUND = 2.0

MAIN_MARKERS = {"Top": (256, -1, 120, 17), "Bottom": (256, 239, 120, 17),
                "Left": (0, 115, 120, 17), "Right": (480, 115, 129, 17)}
FORM_MARKERS = {"Top": (256, 0, 120, 17), "Bottom": (256, 283, 120, 17),
                "Left": (0, 144, 120, 17), "Right": (480, 144, 129, 17)}
WINDOWS = {
    # title: (client size, frame top-left on 1920x1080, markers, file stem)
    "MainForm": ((613, 257), (654, 412), MAIN_MARKERS, "main"),
    "Form_Sizeable": ((613, 300), (654, 390), FORM_MARKERS, "sizeable"),
    "Form_Non_Sizeable": ((613, 300), (654, 390), FORM_MARKERS, "fixed"),
}
BUTTONS = {  # centres, client coordinates of the main window
    "Form_Sizeable": (160, 123),
    "Form_Non_Sizeable": (448, 123),
}
FORCED_SIZE = (900, 500)


def package_version(wm):
    if wm == "none":
        return ""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", wm],
                         capture_output=True, text=True)
    return out.stdout.strip()


def xprop_value(d, wid, prop):
    out = d.x(["xprop", "-id", str(wid), prop], check=False).strip()
    if "=" not in out:
        return None
    return out.split("=", 1)[1].strip()


def allowed_actions(d, wid):
    value = xprop_value(d, wid, "_NET_WM_ALLOWED_ACTIONS")
    if value is None:
        return None
    return [a.strip().replace("_NET_WM_ACTION_", "").lower()
            for a in value.split(",") if a.strip()]


def size_hints(d, wid):
    text = d.normal_hints(wid)
    hints = {}
    for key in ("minimum", "maximum"):
        marker = f"program specified {key} size: "
        if marker in text:
            w, h = text.split(marker, 1)[1].split("\n", 1)[0].split(" by ")
            hints[key] = (int(w), int(h))
    return hints


def markers(d, title):
    nodes = d.wait_accessible_frame(title)
    return {n["name"]: tuple(n["window"]) for n in nodes
            if n["role"] == "label" and n["name"] in MAIN_MARKERS}


def wait_change(what, probe, before):
    """The new value of probe() if it changes within the refusal bound."""
    try:
        return poll(what, lambda: probe() != before and probe(), timeout=REFUSAL_BOUND)
    except WaitTimeout:
        return probe()


def click(d, wid, x, y):
    """Desktop.click without --sync: xdotool's --sync waits for the pointer
    to move and never returns when it is already at the target. XTEST
    requests are handled in order, so the click lands there anyway."""
    d.x(["xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1"])


def close_window(d, wid):
    if d.wm is None:
        xclose.send_delete(d.env["DISPLAY"], wid)
    else:
        d.close(wid)


def look_at(d, title, wid, out_folder, wm):
    size, place, layout, stem = WINDOWS[title]
    client = d.client_geometry(wid)
    frame = d.frame_geometry(wid)
    shot = f"{wm}-{stem}.png"
    d.settled_screenshot(wid, os.path.join(out_folder, shot))
    seen = markers(d, title)
    return {
        "client": client[2:], "expected_client": size,
        "frame_xy": frame[:2], "expected_frame_xy": place,
        "extents": d.frame_extents(wid),
        "markers": seen, "markers_ok": seen == layout,
        "actions": allowed_actions(d, wid), "hints": size_hints(d, wid),
        "screenshot": shot,
    }


def force_fixed(d, wid):
    """Tries to resize and to maximize the fixed-size window; records what
    the manager let through and where the markers were afterwards."""
    result = {}
    size = lambda: d.client_geometry(wid)[2:]  # noqa: E731
    before = size()
    d.resize(wid, *FORCED_SIZE)
    result["resize"] = wait_change("a resize", size, before)
    result["resize_markers"] = markers(d, "Form_Non_Sizeable")
    if d.wm is None:
        result["maximize"] = None
        return result
    before = result["maximize_from"] = size()
    d.x(["wmctrl", "-i", "-r", hex(wid), "-b", "add,maximized_vert,maximized_horz"])
    result["maximize"] = wait_change("a maximize", size, before)
    result["maximize_state"] = xprop_value(d, wid, "_NET_WM_STATE") or ""
    result["maximize_markers"] = markers(d, "Form_Non_Sizeable")
    return result


def modality(d, main_wid, modal_wid):
    """With the modal window moved off the main one, a click on the main
    window's other button must not open anything."""
    d.x(["xdotool", "windowmove", "--sync", str(modal_wid), "1200", "20"], check=False)
    other = "Form_Non_Sizeable"
    click(d, main_wid, *BUTTONS[other])
    try:
        poll(f"{other} to appear", lambda: d.find_windows(other), timeout=REFUSAL_BOUND)
        return False
    except WaitTimeout:
        return True


def run_manager(program_path, wm, out_folder):
    os.environ["EDGESHOW"] = program_path
    row = {"wm": wm, "version": package_version(wm), "windows": {}}
    with Desktop(wm=None if wm == "none" else wm) as d:
        program = d.start_program()
        main = d.wait_window("MainForm", program)
        row["windows"]["MainForm"] = look_at(d, "MainForm", main, out_folder, wm)

        click(d, main, *BUTTONS["Form_Sizeable"])
        sizeable = d.wait_window("Form_Sizeable", program)
        row["windows"]["Form_Sizeable"] = look_at(d, "Form_Sizeable", sizeable,
                                                  out_folder, wm)
        row["modal_blocks_clicks"] = modality(d, main, sizeable)
        # A refusal that failed opened the other window: close it too.
        for stray in d.find_windows("Form_Non_Sizeable"):
            close_window(d, stray)
        close_window(d, sizeable)
        poll("Form_Sizeable hidden", lambda: not d.find_windows("Form_Sizeable"))

        click(d, main, *BUTTONS["Form_Non_Sizeable"])
        fixed = d.wait_window("Form_Non_Sizeable", program)
        row["windows"]["Form_Non_Sizeable"] = look_at(d, "Form_Non_Sizeable", fixed,
                                                      out_folder, wm)
        row["forced"] = force_fixed(d, fixed)
        close_window(d, fixed)
        poll("Form_Non_Sizeable hidden", lambda: not d.find_windows("Form_Non_Sizeable"))

        close_window(d, main)
        try:
            row["status"] = program.wait()
        except subprocess.TimeoutExpired:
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
    layout = (all(v["markers_ok"] for v in w.values())
              and row["forced"]["resize_markers"] == FORM_MARKERS
              and row["forced"].get("maximize_markers", FORM_MARKERS) == FORM_MARKERS)
    fixed = w["Form_Non_Sizeable"]["expected_client"]
    forced = row["forced"]
    honoured = forced["resize"] == fixed and forced["maximize"] in (
        None, forced.get("maximize_from"))
    status = "none (killed)" if row["status"] is None else str(row["status"])
    return (f"| {row['wm']} {row['version']} | {yes(sizes)} | {yes(places)} | "
            f"{yes(layout)} | {yes(honoured)} | {yes(row['modal_blocks_clicks'])} | "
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
              f"{yes(f['resize_markers'] == FORM_MARKERS)} |"]
    if f["maximize"] is None:
        lines.append("| maximize | (no manager to ask) | | | |")
    else:
        state = f["maximize_state"].replace("_NET_WM_STATE_", "").lower() or "no state"
        lines.append(
            f"| maximize ({state}) | {fmt_size(f['maximize'])} | "
            f"{yes(f['maximize'] == f['maximize_from'])} | {fmt_markers(f['maximize_markers'])} | "
            f"{yes(f['maximize_markers'] == FORM_MARKERS)} |")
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
        except (WaitTimeout, AssertionError, RuntimeError, subprocess.SubprocessError) as e:
            rows.append({"wm": wm, "version": package_version(wm),
                         "error": str(e).splitlines()[0]})
            print(f"matrix: {wm}: {e}", file=sys.stderr, flush=True)
    write_report(rows, out_folder, time.monotonic() - started)
    print(f"matrix: report in {os.path.join(out_folder, 'report.md')}")
    return 1 if any("error" in r for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
