"""What a screen reader user hears and can do. Keys typed into every window
and dialog reach assistive technologies before the program, and a key one
of them takes does nothing in the program. Orca itself announces the main
window and its buttons in tab order, the message box with its whole text
and OK focused (each time it shows, whichever key closed it), and a window
shown modally as GTK's own modal window, which carries the modal state
only while it shows; Orca's own commands work in the program's windows.
Orca's words are those it says for a stock GTK 3 window and message box.

Only one Orca may run on the machine: CTest holds the "orca" resource
lock for this module."""

# e2e: once

import os
import shutil
import tempfile
import unittest

from harness import atspi, layout, orca
from harness.atspi import KeyListener
from harness.case import ProgramCase, longest_path
from harness.desktop import Desktop
from harness.managers import from_env
from harness.orca import Orca
from harness.waits import eventually, stays

MAIN = layout.form("MainForm")
SIZEABLE = layout.form("Form_Sizeable")
FIXED = layout.form("Form_Non_Sizeable")
# The buttons in the main window's tab order, and the window each shows.
TAB_ORDER = ("Show the non sizeable form", "Show the sizeable form", "Open...")
SHOWS = {"Show the non sizeable form": FIXED.caption, "Show the sizeable form": SIZEABLE.caption}
# GTK's name for a message box of information without a title.
INFORMATION = "Information"


def setUpModule():
    global DESKTOP, AGENT, FILES, CHOSEN
    # The screen the longest path's box was made to fit.
    DESKTOP = unittest.enterModuleContext(Desktop(from_env(), screen="1280x1024x24"))
    AGENT = DESKTOP.atspi()
    FILES = tempfile.mkdtemp(prefix="edgeshow-e2e-reader-")
    unittest.addModuleCleanup(shutil.rmtree, FILES, ignore_errors=True)
    CHOSEN = os.path.join(FILES, "heard.txt")
    with open(CHOSEN, "w") as f:
        f.write("x\n")


def key(*keys):
    DESKTOP.x11.keys(*keys)


class ProgramOnTheDesktop(ProgramCase):
    """The program started for each case, its main window active (keys go
    to the active window, and assistive technologies hear them there)."""

    def setUp(self):
        self.program, self.main = DESKTOP.launch(MAIN.caption, app="edgeshow")
        self.addCleanup(self.program.stop)
        self.activate_main()

    def tearDown(self):
        self.assert_closes_cleanly(DESKTOP, self.program, self.main)

    def activate_main(self):
        DESKTOP.x11.activate(self.main)
        eventually(lambda: DESKTOP.x11.active_window() == self.main, what="the main window active")

    def focus(self, name):
        """Tabs from where the focus is to this button of the main window."""
        for _ in TAB_ORDER:
            if AGENT.focused(MAIN.caption) == [("push button", name)]:
                return
            key("Tab")
            eventually(lambda: len(AGENT.focused(MAIN.caption)) == 1, what="a button focused")
        self.assertEqual(AGENT.focused(MAIN.caption), [("push button", name)])

    def open_chooser(self):
        """Enter on "Open...": the file chooser, active."""
        self.focus("Open...")
        key("Return")
        top, _ = AGENT.wait_dialog("file chooser")
        AGENT.wait_focus_in(top)
        return top

    def show_box(self, path):
        """The message box showing path, active, chosen as a user does."""
        AGENT.choose_path(self.open_chooser(), path)
        top, content = AGENT.wait_dialog("alert")
        AGENT.wait_focus_in(top)
        return top, content

    def show_modal(self, button):
        self.focus(button)
        key("Return")
        wid = DESKTOP.wait_window(SHOWS[button], self.program)
        top, _ = AGENT.wait_dialog("frame", SHOWS[button], holding=("label",))
        AGENT.wait_focus_in(top)
        return wid

    def close_modal(self, wid, caption):
        DESKTOP.close(wid)
        DESKTOP.wait_hidden(wid, caption)
        eventually(lambda: DESKTOP.x11.active_window() == self.main, what="the main window active again")


