"""The judge on recorded observations (fixtures/, written by observe.py on
real desktops), and on recorded observations changed the way a fault of
ours or of the reference would change them."""

import copy
import os
import sys
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import judge  # noqa: E402
import records  # noqa: E402
from records import OURS, REFERENCE  # noqa: E402

FIXTURES = os.path.join(HERE, "fixtures")


def recorded(desktop):
    return records.load(records.path_of(FIXTURES, desktop))


def verdict(observation, behaviour):
    return judge.judge(observation).cells[behaviour]


class RecordedObservations(unittest.TestCase):
    # (desktop, behaviour, verdict, named differences): what each recorded
    # desktop showed.
    CASES = [
        # Recorded with a build whose minimized modal window came back when
        # xfwm4 gave the main window the focus; the reference's stayed
        # minimized.
        ("xfwm4", "minimized", judge.FAULT, ()),
        ("xfwm4", "hints", judge.ASKED, ("system menu only",)),
        ("xfwm4", "sizes", judge.YES, ()),
        ("xfwm4", "places", judge.YES, ()),
        ("xfwm4", "fixed", judge.YES, ()),
        # metacity activates no window that a minimized modal window
        # blocks; only ours comes back on a click.
        ("metacity", "minimized", judge.ASKED, ("brought back by a click",)),
        # openbox ignores the Motif functions: the reference gets the same.
        ("openbox", "hints", judge.POLICY, ()),
        ("openbox", "minimized", judge.POLICY, ()),
        # fluxbox lets a resize and a maximize through: the reference keeps
        # them, ours puts its size back.
        ("fluxbox", "fixed", judge.ASKED, ("fixed size put back",)),
        ("none", "fixed", judge.ASKED, ("fixed size put back",)),
        ("none", "minimized", judge.NOT_TRIED, ()),
        # No manager takes the state off a withdrawn window.
        ("none", "mark", judge.POLICY, ()),
        # weston puts each window where it likes, a new place each time: both
        # programs' windows were moved, not to the same places.
        ("weston", "places", judge.POLICY, ()),
        ("weston", "mark", judge.POLICY, ()),
        # i3 tiles the main window: ours' markers follow the rule at the
        # tiled size, the reference's labels stay put.
        ("i3", "sizes", judge.POLICY, ()),
        ("i3", "layout", judge.ASKED, ("markers follow their anchors",)),
        ("i3", "fixed", judge.ASKED, ("fixed size put back",)),
        # GNOME Shell at monitor scale 2: GTK draws both programs at twice the
        # layout's size, placed in logical pixels.
        ("gnome-shell-wayland-scale-2", "sizes", judge.YES, ()),
        ("gnome-shell-wayland-scale-2", "places", judge.YES, ()),
        ("gnome-shell-wayland-scale-2", "layout", judge.YES, ()),
        ("gnome-shell-wayland-scale-2", "minimized", judge.POLICY, ()),
    ]

    def test_verdicts(self):
        for desktop, behaviour, expected, asked in self.CASES:
            with self.subTest(desktop=desktop, behaviour=behaviour):
                c = verdict(recorded(desktop), behaviour)
                self.assertEqual((c.verdict, c.asked), (expected, asked), c)

    def test_every_behaviour_is_judged_on_every_fixture(self):
        for desktop, observation in records.load_folder(FIXTURES).items():
            row = judge.judge(observation)
            with self.subTest(desktop):
                self.assertIsNone(row.error)
                self.assertEqual(list(row.cells), [b.key for b in judge.BEHAVIOURS])
                for key, c in row.cells.items():
                    self.assertNotEqual(c.verdict, judge.UNOBSERVED, key)

    def test_records_read_back_as_written(self):
        for desktop, observation in records.load_folder(FIXTURES).items():
            with self.subTest(desktop):
                self.assertEqual(records.from_json(records.to_json(observation)), observation)
                self.assertIsInstance(observation.run(OURS).windows[0], records.Window)
                self.assertIsInstance(observation.run(OURS).windows[0].client, tuple)


