"""Runs the program under each window manager (and under none) on a private
X server, and in each Wayland session through XWayland, and writes a
Markdown report with what each one did to the three windows, plus cropped
screenshots.

What the program controls is judged exactly: the client sizes and the
first places it asks for, the markers at the client size it was given, its
hints (size limits, Motif functions, transient-for, the modal mark while a
window shows modally and not after), modality, a minimized modal window
coming back, the fixed size put back. What a manager does with that (a
tiled size, a place of its own, a hint it ignores, a size it lets through
for a moment) is named as that manager's policy, with what showed it.

usage: matrix.py PROGRAM OUTPUT_FOLDER [DESKTOP ...]
       matrix.py --packages [DESKTOP ...]   (the Debian packages they need)
"""

import datetime
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from harness import atspi, image, layout, managers  # noqa: E402
from harness.desktop import Desktop  # noqa: E402
from harness.waits import NotYet, WaitTimeout, eventually  # noqa: E402
from harness.x11 import MapWatcher, Requests  # noqa: E402

DESKTOPS = list(managers.NAMES)
SCREEN = (1920, 1080)
# How long a refused request (resize, maximize, minimize, a click on a
# blocked window) is given to show an effect before it counts as refused.
REFUSAL_BOUND = 2.0
# How often the fixed-size window's size is read while a request is refused.
SAMPLE = 0.005

MAIN = layout.form("MainForm")
STEMS = {"MainForm": "main", "Form_Sizeable": "sizeable", "Form_Non_Sizeable": "fixed"}
FORMS = {title: layout.form(title) for title in STEMS}
FIXED = FORMS["Form_Non_Sizeable"]
BUTTONS = {  # centres, client coordinates of the main window
    "Form_Sizeable": MAIN.centre("Show the sizeable form"),
    "Form_Non_Sizeable": MAIN.centre("Show the non sizeable form"),
}
FORCED_SIZE = (900, 500)
# What the fixed-size window's hints take away.
REFUSED_ACTIONS = {"resize", "maximize_horz", "maximize_vert", "minimize"}


def packages(names):
    found = []
    for name in names:
        entry = managers.find(name)
        if entry is not None:
            found += [p for p in entry.packages if p not in found]
    return found


def package_version(name):
    entry = managers.find(name)
    if entry is None or not entry.packages:
        return ""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", entry.packages[0]],
                         capture_output=True, text=True)
    return out.stdout.strip()


def label(name):
    if name in managers.SESSIONS:
        return f"{name.replace('-wayland', '')} (Wayland)" if name.endswith("-wayland") \
            else f"{name} (Wayland)"
    return name


def markers(d, title):
    return atspi.boxes(d.atspi().wait_frame(title), ("label",))


def settled_markers(d, title, expected):
    """The markers once they are where expected, else as they are after the bound."""
    last = {}

    def probe():
        last["seen"] = markers(d, title)
        return last["seen"] == expected

    try:
        eventually(probe, what=f"the markers of {title}")
    except WaitTimeout:
        pass
    return last["seen"]


def program_mark(d, sent, wid, since=0.0):
    """Whether the program's own requests since then leave its window
    marked modal: the _NET_WM_STATE it wrote (before a map) and the changes
    it asked the manager for (after). None: it asked nothing."""
    modal = d.x11.atom("_NET_WM_STATE_MODAL")
    marked = None
    for _, sender, kind, values in sent.states(wid, since):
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


def our_hints(d, sent, title, wid, main):
    """What the program sets on the window, against what it should set."""
    form = FORMS[title]
    limits = d.x11.size_hints(wid)
    seen = {
        "size limits": limits,
        "motif functions": d.x11.motif_functions(wid),
        "transient for main": d.x11.transient_for(wid) == main if title != "MainForm"
        else d.x11.transient_for(wid),
        # As the program asked; what the manager shows is looked at apart.
        "modal mark": bool(program_mark(d, sent, wid)),
    }
    minimum = layout.minimum_client()
    expected = {
        "size limits": {"minimum": form.client, "maximum": form.client} if not form.resizable
        else {"minimum": minimum},
        "motif functions": None if form.resizable else {"move", "close"},
        "transient for main": None if title == "MainForm" else True,
        "modal mark": title != "MainForm",
    }
    wrong = {k: v for k, v in seen.items() if v != expected[k]}
    return seen, wrong


def floating(d, wid):
    """Whether a tiling manager floats the window, once it has it in its tree."""
    return eventually(lambda: (d.floating(wid),), what=f"{wid:#x} in the manager's tree")[0]


