"""Text on a scaled desktop, judged from the pixels: with GDK_SCALE=2
(every logical pixel is two device pixels) it is drawn at the device
resolution, not blown up, and a screen reader gets logical screen extents;
with GDK_DPI_SCALE=1.5 it is bigger. Where the windows and their controls
stand there the scenarios say (tests/scenarios/scaled, larger-text)."""

# e2e: xfwm4 xfwm4-compositor metacity openbox

import unittest

from harness import image, layout
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env

MAIN = layout.form("MainForm")
LX, LY, _, LH = MAIN.box("Left")
# Where the text of "Left" is drawn, in logical client pixels: the left end
# of its box, short of "Show the sizeable form" beside it.
LEFT_TEXT = (LX, LY, MAIN.box("Show the sizeable form")[0] - 2, LY + LH)


def setUpModule():
    global DESKTOP, AGENT, BASELINE
    # Entered as a module cleanup: the desktop goes even when the rest of
    # the set-up fails.
    DESKTOP = unittest.enterModuleContext(Desktop(from_env()))
    AGENT = DESKTOP.atspi()
    # Measured before any other instance runs: one MainForm at a time.
    beneath = image.screen(DESKTOP.x11)
    program, wid = start()
    BASELINE, _ = image.settled_window(DESKTOP.x11, wid, beneath=beneath).ink_box(LEFT_TEXT)
    DESKTOP.close(wid)
    program.wait()


def start(**variables):
    return DESKTOP.launch(MAIN.caption, env=dict(DESKTOP.env, **variables))


def accessibles(title, roles=("label", "push button")):
    return {n["name"]: n for n in AGENT.wait_frame(title) if n["role"] in roles}


def scaled(box, factor):
    return tuple(v * factor for v in box)


class Scale2(ProgramCase):
    """GDK_SCALE=2 on a 1920x1080 screen: a 960x540 logical desktop."""

    @classmethod
    def setUpClass(cls):
        cls.beneath = image.screen(DESKTOP.x11)
        cls.program, cls.wid = start(GDK_SCALE="2")
        cls.addClassCleanup(cls.program.stop)

    def test_screen_extents_are_logical(self):
        seen = accessibles(MAIN.caption)
        self.assertEqual(set(seen), set(MAIN.boxes()))
        # Screen extents are logical too: the client's device origin halved.
        client_x, client_y, _, _ = DESKTOP.client_geometry(self.wid)
        for name, n in seen.items():
            with self.subTest(control=name):
                x, y, w, h = n["window"]
                self.assertEqual(tuple(n["screen"]),
                                 (client_x // 2 + x, client_y // 2 + y, w, h))

    def test_text_is_drawn_at_device_resolution(self):
        picture = image.settled_window(DESKTOP.x11, self.wid, beneath=self.beneath)
        box, edges = picture.ink_box(scaled(LEFT_TEXT, 2))
        self.assertIsNotNone(box, "no text of Left")
        base = BASELINE
        self.assertIsNotNone(base, "no text of Left at scale 1")
        height, base_height = box[3] - box[1], base[3] - base[1]
        width, base_width = box[2] - box[0], base[2] - base[0]
        self.assertTrue(1.7 <= height / base_height <= 2.3, (box, base))
        self.assertTrue(1.7 <= width / base_width <= 2.3, (box, base))
        self.assertGreaterEqual(edges, 20, "sharp edges in the text of Left")


class DpiScale(ProgramCase):
    """GDK_DPI_SCALE=1.5: the text grows."""

    def test_text_bigger(self):
        beneath = image.screen(DESKTOP.x11)
        program, wid = start(GDK_DPI_SCALE="1.5")
        self.addCleanup(program.stop)
        box, _ = image.settled_window(DESKTOP.x11, wid, beneath=beneath).ink_box(LEFT_TEXT)
        self.assertIsNotNone(box, "no text of Left")
        base = BASELINE
        self.assertIsNotNone(base, "no text of Left at scale 1")
        self.assertTrue(1.3 <= (box[2] - box[0]) / (base[2] - base[0]) <= 1.7, (box, base))
        self.assert_closes_cleanly(DESKTOP, program, wid)


if __name__ == "__main__":
    unittest.main()
