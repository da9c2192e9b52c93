"""What a screen reader gets: each window's title, each button's and label's
text, the dialogs with their roles and the message; and the keyboard alone
reaches everything the mouse can (Tab to a button, Enter, type a path)."""

# e2e: once

import os
import unittest

from harness import atspi, layout
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import eventually

MAIN = layout.form("MainForm")
CONTROLS = ("push button", "label")


def setUpModule():
    global DESKTOP, AGENT
    DESKTOP = unittest.enterModuleContext(Desktop(from_env()))
    AGENT = DESKTOP.atspi()


def names(content, role):
    return {n["name"] for n in content if n["role"] == role and atspi.showing(n)}


def key(*keys):
    """Keys to whatever has the keyboard focus, as typed."""
    DESKTOP.x11.keys(*keys, delay=0.05)


class ScreenReader(ProgramCase):
    """Names and roles, with the program driven by keyboard alone."""

    def setUp(self):
        self.program, self.main = DESKTOP.launch(MAIN.caption)
        self.addCleanup(self.program.stop)
        # Keys go to the focused window: wait until the window manager has
        # given the new window the focus.
        self.wait_main_active()

    def wait_main_active(self):
        eventually(lambda: DESKTOP.x11.active_window() == self.main, what="the main window active")

    def focus_next(self, name):
        key("Tab")
        self.assert_settles(AGENT.focused, [("push button", name)])

    def wait_location_entry(self, text):
        def texts():
            return [n["text"] for n in AGENT.nodes() or ()
                    if n["role"] == "text" and atspi.showing(n)]

        try:
            eventually(lambda: text in texts(), what=f"{text!r} in the location entry")
        except AssertionError:
            self.assertIn(text, texts())

    def open_chooser(self):
        """Enter on the focused "Open...": the file chooser, with the focus."""
        key("Return")
        top, chooser = AGENT.wait_dialog("file chooser")
        AGENT.wait_focus_in(top)
        return chooser

    def test_titles_buttons_and_markers_by_keyboard(self):
        _, main = AGENT.wait_dialog("frame", MAIN.caption, CONTROLS)
        self.assertEqual(names(main, "push button"), MAIN.texts("TButton"))
        self.assertEqual(names(main, "label"), MAIN.texts("TLabel"))
        self.assertEqual(AGENT.focused(), [], "nothing focused at the start")

        # Tab order: non sizeable, sizeable, Open...; Enter activates.
        for button, title in (("Show the non sizeable form", "Form_Non_Sizeable"),
                              ("Show the sizeable form", "Form_Sizeable")):
            with self.subTest(window=title):
                self.focus_next(button)
                key("Return")
                _, form = AGENT.wait_dialog("frame", title, CONTROLS)
                self.assertEqual(names(form, "label"), layout.form(title).texts("TLabel"))
                DESKTOP.close(DESKTOP.wait_window(title, self.program))
                AGENT.wait_gone("frame", title)
                # Back on the main window, its focus is where it was.
                self.wait_main_active()

        self.focus_next("Open...")
        chooser = self.open_chooser()
        self.assertIn("Open", names(chooser, "push button"))
        self.assertIn("Cancel", names(chooser, "push button"))
        key("Escape")
        AGENT.wait_gone("file chooser")
        self.assertTrue(self.program.running())

    def test_open_a_file_and_hear_its_path_by_keyboard(self):
        path = os.path.join(DESKTOP.tmp, "heard.txt")
        with open(path, "w") as f:
            f.write("x")
        for _ in range(3):  # Tab to "Open..." (third in the order)
            key("Tab")
        eventually(lambda: AGENT.focused() == [("push button", "Open...")],
                   what="focus on 'Open...'")
        self.open_chooser()
        # "/" opens the location entry with the slash typed; what is typed
        # before the entry shows would be lost.
        key("slash")
        self.wait_location_entry("/")
        DESKTOP.x11.type_text(path[1:], delay=0.03)
        self.wait_location_entry(path)
        key("Return")
        top, box = AGENT.wait_dialog("alert")
        self.assertIn(path, [n["name"] for n in box if n["role"] == "label" and atspi.showing(n)],
                      "the message box's text is the path")
        self.assertEqual(names(box, "push button"), {"OK"})
        AGENT.wait_focus_in(top)
        key("Return")
        AGENT.wait_gone("alert")
        self.assertTrue(self.program.running())
        self.assert_closes_cleanly(DESKTOP, self.program, self.main)


if __name__ == "__main__":
    unittest.main()
