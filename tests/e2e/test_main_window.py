"""The main window under a real window manager (E2E_WM): placement, size,
controls as an assistive tool sees them, drawn label texts, input, resizing
and closing."""

import unittest

from desktop import Desktop, poll, wm_from_env

TITLE = "MainForm"
CLIENT_SIZE = (613, 257)
SCREEN = (1920, 1080)

# (role, name) -> (x, y, width, height) relative to the client area.
CONTROLS = {
    ("push button", "Show the sizeable form"): (48, 112, 225, 22),
    ("push button", "Show the non sizeable form"): (336, 112, 225, 22),
    ("push button", "Open..."): (269, 48, 80, 27),
    # Y is -1.218 in the layout: the edges round to -1 and 16.
    ("label", "Top"): (256, -1, 120, 17),
    ("label", "Bottom"): (256, 239, 120, 17),
    ("label", "Right"): (480, 115, 129, 17),
    ("label", "Left"): (0, 115, 120, 17),
}

# Client-area boxes (x0, y0, x1, y1) where each label's text must be drawn,
# given its alignment: "Left" at the left end of its box, "Right" at the
# right end, "Top" and "Bottom" centred (box centre x = 316).
TEXT_SPOTS = {
    "Left": (0, 115, 40, 132),
    "Right": (569, 115, 609, 132),
    "Top": (296, 0, 336, 16),
    "Bottom": (296, 239, 336, 256),
}
EMPTY_SPOT = (100, 160, 200, 220)  # nothing is drawn here
DARKER_BY = 100  # luminance below the background that counts as ink

DESKTOP = None


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop(wm=wm_from_env()).__enter__()


def tearDownModule():
    DESKTOP.__exit__(None, None, None)


def start():
    program = DESKTOP.start_program()
    return program, DESKTOP.wait_window(TITLE, program)


class ClosableTestCase(unittest.TestCase):
    def close_and_expect_clean_exit(self, program, wid):
        DESKTOP.close(wid)
        self.assertEqual(program.wait(), 0, "exit status after closing")
        self.assertEqual(program.stderr, "", "standard error")


class MainWindowAtStart(unittest.TestCase):
    """One instance, looked at without changing it."""

    @classmethod
    def setUpClass(cls):
        cls.program, cls.wid = start()

    @classmethod
    def tearDownClass(cls):
        DESKTOP.close(cls.wid)
        cls.program.wait()

    def test_client_area_size_and_centred_frame(self):
        x, y, width, height = DESKTOP.client_geometry(self.wid)
        self.assertEqual((width, height), CLIENT_SIZE)
        frame_x, frame_y, _, _ = DESKTOP.frame_geometry(self.wid)
        self.assertEqual((frame_x, frame_y),
                         (SCREEN[0] // 2 - CLIENT_SIZE[0] // 2,
                          SCREEN[1] // 2 - CLIENT_SIZE[1] // 2))

    def test_controls_seen_through_atspi(self):
        nodes = DESKTOP.wait_accessible_frame(TITLE)
        seen = {(n["role"], n["name"]): n for n in nodes
                if n["role"] in ("push button", "label")}
        self.assertEqual({key: tuple(n["window"]) for key, n in seen.items()},
                         CONTROLS)
        # WINDOW extents must be relative to the client area, not to the
        # frame: check them against the SCREEN ones and the X geometry.
        client_x, client_y, _, _ = DESKTOP.client_geometry(self.wid)
        for key, n in seen.items():
            with self.subTest(control=key):
                x, y, w, h = n["screen"]
                self.assertEqual((x - client_x, y - client_y, w, h), tuple(n["window"]))

    def test_nothing_focused(self):
        nodes = DESKTOP.wait_accessible_frame(TITLE)
        self.assertEqual([(n["role"], n["name"]) for n in nodes if n["focused"]], [])

    def test_label_texts_are_drawn(self):
        def ink(image, spot):
            background = image.background()
            return sum(1 for lum in image.region(*spot) if lum < background - DARKER_BY)

        last = {}

        def drawn():
            image = DESKTOP.screenshot(self.wid)
            last["counts"] = {name: ink(image, spot) for name, spot in TEXT_SPOTS.items()}
            return (image, last["counts"]) if all(last["counts"].values()) else None

        try:
            image, counts = poll("all label texts drawn", drawn)
        except AssertionError:
            self.fail(f"dark pixels where each label's text goes: {last.get('counts')}")
        self.assertEqual((image.width, image.height), CLIENT_SIZE)
        self.assertGreater(image.background(), 150, "a light background")
        self.assertEqual(ink(image, EMPTY_SPOT), 0, "ink where nothing is drawn")
        for name, count in counts.items():
            with self.subTest(label=name):
                self.assertGreaterEqual(count, 5)


class Input(ClosableTestCase):
    def test_clicks_inside_label_boxes_reach_the_buttons_beneath(self):
        program, wid = start()
        DESKTOP.wait_accessible_frame(TITLE)
        # "Left" (x 0..120) covers the left end of "Show the sizeable form"
        # (x 48..273); "Right" (x 480..609) the right end of "Show the non
        # sizeable form" (x 336..561). Labels take no mouse input.
        for point, shown in (((60, 123), "Form_Sizeable"), ((540, 123), "Form_Non_Sizeable")):
            with self.subTest(point=point):
                DESKTOP.click(wid, *point)
                modal = DESKTOP.wait_window(shown, program)
                DESKTOP.close(modal)
                poll(f"{shown} hidden", lambda: not DESKTOP.find_windows(shown))
        self.assertTrue(program.running(), "program ended after the clicks")
        self.close_and_expect_clean_exit(program, wid)


class Resize(ClosableTestCase):
    def client_size(self, wid):
        return DESKTOP.client_geometry(wid)[2:]

    def test_client_area_follows_and_has_a_minimum(self):
        program, wid = start()
        self.assertIn("program specified minimum size: 100 by 50",
                      DESKTOP.normal_hints(wid))
        for asked, expected in (((1226, 514), (1226, 514)),
                                ((40, 20), (100, 50)),
                                ((613, 257), (613, 257))):
            with self.subTest(asked=asked):
                DESKTOP.resize(wid, *asked)
                try:
                    poll(f"client area {expected}",
                         lambda: self.client_size(wid) == expected)
                except AssertionError:
                    self.assertEqual(self.client_size(wid), expected)
        self.close_and_expect_clean_exit(program, wid)


class Closing(ClosableTestCase):
    def test_close_through_window_manager_ends_with_status_0_and_no_stderr(self):
        program, wid = start()
        self.close_and_expect_clean_exit(program, wid)
        self.assertEqual(DESKTOP.find_windows(TITLE), [])


if __name__ == "__main__":
    unittest.main()
