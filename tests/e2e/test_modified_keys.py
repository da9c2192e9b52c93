"""Control, Alt or Super held with Return, Space or Tab does nothing in the
main window: only Return and Space without modifier keys activate the
focused button, and only Tab and Shift+Tab move the focus. Run with no
window manager, which would take some of these combinations for itself
(Alt+Tab, Alt+Space); seen through AT-SPI."""

# e2e: none

import unittest

from harness import layout
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import eventually, stays

MAIN = layout.form("MainForm")
SIZEABLE = "Show the sizeable form"
OPEN = "Open..."


def setUpModule():
    global DESKTOP, AGENT
    DESKTOP = unittest.enterModuleContext(Desktop(from_env()))
    AGENT = DESKTOP.atspi()


class ModifiedKeys(ProgramCase):
    def setUp(self):
        self.program, self.wid = DESKTOP.launch(MAIN.caption, app="edgeshow")
        self.addCleanup(self.program.stop)
        eventually(lambda: DESKTOP.x11.focus() == self.wid, what="the main window focused")

    def tearDown(self):
        self.assert_closes_cleanly(DESKTOP, self.program, self.wid)

    def assert_focus(self, name):
        self.assert_settles(lambda: [n for role, n in AGENT.focused(MAIN.caption) if role == "push button"],
                            [name])

    def test_control_alt_or_super_held_neither_activate_nor_move_the_focus(self):
        DESKTOP.x11.keys("shift+Tab")
        self.assert_focus(OPEN)
        for modifier in ("ctrl", "alt", "super"):
            for key in ("Return", "space", "Tab"):
                combo = f"{modifier}+{key}"
                with self.subTest(keys=combo):
                    # Once the focus has gone back to "Show the sizeable form"
                    # and forth again, the combination has been handled, and
                    # it moved nothing.
                    DESKTOP.x11.keys(combo, "shift+Tab")
                    self.assert_focus(SIZEABLE)
                    DESKTOP.x11.keys("Tab")
                    self.assert_focus(OPEN)
                    self.assertEqual(AGENT.dialogs(), [], f"{combo} opened a dialog")
        self.assertTrue(stays(lambda: not AGENT.dialogs()), f"a dialog appeared: {AGENT.dialogs()}")
        self.assertEqual(DESKTOP.find_windows("Form_Sizeable") + DESKTOP.find_windows("Form_Non_Sizeable"), [])


if __name__ == "__main__":
    unittest.main()
