"""The two demonstration windows, Form_Sizeable and Form_Non_Sizeable, shown
modally from the main window under a real window manager (E2E_WM): placement,
window hints, markers as an assistive tool sees them while the window is
resized and maximized, the main window's lock-out while one is shown, the
place and size kept from one showing to the next, the modal mark the
desktop sees, and a minimized modal window: left to the manager as a plain
GTK 3 program's is (the reference program, run under the same manager), and
brought back by a click on the main window.

Screenshots go to $E2E_ARTIFACTS (or a temporary folder named in the log)."""

# e2e: xfwm4 metacity openbox mutter kwin

import collections
import os
import sys
import time
import unittest

from harness import image, layout, procs
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import eventually, stays
from harness.x11 import MapWatcher, Requests

MAIN = layout.form("MainForm")
SIZEABLE = layout.form("Form_Sizeable")
FIXED = layout.form("Form_Non_Sizeable")

SHOW_SIZEABLE = MAIN.centre("Show the sizeable form")
# Inside "Left"'s box, which takes no clicks.
SHOW_SIZEABLE_UNDER_LEFT = MAIN.overlap_centre("Left", "Show the sizeable form")
SHOW_FIXED = MAIN.centre("Show the non sizeable form")
OPEN = MAIN.centre("Open...")
# Where the main window draws its label texts, to tell that it repainted.
MAIN_TEXT_SPOTS = {text: MAIN.text_spot(text, 40) for text in MAIN.texts("TLabel")}


def setUpModule():
    global DESKTOP, AGENT, X11, ARTIFACTS
    ARTIFACTS = image.artifacts("edgeshow-demo-windows-")
    DESKTOP = unittest.enterModuleContext(Desktop(from_env()))
    AGENT, X11 = DESKTOP.atspi(), DESKTOP.x11


def frame_at(wid):
    return DESKTOP.frame_geometry(wid)[:2]


def move_frame(wid, x, y):
    X11.move_resize_frame(wid, x=x, y=y)
    eventually(lambda: frame_at(wid) == (x, y), what=f"frame at {(x, y)}")


def program_windows(program):
    return set(X11.windows(pid=program.pid))


def file_choosers():
    return AGENT.tops(role="file chooser")


def focused_in(title):
    return [name for _, name in AGENT.focused(title)]


# What the screen held before each window of ours mapped, by window.
BENEATH = {}


def save_screenshot(wid, name):
    """Saves the window with its frame once its picture has settled."""
    path = os.path.join(ARTIFACTS, f"{DESKTOP.name}-{name}.png")
    image.settled_window(X11, wid, path, frame=True, what=f"{name} to finish drawing",
                         beneath=BENEATH.get(wid))
    return path


class DemoWindowTestCase(ProgramCase):
    def start(self, app="edgeshow"):
        """Starts the program, or with app="reference" the reference program."""
        argv = [procs.from_env("REFERENCE", "the reference program")] if app == "reference" else None
        beneath = image.screen(X11)
        program, main = DESKTOP.launch(MAIN.caption, argv, app=app)
        self.addCleanup(program.stop)
        BENEATH[main] = beneath
        return program, main

    def show(self, program, main, point, form, agent=None):
        beneath = image.screen(X11)
        X11.click(main, *point)
        wid = DESKTOP.wait_window(form.caption, program)
        BENEATH[wid] = beneath
        (agent or AGENT).wait_frame(form.caption)
        return wid

    def hide(self, program, wid, form):
        DESKTOP.close(wid)
        DESKTOP.wait_hidden(wid, form.caption)
        self.assertTrue(program.running(), f"the program ended when {form.caption} was closed")

    def assert_markers(self, form, client):
        self.assert_settles(lambda: AGENT.boxes(form.caption, ("label",)), form.labels(client),
                            f"markers at client size {client}")

    def assert_client_size(self, wid, size):
        self.assert_settles(lambda: DESKTOP.client_size(wid), size)

    def assert_first_showing(self, wid, main, form):
        """Designed size, centred on the screen, transient for the main window."""
        self.assertEqual(DESKTOP.client_size(wid), form.client)
        self.assertEqual(frame_at(wid), layout.centred_on_screen(form, X11.screen_size()))
        self.assertEqual(X11.transient_for(wid), main)

    def log(self, text):
        print(f"[{DESKTOP.name}] {self.id().rsplit('.', 1)[-1]}: {text}", file=sys.stderr)


