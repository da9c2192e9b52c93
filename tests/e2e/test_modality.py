"""The open-file dialog, the message box and the error box leave the
program's other windows without input: keys pressed twice, keys while the
box shows and accessible actions start nothing a second time; the box that
runs has the keyboard focus, also where no window manager gives it; and a
message box shows the longest path whole on the screen. A window shown
modally blocks the main window as the scenarios say (tests/scenarios:
modal-blocks, modal-blocks-screen-reader, minimized-dialog)."""

# e2e: none xfwm4

import os
import shutil
import tempfile
import unittest

from harness import atspi, layout
from harness.case import PATH_MAX, ProgramCase, longest_path
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import eventually, stays

MAIN = layout.form("MainForm")
SIZEABLE = layout.form("Form_Sizeable")
FIXED = layout.form("Form_Non_Sizeable")
RAISER = layout.read(os.path.join(layout.SOURCE, "tests", "apps", "Raiser.fmx"))
MODAL_CAPTIONS = (SIZEABLE.caption, FIXED.caption)


def quiet_spot(form):
    """A point of the client area that no button covers: a click there
    focuses the window (where a manager runs) and starts nothing."""
    width, height = form.client
    spot = (2, height - 2)
    assert not any(x <= spot[0] < x + w and y <= spot[1] < y + h
                   for x, y, w, h in form.buttons().values()), "the spot lies on a button"
    return spot


def setUpModule():
    global DESKTOP, FILES, CHOSEN
    # A screen narrower than the longest path's box used to be.
    DESKTOP = unittest.enterModuleContext(Desktop(from_env(), screen="1280x1024x24"))
    FILES = tempfile.mkdtemp(prefix="edgeshow-e2e-modality-")
    unittest.addModuleCleanup(shutil.rmtree, FILES, ignore_errors=True)
    CHOSEN = os.path.join(FILES, "chosen.txt")
    with open(CHOSEN, "w") as f:
        f.write("x\n")


class Modality(ProgramCase):
    """One program per scenario, as a user starts it."""

    form = MAIN
    app = "edgeshow"
    argv = None

    def setUp(self):
        self.agent = DESKTOP.atspi(self.app)
        self.program, self.wid = DESKTOP.launch(self.form.caption, self.argv, app=self.app)
        # Where no manager gives the focus, keys go to the window under the
        # pointer: a user's pointer rests on the window they work in.
        DESKTOP.x11.click(self.wid, *quiet_spot(self.form))
        self.agent.wait_focus_in(self.top())

    def tearDown(self):
        self.assertEqual(self.ended_status(DESKTOP, self.program, self.wid), 0, "exit status")
        self.assertEqual(self.program.stderr, "", "standard error")

    def top(self):
        """The program's own window among the accessible top-levels."""
        tops = [t for t, (role, name) in self.agent.tops().items()
                if (role, name) == ("frame", self.form.caption)]
        self.assertEqual(len(tops), 1, "one frame of the window")
        return tops[0]

    def windows(self):
        return set(DESKTOP.x11.windows(pid=self.program.pid))

    def box(self):
        """Waits for the one message or error box; returns its top-level
        and the nodes in it, once it has the keyboard focus."""
        top, content = self.agent.wait_dialog("alert")
        self.agent.wait_focus_in(top)
        return top, content

    def dismiss(self, top):
        self.agent.click_button(top, "OK")
        self.agent.wait_no_dialog()

    def assert_nothing_more(self, what, windows=None):
        """Nothing opens from here on: no dialog, no other window."""
        expected = self.windows() if windows is None else windows
        self.assertTrue(stays(lambda: not self.agent.dialogs() and self.windows() == expected),
                        f"{what}: dialogs {self.agent.dialogs()}, windows {self.windows()}")
        self.assertTrue(self.program.running(), "program ended")


