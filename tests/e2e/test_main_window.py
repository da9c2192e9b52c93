"""The main window under a real window manager (E2E_WM), looked at as a
screen reader and as the screen show it: every control's box with its
extents relative to the client area, not to the frame; the label texts
drawn where their alignment puts them. What the window does (its size,
place, focus, resizing, closing) the scenarios say (tests/scenarios)."""

# e2e: xfwm4 xfwm4-compositor metacity mutter kwin

import unittest

from harness import atspi, image, layout
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import eventually

MAIN = layout.form("MainForm")
TEXT_WIDTH = 40  # of the part of a label's box where its text must show ink


def setUpModule():
    global DESKTOP
    DESKTOP = unittest.enterModuleContext(Desktop(from_env()))


class MainWindowAtStart(ProgramCase):
    """One instance, looked at without changing it."""

    @classmethod
    def setUpClass(cls):
        cls.beneath = image.screen(DESKTOP.x11)
        cls.program, cls.wid = DESKTOP.launch(MAIN.caption)
        cls.addClassCleanup(cls.program.stop)

    def test_controls_seen_through_atspi(self):
        nodes = DESKTOP.atspi().wait_frame(MAIN.caption)
        seen = {(n["role"], n["name"]): n for n in nodes if n["role"] in atspi.ROLES.values()}
        # Where the boxes stand the scenarios say (markers and buttons at
        # the rule); here, that every control is seen, and its WINDOW
        # extents are relative to the client area, not to the frame: they
        # are checked against the SCREEN ones and the X geometry.
        self.assertEqual(set(seen), {(atspi.ROLES[c.cls], c.text) for c in MAIN.controls})
        client_x, client_y, _, _ = DESKTOP.client_geometry(self.wid)
        for key, n in seen.items():
            with self.subTest(control=key):
                x, y, w, h = n["screen"]
                self.assertEqual((x - client_x, y - client_y, w, h), tuple(n["window"]))

    def test_label_texts_are_drawn(self):
        # Where each label's text must be drawn given its alignment: "Left"
        # at the left end of its box, "Right" at the right end, "Top" and
        # "Bottom" centred.
        spots = {text: MAIN.text_spot(text, TEXT_WIDTH) for text in MAIN.texts("TLabel")}
        # Between the row of buttons and "Bottom", under "Show the sizeable
        # form": nothing is drawn there.
        bx, by, bw, bh = MAIN.box("Show the sizeable form")
        empty = (bx, by + bh + 2, bx + bw, MAIN.box("Bottom")[1] - 2)
        last = {}

        def drawn():
            # Settled: a compositing manager shows a window's drawing in steps.
            picture = image.settled_window(DESKTOP.x11, self.wid, beneath=self.beneath)
            last["counts"] = {text: picture.ink(spot) for text, spot in spots.items()}
            return (picture, last["counts"]) if all(last["counts"].values()) else None

        try:
            picture, counts = eventually(drawn, what="all label texts drawn")
        except AssertionError:
            self.fail(f"dark pixels where each label's text goes: {last.get('counts')}")
        self.assertEqual((picture.width, picture.height), MAIN.client)
        self.assertGreater(picture.background(), 150, "a light background")
        self.assertEqual(picture.ink(empty), 0, "ink where nothing is drawn")
        for text, count in counts.items():
            with self.subTest(label=text):
                self.assertGreaterEqual(count, 5)


if __name__ == "__main__":
    unittest.main()
