"""The default error box: an exception escaping an event handler shows its
(innermost) message in a box titled "Error", the silent abort shows
nothing, and the program goes on."""

# e2e: once

import os
import unittest

from harness import atspi, layout
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import stays

APP = "raiser"
RAISER = layout.read(os.path.join(layout.SOURCE, "tests", "apps", "Raiser.fmx"))
# button -> text shown (None: no box)
SHOWN = {
    "Plain": "Disk on fire.",
    "Question": "Really?.",
    "Inner": "The inner cause.",
    "Abort": None,
}


def setUpModule():
    global DESKTOP, AGENT
    DESKTOP = unittest.enterModuleContext(Desktop(from_env()))
    AGENT = DESKTOP.atspi(APP)


class ErrorBox(ProgramCase):
    def test_each_exception_then_clean_exit(self):
        program, wid = DESKTOP.launch(RAISER.caption, [os.environ["RAISER"]], app=APP)
        self.addCleanup(program.stop)

        # Twice round: after each box the program goes on and shows the next.
        for round_ in (1, 2):
            for button, text in SHOWN.items():
                with self.subTest(round=round_, button=button):
                    DESKTOP.x11.click(wid, *RAISER.centre(button))
                    if text is None:
                        self.assertTrue(stays(lambda: not AGENT.dialogs()),
                                        f"a dialog appeared: {AGENT.dialogs()}")
                        self.assertEqual(DESKTOP.x11.transients(wid), [])
                    else:
                        self.check_box(wid, text)
                    self.assertTrue(program.running(), "program ended")

        self.assert_closes_cleanly(DESKTOP, program, wid)
        self.assertEqual(program.stdout, "", "standard output")

    def check_box(self, wid, text):
        top, content = AGENT.wait_dialog("alert")
        self.assertEqual(atspi.message_text(content), text)
        self.assertEqual(atspi.buttons(content), ["OK"])
        self.assertIn(("icon", "Error"),
                      [(n["role"], n["name"]) for n in content if atspi.showing(n)])
        self.assertEqual(DESKTOP.x11.title(DESKTOP.x11.wait_transient(wid)), "Error")
        AGENT.click_button(top, "OK")
        AGENT.wait_no_dialog()


if __name__ == "__main__":
    unittest.main()