class MainWindow(Modality):
    def open_dialog(self):
        DESKTOP.x11.click(self.wid, *MAIN.centre("Open..."))
        top, _ = self.agent.wait_dialog("file chooser")
        return top

    def press_twice(self, key):
        DESKTOP.x11.keys("shift+Tab")  # from no focus, the last button
        eventually(lambda: self.agent.focused(MAIN.caption) == [("push button", "Open...")],
                   what='"Open..." focused')
        before = self.windows()
        DESKTOP.x11.keys(key, key, delay=0)
        top, _ = self.agent.wait_dialog("file chooser")
        self.assertEqual([r for _, r, _ in self.agent.dialogs()], ["file chooser"])
        self.agent.choose_path(top, CHOSEN)
        top, content = self.box()
        self.assertEqual(atspi.message_text(content), CHOSEN)
        self.dismiss(top)
        self.assert_nothing_more(f"after one file chosen with {key} pressed twice", before)

    def at_most_the_box(self):
        return ({r for _, r, _ in self.agent.dialogs()} <= {"alert"}
                and not any(DESKTOP.find_windows(caption) for caption in MODAL_CAPTIONS))

    def test_return_pressed_twice_opens_one_dialog_then_one_box(self):
        self.press_twice("Return")

    def test_space_pressed_twice_opens_one_dialog_then_one_box(self):
        self.press_twice("space")

    def test_keys_while_the_box_shows_reach_only_the_box(self):
        before = self.windows()
        for keys in (["Return"], ["Tab", "Return"]):
            with self.subTest(keys=keys):
                self.agent.choose_path(self.open_dialog(), CHOSEN)
                top, _ = self.box()
                # The pointer left on the main window, as after the click.
                DESKTOP.x11.point(self.wid, *quiet_spot(MAIN))
                DESKTOP.x11.keys(*keys)
                self.assertTrue(stays(self.at_most_the_box), f"{keys} opened something: {self.agent.dialogs()}")
                if self.agent.dialogs():
                    self.dismiss(top)
                self.assert_nothing_more(f"after {keys}", before)

    def test_a_path_as_long_as_linux_allows_shows_whole_on_the_screen(self):
        path = longest_path(FILES)
        self.assertEqual(len(path), PATH_MAX - 1)
        self.agent.choose_path(self.open_dialog(), path)
        top, content = self.box()
        self.assertEqual(atspi.message_text(content), path, "the text whole")
        screen_w, screen_h = DESKTOP.x11.screen_size()
        x, y, w, h = DESKTOP.frame_geometry(DESKTOP.x11.wait_transient(self.wid))
        self.assertLessEqual(w, screen_w, "no wider than the screen")
        self.assertTrue(0 <= x and x + w <= screen_w and 0 <= y and y + h <= screen_h,
                        f"the box at {(x, y, w, h)} leaves the {screen_w} x {screen_h} screen")
        ok = [n["screen"] for n in content if n["role"] == "push button" and n["name"] == "OK"]
        self.assertEqual(len(ok), 1)
        bx, by, bw, bh = ok[0]
        self.assertTrue(0 <= bx and bx + bw <= screen_w and 0 <= by and by + bh <= screen_h,
                        f"the OK button at {ok[0]} is off the screen")
        self.dismiss(top)


class ErrorBox(Modality):
    form = RAISER
    app = "raiser"

    @property
    def argv(self):
        return [os.environ["RAISER"]]

    def raise_one(self):
        DESKTOP.x11.click(self.wid, *RAISER.centre("Plain"))
        return self.box()

    def test_presses_and_actions_against_the_error_box(self):
        before = self.windows()
        for keys in (["Return"], ["Tab", "Return"]):
            with self.subTest(keys=keys):
                top, _ = self.raise_one()
                DESKTOP.x11.point(self.wid, *quiet_spot(RAISER))
                DESKTOP.x11.keys(*keys)
                self.assertTrue(stays(lambda: len(self.agent.dialogs()) <= 1),
                                f"{keys} raised another box: {self.agent.dialogs()}")
                if self.agent.dialogs():
                    self.dismiss(top)
                self.assert_nothing_more(f"after {keys}", before)

        with self.subTest(accessible="click"):
            top, _ = self.raise_one()
            frame = self.top()
            for name in RAISER.texts("TButton"):
                self.agent.act(top=frame, role="push button", name=name, action="click")
            self.assertTrue(stays(lambda: len(self.agent.dialogs()) == 1),
                            f"accessible clicks raised more: {self.agent.dialogs()}")
            self.dismiss(top)

        for key in ("Return", "space"):
            with self.subTest(pressed_twice=key):
                # "Plain" has the focus from its clicks.
                eventually(lambda: self.agent.focused(RAISER.caption) == [("push button", "Plain")],
                           what='"Plain" focused')
                DESKTOP.x11.keys(key, key, delay=0)
                top, _ = self.box()
                self.assertTrue(stays(lambda: len(self.agent.dialogs()) == 1),
                                f"{key} twice raised two boxes: {self.agent.dialogs()}")
                self.dismiss(top)
                self.assert_nothing_more(f"after {key} twice", before)


if __name__ == "__main__":
    unittest.main()