class ChangedObservations(unittest.TestCase):
    """A recorded observation changed as a fault would change it."""

    def changed(self, desktop, change):
        observation = copy.deepcopy(recorded(desktop))
        change(observation.run(OURS), observation.run(REFERENCE), observation)
        return observation

    def test_a_wrong_request_of_ours_is_ours_even_where_the_reference_gets_the_same(self):
        def ask_for(ours, ref, _):
            for run in (ours, ref):
                main = run.window("MainForm")
                main.requested = main.requested[:2] + (600, 250)
                main.client = (600, 250)

        c = verdict(self.changed("xfwm4", ask_for), "sizes")
        self.assertEqual(c.verdict, judge.FAULT)
        self.assertIn("MainForm asked 600 x 250", c.ours)

    def test_the_layouts_size_unscaled_on_a_scaled_desktop_is_ours(self):
        def unscaled(ours, ref, _):
            main = ours.window("MainForm")
            main.requested = main.requested[:2] + (613, 257)

        c = verdict(self.changed("gnome-shell-wayland-scale-2", unscaled), "sizes")
        self.assertEqual(c.verdict, judge.FAULT)
        self.assertIn("MainForm asked 613 x 257", c.ours)

    def test_each_wrong_hint_is_ours(self):
        cases = {
            "the fixed window resizable": lambda f: setattr(f.size_limits, "maximum", None),
            "minimize left to the fixed window": lambda f: setattr(
                f, "motif_functions", ["close", "minimize", "move"]),
            "not transient": lambda f: setattr(f, "transient_for_main", False),
        }
        for name, change in cases.items():
            with self.subTest(name):
                c = verdict(self.changed(
                    "openbox", lambda ours, ref, _: change(ours.window("Form_Non_Sizeable"))),
                    "hints")
                self.assertEqual(c.verdict, judge.FAULT, c)

    def test_a_difference_nobody_asked_for_is_ours(self):
        def offered_more(ours, ref, _):
            # The manager offers ours' main window less than the reference's.
            ours.window("MainForm").allowed_actions.remove("minimize")

        c = verdict(self.changed("openbox", offered_more), "hints")
        self.assertEqual(c.verdict, judge.FAULT)

    def test_the_motif_difference_names_only_what_the_motif_functions_take(self):
        def close_taken(ours, ref, _):
            ours.window("Form_Non_Sizeable").allowed_actions.remove("close")

        c = verdict(self.changed("xfwm4", close_taken), "hints")
        self.assertEqual(c.verdict, judge.FAULT)

    def test_policy_needs_the_reference(self):
        def no_reference(ours, ref, observation):
            observation.runs.remove(ref)

        observation = self.changed("openbox", no_reference)
        self.assertEqual(verdict(observation, "hints").verdict, judge.UNPROVEN)
        # Where ours got what was wanted, it needs no reference.
        self.assertEqual(verdict(observation, "sizes").verdict, judge.YES)

    def test_a_reference_that_came_back_too_makes_a_stay_ours_right(self):
        def both_back(ours, ref, _):
            ref.minimized = copy.deepcopy(ours.minimized)

        c = verdict(self.changed("xfwm4", both_back), "minimized")
        self.assertEqual(c.verdict, judge.POLICY)

    def test_no_click_bringing_the_modal_window_back_is_ours(self):
        def click_lost(ours, ref, _):
            ours.minimized.back_on_click = False

        c = verdict(self.changed("metacity", click_lost), "minimized")
        self.assertEqual(c.verdict, judge.FAULT)

    def test_the_fixed_size_not_put_back_is_ours(self):
        def kept_the_size(ours, ref, _):
            ours.resize = copy.deepcopy(ref.resize)

        c = verdict(self.changed("fluxbox", kept_the_size), "fixed")
        self.assertEqual(c.verdict, judge.FAULT)
        self.assertIn("resize: ended at 900 x 500", c.ours)

    def test_a_size_ours_took_alone_is_ours(self):
        def grew(ours, ref, _):
            ours.resize.sizes.append(records.SizeSeen((900, 500), 20.0))

        c = verdict(self.changed("xfwm4", grew), "fixed")
        self.assertEqual(c.verdict, judge.FAULT)

    def test_markers_moved_on_the_fixed_window_are_ours(self):
        def moved(ours, ref, _):
            x, y, w, h = ours.maximize.markers["Top"]
            ours.maximize.markers["Top"] = (x + 44, y, w, h)

        self.assertEqual(verdict(self.changed("xfwm4", moved), "fixed").verdict, judge.FAULT)

    def test_the_modal_mark_asked_on_the_main_window_is_ours(self):
        def marked(ours, ref, _):
            ours.window("MainForm").modal_mark_asked = True

        self.assertEqual(verdict(self.changed("xfwm4", marked), "mark").verdict, judge.FAULT)

    def test_a_mark_only_ours_keeps_after_hiding_is_ours(self):
        def left(ours, ref, _):
            ours.mark_after_hiding.left = ["modal"]

        self.assertEqual(verdict(self.changed("xfwm4", left), "mark").verdict, judge.FAULT)

    def test_a_click_let_through_is_ours(self):
        def let_through(ours, ref, _):
            ours.blocks = False

        self.assertEqual(verdict(self.changed("xfwm4", let_through), "blocks").verdict,
                         judge.FAULT)

    def test_markers_off_the_rule_are_ours(self):
        def off(ours, ref, _):
            ours.window("Form_Sizeable").markers["Right"] = (470, 144, 129, 17)

        self.assertEqual(verdict(self.changed("xfwm4", off), "layout").verdict, judge.FAULT)

    def test_an_unclean_end_is_ours(self):
        def noisy(ours, ref, _):
            ours.stderr = "Gtk-CRITICAL: something\n"

        self.assertEqual(verdict(self.changed("xfwm4", noisy), "exit").verdict, judge.FAULT)

    def test_a_desktop_that_failed_has_no_cells(self):
        def failed(ours, ref, observation):
            observation.error = "xfwm4 exited with 1"

        row = judge.judge(self.changed("xfwm4", failed))
        self.assertEqual((row.cells, row.error), ({}, "xfwm4 exited with 1"))


if __name__ == "__main__":
    unittest.main()