def look_at(d, sent, title, wid, main, out_folder, name, beneath):
    form = FORMS[title]
    requested = eventually(lambda: sent.requested(wid), what=f"the program's map of {title}")
    floating_now = floating(d, wid)
    client = d.client_geometry(wid)
    frame = d.frame_geometry(wid)
    shot = f"{name}-{STEMS[title]}.png"
    image.settled_window(d.x11, wid, os.path.join(out_folder, shot), frame=True, beneath=beneath)
    given = client[2:]
    expected_markers = form.labels(given)
    seen = settled_markers(d, title, expected_markers)
    hints, wrong_hints = our_hints(d, sent, title, wid, main)
    shown_mark = "MODAL" in d.x11.wm_state(wid)
    actions = d.x11.allowed_actions(wid)
    actions = None if actions is None else [a.lower() for a in actions]
    v = {
        "requested": requested, "client": given, "expected_client": form.client,
        "frame_xy": frame[:2], "expected_frame_xy": layout.centred_on_screen(form, SCREEN),
        "extents": d.x11.frame_extents(wid), "floating": floating_now,
        "markers": seen, "markers_ok": seen == expected_markers,
        "hints": hints, "wrong_hints": wrong_hints, "actions": actions, "shown_mark": shown_mark,
        "screenshot": shot,
    }
    # (summary column, short words, what showed it)
    policy = []
    if requested is not None and given != tuple(requested[2:]):
        how = "tiled" if floating_now is False else "resized"
        policy.append(("sizes", f"{title} {how}",
                       f"{title}: {how} by the manager to {fmt_size(given)} "
                       f"(asked {fmt_size(requested[2:])})"))
    if requested is not None and v["frame_xy"] != tuple(requested[:2]):
        how = "tiled" if floating_now is False else "placed by the manager"
        policy.append(("places", f"{title} {how}",
                       f"{title}: {how} at {fmt_xy(v['frame_xy'])} (asked {fmt_xy(requested[:2])})"))
    if actions is not None and not form.resizable:
        offered = REFUSED_ACTIONS & set(actions)
        if offered:
            policy.append(("hints", f"offers {', '.join(sorted(offered))} on {title}",
                           f"{title}: offers {', '.join(sorted(offered))} although the size "
                           "limits and Motif functions take it away"))
    if shown_mark != hints["modal mark"]:
        policy.append(("mark", f"{'adds' if shown_mark else 'drops'} the mark on {title}",
                       f"{title}: _NET_WM_STATE reads {', '.join(d.x11.wm_state(wid)) or 'nothing'} "
                       f"while it shows: the manager {'added' if shown_mark else 'dropped'} the mark "
                       "the program " + ("did not ask for" if shown_mark else "wrote")))
    if floating_now is True:
        policy.append(("sizes", None, f"{title}: floated (not tiled) at the size asked"))
    v["policy"] = policy
    return v


def watch_size(d, watcher, sent, wid, request):
    """Sends the request, reads the window's size until the refusal bound
    has passed; returns ({size: milliseconds it lasted}, size at the end,
    [milliseconds after the request when the program set its size again])."""
    start = time.monotonic()
    request()
    deadline = start + REFUSAL_BOUND
    while time.monotonic() < deadline:
        watcher.poll()
        time.sleep(SAMPLE)
    end = time.monotonic()
    changes = watcher.sizes(wid, since=start)
    lasted = {}
    for i, (t, size) in enumerate(changes):
        until = changes[i + 1][0] if i + 1 < len(changes) else end
        lasted[size] = lasted.get(size, 0) + (until - t) * 1000
    put_back = [(t - start) * 1000 for t, size in sent.sizes_set(wid, since=start)]
    return lasted, d.client_size(wid), put_back


def force_fixed(d, watcher, sent, wid):
    """Tries to resize and to maximize the fixed-size window; records the
    sizes it took during the bound and at its end, and the markers then."""
    result = {}
    result["resize"] = watch_size(d, watcher, sent, wid, lambda: d.resize(wid, *FORCED_SIZE))
    result["resize_markers"] = settled_markers(d, FIXED.caption, FIXED.labels())
    if not d.managed:
        return result
    result["maximize"] = watch_size(d, watcher, sent, wid, lambda: d.x11.set_maximized(wid, True))
    result["maximize_state"] = [s.lower() for s in d.x11.wm_state(wid)]
    result["maximize_markers"] = settled_markers(d, FIXED.caption, FIXED.labels())
    return result


