"""A program whose second window's description is faulty fails at start-up
under a desktop: the two-line report on stderr, status 1, and no window
ever mapped."""

# e2e: once

import os
import re
import subprocess
import unittest

from desktop import Desktop, Program, poll, stop_pids, wm_from_env

REPORT = re.compile(
    r"Exception EFormDescriptionError in module broken at [0-9A-F]{16}\.\n"
    r"Broken\.fmx\(4\): unknown property 'Colour' of TLabel\.\n")
NAMES = ("First", "Broken")

DESKTOP = None


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop(wm=wm_from_env()).__enter__()


def tearDownModule():
    DESKTOP.__exit__(None, None, None)


class MapWatcher:
    """Records every window mapped on the screen while it runs: top-level
    windows (and, under a window manager, their frames) are children of the
    root, so SubstructureNotify on the root sees each MapNotify. xev waits
    for nothing, so no map can be missed however short the program's life."""

    def __init__(self):
        self.log = os.path.join(DESKTOP.tmp, "xev.log")
        self.out = open(self.log, "w")
        self.proc = subprocess.Popen(["xev", "-root", "-event", "substructure"],
                                     env=DESKTOP.env, stdout=self.out,
                                     stderr=subprocess.DEVNULL)

    def mapped(self):
        with open(self.log) as f:
            return re.findall(r"^MapNotify event.*\n.*window (0x[0-9a-f]+)", f.read(), re.M)

    def stop(self):
        stop_pids([self.proc.pid])
        self.proc.wait()
        self.out.close()


class StartupReport(unittest.TestCase):
    def run_program(self, path):
        program = Program([path], DESKTOP.env, DESKTOP.tmp)
        self.addCleanup(program.stop)
        return program

    def test_report_status_and_no_window(self):
        watcher = MapWatcher()
        self.addCleanup(watcher.stop)

        # The watcher must see a real program's window, or its silence
        # below would mean nothing.
        raiser = self.run_program(os.environ["RAISER"])
        wid = DESKTOP.wait_window("Raiser", raiser)
        poll("the watcher to see the Raiser window mapped", watcher.mapped)
        DESKTOP.close(wid)
        self.assertEqual(raiser.wait(), 0)
        before = len(watcher.mapped())

        program = self.run_program(os.environ["BROKEN"])
        # Meanwhile, look for the windows by name as they would be seen.
        seen = []

        def ended():
            for name in NAMES:
                seen.extend(DESKTOP.find_windows(name))
            return not program.running()

        poll("the program to end", ended)
        self.assertEqual(program.wait(), 1, "exit status")
        self.assertRegex(program.stderr, r"\A" + REPORT.pattern + r"\Z")
        self.assertEqual(program.stdout, "")
        self.assertEqual(seen, [], "windows mapped while it ran")
        for name in NAMES:
            self.assertEqual(DESKTOP.find_windows(name), [], name)
        clients = DESKTOP.x(["xprop", "-root", "_NET_CLIENT_LIST"], check=False)
        self.assertEqual(re.findall(r"0x[0-9a-f]+", clients), [],
                         "windows the manager lists")
        self.assertEqual(watcher.mapped()[before:], [], "maps seen while it ran")


if __name__ == "__main__":
    unittest.main()
