"""The two demonstration windows, Form_Sizeable and Form_Non_Sizeable, shown
modally from the main window under a real window manager (E2E_WM): placement,
window hints, markers as an assistive tool sees them while the window is
resized and maximized, the main window's lock-out while one is shown, and
the place and size kept from one showing to the next.

Screenshots go to $E2E_ARTIFACTS (or a temporary folder named in the log)."""

# e2e: xfwm4 metacity openbox

import math
import os
import re
import struct
import sys
import tempfile
import time
import unittest

from desktop import Desktop, WaitTimeout, poll, wm_from_env

MAIN = "MainForm"
SIZEABLE = "Form_Sizeable"
FIXED = "Form_Non_Sizeable"
FIRST_FRAME_AT = (654, 390)  # centred on 1920x1080 by the client size
LAYOUT_SIZE = (613, 300)

# Main window, client coordinates.
SHOW_SIZEABLE = (150, 123)
SHOW_SIZEABLE_UNDER_LEFT = (60, 123)  # inside "Left"'s box, which takes no clicks
SHOW_FIXED = (448, 123)
OPEN = (309, 61)

# Where the main window draws its label texts (client area boxes x0, y0,
# x1, y1), to tell that it repainted.
MAIN_TEXT_SPOTS = {
    "Left": (0, 115, 40, 132),
    "Right": (569, 115, 609, 132),
    "Top": (296, 0, 336, 16),
    "Bottom": (296, 239, 336, 256),
}
DARKER_BY = 100  # luminance below the background that counts as ink

# name -> (x, y, width, height, anchored right) in the 613 x 300 layout.
MARKERS = {
    "Top": (256, 0, 120, 17, False),
    "Bottom": (256, 283, 120, 17, False),
    "Left": (0, 144, 120, 17, False),
    "Right": (480, 144, 129, 17, True),
}

# Unrounded marker positions at a few client sizes, worked out by hand.
KNOWN_POSITIONS = {
    (1226, 600): {"Top": (572, 8.5), "Bottom": (572, 574.5),
                  "Left": (60, 296.5), "Right": (1093, 296.5)},
    (613, 600): {"Top": (256, 8.5), "Bottom": (256, 574.5),
                 "Left": (0, 296.5), "Right": (480, 296.5)},
    (100, 50): {"Top": (-8.450, -7.083), "Bottom": (-8.450, 40.083),
                "Left": (-50.212, 16.917), "Right": (-33, 16.917)},
    (613, 300): {"Top": (256, 0), "Bottom": (256, 283),
                 "Left": (0, 144), "Right": (480, 144)},
}

# _MOTIF_WM_HINTS functions bits.
MWM_HINTS_FUNCTIONS = 1
MWM_FUNCS = {1: "all", 2: "resize", 4: "move", 8: "minimize", 16: "maximize", 32: "close"}

QUIET = 1.5  # how long something that must not happen is given to happen anyway

DESKTOP = None
ARTIFACTS = None


def setUpModule():
    global DESKTOP, ARTIFACTS
    ARTIFACTS = os.environ.get("E2E_ARTIFACTS")
    if ARTIFACTS:
        os.makedirs(ARTIFACTS, exist_ok=True)
    else:
        ARTIFACTS = tempfile.mkdtemp(prefix="edgeshow-demo-windows-")
    print(f"screenshots go to {ARTIFACTS}", file=sys.stderr)
    DESKTOP = Desktop(wm=wm_from_env()).__enter__()


def tearDownModule():
    DESKTOP.__exit__(None, None, None)


# -- the marker rule -----------------------------------------------------------

def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def centred(pos, size, reference, client):
    half = f32(size / 2)
    return f32(f32(f32(f32(pos + half) * client) / reference) - half)


def marker_position(name, client):
    x, y, width, height, right = MARKERS[name]
    w, h = client
    new_x = x + (w - LAYOUT_SIZE[0]) if right else centred(x, width, LAYOUT_SIZE[0], w)
    return new_x, centred(y, height, LAYOUT_SIZE[1], h)


def round_half_away(v):
    return int(math.copysign(math.floor(abs(v) + 0.5), v))


def on_screen(name, position):
    """The marker's box in whole pixels: edges rounded, not the size."""
    x, y = position
    width, height = MARKERS[name][2:4]
    x0, y0 = round_half_away(x), round_half_away(y)
    return (x0, y0, round_half_away(x + width) - x0, round_half_away(y + height) - y0)


