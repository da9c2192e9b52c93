"""The main window through the window system: its markers follow the client
area when resized or maximized while its buttons stay put; keyboard focus
and activation, seen through AT-SPI."""

import math
import struct
import unittest

import dialogs
from desktop import Desktop, poll, wm_from_env

APP = "edgeshow"
TITLE = "MainForm"
REFERENCE = (613, 257)
MINIMUM = (100, 50)

SIZEABLE = "Show the sizeable form"
NON_SIZEABLE = "Show the non sizeable form"
OPEN = "Open..."
BUTTONS = {
    SIZEABLE: (48, 112, 225, 22),
    NON_SIZEABLE: (336, 112, 225, 22),
    OPEN: (269, 48, 80, 27),
}
# name -> (x, y, width, height, anchored right) as laid out at 613 x 257.
MARKERS = {
    "Top": (256, -1.218, 120, 17, False),
    "Bottom": (256, 239, 120, 17, False),
    "Right": (480, 115, 129, 17, True),
    "Left": (0, 115, 120, 17, False),
}

DESKTOP = None


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop(wm=wm_from_env()).__enter__()


def tearDownModule():
    DESKTOP.__exit__(None, None, None)


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def round_edge(v):
    """Half away from zero, as pixel edges are rounded."""
    return int(math.copysign(math.floor(abs(v) + 0.5), v))


def expected_markers(width, height):
    """name -> on-screen (x, y, w, h) at a client area of width x height."""
    out = {}
    for name, (x, y, w, h, right) in MARKERS.items():
        if right:
            new_x = f32(x + (width - REFERENCE[0]))
        else:
            new_x = f32(f32(f32(f32(x + w / 2) * width) / REFERENCE[0]) - w / 2)
        new_y = f32(f32(f32(f32(y + h / 2) * height) / REFERENCE[1]) - h / 2)
        x0, y0 = round_edge(new_x), round_edge(new_y)
        out[name] = (x0, y0, round_edge(new_x + w) - x0, round_edge(new_y + h) - y0)
    return out


class RuleSelfCheck(unittest.TestCase):
    def test_known_points(self):
        # Values the layout rule gives at twice the reference size.
        got = expected_markers(1226, 514)
        self.assertEqual(got["Left"][:2], (60, 239))     # (60, 238.5)
        self.assertEqual(got["Right"][:2], (1093, 239))  # (1093, 238.5)
        self.assertEqual(got["Bottom"][:2], (572, 487))  # (572, 486.5)
        self.assertEqual(got["Top"][:2], (572, 6))       # (572, 6.063)
        self.assertEqual(expected_markers(*REFERENCE)["Top"], (256, -1, 120, 17))
        self.assertEqual(expected_markers(*MINIMUM)["Left"][0], -50)  # -50.2


def start():
    program = DESKTOP.start_program()
    wid = DESKTOP.wait_window(TITLE, program)
    DESKTOP.wait_accessible_frame(TITLE)
    return program, wid


class MainWindowTestCase(unittest.TestCase):
    def setUp(self):
        self.program, self.wid = start()

    def tearDown(self):
        if self.program.running():
            DESKTOP.close(self.wid)
            try:
                self.program.wait()
            except Exception:  # a dialog left up by a failure holds it
                self.program.stop()
        self.assertEqual(self.program.proc.returncode, 0, "exit status")
        self.assertEqual(self.program.stderr, "",
                         "standard error")


