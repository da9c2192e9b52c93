"""The fixed-size window puts its size back when a resize or a maximize gets
through: here with no window manager, where the X server applies a resize
at once and a maximize is whatever the window's state says. The program
asks for its own size again (and to leave the maximized state), and the
markers stay where the description puts them."""

# e2e: none

import time
import unittest

from harness import layout
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import eventually
from harness.x11 import MapWatcher, Requests

MAIN = layout.form("MainForm")
FIXED = layout.form("Form_Non_Sizeable")
FORCED = (2 * FIXED.client[0], 2 * FIXED.client[1])


def setUpModule():
    global DESKTOP, AGENT, X11
    DESKTOP = unittest.enterModuleContext(Desktop(from_env()))
    AGENT, X11 = DESKTOP.atspi(), DESKTOP.x11


class FixedSizePutBack(ProgramCase):
    def setUp(self):
        self.sent = Requests(DESKTOP.env["DISPLAY"])
        self.addCleanup(self.sent.close)
        self.program, self.main = DESKTOP.launch(MAIN.caption, app="edgeshow")
        self.addCleanup(self.program.stop)
        X11.click(self.main, *MAIN.centre("Show the non sizeable form"))
        self.wid = DESKTOP.wait_window(FIXED.caption, self.program)
        AGENT.wait_frame(FIXED.caption)
        self.watcher = MapWatcher(DESKTOP.env["DISPLAY"])
        self.addCleanup(self.watcher.close)
        self.watcher.watch(self.wid)

    def tearDown(self):
        DESKTOP.close(self.wid)
        DESKTOP.wait_hidden(self.wid, FIXED.caption)
        self.assert_closes_cleanly(DESKTOP, self.program, self.main)

    def assert_put_back(self, since):
        """The forced size took effect, then the program's own request
        brought the window back to its size, markers in place."""
        eventually(lambda: FORCED in [size for _, size in self.watcher.sizes(self.wid, since)],
                   what=f"the window at {FORCED}")
        eventually(lambda: DESKTOP.client_size(self.wid) == FIXED.client,
                   what=f"the window back at {FIXED.client}")
        self.assertIn(FIXED.client, [size for _, size in self.sent.sizes_set(self.wid, since)],
                      "the program asked for its size again")
        self.assert_settles(lambda: AGENT.boxes(FIXED.caption), FIXED.boxes(), "the markers")

    def test_a_resize_the_server_applies(self):
        since = time.monotonic()
        DESKTOP.resize(self.wid, *FORCED)
        self.assert_put_back(since)

    def test_a_maximize_let_through(self):
        since = time.monotonic()
        # As a manager that grants the request would: the state, then the size.
        X11.write_state(self.wid, "MAXIMIZED_VERT", "MAXIMIZED_HORZ")
        DESKTOP.resize(self.wid, *FORCED)
        self.assert_put_back(since)
        maximized = {X11.atom("_NET_WM_STATE_MAXIMIZED_VERT"), X11.atom("_NET_WM_STATE_MAXIMIZED_HORZ")}
        asked = [values for _, sender, kind, values in self.sent.states(self.wid, since)
                 if sender == "owner" and kind == "state message"]
        self.assertTrue(any(v["action"] == 0 and set(v["atoms"]) == maximized for v in asked),
                        f"the program asked to leave the maximized state: {asked}")


if __name__ == "__main__":
    unittest.main()
