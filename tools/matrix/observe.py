"""Observes the program and the reference program (plain GTK 3, the same
windows) on each desktop, one after the other on the same desktop, and
writes what it saw: one JSON file per desktop (records.py) and a screenshot
of each window. Nothing is judged here.

What is looked at, for each program: the geometry each window asks for
before the manager takes it and what the manager gives it; its hints;
the markers as a screen reader reports them; the modal mark while a window
shows and after it is hidden; a click on the main window while a modal
window shows; the modal window minimized, then the main window activated
as a pager does, then clicked; the fixed-size window resized and maximized.

usage: observe.py --program PATH --reference PATH --out FOLDER [--bound S] DESKTOP...
       observe.py --program PATH --reference PATH --out FOLDER [--bound S] --manager 'COMMAND'
       observe.py --program PATH --reference PATH --out FOLDER [--bound S] --compositor 'COMMAND'
       observe.py --packages [DESKTOP...]     the Debian packages those desktops need
"""

import argparse
import datetime
import os
import shlex
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import records  # noqa: E402
from harness import atspi, image, layout, managers, procs  # noqa: E402
from harness.desktop import Desktop  # noqa: E402
from harness.waits import NotYet, WaitTimeout, eventually, stays  # noqa: E402
from harness.x11 import MapWatcher, Requests  # noqa: E402
from records import OURS, REFERENCE  # noqa: E402

SCREEN = "1920x1080x24"
# How long a refused request (resize, maximize, minimize, a click on a
# blocked window) is given to show an effect before it counts as refused.
REFUSAL_BOUND = 2.0
# How often the fixed-size window's size is read while a request is refused.
SAMPLE = 0.005
# How long one desktop (both programs) may take, seconds.
DESKTOP_BOUND = 240

MAIN = layout.form("MainForm")
SIZEABLE = layout.form("Form_Sizeable")
FIXED = layout.form("Form_Non_Sizeable")
STEMS = {MAIN.caption: "main", SIZEABLE.caption: "sizeable", FIXED.caption: "fixed"}
BUTTONS = {  # centres, client coordinates of the main window
    SIZEABLE.caption: MAIN.centre("Show the sizeable form"),
    FIXED.caption: MAIN.centre("Show the non sizeable form"),
}
FORCED_SIZE = (900, 500)
# The accessibility bus names each program by its executable's name.
APPS = {OURS: "edgeshow", REFERENCE: "reference"}


class Stopped(Exception):
    """The desktop's bound has passed."""


def _stop(signum, frame):
    raise Stopped(f"stopped after the desktop's bound ({signal.Signals(signum).name})")


def packages(names):
    found = []
    for name in names:
        entry = managers.find(name)
        if entry is not None and not entry.unavailable:
            found += [p for p in entry.packages if p not in found]
    return found


def package_version(entry):
    if entry is None or not entry.packages:
        return ""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", entry.packages[0]],
                         capture_output=True, text=True)
    return out.stdout.strip()


def form_facts(form, monitors, scale):
    """monitors: [(geometry, work area)] in logical pixels; scale: the
    desktop's (XSETTINGS): device pixels, which X counts, per logical one."""
    x, y = layout.desktop_centre(monitors, *form.client)
    return records.FormFacts(
        client=scaled(form.client, scale), resizable=form.resizable,
        shown_modally=form.name != MAIN.name, centred=(x * scale, y * scale), scale=scale,
        smallest_client=scaled(layout.minimum_client(), scale), markers=form.labels())


def scaled(size, scale):
    return tuple(v * scale for v in size)