class Resize(MainWindowTestCase):
    def client_size(self):
        return DESKTOP.client_geometry(self.wid)[2:]

    def extents(self):
        """name -> window-relative extents of the buttons and markers."""
        nodes = DESKTOP.wait_accessible_frame(TITLE)
        return {n["name"]: tuple(n["window"]) for n in nodes
                if n["role"] in ("push button", "label")}

    def assert_layout(self, size):
        expected = dict(BUTTONS, **expected_markers(*size))
        try:
            poll(f"the layout at {size}", lambda: self.extents() == expected)
        except AssertionError:
            self.assertEqual(self.extents(), expected, f"at client size {size}")

    def resize_to(self, asked, expected):
        DESKTOP.resize(self.wid, *asked)
        try:
            poll(f"client area {expected}", lambda: self.client_size() == expected)
        except AssertionError:
            self.assertEqual(self.client_size(), expected, f"asked for {asked}")

    def test_markers_follow_the_client_area_down_to_the_minimum(self):
        for asked, expected in (((1226, 514), (1226, 514)),
                                ((800, 400), (800, 400)),
                                ((613, 257), (613, 257)),
                                ((40, 20), MINIMUM),
                                ((1, 1), MINIMUM)):
            with self.subTest(asked=asked):
                self.resize_to(asked, expected)
                self.assert_layout(expected)

    def test_maximize_and_restore(self):
        def maximized(on):
            DESKTOP.x(["wmctrl", "-i", "-r", hex(self.wid), "-b",
                       ("add" if on else "remove") + ",maximized_vert,maximized_horz"])

        maximized(True)
        last = {}

        def settled():
            # Frame decorations change on maximizing: wait for two equal reads.
            size = self.client_size()
            same, last["size"] = last.get("size") == size, size
            return size if same and size[0] > 1000 and size[1] > 700 else None

        self.assert_layout(poll("a maximized, settled client area", settled))
        maximized(False)
        poll("the client area back to 613 x 257", lambda: self.client_size() == REFERENCE)
        self.assert_layout(REFERENCE)


class Keyboard(MainWindowTestCase):
    def setUp(self):
        super().setUp()
        DESKTOP.x(["xdotool", "windowactivate", "--sync", str(self.wid)])
        poll("the main window active",
             lambda: DESKTOP.x(["xdotool", "getactivewindow"]).strip() == str(self.wid))

    def key(self, *keys):
        DESKTOP.x(["xdotool", "key", "--clearmodifiers", *keys])

    def focused_buttons(self):
        return [name for role, name in dialogs.focused(DESKTOP, APP, TITLE)
                if role == "push button"]

    def assert_focus(self, name):
        expected = [] if name is None else [name]
        try:
            poll(f"focus on {name!r}", lambda: self.focused_buttons() == expected)
        except AssertionError:
            self.assertEqual(self.focused_buttons(), expected)

    def assert_no_dialog_for_a_while(self):
        dialogs.stays_absent("a dialog", lambda: dialogs.showing_dialogs(DESKTOP, APP))
        self.assertEqual(DESKTOP.find_windows("Form_Sizeable"), [])
        self.assertEqual(DESKTOP.find_windows("Form_Non_Sizeable"), [])

    def cancel_chooser_with_escape(self):
        dialogs.wait_dialog(DESKTOP, APP, "file chooser")
        self.key("Escape")
        dialogs.wait_no_dialog(DESKTOP, APP)
        self.assert_no_dialog_for_a_while()

    def test_nothing_focused_then_tab_cycles(self):
        self.assertEqual(self.focused_buttons(), [])
        for expected in (NON_SIZEABLE, SIZEABLE, OPEN, NON_SIZEABLE):
            with self.subTest(after_tab_to=expected):
                self.key("Tab")
                self.assert_focus(expected)

    def test_shift_tab_from_nothing_focuses_open(self):
        self.key("shift+Tab")
        self.assert_focus(OPEN)

    def test_enter_and_space_on_open_show_the_dialog(self):
        self.key("shift+Tab")
        self.assert_focus(OPEN)
        for key in ("Return", "space"):
            with self.subTest(key=key):
                self.key(key)
                self.cancel_chooser_with_escape()
                self.assert_focus(OPEN)

    def test_enter_and_escape_with_nothing_focused_do_nothing(self):
        for key in ("Return", "KP_Enter", "Escape", "space"):
            with self.subTest(key=key):
                self.key(key)
                self.assert_no_dialog_for_a_while()
                self.assertEqual(self.focused_buttons(), [])
        self.assertTrue(self.program.running())

    def test_click_focuses_open(self):
        x, y, w, h = BUTTONS[OPEN]
        dialogs.click(DESKTOP, self.wid, x + w // 2, y + h // 2)
        self.cancel_chooser_with_escape()
        self.assert_focus(OPEN)


if __name__ == "__main__":
    unittest.main()
