"""The style book follows XDG_SESSION_DESKTOP: "ubuntu" in any case draws
the windows in the Ubuntu-like style, any other value (or none) in the
GNOME-like one. Told by pictures of the main window: the same for every
value of one kind, different between the two kinds.

Pictures go to $E2E_ARTIFACTS (or a temporary folder named in the log)."""

# e2e: once

import os
import unittest

from harness import image, layout
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import eventually

MAIN = layout.form("MainForm")
UBUNTU = ("ubuntu", "UBUNTU", "Ubuntu")
OTHERS = (None, "gnome", "ubuntu:GNOME", "ubuntu-xorg", " ubuntu")


def setUpModule():
    global DESKTOP, ARTIFACTS
    ARTIFACTS = image.artifacts("edgeshow-style-book-")
    DESKTOP = unittest.enterModuleContext(Desktop(from_env()))


class StyleBook(ProgramCase):
    def picture(self, session_desktop):
        """The main window's client area, drawn under this value."""
        env = dict(DESKTOP.env)
        if session_desktop is not None:
            env["XDG_SESSION_DESKTOP"] = session_desktop
        program, wid = DESKTOP.launch(MAIN.caption, env=env)
        self.addCleanup(program.stop)
        # Drawn as the active window, the pointer away from every button.
        DESKTOP.x11.click_at(0, 0)
        DESKTOP.x11.activate(wid)
        eventually(lambda: DESKTOP.x11.active_window() == wid, what="the main window active")
        name = "unset" if session_desktop is None else session_desktop.replace(":", "-").replace(" ", "_")
        picture = image.settled_window(DESKTOP.x11, wid, os.path.join(ARTIFACTS, f"style-{name}.png"))
        self.assert_closes_cleanly(DESKTOP, program, wid, f" with XDG_SESSION_DESKTOP={session_desktop!r}")
        return picture.data

    def test_ubuntu_in_any_case_and_nothing_else_picks_the_ubuntu_style(self):
        ubuntu = {value: self.picture(value) for value in UBUNTU}
        others = {value: self.picture(value) for value in OTHERS}
        for value in UBUNTU[1:]:
            with self.subTest(XDG_SESSION_DESKTOP=value):
                self.assertTrue(ubuntu[value] == ubuntu[UBUNTU[0]], "drawn unlike 'ubuntu'")
        for value in OTHERS[1:]:
            with self.subTest(XDG_SESSION_DESKTOP=value):
                self.assertTrue(others[value] == others[None], "drawn unlike with the variable unset")
        self.assertFalse(ubuntu[UBUNTU[0]] == others[None], "the two styles draw alike")


if __name__ == "__main__":
    unittest.main()