def desktop_monitors(d, scale):
    """The desktop's one monitor and its work area, in logical pixels."""
    screen = (0, 0, *d.x11.screen_size())
    work = d.x11.work_area() or screen
    return [(tuple(v // scale for v in screen), tuple(v // scale for v in work))]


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


def lower(names):
    return None if names is None else sorted(n.lower() for n in names)


def markers(d, app, title):
    return atspi.boxes(d.atspi(app).wait_frame(title), ("label",))


def settled_markers(d, app, title, expected):
    """The markers once they are where expected, else as they are after the bound."""
    last = {}

    def probe():
        last["seen"] = markers(d, app, title)
        return last["seen"] == expected

    try:
        eventually(probe, what=f"the markers of {title}")
    except WaitTimeout:
        pass
    return last["seen"]


def look_at(d, sent, app, form, wid, main, shot, beneath, monitors, scale):
    requested = eventually(lambda: sent.requested(wid), what=f"the map of {form.caption}")
    # A tiling manager tells whether it floats a window once it has it in its tree.
    floating = eventually(lambda: (d.floating(wid),), what=f"{wid:#x} in the manager's tree")[0]
    client = tuple(d.client_geometry(wid)[2:])
    frame = d.frame_geometry(wid)
    # As the user sees it once the manager has made it active (GTK draws an
    # inactive window's texts grey); a manager that does not is not waited for.
    try:
        eventually(lambda: d.x11.active_window() == wid, REFUSAL_BOUND, f"{form.caption} active")
    except WaitTimeout:
        pass
    # The frame too, where it can be read.
    image.settled_window(d.x11, wid, shot, frame=not d.has_quirk("frames-in-compositor"),
                         beneath=beneath)
    # A screen reader's boxes are in logical pixels.
    by_rule = form.labels(tuple(v // scale for v in client))
    limits = d.x11.size_hints(wid)
    motif = d.x11.motif_functions(wid)
    transient = d.x11.transient_for(wid)
    extents = d.x11.frame_extents(wid)
    return records.Window(
        title=form.caption, form=form_facts(form, monitors, scale), requested=requested,
        size_limits=records.SizeLimits(**{k: tuple(v) for k, v in limits.items()}),
        motif_functions=None if motif is None else sorted(motif),
        transient_for_main=transient == main if wid != main else bool(transient),
        modal_mark_asked=bool(program_mark(d, sent, wid)),
        client=client, frame_xy=tuple(frame[:2]),
        extents=None if extents is None else tuple(extents), floating=floating,
        state=lower(d.x11.wm_state(wid)), allowed_actions=lower(d.x11.allowed_actions(wid)),
        markers=settled_markers(d, app, form.caption, by_rule), markers_by_rule=by_rule,
        screenshot=os.path.basename(shot))


def forced(d, watcher, sent, app, wid, request, scale):
    """Sends the request to the fixed-size window and reads its size until
    the refusal bound has passed. A size an earlier request left is put
    back first (a plain GTK window keeps one)."""
    size = scaled(FIXED.client, scale)
    if tuple(d.client_size(wid)) != size:
        d.resize(wid, *size)
        try:
            eventually(lambda: tuple(d.client_size(wid)) == size,
                       what="the fixed-size window at its size again")
        except WaitTimeout:
            pass  # a manager that gives every window a size of its own (matchbox)
    watcher.poll()  # so that sizes until now count as before the request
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
    return records.Forced(
        sizes=[records.SizeSeen(tuple(s), round(ms, 1)) for s, ms in lasted.items()],
        end=tuple(d.client_size(wid)),
        put_back_ms=[round((t - start) * 1000, 1) for t, _ in sent.sizes_set(wid, since=start)],
        state=lower(d.x11.wm_state(wid)),
        markers=settled_markers(d, app, FIXED.caption, FIXED.labels()))


def uncovered(d, modal_wid, point):
    x0, y0, w, h = d.frame_geometry(modal_wid)
    return not (x0 <= point[0] < x0 + w and y0 <= point[1] < y0 + h)


def blocks(d, program, main, modal_wid, scale):
    """With the modal window moved off the main window's other button, a
    click on that button must open nothing. None: the manager kept the
    modal window over the button."""
    other = FIXED.caption
    ox, oy = d.x11.origin(main)
    point = (ox + BUTTONS[other][0] * scale, oy + BUTTONS[other][1] * scale)
    x0, y0, w, h = d.frame_geometry(modal_wid)
    # Beside the button on each side in turn; the manager may keep part of
    # the window on the screen.
    for x, y in ((point[0] + 20, y0), (point[0] - w - 20, y0), (x0, point[1] + 20),
                 (x0, point[1] - h - 20)):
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
        eventually(lambda: d.x11.windows(title=other, pid=program.pid), REFUSAL_BOUND,
                   f"{other} to appear")
    except WaitTimeout:
        return True
    # A refusal that failed opened the other window: close it again.
    for stray in d.x11.windows(title=other, pid=program.pid):
        d.close(stray)
    return False


def minimized(d, watcher, main, modal, scale):
    """Minimizes the modal window as the frame's control does; then, while
    it stays minimized, activates the main window as a pager does; then,
    while it still stays minimized, clicks the main window."""
    x11 = d.x11

    places = {w: x11.origin(w) for w in (main, modal)}

    def back():
        return x11.viewable(modal) and not x11.iconic(modal)

    def settled_back():
        """The windows' way back may be animated (openbox): the next click
        is aimed at where they end up."""
        try:
            eventually(lambda: x11.in_place(places), REFUSAL_BOUND, "the windows back in place")
        except WaitTimeout:
            pass

    since = time.monotonic()
    x11.minimize(modal)
    try:
        eventually(lambda: watcher.unmapped(modal, since), REFUSAL_BOUND, "the modal window minimized")
    except WaitTimeout:
        return records.Minimized(minimized=False)
    seen = records.Minimized(minimized=True)
    seen.stayed = stays(lambda: not back())
    seen.main_minimized = not x11.viewable(main)
    if not seen.stayed:
        settled_back()
        return seen
    x11.activate(main)
    seen.back_on_activation = not stays(lambda: not back())
    active = x11.active_window()
    seen.active_after_activation = {main: "main", modal: "modal", None: "none", 0: "none"}.get(
        active, "other")
    if seen.back_on_activation:
        settled_back()
    if seen.back_on_activation or not x11.viewable(main):
        return seen
    # A spot of the main window with nothing on it.
    x11.click(main, 3 * scale, (MAIN.client[1] - 3) * scale)
    try:
        eventually(back, REFUSAL_BOUND, "the modal window back")
        seen.back_on_click = True
        settled_back()
    except WaitTimeout:
        seen.back_on_click = False
    return seen


def mark_after_hiding(d, sent, wid, hidden_since):
    """What is left of the modal mark on the hidden window. EWMH gives the
    removal of a withdrawn window's _NET_WM_STATE to the manager."""
    asked = program_mark(d, sent, wid, hidden_since)
    try:
        eventually(lambda: "MODAL" not in d.x11.wm_state(wid), REFUSAL_BOUND, "the mark gone")
    except WaitTimeout:
        pass
    writers = {sender for _, sender, kind, _ in sent.states(wid, hidden_since) if kind == "state"}
    return records.MarkAfterHiding(asked=asked, left=lower(d.x11.wm_state(wid)),
                                   written_by_other="other" in writers)


def show(d, program, main, form, scale):
    """Shows the window; returns it and what the screen held before."""
    beneath = image.screen(d.x11)
    d.x11.click(main, *scaled(BUTTONS[form.caption], scale))
    return d.wait_window(form.caption, program), beneath


def hide(d, wid, title):
    d.close(wid)
    d.wait_hidden(wid, title)


def observe_run(d, run, argv, out, prefix):
    """Runs one program on the desktop from its start to its end, filling in run."""
    app = APPS[run.program]
    # Ours asks GTK for X11 itself; the plain GTK program is told so, to be
    # an X11 client of a Wayland session's XWayland as well.
    env = dict(d.env, GDK_BACKEND="x11") if run.program == REFERENCE else None
    watcher = MapWatcher(d.env["DISPLAY"])
    sent = Requests(d.env["DISPLAY"])
    started = time.monotonic()
    program = None

    def shot(form):
        return os.path.join(out, f"{prefix}-{STEMS[form.caption]}.png")

    try:
        scale = d.x11.xsettings().get("Gdk/WindowScalingFactor", 1)
        monitors = desktop_monitors(d, scale)
        beneath = image.screen(d.x11)
        program, main = d.launch(MAIN.caption, argv=argv, env=env, app=app)
        run.windows.append(look_at(d, sent, app, MAIN, main, main, shot(MAIN), beneath,
                                   monitors, scale))

        sizeable, beneath = show(d, program, main, SIZEABLE, scale)
        watcher.watch(sizeable)
        run.windows.append(look_at(d, sent, app, SIZEABLE, sizeable, main, shot(SIZEABLE),
                                   beneath, monitors, scale))
        run.blocks = blocks(d, program, main, sizeable, scale)
        if d.managed:
            run.minimized = minimized(d, watcher, main, sizeable, scale)
        if not d.x11.viewable(sizeable):
            d.x11.activate(sizeable)  # closing a minimized window is another question
            try:
                d.x11.wait_viewable(sizeable, True, "the modal window shown again")
            except WaitTimeout:
                pass  # no request brings it back (flwm): it is closed minimized
        hidden_since = time.monotonic()
        hide(d, sizeable, SIZEABLE.caption)
        run.mark_after_hiding = mark_after_hiding(d, sent, sizeable, hidden_since)

        fixed, beneath = show(d, program, main, FIXED, scale)
        watcher.watch(fixed)
        run.windows.append(look_at(d, sent, app, FIXED, fixed, main, shot(FIXED), beneath,
                                   monitors, scale))
        run.resize = forced(d, watcher, sent, app, fixed,
                            lambda: d.resize(fixed, *FORCED_SIZE), scale)
        if d.managed:
            run.maximize = forced(d, watcher, sent, app, fixed,
                                  lambda: d.x11.set_maximized(fixed, True), scale)
        hide(d, fixed, FIXED.caption)

        d.close(main)
        try:
            run.exit_status = program.wait()
            run.stderr = program.stderr
        except WaitTimeout:
            run.exit_status = None
    except (WaitTimeout, NotYet, AssertionError, RuntimeError, OSError,
            subprocess.SubprocessError) as e:
        run.error = str(e).splitlines()[0] if str(e) else type(e).__name__
    finally:
        if program is not None:
            program.stop()
        watcher.close()
        sent.close()
        run.seconds = round(time.monotonic() - started, 1)
    return run


def label(entry):
    """How the report names the desktop: a manager outside the catalogue by
    its command line, a Wayland session with the monitor's scale."""
    if entry is None:
        return "none"
    if entry not in (*managers.WINDOW_MANAGERS.values(), *managers.SESSIONS.values()):
        return shlex.join(entry.command)
    if not isinstance(entry, managers.Session):
        return entry.label or entry.name
    name = entry.label or entry.name.removesuffix("-wayland")
    return f"{name} (Wayland{f', scale {entry.scale:g}' if entry.scale else ''})"


def new_observation(entry, error=None):
    """The record of a desktop, before anything is seen on it."""
    return records.Observation(
        desktop=entry.name if entry is not None else "none", label=label(entry),
        version=package_version(entry), wayland=isinstance(entry, managers.Session),
        managed=entry is not None, screen=(0, 0), refusal_bound=REFUSAL_BOUND,
        sample_ms=SAMPLE * 1000, error=error, date=datetime.date.today().isoformat())


def observe_desktop(entry, programs, out):
    """Runs each program in turn on one desktop; returns the Observation."""
    if entry is not None and entry.unavailable:
        return failed(entry, f"cannot run here: {entry.unavailable}", out)
    observation = new_observation(entry)
    name = observation.desktop
    started = time.monotonic()
    try:
        with Desktop(entry, screen=SCREEN) as d:
            observation.screen = tuple(d.x11.screen_size())
            for program, argv in programs:
                prefix = name if program == OURS else f"{name}-{program}"
                run = records.Run(program=program)
                observation.runs.append(run)
                observe_run(d, run, argv, out, prefix)
                for wid in d.x11.windows(title=MAIN.caption):
                    # A program that did not end leaves no window to the next one.
                    d.x11.delete_window(wid)
    except (WaitTimeout, NotYet, AssertionError, RuntimeError, OSError,
            subprocess.SubprocessError, Stopped) as e:
        observation.error = str(e).splitlines()[0] if str(e) else type(e).__name__
    finally:
        observation.seconds = round(time.monotonic() - started, 1)
        records.save(observation, out)
    return observation


def observe_one(args, entry):
    """In a process of its own: a stop signal ends the desktop cleanly and
    leaves a record saying so."""
    signal.signal(signal.SIGTERM, _stop)
    procs.become_subreaper()
    programs = [(OURS, [os.path.abspath(args.program)]),
                (REFERENCE, [os.path.abspath(args.reference)])]
    try:
        observation = observe_desktop(entry, programs, args.out)
    except Stopped as e:
        observation = failed(entry, str(e), args.out)
    return 1 if observation.error or any(r.error for r in observation.runs) else 0


def failed(entry, why, out):
    observation = new_observation(entry, error=why)
    records.save(observation, out)
    return observation


def observe_each(args, entries):
    """Each desktop in a process of its own, within the desktop's bound."""
    status = 0
    for entry in entries:
        name = entry.name if entry is not None else "none"
        print(f"matrix: {name}", flush=True)
        started = time.monotonic()
        child = [sys.executable, os.path.abspath(__file__), "--one",
                 "--program", args.program, "--reference", args.reference, "--out", args.out]
        child += (["--manager", args.manager] if args.manager else
                  ["--compositor", args.compositor] if args.compositor else [name])
        proc = subprocess.Popen(child)
        try:
            code = proc.wait(args.bound)
        except subprocess.TimeoutExpired:
            proc.terminate()
            try:
                code = proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
                code = proc.wait()
                failed(entry, f"killed after {args.bound:.0f} s", args.out)
        # Whatever it left running came back to us (a subreaper).
        procs.stop_pids(procs.descendants(os.getpid()))
        procs.reap_orphans(())
        status = status or code
        print(f"matrix: {name}: {time.monotonic() - started:.0f} s", flush=True)
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--packages", action="store_true")
    parser.add_argument("--program")
    parser.add_argument("--reference")
    parser.add_argument("--out")
    parser.add_argument("--manager", help="a manager's command line, outside the catalogue")
    parser.add_argument("--compositor", help="a Wayland compositor's command line (with "
                        "XWayland), outside the catalogue: both programs its X11 clients")
    parser.add_argument("--bound", type=float, default=DESKTOP_BOUND,
                        help="seconds one desktop may take")
    parser.add_argument("--one", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("desktops", nargs="*")
    args = parser.parse_args()
    if args.packages:
        print(" ".join(packages(args.desktops or managers.NAMES)))
        return 0
    if not (args.program and args.reference and args.out):
        parser.error("--program, --reference and --out are needed")
    if args.manager and args.compositor:
        parser.error("--manager or --compositor: one of them")
    if args.manager or args.compositor:
        if args.desktops:
            parser.error("--manager and --compositor run one desktop: name no other with it")
        try:
            entries = [managers.from_command(args.manager) if args.manager
                       else managers.from_compositor(args.compositor)]
        except ValueError as e:
            parser.error(str(e))
    else:
        try:
            entries = [managers.find(n) for n in args.desktops or managers.NAMES]
        except ValueError as e:
            parser.error(str(e))
    os.makedirs(args.out, exist_ok=True)
    if args.one:
        return observe_one(args, entries[0])
    procs.become_subreaper()
    return observe_each(args, entries)


if __name__ == "__main__":
    sys.exit(main())
