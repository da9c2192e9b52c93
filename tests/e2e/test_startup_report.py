"""A program whose second window's description is faulty fails at start-up
under a desktop: the two-line report on stderr, status 1, and no window
ever mapped."""

# e2e: once

import os
import re
import unittest

from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import eventually
from harness.x11 import MapWatcher

REPORT = re.compile(
    r"Exception EFormDescriptionError in module broken at [0-9A-F]{16}\.\n"
    r"Broken\.fmx\(4\): unknown property 'Colour' of TLabel\.\n")
NAMES = ("First", "Broken")


def setUpModule():
    global DESKTOP
    DESKTOP = unittest.enterModuleContext(Desktop(from_env()))


class StartupReport(ProgramCase):
    def test_report_status_and_no_window(self):
        # Every window mapped on the screen from now on is recorded.
        watcher = MapWatcher(DESKTOP.env["DISPLAY"])
        self.addCleanup(watcher.close)

        # The watcher must see a real program's window, or its silence
        # below would mean nothing.
        raiser, wid = DESKTOP.launch("Raiser", [os.environ["RAISER"]])
        self.addCleanup(raiser.stop)
        eventually(watcher.mapped, what="the watcher to see the Raiser window mapped")
        DESKTOP.close(wid)
        self.assertEqual(raiser.wait(), 0)
        before = len(watcher.mapped())

        program = DESKTOP.start([os.environ["BROKEN"]])
        self.addCleanup(program.stop)
        # Meanwhile, look for the windows by name as they would be seen.
        seen = []

        def ended():
            for name in NAMES:
                seen.extend(DESKTOP.find_windows(name))
            return not program.running()

        eventually(ended, what="the program to end")
        self.assertEqual(program.wait(), 1, "exit status")
        self.assertRegex(program.stderr, r"\A" + REPORT.pattern + r"\Z")
        self.assertEqual(program.stdout, "")
        self.assertEqual(seen, [], "windows mapped while it ran")
        for name in NAMES:
            self.assertEqual(DESKTOP.find_windows(name), [], name)
        self.assertEqual(DESKTOP.x11.client_list(), [], "windows the manager lists")
        self.assertEqual(watcher.mapped()[before:], [], "maps seen while it ran")


if __name__ == "__main__":
    unittest.main()