def expected_markers(client):
    known = KNOWN_POSITIONS.get(tuple(client))
    return {name: on_screen(name, known[name] if known else marker_position(name, client))
            for name in MARKERS}


# -- X and accessibility helpers --------------------------------------------------

def xprop(wid, prop):
    return DESKTOP.x(["xprop", "-id", str(wid), prop])


def transient_for(wid):
    m = re.search(r"window id # (0x[0-9a-f]+)", xprop(wid, "WM_TRANSIENT_FOR"))
    return int(m.group(1), 16) if m else None


def allowed_actions(wid):
    out = xprop(wid, "_NET_WM_ALLOWED_ACTIONS")
    return {a.replace("_NET_WM_ACTION_", "") for a in re.findall(r"_NET_WM_ACTION_\w+", out)}


def wm_state(wid):
    return set(re.findall(r"_NET_WM_STATE_(\w+)", xprop(wid, "_NET_WM_STATE")))


def motif_functions(wid):
    """The functions _MOTIF_WM_HINTS leaves the window, as names; None when
    the hint does not restrict functions."""
    m = re.search(r"=\s*(.*)", xprop(wid, "_MOTIF_WM_HINTS"))
    fields = [int(v, 0) for v in m.group(1).split(",")] if m else []
    if len(fields) < 2 or not fields[0] & MWM_HINTS_FUNCTIONS:
        return None
    named = {name for bit, name in MWM_FUNCS.items() if bit != 1 and fields[1] & bit}
    if fields[1] & 1:  # "all" inverts the rest: they are the ones taken away
        named = set(MWM_FUNCS.values()) - {"all"} - named
    return named


def client_size(wid):
    return DESKTOP.client_geometry(wid)[2:]


def frame_at(wid):
    return DESKTOP.frame_geometry(wid)[:2]


def wmctrl(wid, *args):
    DESKTOP.x(["wmctrl", "-i", "-r", hex(wid), *args])


def move_frame(wid, x, y):
    wmctrl(wid, "-e", f"0,{x},{y},-1,-1")
    poll(f"frame at {(x, y)}", lambda: frame_at(wid) == (x, y))


def program_windows(program):
    out = DESKTOP.x(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                    check=False)
    return {int(w) for w in out.split()}


def file_choosers():
    tree = DESKTOP.accessible_tree() or []
    return [n for n in tree if n["role"] == "file chooser" and n["showing"]]


def markers_seen(title):
    tree = DESKTOP.accessible_tree() or []
    return {n["name"]: tuple(n["window"]) for n in tree
            if n["frame"] == title and n["role"] == "label"}


def focused_in(title):
    tree = DESKTOP.accessible_tree() or []
    return [n["name"] for n in tree if n["frame"] == title and n["focused"]]


def active_window():
    out = DESKTOP.x(["xdotool", "getactivewindow"], check=False).strip()
    return int(out) if out else None


def click(wid, x, y):
    """Clicks at client (x, y). Not Desktop.click: xdotool's mousemove --sync
    never returns when the pointer is there already."""
    cx, cy = DESKTOP.client_geometry(wid)[:2]
    DESKTOP.x(["xdotool", "mousemove", "--window", str(wid), str(x), str(y)])
    poll(f"the pointer at {(x, y)} in the window",
         lambda: DESKTOP.x(["xdotool", "getmouselocation"]).startswith(f"x:{cx + x} y:{cy + y} "))
    DESKTOP.x(["xdotool", "click", "1"])


def keys(*names):
    DESKTOP.x(["xdotool", "key", "--clearmodifiers", *names])


