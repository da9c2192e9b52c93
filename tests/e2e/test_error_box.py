"""The default error box: an exception escaping an event handler shows its
(innermost) message in a box titled "Error", the silent abort shows
nothing, and the program goes on."""

# e2e: once

import os
import unittest

import dialogs
from desktop import Desktop, Program, wm_from_env

APP = "raiser"
TITLE = "Raiser"

# button -> (client x, y of its centre, text shown; None: no box)
BUTTONS = {
    "Plain": (100, 33, "Disk on fire."),
    "Question": (100, 73, "Really?."),
    "Inner": (100, 113, "The inner cause."),
    "Abort": (100, 153, None),
}

DESKTOP = None


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop(wm=wm_from_env()).__enter__()


def tearDownModule():
    DESKTOP.__exit__(None, None, None)


def start_raiser():
    return Program([os.environ["RAISER"]], DESKTOP.env, DESKTOP.tmp)


class ErrorBox(unittest.TestCase):
    def test_each_exception_then_clean_exit(self):
        program = start_raiser()
        self.addCleanup(program.stop)
        wid = DESKTOP.wait_window(TITLE, program)
        DESKTOP.wait_accessible_frame(TITLE, APP)

        # Twice round: after each box the program goes on and shows the next.
        for round_ in (1, 2):
            for button, (x, y, text) in BUTTONS.items():
                with self.subTest(round=round_, button=button):
                    dialogs.click(DESKTOP, wid, x, y)
                    if text is None:
                        dialogs.stays_absent(
                            "a dialog", lambda: dialogs.showing_dialogs(DESKTOP, APP))
                        self.assertEqual(dialogs.transient_windows(DESKTOP, wid), [])
                    else:
                        self.check_box(wid, text)
                    self.assertTrue(program.running(), "program ended")

        DESKTOP.close(wid)
        self.assertEqual(program.wait(), 0, "exit status")
        self.assertEqual(program.stderr, "", "standard error")
        self.assertEqual(program.stdout, "", "standard output")

    def check_box(self, wid, text):
        top, content = dialogs.wait_dialog(DESKTOP, APP, "alert")
        self.assertEqual(dialogs.message_text(content), text)
        self.assertEqual(dialogs.buttons(content), ["OK"])
        self.assertIn(("icon", "Error"),
                      [(n["role"], n["name"]) for n in content if "showing" in n["states"]])
        xid = dialogs.wait_transient(DESKTOP, wid)
        self.assertEqual(dialogs.window_title(DESKTOP, xid), "Error")
        dialogs.click_button(DESKTOP, APP, top, "OK")
        dialogs.wait_no_dialog(DESKTOP, APP)


if __name__ == "__main__":
    unittest.main()