def uncovered(d, modal_wid, point):
    x0, y0, w, h = d.frame_geometry(modal_wid)
    return not (x0 <= point[0] < x0 + w and y0 <= point[1] < y0 + h)


def modality(d, main_wid, modal_wid):
    """With the modal window moved off the main window's other button, a
    click on that button must not open anything. None: the manager kept
    the modal window over the button."""
    other = "Form_Non_Sizeable"
    ox, oy = d.x11.origin(main_wid)
    point = (ox + BUTTONS[other][0], oy + BUTTONS[other][1])
    for x, y in ((1200, 20), (20, 20), (1200, 700)):
        if uncovered(d, modal_wid, point):
            break
        d.x11.configure(modal_wid, x=x, y=y)
        try:
            eventually(lambda: uncovered(d, modal_wid, point), 1.0, "the modal window moved")
        except WaitTimeout:
            pass
    if not uncovered(d, modal_wid, point):
        return None
    d.x11.click_at(*point)
    try:
        eventually(lambda: d.find_windows(other), REFUSAL_BOUND, f"{other} to appear")
        return False
    except WaitTimeout:
        return True


def minimized_modal(d, watcher, main, modal):
    """Minimizes the modal window, then activates the main window as a task
    bar does, then clicks it: the modal window must come back (active, and
    both windows where they were: a manager may animate the way back).
    Returns (verdict, ours_ok, note)."""
    places = {wid: d.x11.origin(wid) for wid in (main, modal)}

    def back():
        return d.x11.back_in_place(modal, places)

    since = time.monotonic()
    d.x11.minimize(modal)
    try:
        eventually(lambda: watcher.unmapped(modal, since), REFUSAL_BOUND, "the modal window minimized")
    except WaitTimeout:
        return "not minimized", True, "the manager does not minimize it"
    try:
        eventually(back, REFUSAL_BOUND, "the modal window back")
        return "back at once", True, ("the manager gives the main window the focus "
                                      "when the modal one is minimized")
    except WaitTimeout:
        pass
    main_iconic = d.x11.iconic(main)
    d.x11.activate(main)
    try:
        eventually(back, REFUSAL_BOUND, "the modal window back")
        return ("yes, on activation", True,
                "the manager minimizes the main window with it" if main_iconic else "")
    except WaitTimeout:
        pass
    activated = d.x11.active_window()
    d.x11.click(main, 3, MAIN.client[1] - 3)
    try:
        eventually(back, REFUSAL_BOUND, "the modal window back")
    except WaitTimeout:
        if d.x11.viewable(modal) and not d.x11.iconic(modal):
            return "back, not active", False, ""
        return "**no**", False, ""
    if activated == main:
        return "only on a click", False, "the main window was active and the modal one not back"
    return ("yes, on a click", True,
            "activating the main window leaves no window active" if not activated
            else f"activating the main window activates {activated:#x}")


def mark_after_hiding(d, sent, wid, hidden_since):
    """Whether the program asked for no modal mark once the window was
    hidden; with what the manager left on the window. EWMH gives the
    removal of a withdrawn window's _NET_WM_STATE to the manager."""
    ours = program_mark(d, sent, wid, hidden_since) is not True
    try:
        eventually(lambda: "MODAL" not in d.x11.wm_state(wid), REFUSAL_BOUND, "the mark gone")
        return ours, ""
    except WaitTimeout:
        pass
    writers = {sender for _, sender, kind, _ in sent.states(wid, hidden_since) if kind == "state"}
    if "other" in writers:
        note = (f"rewrites _NET_WM_STATE of the withdrawn window with the mark: "
                f"{', '.join(d.x11.wm_state(wid))}")
    elif not d.managed:
        note = "no manager removes _NET_WM_STATE of a withdrawn window"
    else:
        note = "leaves _NET_WM_STATE on the withdrawn window"
    return ours, note


def show(d, program, main, title):
    """Shows the window; returns it and what the screen held before."""
    beneath = image.screen(d.x11)
    d.x11.click(main, *BUTTONS[title])
    return d.wait_window(title, program), beneath


def hide(d, wid, title):
    d.close(wid)
    d.wait_hidden(wid, title)


