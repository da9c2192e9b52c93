"""The main window through the window system: its markers follow the client
area when resized or maximized while its buttons stay put; keyboard focus
and activation, seen through AT-SPI."""

# e2e: xfwm4 metacity mutter kwin

import unittest

from harness import layout
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import eventually, stays

MAIN = layout.form("MainForm")
SIZEABLE = "Show the sizeable form"
NON_SIZEABLE = "Show the non sizeable form"
OPEN = "Open..."


def setUpModule():
    global DESKTOP
    DESKTOP = unittest.enterModuleContext(Desktop(from_env()))


class MainWindowTestCase(ProgramCase):
    def setUp(self):
        self.program, self.wid = DESKTOP.launch(MAIN.caption, app="edgeshow")
        self.agent = DESKTOP.atspi()

    def tearDown(self):
        self.assertEqual(self.ended_status(DESKTOP, self.program, self.wid), 0, "exit status")
        self.assertEqual(self.program.stderr, "", "standard error")


class Resize(MainWindowTestCase):
    def assert_layout(self, size):
        """Buttons where they were laid out, markers where the rule puts them."""
        self.assert_settles(lambda: self.agent.boxes(MAIN.caption), MAIN.boxes(size),
                            f"at client size {size}")

    def resize_to(self, asked, expected):
        DESKTOP.resize(self.wid, *asked)
        self.assert_settles(lambda: DESKTOP.client_size(self.wid), expected, f"asked for {asked}")

    def test_markers_follow_the_client_area_down_to_the_minimum(self):
        width, height = MAIN.client
        minimum = layout.minimum_client()
        for asked, expected in (((2 * width, 2 * height), (2 * width, 2 * height)),
                                ((800, 400), (800, 400)),
                                # "Top" at exactly y 8.5: rounded away from zero.
                                ((width, 600), (width, 600)),
                                (MAIN.client, MAIN.client),
                                ((40, 20), minimum),
                                ((1, 1), minimum)):
            with self.subTest(asked=asked):
                self.resize_to(asked, expected)
                self.assert_layout(expected)

    def test_maximize_and_restore(self):
        DESKTOP.x11.set_maximized(self.wid, True)
        last = {}

        def settled():
            # Frame decorations change on maximizing: wait for two equal reads.
            size = DESKTOP.client_size(self.wid)
            same, last["size"] = last.get("size") == size, size
            return size if same and size[0] > 1000 and size[1] > 700 else None

        self.assert_layout(eventually(settled, what="a maximized, settled client area"))
        DESKTOP.x11.set_maximized(self.wid, False)
        eventually(lambda: DESKTOP.client_size(self.wid) == MAIN.client,
                   what="the client area back to its designed size")
        self.assert_layout(MAIN.client)


class Keyboard(MainWindowTestCase):
    def setUp(self):
        super().setUp()
        DESKTOP.x11.activate(self.wid)
        eventually(lambda: DESKTOP.x11.active_window() == self.wid, what="the main window active")

    def focused_buttons(self):
        return [name for role, name in self.agent.focused(MAIN.caption) if role == "push button"]

    def assert_focus(self, name):
        self.assert_settles(self.focused_buttons, [] if name is None else [name])

    def assert_no_dialog_for_a_while(self):
        self.assertTrue(stays(lambda: not self.agent.dialogs()),
                        f"a dialog appeared: {self.agent.dialogs()}")
        self.assertEqual(DESKTOP.find_windows("Form_Sizeable"), [])
        self.assertEqual(DESKTOP.find_windows("Form_Non_Sizeable"), [])

    def cancel_chooser_with_escape(self):
        top, _ = self.agent.wait_dialog("file chooser")
        # Escape sent before the chooser has the focus would go to the main window.
        self.agent.wait_focus_in(top)
        DESKTOP.x11.keys("Escape")
        self.agent.wait_no_dialog()
        self.assert_no_dialog_for_a_while()

    def test_nothing_focused_then_tab_cycles(self):
        self.assertEqual(self.focused_buttons(), [])
        for expected in (NON_SIZEABLE, SIZEABLE, OPEN, NON_SIZEABLE):
            with self.subTest(after_tab_to=expected):
                DESKTOP.x11.keys("Tab")
                self.assert_focus(expected)

    def test_shift_tab_from_nothing_focuses_open(self):
        DESKTOP.x11.keys("shift+Tab")
        self.assert_focus(OPEN)

    def test_enter_and_space_on_open_show_the_dialog(self):
        DESKTOP.x11.keys("shift+Tab")
        self.assert_focus(OPEN)
        for key in ("Return", "space"):
            with self.subTest(key=key):
                DESKTOP.x11.keys(key)
                self.cancel_chooser_with_escape()
                self.assert_focus(OPEN)

    def test_enter_and_escape_with_nothing_focused_do_nothing(self):
        for key in ("Return", "KP_Enter", "Escape", "space"):
            with self.subTest(key=key):
                DESKTOP.x11.keys(key)
                self.assert_no_dialog_for_a_while()
                self.assertEqual(self.focused_buttons(), [])
        self.assertTrue(self.program.running())

    def test_click_focuses_open(self):
        DESKTOP.x11.click(self.wid, *MAIN.centre(OPEN))
        self.cancel_chooser_with_escape()
        self.assert_focus(OPEN)


if __name__ == "__main__":
    unittest.main()