class ResizableWindow(DemoWindowTestCase):
    def test_placement_hints_and_markers_through_resizing_and_maximizing(self):
        program, main = self.start()
        save_screenshot(main, "main")
        wid = self.show(program, main, SHOW_SIZEABLE, SIZEABLE)

        self.assert_first_showing(wid, main, SIZEABLE)
        minimum = layout.minimum_client()
        self.assertEqual(X11.size_hints(wid), {"minimum": minimum})
        actions = set(X11.allowed_actions(wid) or ())
        self.log(f"allowed actions {sorted(actions)}")
        self.assertLessEqual({"MOVE", "RESIZE", "CLOSE", "MINIMIZE", "MAXIMIZE_HORZ",
                              "MAXIMIZE_VERT"}, actions)
        self.assert_markers(SIZEABLE, SIZEABLE.client)
        save_screenshot(wid, "sizeable-{}x{}".format(*SIZEABLE.client))

        # Room for the largest size on screen, so no manager has to squeeze it.
        move_frame(wid, 0, 0)
        width, height = SIZEABLE.client
        double = (2 * width, 2 * height)
        for asked, size in ((double, double),
                            ((width, 2 * height), (width, 2 * height)),
                            (minimum, minimum),
                            ((40, 20), minimum),  # the minimum holds
                            (SIZEABLE.client, SIZEABLE.client)):
            with self.subTest(asked=asked):
                DESKTOP.resize(wid, *asked)
                self.assert_client_size(wid, size)
                self.assert_markers(SIZEABLE, size)
                if size == double:
                    save_screenshot(wid, "sizeable-{}x{}".format(*double))

        X11.set_maximized(wid, True)
        eventually(lambda: {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= set(X11.wm_state(wid)),
                   what="maximized")
        eventually(lambda: DESKTOP.client_size(wid)[0] > 1800, what="client area grown")
        maximized = DESKTOP.client_size(wid)
        self.log(f"maximized client area {maximized}")
        self.assert_markers(SIZEABLE, maximized)

        X11.set_maximized(wid, False)
        self.assert_client_size(wid, SIZEABLE.client)
        self.assertEqual(frame_at(wid), (0, 0))
        self.assert_markers(SIZEABLE, SIZEABLE.client)

        self.hide(program, wid, SIZEABLE)
        self.assert_closes_cleanly(DESKTOP, program, main)


class Modality(DemoWindowTestCase):
    def test_main_window_takes_no_input_but_repaints_and_waits_to_close(self):
        program, main = self.start()
        wid = self.show(program, main, SHOW_SIZEABLE, SIZEABLE)
        windows = program_windows(program)
        self.assertEqual(windows, {main, wid})

        # Uncover the main window: it must paint what was hidden.
        move_frame(wid, 0, 0)
        modal_x, _, modal_width, _ = DESKTOP.frame_geometry(wid)
        self.assertLessEqual(modal_x + modal_width, DESKTOP.frame_geometry(main)[0],
                             "the windows still overlap")

        def labels_drawn():
            picture = image.client_area(X11, main)
            return all(picture.ink(spot) >= 5 for spot in MAIN_TEXT_SPOTS.values())

        eventually(labels_drawn, what="the main window's labels repainted")

        nothing_new = lambda: program_windows(program) == windows and not file_choosers()  # noqa: E731
        X11.click(main, *OPEN)
        self.assertTrue(stays(nothing_new), "a click on Open... showed a window")

        # The main window activated as a task bar does: whichever window the
        # manager then gives the focus, keys do not reach the main window's
        # buttons (Tab twice would reach "Open..." from the clicked button
        # and Enter would open it). The manager handles requests in order:
        # once this move is done, the activation has been dealt with.
        X11.activate(main)
        move_frame(wid, 0, 10)
        self.log(f"active after the main window's activation: "
                 f"{ {main: 'main', wid: 'modal'}.get(X11.active_window())}")
        focus = focused_in(MAIN.caption)
        X11.keys("Tab", "Tab", "Return", "shift+Tab", "space")
        self.assertTrue(stays(lambda: nothing_new() and focused_in(MAIN.caption) == focus),
                        f"keys changed the focus ({focus} -> {focused_in(MAIN.caption)}) "
                        f"or showed a window")
        eventually(labels_drawn, what="labels still drawn")

        DESKTOP.close(main)
        self.assertTrue(stays(lambda: program.running() and DESKTOP.find_windows(SIZEABLE.caption)),
                        "closing the main window ended the program or hid the modal window")
        self.assert_closes_cleanly(DESKTOP, program, wid)


class ShownAgain(DemoWindowTestCase):
    def test_same_window_same_place_and_size_then_main_window_works(self):
        program, main = self.start()
        wid = self.show(program, main, SHOW_SIZEABLE_UNDER_LEFT, SIZEABLE)
        move_frame(wid, 100, 80)
        DESKTOP.resize(wid, 700, 400)
        self.assert_client_size(wid, (700, 400))
        self.assert_markers(SIZEABLE, (700, 400))
        self.hide(program, wid, SIZEABLE)

        again = self.show(program, main, SHOW_SIZEABLE, SIZEABLE)
        self.assertEqual(again, wid, "a new X window")
        self.assertEqual(frame_at(again), (100, 80))
        self.assertEqual(DESKTOP.client_size(again), (700, 400))
        self.assert_markers(SIZEABLE, (700, 400))
        self.hide(program, again, SIZEABLE)

        # Input reaches the main window again: mouse...
        X11.click(main, *OPEN)
        top = eventually(file_choosers, what="the open-file dialog")
        dialogs = program_windows(program) - {main}
        self.assertEqual(len(dialogs), 1, "one dialog window")
        dialog = dialogs.pop()
        eventually(lambda: X11.active_window() == dialog, what="the dialog active")
        AGENT.wait_focus_in(next(iter(top)))
        X11.keys("Escape")
        eventually(lambda: not file_choosers() and program_windows(program) == {main},
                   what="the dialog gone")

        # ... and keyboard: "Open..." has the focus from the click.
        X11.activate(main)
        eventually(lambda: X11.active_window() == main, what="the main window active")
        eventually(lambda: focused_in(MAIN.caption) == ["Open..."], what="focus on Open...")
        X11.keys("Tab")
        eventually(lambda: focused_in(MAIN.caption) == ["Show the non sizeable form"],
                   what="focus moved by Tab")

        # The accessibility tree was read after the dialog had gone: nothing
        # of it may be left for GTK to complain about.
        self.assert_closes_cleanly(DESKTOP, program, main,
                                   " (the tree was read after the open-file dialog closed)")


class ModalMark(DemoWindowTestCase):
    def program_states(self, sent, wid):
        """(request, _NET_WM_STATE names) the program asked for on the
        window, and its map requests, in order."""
        asked = []
        for _, kind, values in sent.by_owner(wid):
            if kind == "map":
                asked.append(("map", None))
            elif kind in ("state", "state message"):
                asked.append((kind, [X11.d.get_atom_name(a) for a in values["atoms"] if a]))
        return asked

    def test_marked_before_each_showing_and_not_after_hiding(self):
        sent = Requests(DESKTOP.env["DISPLAY"])
        self.addCleanup(sent.close)
        program, main = self.start()
        for point, form in ((SHOW_SIZEABLE, SIZEABLE), (SHOW_FIXED, FIXED), (SHOW_SIZEABLE, SIZEABLE)):
            with self.subTest(window=form.caption):
                wid = self.show(program, main, point, form)
                self.assertIn("MODAL", X11.wm_state(wid))
                self.assertNotIn("MODAL", X11.wm_state(main))
                # In the state written before the map request: a tiling
                # manager decides at the map whether to float the window.
                asked = self.program_states(sent, wid)
                self.assertEqual(asked[-1], ("map", None), asked)
                written = [atoms for kind, atoms in asked[:-1] if kind == "state"]
                self.assertTrue(written and "_NET_WM_STATE_MODAL" in written[-1], asked)
                hidden = len(asked)
                self.hide(program, wid, form)
                # A withdrawn window's state is the manager's to remove;
                # the program asks for no mark after hiding.
                self.assertNotIn("MODAL", X11.wm_state(wid))
                self.assertFalse([a for a in self.program_states(sent, wid)[hidden:]
                                  if "_NET_WM_STATE_MODAL" in (a[1] or ())])
        self.assertNotIn("MODAL", X11.wm_state(main))
        self.assert_closes_cleanly(DESKTOP, program, main)


# A program's run up to a pager's activation of its main window: the states
# of the modal and the main window after each step, keyed by the step.
Observed = collections.namedtuple("Observed", "program main wid watcher places states")


class MinimizedModalWindow(DemoWindowTestCase):
    """The user minimizes the modal window. What the manager does on its own
    from there (the focus it moves to the main window, a pager's activation
    of the main window) it must do to ours as it does to the reference, a
    plain GTK 3 program; a click on the blocked main window brings ours
    back, which is ours alone."""

    def settled_state(self, wid):
        """"minimized" or "shown", whichever holds for the quiet bound."""
        if stays(lambda: not X11.viewable(wid)):
            return "minimized"
        return "shown" if stays(lambda: X11.viewable(wid)) else "changing"

    def states(self, wid, main):
        """The settled state of the modal window, then the main window's."""
        modal = self.settled_state(wid)
        return modal, "shown" if X11.viewable(main) else "minimized"

    def minimize(self, wid, main, watcher):
        """Minimizes the modal window as the frame's control does; returns
        the settled states."""
        since = time.monotonic()
        X11.minimize(wid)
        if DESKTOP.has_quirk("keeps-modal-shown"):
            states = self.states(wid, main)
            self.assertFalse(watcher.unmapped(wid, since), f"{DESKTOP.name} unmapped the modal window")
            return states
        eventually(lambda: watcher.unmapped(wid, since), what="the modal window minimized")
        return self.states(wid, main)

    def observe(self, app):
        """Shows the resizable window, minimizes it, then activates the main
        window as a task bar does."""
        program, main = self.start(app)
        wid = self.show(program, main, SHOW_SIZEABLE, SIZEABLE, DESKTOP.atspi(app))
        places = {w: X11.origin(w) for w in (main, wid)}
        watcher = MapWatcher(DESKTOP.env["DISPLAY"])
        self.addCleanup(watcher.close)
        watcher.watch(wid)
        states = {"minimized": self.minimize(wid, main, watcher)}
        X11.activate(main)
        states["main window activated"] = self.states(wid, main)
        self.log(f"{app}: {states}")
        return Observed(program, main, wid, watcher, places, states)

    def test_left_to_the_manager_as_the_reference_is_and_brought_back_by_a_click(self):
        reference = self.observe("reference")
        reference.program.stop()
        ours = self.observe("edgeshow")
        # Where the manager minimizes at all, the window stays minimized:
        # the focus it gives the main window does not bring ours back.
        minimized = "shown" if DESKTOP.has_quirk("keeps-modal-shown") else "minimized"
        self.assertEqual(reference.states["minimized"][0], minimized, "the reference, minimized")
        self.assertEqual(ours.states, reference.states, "ours against the reference")
        if DESKTOP.has_quirk("refuses-blocked-activation"):
            self.assertEqual(ours.states["main window activated"][0], "minimized")

        # A click on the blocked main window brings the modal window back,
        # restored where it is minimized. Some managers minimize the main
        # window with its modal one (as they do the reference's): there is
        # no main window to click then.
        program, main, wid = ours.program, ours.main, ours.wid
        if ours.states["minimized"][1] == "minimized":
            self.log("the main window is minimized with the modal one: no click on it")
        else:
            if ours.states["main window activated"][0] == "shown" and minimized == "minimized":
                self.assertEqual(self.minimize(wid, main, ours.watcher), ("minimized", "shown"))
            X11.click(main, *OPEN)
            eventually(lambda: X11.back_in_place(wid, ours.places), what="the modal window back and active")
        # The main window is still blocked: a click on Open... opens nothing.
        X11.click(main, *OPEN)
        self.assertTrue(stays(lambda: program_windows(program) == {main, wid} and not file_choosers()),
                        "a click on Open... showed a window")
        self.hide(program, wid, SIZEABLE)
        self.assert_closes_cleanly(DESKTOP, program, main)


class FixedSizeWindow(DemoWindowTestCase):
    def test_hints_refused_resizing_and_kept_place(self):
        program, main = self.start()
        wid = self.show(program, main, SHOW_FIXED, FIXED)

        self.assert_first_showing(wid, main, FIXED)
        self.assertEqual(X11.size_hints(wid), {"minimum": FIXED.client, "maximum": FIXED.client})
        self.assertEqual(X11.motif_functions(wid), {"move", "close"})
        actions = set(X11.allowed_actions(wid) or ())
        self.log(f"allowed actions {sorted(actions)}")
        self.assertLessEqual({"MOVE", "CLOSE"}, actions)
        refused = {"RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"}
        if not DESKTOP.has_quirk("ignores-motif-minimize"):
            refused.add("MINIMIZE")
        self.assertEqual(actions & refused, set())
        self.assert_markers(FIXED, FIXED.client)
        save_screenshot(wid, "non-sizeable")

        DESKTOP.resize(wid, 800, 400)
        X11.move_resize_frame(wid, width=900, height=500)
        X11.set_maximized(wid, True)
        # The manager handles requests in order: once this move is done,
        # the ones above have been dealt with.
        move_frame(wid, 120, 90)
        self.assertTrue(stays(lambda: DESKTOP.client_size(wid) == FIXED.client),
                        f"client area {DESKTOP.client_size(wid)} after resize and maximize requests")
        self.assertFalse({"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} & set(X11.wm_state(wid)))
        self.assert_markers(FIXED, FIXED.client)

        self.hide(program, wid, FIXED)
        again = self.show(program, main, SHOW_FIXED, FIXED)
        self.assertEqual(again, wid, "a new X window")
        self.assertEqual(frame_at(again), (120, 90))
        self.assertEqual(DESKTOP.client_size(again), FIXED.client)
        self.assert_markers(FIXED, FIXED.client)
        self.hide(program, again, FIXED)
        self.assert_closes_cleanly(DESKTOP, program, main)


if __name__ == "__main__":
    unittest.main()