def run_desktop(program_path, name, out_folder):
    os.environ["EDGESHOW"] = program_path
    row = {"name": name, "version": package_version(name), "windows": {}, "notes": []}
    started = time.monotonic()
    with Desktop(name) as d:
        watcher = MapWatcher(d.env["DISPLAY"])
        sent = Requests(d.env["DISPLAY"])
        try:
            beneath = image.screen(d.x11)
            program, main = d.launch(MAIN.caption, app="edgeshow")
            row["windows"]["MainForm"] = look_at(d, sent, "MainForm", main, main, out_folder, name,
                                                 beneath)

            sizeable, beneath = show(d, program, main, "Form_Sizeable")
            watcher.watch(sizeable)
            row["windows"]["Form_Sizeable"] = look_at(d, sent, "Form_Sizeable", sizeable, main,
                                                      out_folder, name, beneath)
            row["blocks"] = modality(d, main, sizeable)
            # A refusal that failed opened the other window: close it too.
            for stray in d.find_windows("Form_Non_Sizeable"):
                d.close(stray)
            row["minimized"] = minimized_modal(d, watcher, main, sizeable) if d.managed else None
            if not d.x11.viewable(sizeable):
                d.x11.activate(sizeable)  # closing a minimized window is another question
            hidden_since = time.monotonic()
            hide(d, sizeable, "Form_Sizeable")
            row["mark_after"] = mark_after_hiding(d, sent, sizeable, hidden_since)

            fixed, beneath = show(d, program, main, "Form_Non_Sizeable")
            watcher.watch(fixed)
            row["windows"]["Form_Non_Sizeable"] = look_at(d, sent, "Form_Non_Sizeable", fixed,
                                                          main, out_folder, name, beneath)
            row["forced"] = force_fixed(d, watcher, sent, fixed)
            hide(d, fixed, "Form_Non_Sizeable")

            d.close(main)
            try:
                row["status"] = program.wait()
            except WaitTimeout:
                row["status"] = None
            row["stderr"] = program.stderr if row["status"] is not None else ""
        finally:
            watcher.close()
            sent.close()
    row["seconds"] = time.monotonic() - started
    return row


# -- report -----------------------------------------------------------------

def fmt_xy(p):
    return f"({p[0]}, {p[1]})"


def fmt_size(s):
    return f"{s[0]} x {s[1]}"


def fmt_markers(m):
    return "<br>".join(f"{k} {v[0]},{v[1]},{v[2]},{v[3]}" for k, v in sorted(m.items()))


def verdict(ok, policy=()):
    if not ok:
        return "**no**"
    return "yes" + ("; policy: " + "; ".join(policy) if policy else "")


def forced_verdict(forced):
    """The fixed size at the end of each bound (the program's), and what
    the manager let through during it (its policy)."""
    ok, policy = True, []
    for request in ("resize", "maximize"):
        if request not in forced:
            continue
        lasted, end, _ = forced[request]
        ok = ok and end == FIXED.client
        through = {s: ms for s, ms in lasted.items() if s != FIXED.client}
        if through:
            policy.append(f"{request}: " + ", ".join(f"{fmt_size(s)} for {ms:.0f} ms"
                                                     for s, ms in through.items()))
    if "maximize_state" in forced and {"maximized_vert", "maximized_horz"} & set(forced["maximize_state"]):
        policy.append("maximize: sets the maximized state")
    ok = ok and forced["resize_markers"] == FIXED.labels() \
        and forced.get("maximize_markers", FIXED.labels()) == FIXED.labels()
    return ok, policy


def judged(row):
    """column -> (ours right, [policy in short words]) for the summary."""
    w = row["windows"]

    def policy(column):
        return [short for v in w.values() for c, short, _ in v["policy"] if c == column and short]

    out = {}
    out["sizes"] = (all(v["requested"] is not None
                        and tuple(v["requested"][2:]) == v["expected_client"] for v in w.values()),
                    policy("sizes"))
    out["places"] = (all(v["requested"] is not None
                         and tuple(v["requested"][:2]) == v["expected_frame_xy"] for v in w.values()),
                     policy("places"))
    out["layout"] = (all(v["markers_ok"] for v in w.values()), [])
    out["hints"] = (all(not set(v["wrong_hints"]) - {"modal mark"} for v in w.values()),
                    policy("hints"))
    out["fixed"] = forced_verdict(row["forced"])
    mark_ok, mark_note = row["mark_after"]
    shown_ok = all(v["hints"]["modal mark"] == (t != "MainForm") for t, v in w.items())
    out["mark"] = (mark_ok and shown_ok, policy("mark") + ([mark_note] if mark_note else []))
    out["blocks"] = (row["blocks"] is not False, [])
    out["minimized"] = row["minimized"]
    return out