def holds(probe, bound=QUIET):
    """Whether probe() stays truthy for the whole bound: for things that
    must not happen, given that long to happen anyway."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if not probe():
            return False
        time.sleep(0.1)
    return bool(probe())


def ink(image, spot):
    background = image.background()
    return sum(1 for lum in image.region(*spot) if lum < background - DARKER_BY)


def save_screenshot(wid, name):
    """Saves the window with its frame once two pictures in a row agree."""
    path = os.path.join(ARTIFACTS, f"{DESKTOP.wm}-{name}.png")
    DESKTOP.settled_screenshot(wid, path, f"{name} to finish drawing")
    return path


class DemoWindowTestCase(unittest.TestCase):
    maxDiff = None  # show all of standard error

    def start(self):
        program = DESKTOP.start_program()
        self.addCleanup(program.stop)
        main = DESKTOP.wait_window(MAIN, program)
        DESKTOP.wait_accessible_frame(MAIN)
        return program, main

    def show(self, program, main, point, title):
        click(main, *point)
        wid = DESKTOP.wait_window(title, program)
        DESKTOP.wait_accessible_frame(title)
        return wid

    def hide(self, program, wid, title):
        DESKTOP.close(wid)
        poll(f"{title} hidden", lambda: not DESKTOP.find_windows(title))
        self.assertTrue(program.running(), f"the program ended when {title} was closed")

    def assert_markers(self, title, client):
        expected = expected_markers(client)
        try:
            poll(f"markers of {title} at {client}", lambda: markers_seen(title) == expected)
        except WaitTimeout:
            self.assertEqual(markers_seen(title), expected, f"markers at client size {client}")

    def assert_client_size(self, wid, size):
        try:
            poll(f"client area {size}", lambda: client_size(wid) == size)
        except WaitTimeout:
            self.assertEqual(client_size(wid), size)

    def close_main_and_expect_clean_exit(self, program, main, why=""):
        DESKTOP.close(main)
        self.assertEqual(program.wait(), 0, "exit status")
        self.assertEqual(program.stderr, "", "standard error" + why)

    def log(self, text):
        print(f"[{DESKTOP.wm}] {self.id().rsplit('.', 1)[-1]}: {text}", file=sys.stderr)


class ResizableWindow(DemoWindowTestCase):
    def test_placement_hints_and_markers_through_resizing_and_maximizing(self):
        program, main = self.start()
        save_screenshot(main, "main")
        wid = self.show(program, main, SHOW_SIZEABLE, SIZEABLE)

        self.assertEqual(client_size(wid), LAYOUT_SIZE)
        self.assertEqual(frame_at(wid), FIRST_FRAME_AT)
        self.assertEqual(transient_for(wid), main)
        self.assertIn("program specified minimum size: 100 by 50", DESKTOP.normal_hints(wid))
        actions = allowed_actions(wid)
        self.log(f"allowed actions {sorted(actions)}")
        self.assertLessEqual({"MOVE", "RESIZE", "CLOSE", "MINIMIZE", "MAXIMIZE_HORZ",
                              "MAXIMIZE_VERT"}, actions)
        self.assert_markers(SIZEABLE, LAYOUT_SIZE)
        save_screenshot(wid, "sizeable-613x300")

        # Room for the largest size on screen, so no manager has to squeeze it.
        move_frame(wid, 0, 0)
        for asked, size in (((1226, 600), (1226, 600)),
                            ((613, 600), (613, 600)),
                            ((100, 50), (100, 50)),
                            ((40, 20), (100, 50)),  # the minimum holds
                            ((613, 300), (613, 300))):
            with self.subTest(asked=asked):
                DESKTOP.resize(wid, *asked)
                self.assert_client_size(wid, size)
                self.assert_markers(SIZEABLE, size)
                if size == (1226, 600):
                    save_screenshot(wid, "sizeable-1226x600")

        wmctrl(wid, "-b", "add,maximized_vert,maximized_horz")
        poll("maximized", lambda: {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= wm_state(wid))
        poll("client area grown", lambda: client_size(wid)[0] > 1800)
        maximized = client_size(wid)
        self.log(f"maximized client area {maximized}")
        self.assert_markers(SIZEABLE, maximized)

        wmctrl(wid, "-b", "remove,maximized_vert,maximized_horz")
        self.assert_client_size(wid, LAYOUT_SIZE)
        self.assertEqual(frame_at(wid), (0, 0))
        self.assert_markers(SIZEABLE, LAYOUT_SIZE)

        self.hide(program, wid, SIZEABLE)
        self.close_main_and_expect_clean_exit(program, main)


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
            image = DESKTOP.screenshot(main)
            return all(ink(image, spot) >= 5 for spot in MAIN_TEXT_SPOTS.values())

        poll("the main window's labels repainted", labels_drawn)

        nothing_new = lambda: program_windows(program) == windows and not file_choosers()  # noqa: E731
        click(main, *OPEN)
        self.assertTrue(holds(nothing_new), "a click on Open... showed a window")

        # Activating the main window brings the modal window back, so keys
        # cannot reach the main window's buttons: Tab twice would reach
        # "Open..." from the clicked button and Enter would open it.
        DESKTOP.x(["xdotool", "windowactivate", str(main)], check=False)
        poll("the modal window active again", lambda: active_window() == wid)
        focus = focused_in(MAIN)
        keys("Tab", "Tab", "Return", "shift+Tab", "space")
        self.assertTrue(holds(lambda: nothing_new() and focused_in(MAIN) == focus),
                        f"keys changed the focus ({focus} -> {focused_in(MAIN)}) "
                        f"or showed a window")
        poll("labels still drawn", labels_drawn)

        DESKTOP.close(main)
        self.assertTrue(holds(lambda: program.running() and DESKTOP.find_windows(SIZEABLE)),
                        "closing the main window ended the program or hid the modal window")

        DESKTOP.close(wid)
        self.assertEqual(program.wait(), 0, "exit status")
        self.assertEqual(program.stderr, "", "standard error")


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
        self.assertEqual(client_size(again), (700, 400))
        self.assert_markers(SIZEABLE, (700, 400))
        self.hide(program, again, SIZEABLE)

        # Input reaches the main window again: mouse...
        click(main, *OPEN)
        poll("the open-file dialog", file_choosers)
        dialogs = program_windows(program) - {main}
        self.assertEqual(len(dialogs), 1, "one dialog window")
        dialog = dialogs.pop()
        poll("the dialog active", lambda: active_window() == dialog)
        keys("Escape")
        poll("the dialog gone", lambda: not file_choosers() and program_windows(program) == {main})

        # ... and keyboard: "Open..." has the focus from the click.
        DESKTOP.x(["xdotool", "windowactivate", "--sync", str(main)], check=False)
        poll("the main window active", lambda: active_window() == main)
        poll("focus on Open...", lambda: focused_in(MAIN) == ["Open..."])
        keys("Tab")
        poll("focus moved by Tab", lambda: focused_in(MAIN) == ["Show the non sizeable form"])

        # The accessibility tree was read after the dialog had gone: nothing
        # of it may be left for GTK to complain about.
        self.close_main_and_expect_clean_exit(
            program, main, " (the tree was read after the open-file dialog closed)")


class FixedSizeWindow(DemoWindowTestCase):
    def test_hints_refused_resizing_and_kept_place(self):
        program, main = self.start()
        wid = self.show(program, main, SHOW_FIXED, FIXED)

        self.assertEqual(client_size(wid), LAYOUT_SIZE)
        self.assertEqual(frame_at(wid), FIRST_FRAME_AT)
        self.assertEqual(transient_for(wid), main)
        hints = DESKTOP.normal_hints(wid)
        self.assertIn("program specified minimum size: 613 by 300", hints)
        self.assertIn("program specified maximum size: 613 by 300", hints)
        self.assertEqual(motif_functions(wid), {"move", "close"})
        actions = allowed_actions(wid)
        self.log(f"allowed actions {sorted(actions)}")
        self.assertLessEqual({"MOVE", "CLOSE"}, actions)
        refused = {"RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"}
        if DESKTOP.wm != "openbox":  # openbox ignores the Motif minimize bit
            refused.add("MINIMIZE")
        self.assertEqual(actions & refused, set())
        self.assert_markers(FIXED, LAYOUT_SIZE)
        save_screenshot(wid, "non-sizeable")

        DESKTOP.resize(wid, 800, 400)
        wmctrl(wid, "-e", "0,-1,-1,900,500")
        wmctrl(wid, "-b", "add,maximized_vert,maximized_horz")
        # The manager handles requests in order: once this move is done,
        # the ones above have been dealt with.
        move_frame(wid, 120, 90)
        self.assertTrue(holds(lambda: client_size(wid) == LAYOUT_SIZE),
                        f"client area {client_size(wid)} after resize and maximize requests")
        self.assertFalse({"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} & wm_state(wid))
        self.assert_markers(FIXED, LAYOUT_SIZE)

        self.hide(program, wid, FIXED)
        again = self.show(program, main, SHOW_FIXED, FIXED)
        self.assertEqual(again, wid, "a new X window")
        self.assertEqual(frame_at(again), (120, 90))
        self.assertEqual(client_size(again), LAYOUT_SIZE)
        self.assert_markers(FIXED, LAYOUT_SIZE)
        self.hide(program, again, FIXED)
        self.close_main_and_expect_clean_exit(program, main)


if __name__ == "__main__":
    unittest.main()