class KeysReachAssistiveTechnologies(ProgramOnTheDesktop):
    """A keystroke listener, as a screen reader registers one, hears every
    key typed into each window and dialog of the program."""

    def assert_heard(self, listener, keys, where):
        mark = listener.mark()
        key(*keys)
        events = [(kind, k) for k in keys for kind in ("press", "release")]
        listener.wait_heard(events, mark, f"{keys} typed into {where} heard")

    def test_every_window_and_dialog(self):
        with KeyListener(DESKTOP.env) as listener:
            self.assert_heard(listener, ["Tab"], MAIN.caption)
            # ... and then the program moved the focus.
            eventually(lambda: AGENT.focused(MAIN.caption) == [("push button", TAB_ORDER[0])],
                       what="Tab moving the focus")
            for button, caption in SHOWS.items():
                with self.subTest(window=caption):
                    wid = self.show_modal(button)
                    self.assert_heard(listener, ["Tab", "a"], caption)
                    self.close_modal(wid, caption)
            with self.subTest(dialog="file chooser"):
                self.open_chooser()
                self.assert_heard(listener, ["Escape"], "the file chooser")
                AGENT.wait_no_dialog()
            with self.subTest(dialog="message box"):
                self.show_box(CHOSEN)
                self.assert_heard(listener, ["Tab", "Escape"], "the message box")
                AGENT.wait_no_dialog()

    def test_a_key_an_assistive_technology_takes_does_nothing(self):
        self.focus("Open...")
        with KeyListener(DESKTOP.env, consume=["Return", "space"]) as listener:
            self.assert_heard(listener, ["Return", "space"], MAIN.caption)
            self.assertTrue(stays(lambda: not AGENT.dialogs()), f"a dialog opened: {AGENT.dialogs()}")
            # Keys it leaves go on to the program.
            self.assert_heard(listener, ["Tab"], MAIN.caption)
            eventually(lambda: AGENT.focused(MAIN.caption) == [("push button", TAB_ORDER[0])],
                       what="Tab moving the focus")


class HeardWithOrca(ProgramOnTheDesktop):
    @classmethod
    def setUpClass(cls):
        cls.orca = cls.enterClassContext(Orca(DESKTOP))

    def setUp(self):
        super().setUp()
        self.orca.present(self.main, MAIN.caption)

    def says(self, keys, utterance):
        """Types keys; Orca's first words after them are this utterance
        (and nothing before it)."""
        mark = self.orca.mark()
        key(*keys)
        self.assertEqual(orca.words(self.orca.wait_said(utterance, mark)), orca.words([utterance]),
                         f"after {keys}")

    def test_the_main_window_its_buttons_and_orcas_commands(self):
        for name in TAB_ORDER + TAB_ORDER[:1]:
            with self.subTest(tab_to=name):
                self.says(["Tab"], orca.button(name))
        with self.subTest(command="where am I"):
            self.focus("Open...")
            self.says(["KP_Enter"], orca.button("Open..."))
            self.assertTrue(stays(lambda: not AGENT.dialogs()),
                            f"where am I pressed the button: {AGENT.dialogs()}")
        with self.subTest(command="learn mode"):
            mark = self.orca.mark()
            key("Insert+h")
            eventually(lambda: any(s.startswith("Entering learn mode") for s in self.orca.said(mark)),
                       what="Orca in learn mode")
            # In learn mode Orca names each key typed, and Escape ends it.
            mark = self.orca.mark()
            key("Escape")
            self.assertEqual(orca.words(self.orca.wait_said("Exiting learn mode.", mark)),
                             orca.words(["escape ", "Exiting learn mode."]))

    def test_the_message_box_is_read_whole_with_ok_focused(self):
        longest = longest_path(FILES)
        for path, closing in ((CHOSEN, "space"), (CHOSEN, "Return"), (longest, "Escape")):
            with self.subTest(path_length=len(path), closed_with=closing):
                mark = self.orca.mark()
                self.show_box(path)
                said = self.orca.wait_said(orca.button("OK"), mark)
                self.assertEqual(orca.words(said[-3:]),
                                 orca.words([orca.alert(INFORMATION), orca.sentence(path), orca.button("OK")]))
                self.assertEqual(AGENT.focused(), [("push button", "OK")])
                key(closing)
                AGENT.wait_no_dialog()
                self.activate_main()

    def test_a_window_shown_modally_is_a_modal_frame_only_while_it_shows(self):
        def modal(caption):
            return ["modal" in n["states"] for n in AGENT.nodes()
                    if len(n["path"]) == 1 and n["name"] == caption and atspi.showing(n)]

        for button, caption in SHOWS.items():
            with self.subTest(window=caption):
                mark = self.orca.mark()
                wid = self.show_modal(button)
                self.orca.wait_said(orca.frame(caption), mark)
                self.assertEqual(modal(caption), [True])
                self.assertEqual(modal(MAIN.caption), [False])
                self.close_modal(wid, caption)
                self.assertEqual(modal(MAIN.caption), [False])
                # Each showing marks it anew.
                wid = self.show_modal(button)
                self.assertEqual(modal(caption), [True])
                self.close_modal(wid, caption)


if __name__ == "__main__":
    unittest.main()
