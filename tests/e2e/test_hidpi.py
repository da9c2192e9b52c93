"""The windows on a scaled desktop: GDK_SCALE=2 (every logical pixel is two
device pixels) and GDK_DPI_SCALE=1.5 (bigger text only). The layout stays
the same in logical pixels; X sees device pixels; text is drawn at the
device resolution, not blown up."""

# e2e: xfwm4 metacity openbox

import math
import unittest

from desktop import Desktop, poll, wm_from_env

SCREEN = (1920, 1080)
MAIN_MARKERS = {"Top": (256, -1, 120, 17), "Bottom": (256, 239, 120, 17),
                "Left": (0, 115, 120, 17), "Right": (480, 115, 129, 17)}
FORM_MARKERS = {"Top": (256, 0, 120, 17), "Bottom": (256, 283, 120, 17),
                "Left": (0, 144, 120, 17), "Right": (480, 144, 129, 17)}
BUTTONS = {"Show the sizeable form": (48, 112, 225, 22),
           "Show the non sizeable form": (336, 112, 225, 22),
           "Open...": (269, 48, 80, 27)}
# Where the text of "Left" is drawn, in logical client pixels: the left end
# of its box, short of "Show the sizeable form" at x 48.
LEFT_TEXT = (0, 115, 46, 132)
DARKER_BY = 100

DESKTOP = None
BASELINE = None  # ink box of the unscaled text of "Left"


def setUpModule():
    global DESKTOP, BASELINE
    DESKTOP = Desktop(wm=wm_from_env()).__enter__()
    # Measured before any other instance runs: one MainForm at a time.
    program, wid = start()
    BASELINE, _ = ink(settled_screenshot(wid), LEFT_TEXT)
    DESKTOP.close(wid)
    program.wait()


def tearDownModule():
    DESKTOP.__exit__(None, None, None)


def start(**variables):
    env = dict(DESKTOP.env, **variables)
    program = DESKTOP.start_program(env=env)
    return program, DESKTOP.wait_window("MainForm", program)


def finish(test, program, wid):
    DESKTOP.close(wid)
    test.assertEqual(program.wait(), 0, "exit status")
    test.assertEqual(program.stderr, "", "standard error")


def accessibles(title, roles=("label", "push button")):
    return {n["name"]: n for n in DESKTOP.wait_accessible_frame(title) if n["role"] in roles}


def wait_labels(title, expected):
    """The labels' logical boxes once they are where expected (or the last seen)."""
    last = {}

    def probe():
        last["seen"] = {name: tuple(n["window"])
                        for name, n in accessibles(title, ("label",)).items()}
        return last["seen"] == expected

    try:
        poll(f"the markers of {title}", probe)
    except AssertionError:
        pass
    return last["seen"]


def marker_box(layout, reference, client):
    """A marker's box after the client area went from reference to client:
    no anchors keep the centre in proportion, "Right" keeps its distance to
    the right edge; edges round half away from zero."""
    boxes = {}
    for name, (x, y, w, h) in layout.items():
        ny = (y + h / 2) * client[1] / reference[1] - h / 2
        if name == "Right":
            nx = x + client[0] - reference[0]
        else:
            nx = (x + w / 2) * client[0] / reference[0] - w / 2
        x0, y0 = math.floor(nx + 0.5), math.floor(ny + 0.5)
        boxes[name] = (x0, y0, math.floor(nx + w + 0.5) - x0, math.floor(ny + h + 0.5) - y0)
    return boxes


def settled_screenshot(wid):
    last = {}

    def same():
        image = DESKTOP.screenshot(wid)
        agree = last.get("data") == image.data
        last["data"] = image.data
        return image if agree else None

    return poll("the window to finish drawing", same)


def ink(image, box):
    """Ink pixels of image inside box (x0, y0, x1, y1): their bounding box
    and the number of sharp horizontal edges (a step of 150 or more in
    luminance from one pixel to the next: text blown up from a smaller
    rendering has none, its edges are ramps)."""
    background = image.background()
    x0, y0, x1, y1 = box
    dots = [(x, y) for y in range(y0, y1) for x in range(x0, x1)
            if image.luminance(x, y) < background - DARKER_BY]
    if not dots:
        return None, 0
    edges = sum(1 for y in range(y0, y1) for x in range(x0, x1 - 1)
                if abs(image.luminance(x, y) - image.luminance(x + 1, y)) >= 150)
    xs, ys = [d[0] for d in dots], [d[1] for d in dots]
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1), edges


def scaled(box, factor):
    return tuple(v * factor for v in box)