COLUMNS = [("sizes", "client sizes"), ("places", "first positions"), ("layout", "layout kept"),
           ("hints", "hints"), ("fixed", "fixed size kept"), ("mark", "modal mark"),
           ("blocks", "modal blocks clicks"), ("minimized", "minimized modal comes back")]


def summary(row):
    if "error" in row:
        return f"| {label(row['name'])} {row['version']} | run failed: {row['error']} |" + " |" * len(COLUMNS)
    j = judged(row)
    cells = []
    for key, _ in COLUMNS:
        if key == "minimized":
            if j[key] is None:
                cells.append("(no manager)")
            else:
                what, ok, note = j[key]
                cells.append((what if ok else f"**no**: {what}") + (f"; policy: {note}" if note else ""))
        elif key == "blocks" and row["blocks"] is None:
            cells.append("not tried: the manager kept the modal window over the button")
        else:
            cells.append(verdict(*j[key]))
    status = "none (killed)" if row["status"] is None else str(row["status"])
    return (f"| {label(row['name'])} {row['version']} | " + " | ".join(cells)
            + f" | {status} | {row['seconds']:.0f} s |")


def section(row):
    lines = [f"## {label(row['name'])} {row['version']}".rstrip(), ""]
    if "error" in row:
        return lines + [f"The run failed: `{row['error']}`", ""]
    lines += ["| window | client size asked, given | frame top-left asked, given, centred "
              "| extents l,r,t,b | markers (AT-SPI, client x,y,w,h) | at the rule | "
              "our hints | allowed actions (the manager's) |",
              "| --- | --- | --- | --- | --- | --- | --- | --- |"]
    for title, v in row["windows"].items():
        asked = v["requested"]
        hints = v["hints"]
        limits = ", ".join(f"{k} {fmt_size(s)}" for k, s in hints["size limits"].items()) or "none"
        motif = ", ".join(sorted(hints["motif functions"])) if hints["motif functions"] else "all"
        ours = (f"{limits}; Motif: {motif}; transient for main: "
                f"{'yes' if hints['transient for main'] else 'no'}; "
                f"modal mark: {'yes' if hints['modal mark'] else 'no'}"
                + (f" **wrong: {', '.join(v['wrong_hints'])}**" if v["wrong_hints"] else ""))
        actions = ", ".join(v["actions"]) if v["actions"] is not None else "(not set)"
        extents = ",".join(map(str, v["extents"])) if v["extents"] else "none"
        floating = {True: ", floating", False: ", tiled", None: ""}[v["floating"]]
        lines.append(
            f"| {title} | {fmt_size(asked[2:]) if asked else '?'}, {fmt_size(v['client'])}{floating} "
            f"| {fmt_xy(asked[:2]) if asked else '?'}, {fmt_xy(v['frame_xy'])}, "
            f"{fmt_xy(v['expected_frame_xy'])} | {extents} | {fmt_markers(v['markers'])} "
            f"| {'yes' if v['markers_ok'] else '**no**'} | {ours} | {actions} |")
    f = row["forced"]
    lines += ["", "Fixed-size window forced (sizes the client took during the "
              f"{REFUSAL_BOUND:g} s bound, read every {SAMPLE * 1000:g} ms):", "",
              "| request | sizes during the bound | size at the end | markers after | at the layout |",
              "| --- | --- | --- | --- | --- |"]
    for request, title in (("resize", f"resize to {fmt_size(FORCED_SIZE)}"), ("maximize", "maximize")):
        if request not in f:
            lines.append(f"| {request} | (no manager to ask) | | | |")
            continue
        lasted, end, put_back = f[request]
        during = ", ".join(f"{fmt_size(s)} {ms:.0f} ms" for s, ms in lasted.items())
        if put_back:
            during += "; the program set its size at " + ", ".join(f"{ms:.0f}" for ms in put_back) + " ms"
        if request == "maximize":
            title += f" (state after: {', '.join(f['maximize_state']) or 'none'})"
        m = f[f"{request}_markers"]
        lines.append(f"| {title} | {during} | {fmt_size(end)} | {fmt_markers(m)} | "
                     f"{'yes' if m == FIXED.labels() else '**no**'} |")
    policy = [long for v in row["windows"].values() for _, _, long in v["policy"]]
    j = judged(row)
    policy += [f"fixed size: {p}" for p in j["fixed"][1]]
    policy += [f"modal mark: {p}" for p in j["mark"][1]]
    if row["minimized"] is not None and row["minimized"][2]:
        policy.append(f"minimized modal window: {row['minimized'][0]}, {row['minimized'][2]}")
    blocks = {True: "yes", False: "**no**", None: "not tried (the modal window stayed over the button)"}
    status = "none: still running, killed" if row["status"] is None else row["status"]
    lines += ["", f"Modal window refuses clicks on the main window: {blocks[row['blocks']]}. "
              f"Minimized modal window: {row['minimized'][0] if row['minimized'] else 'no manager'}. "
              f"Modal mark gone after hiding: "
              f"{'**no**' if not row['mark_after'][0] else 'kept by the manager' if row['mark_after'][1] else 'yes'}. "
              f"Exit status after closing the main window: {status}. "
              f"Standard error: {'empty' if not row['stderr'] else '`' + row['stderr'].strip() + '`'}. "
              f"Run time: {row['seconds']:.0f} s.", ""]
    if policy:
        lines += ["The manager's policy, as seen:", ""] + [f"- {p}" for p in policy] + [""]
    lines += [" ".join(f"![{row['name']} {t}]({v['screenshot']})"
                       for t, v in row["windows"].items()), ""]
    return lines


