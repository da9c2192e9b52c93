"""The main window under a real window manager (E2E_WM): placement, size,
controls as an assistive tool sees them, drawn label texts, input, resizing
and closing."""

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


def start():
    return DESKTOP.launch(MAIN.caption)


class MainWindowAtStart(ProgramCase):
    """One instance, looked at without changing it."""

    @classmethod
    def setUpClass(cls):
        cls.beneath = image.screen(DESKTOP.x11)
        cls.program, cls.wid = start()
        cls.addClassCleanup(cls.program.stop)

    def test_client_area_size_and_centred_frame(self):
        self.assertEqual(DESKTOP.client_size(self.wid), MAIN.client)
        self.assertEqual(DESKTOP.frame_geometry(self.wid)[:2],
                         layout.centred_on_screen(MAIN, DESKTOP.x11.screen_size()))

    def test_controls_seen_through_atspi(self):
        nodes = DESKTOP.atspi().wait_frame(MAIN.caption)
        seen = {(n["role"], n["name"]): n for n in nodes if n["role"] in atspi.ROLES.values()}
        # The box of "Top" rounds from a fraction of a pixel above the client area.
        self.assertEqual({key: tuple(n["window"]) for key, n in seen.items()},
                         {(atspi.ROLES[c.cls], c.text): MAIN.box(c.text) for c in MAIN.controls})
        # WINDOW extents must be relative to the client area, not to the
        # frame: check them against the SCREEN ones and the X geometry.
        client_x, client_y, _, _ = DESKTOP.client_geometry(self.wid)
        for key, n in seen.items():
            with self.subTest(control=key):
                x, y, w, h = n["screen"]
                self.assertEqual((x - client_x, y - client_y, w, h), tuple(n["window"]))

    def test_nothing_focused(self):
        DESKTOP.atspi().wait_frame(MAIN.caption)
        self.assertEqual(DESKTOP.atspi().focused(MAIN.caption), [])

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


class Input(ProgramCase):
    def test_clicks_inside_label_boxes_reach_the_buttons_beneath(self):
        program, wid = start()
        self.addCleanup(program.stop)
        DESKTOP.atspi().wait_frame(MAIN.caption)
        # "Left" covers the left end of "Show the sizeable form", "Right"
        # the right end of "Show the non sizeable form". Labels take no
        # mouse input.
        for label, button, shown in (("Left", "Show the sizeable form", "Form_Sizeable"),
                                     ("Right", "Show the non sizeable form", "Form_Non_Sizeable")):
            with self.subTest(label=label):
                DESKTOP.x11.click(wid, *MAIN.overlap_centre(label, button))
                modal = DESKTOP.wait_window(shown, program)
                DESKTOP.close(modal)
                DESKTOP.wait_hidden(modal, shown)
        self.assertTrue(program.running(), "program ended after the clicks")
        self.assert_closes_cleanly(DESKTOP, program, wid)


class Resize(ProgramCase):
    def test_client_area_follows_and_has_a_minimum(self):
        program, wid = start()
        self.addCleanup(program.stop)
        minimum = layout.minimum_client()
        self.assertEqual(DESKTOP.x11.size_hints(wid).get("minimum"), minimum)
        width, height = MAIN.client
        for asked, expected in (((2 * width, 2 * height), (2 * width, 2 * height)),
                                ((40, 20), minimum),
                                (MAIN.client, MAIN.client)):
            with self.subTest(asked=asked):
                DESKTOP.resize(wid, *asked)
                self.assert_settles(lambda: DESKTOP.client_size(wid), expected)
        self.assert_closes_cleanly(DESKTOP, program, wid)


class Closing(ProgramCase):
    def test_close_through_window_manager_ends_with_status_0_and_no_stderr(self):
        program, wid = start()
        self.addCleanup(program.stop)
        self.assert_closes_cleanly(DESKTOP, program, wid, " after closing")
        self.assertEqual(DESKTOP.find_windows(MAIN.caption), [])


if __name__ == "__main__":
    unittest.main()