class Scale2(unittest.TestCase):
    """GDK_SCALE=2 on a 1920x1080 screen: a 960x540 logical desktop."""

    @classmethod
    def setUpClass(cls):
        cls.program, cls.wid = start(GDK_SCALE="2")

    @classmethod
    def tearDownClass(cls):
        DESKTOP.close(cls.wid)
        cls.program.wait()

    def test_main_window_doubled_in_device_pixels_and_centred_in_logical(self):
        _, _, width, height = DESKTOP.client_geometry(self.wid)
        self.assertEqual((width, height), (1226, 514))
        # Logical frame top-left (960/2 - 306, 540/2 - 128) = (174, 142).
        self.assertEqual(DESKTOP.frame_geometry(self.wid)[:2], (348, 284))
        self.assertIn("program specified minimum size: 200 by 100",
                      DESKTOP.normal_hints(self.wid))

    def test_controls_keep_their_logical_boxes(self):
        seen = accessibles("MainForm")
        self.assertEqual({name: tuple(n["window"]) for name, n in seen.items()},
                         {**MAIN_MARKERS, **BUTTONS})
        # Screen extents are logical too: the client's device origin halved.
        client_x, client_y, _, _ = DESKTOP.client_geometry(self.wid)
        for name, n in seen.items():
            with self.subTest(control=name):
                x, y, w, h = n["window"]
                self.assertEqual(tuple(n["screen"]),
                                 (client_x // 2 + x, client_y // 2 + y, w, h))

    def test_text_is_drawn_at_device_resolution(self):
        box, edges = ink(settled_screenshot(self.wid), scaled(LEFT_TEXT, 2))
        self.assertIsNotNone(box, "no text of Left")
        base = BASELINE
        self.assertIsNotNone(base, "no text of Left at scale 1")
        height, base_height = box[3] - box[1], base[3] - base[1]
        width, base_width = box[2] - box[0], base[2] - base[0]
        self.assertTrue(1.7 <= height / base_height <= 2.3, (box, base))
        self.assertTrue(1.7 <= width / base_width <= 2.3, (box, base))
        self.assertGreaterEqual(edges, 20, "sharp edges in the text of Left")

    def test_markers_follow_a_resize_in_logical_pixels(self):
        # Device 1400 x 600 is logical 700 x 300.
        DESKTOP.resize(self.wid, 1400, 600)
        try:
            poll("device size 1400 x 600",
                 lambda: DESKTOP.client_geometry(self.wid)[2:] == (1400, 600))
            expected = marker_box(MAIN_MARKERS, (613, 257), (700, 300))
            self.assertEqual(wait_labels("MainForm", expected), expected)
        finally:
            DESKTOP.resize(self.wid, 1226, 514)
            poll("device size back to 1226 x 514",
                 lambda: DESKTOP.client_geometry(self.wid)[2:] == (1226, 514))

    def test_modal_forms_doubled_and_centred(self):
        # Logical frame top-left (960/2 - 306, 540/2 - 150) = (174, 120).
        for button, title in (("Show the sizeable form", "Form_Sizeable"),
                              ("Show the non sizeable form", "Form_Non_Sizeable")):
            with self.subTest(form=title):
                x, y, w, h = BUTTONS[button]
                DESKTOP.click(self.wid, 2 * x + w, 2 * y + h)
                form = DESKTOP.wait_window(title, self.program)
                try:
                    self.assertEqual(DESKTOP.client_geometry(form)[2:], (1226, 600))
                    self.assertEqual(DESKTOP.frame_geometry(form)[:2], (348, 240))
                    self.assertEqual(wait_labels(title, FORM_MARKERS), FORM_MARKERS)
                finally:
                    DESKTOP.close(form)
                    poll(f"{title} hidden", lambda: not DESKTOP.find_windows(title))


class DpiScale(unittest.TestCase):
    """GDK_DPI_SCALE=1.5: only the text grows; sizes, places and boxes stay."""

    def test_layout_unchanged_and_text_bigger(self):
        program, wid = start(GDK_DPI_SCALE="1.5")
        self.assertEqual(DESKTOP.client_geometry(wid)[2:], (613, 257))
        self.assertEqual(DESKTOP.frame_geometry(wid)[:2],
                         (SCREEN[0] // 2 - 306, SCREEN[1] // 2 - 128))
        seen = accessibles("MainForm")
        self.assertEqual({name: tuple(n["window"]) for name, n in seen.items()},
                         {**MAIN_MARKERS, **BUTTONS})
        box, _ = ink(settled_screenshot(wid), LEFT_TEXT)
        self.assertIsNotNone(box, "no text of Left")
        base = BASELINE
        self.assertIsNotNone(base, "no text of Left at scale 1")
        self.assertTrue(1.3 <= (box[2] - box[0]) / (base[2] - base[0]) <= 1.7, (box, base))
        finish(self, program, wid)


if __name__ == "__main__":
    unittest.main()