def write_report(rows, out_folder, seconds):
    today = datetime.date.today().isoformat()
    lines = [
        "# Window-manager matrix",
        "",
        f"Generated by `tools/matrix/run` on {today} in {seconds:.0f} s: the program on a "
        f"{SCREEN[0]}x{SCREEN[1]} Xvfb under each window manager and under none, and in each "
        "Wayland session (headless, the program an X11 client of its XWayland).",
        "",
        "Judged exactly, as the program's own doing: the client sizes and the frame positions "
        "it asks for (the window's geometry before the manager takes it), the markers (the "
        "four labels as AT-SPI reports them, in client coordinates) by the marker rule at the "
        "client size the manager gave, its hints (size limits, Motif functions, transient-for, "
        "the modal mark `_NET_WM_STATE_MODAL` while a window shows modally and not after it is "
        "hidden), the fixed size at the end of each refused request, that clicks on the main "
        "window do nothing while a modal window shows, and that a minimized modal window comes "
        "back when the main window is activated or clicked. What a manager did with that is "
        "named as its policy: a tiled size (as the manager's own tree says), a place of its own, "
        "an action offered against the hints, a size let through for a moment before the "
        f"program put its own back. A request counts as refused when nothing lasts after "
        f"{REFUSAL_BOUND:g} s. \"yes; policy: ...\" is a yes for the program.",
        "",
        "| desktop | " + " | ".join(title for _, title in COLUMNS) + " | exit status | run time |",
        "| --- | " + " | ".join("---" for _ in COLUMNS) + " | --- | --- |",
    ]
    lines += [summary(r) for r in rows]
    lines.append("")
    for r in rows:
        lines += section(r)
    with open(os.path.join(out_folder, "report.md"), "w") as f:
        f.write("\n".join(lines))


def main():
    if sys.argv[1:2] == ["--packages"]:
        print(" ".join(packages(sys.argv[2:] or DESKTOPS)))
        return 0
    program_path = os.path.abspath(sys.argv[1])
    out_folder = os.path.abspath(sys.argv[2])
    names = sys.argv[3:] or DESKTOPS
    unknown = [n for n in names if n not in DESKTOPS]
    if unknown:
        print(f"matrix: unknown desktops {unknown}; known: {DESKTOPS}", file=sys.stderr)
        return 2
    os.makedirs(out_folder, exist_ok=True)
    started = time.monotonic()
    rows = []
    for name in names:
        print(f"matrix: {name}", flush=True)
        t = time.monotonic()
        try:
            rows.append(run_desktop(program_path, name, out_folder))
        except (WaitTimeout, NotYet, AssertionError, RuntimeError, OSError,
                subprocess.SubprocessError) as e:
            rows.append({"name": name, "version": package_version(name),
                         "error": str(e).splitlines()[0]})
            print(f"matrix: {name}: {e}", file=sys.stderr, flush=True)
        print(f"matrix: {name}: {time.monotonic() - t:.0f} s", flush=True)
    write_report(rows, out_folder, time.monotonic() - started)
    print(f"matrix: report in {os.path.join(out_folder, 'report.md')}")
    return 1 if any("error" in r for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
