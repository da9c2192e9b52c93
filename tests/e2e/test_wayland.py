"""The program in a Wayland session: weston (headless) with XWayland. With
both WAYLAND_DISPLAY and DISPLAY set the program must still go through X
(XWayland), show its window with the client area intact, be seen by AT-SPI
and say nothing on standard error."""

# e2e: once

import shutil
import unittest

from harness import atspi, layout
from harness.case import ProgramCase
from harness.desktop import Desktop

MAIN = layout.form("MainForm")


@unittest.skipUnless(shutil.which("weston") and shutil.which("Xwayland"),
                     "weston and Xwayland are not installed (scripts/setup)")
class UnderWeston(ProgramCase):
    def test_runs_through_xwayland_quietly(self):
        with Desktop("weston") as d:
            # A window on the X display: GTK took the X11 backend although
            # WAYLAND_DISPLAY is set (a Wayland window would never show here).
            program, wid = d.launch(MAIN.caption)
            self.assertEqual(d.client_size(wid), MAIN.client)
            self.assertEqual(atspi.boxes(d.atspi().wait_frame(MAIN.caption), ("label",)),
                             MAIN.labels())
            # weston's X window manager ignores _NET_CLOSE_WINDOW: the desktop
            # sends WM_DELETE_WINDOW as a close button would.
            self.assert_closes_cleanly(d, program, wid, " after closing")


if __name__ == "__main__":
    unittest.main()
