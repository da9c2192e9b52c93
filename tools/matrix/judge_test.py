"""The judge on recorded observations (fixtures/, written by observe.py on
real desktops), and on recorded observations changed the way a fault of
ours or of the reference would change them."""

import copy
import json
import os
import sys
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import judge  # noqa: E402
from harness import records, scenario, verdict  # noqa: E402
from harness.records import OURS, REFERENCE  # noqa: E402

FIXTURES = os.path.join(HERE, "fixtures")


def recorded(desktop):
    return records.load(records.path_of(FIXTURES, desktop))


def cell(observation, name):
    return judge.judge(observation).cells[name]


def values(observation, name, program, line):
    """The recorded values of the expectation at that line (each time a
    repeat met it), to change."""
    return [s.value for s in observation.run(name, program).seen if s.line == line]


def expectation_verdict(observation, name, line):
    """The verdict of one expectation of the scenario (its first meeting)."""
    found = scenario.judged(observation.run(name, OURS), observation.run(name, REFERENCE))
    return next(c for s, c in found if s.line == line)


class RecordedObservations(unittest.TestCase):
    # (desktop, scenario, verdict, named differences): what each recorded
    # desktop showed.
    CASES = [
        ("xfwm4", "frame-offers", verdict.ASKED, ("system menu only",)),
        ("xfwm4", "client-sizes", verdict.YES, ()),
        ("xfwm4", "first-places", verdict.YES, ()),
        ("xfwm4", "fixed-size", verdict.YES, ()),
        # xfwm4 brings the minimized modal window back when a pager
        # activates the main window, the reference's too.
        ("xfwm4", "minimized-modal", verdict.POLICY, ()),
        # metacity activates no window that a minimized modal window
        # blocks; only ours comes back on a click.
        ("metacity", "minimized-modal", verdict.ASKED, ("brought back by a click",)),
        # openbox ignores the Motif functions: the reference gets the same.
        ("openbox", "frame-offers", verdict.POLICY, ()),
        ("openbox", "minimized-modal", verdict.POLICY, ()),
        # openbox keeps a window's place and size when it is shown again, for
        # the reference too; the reference's labels stay where the layout
        # puts them at the size it was resized to.
        ("openbox", "shown-again", verdict.ASKED, ("markers follow their anchors",)),
        # fluxbox lets a resize and a maximize through: the reference keeps
        # them, ours puts its size back.
        ("fluxbox", "fixed-size", verdict.ASKED, ("fixed size put back",)),
        ("none", "fixed-size", verdict.ASKED, ("fixed size put back", "system menu only")),
        # No manager to ask to minimize a window.
        ("none", "minimized-modal", verdict.NOT_TRIED, ()),
        # No manager takes the state off a withdrawn window.
        ("none", "modal-mark", verdict.POLICY, ()),
        # weston puts each window where it likes, a new place each time: both
        # programs' windows were moved, not to the same places.
        ("weston", "first-places", verdict.POLICY, ()),
        ("weston", "modal-mark", verdict.POLICY, ()),
        # weston raises the main window over the modal window of both.
        ("weston", "stacking", verdict.POLICY, ()),
        # i3 tiles the main window: ours' markers follow the rule at the
        # tiled size, the reference's labels stay put.
        ("i3", "client-sizes", verdict.POLICY, ()),
        ("i3", "layout-kept", verdict.ASKED, ("markers follow their anchors",)),
        ("i3", "fixed-size", verdict.ASKED, ("fixed size put back", "system menu only")),
        # i3 stacks the reference's main window over its modal window, not ours'.
        ("i3", "stacking", verdict.ASKED, ("modal kept on top",)),
        # GNOME Shell at monitor scale 2: GTK draws both programs at twice the
        # layout's size, placed in logical pixels.
        ("gnome-shell-wayland-scale-2", "client-sizes", verdict.YES, ()),
        ("gnome-shell-wayland-scale-2", "first-places", verdict.YES, ()),
        ("gnome-shell-wayland-scale-2", "layout-kept", verdict.YES, ()),
        ("gnome-shell-wayland-scale-2", "work-area", verdict.YES, ()),
    ]

    def test_verdicts(self):
        for desktop, name, expected, asked in self.CASES:
            with self.subTest(desktop=desktop, scenario=name):
                c = cell(recorded(desktop), name)
                self.assertEqual((c.verdict, c.asked), (expected, asked), c)

    def test_every_scenario_is_judged_on_every_fixture(self):
        for desktop, observation in records.load_folder(FIXTURES).items():
            row = judge.judge(observation)
            with self.subTest(desktop):
                self.assertIsNone(row.error)
                names = judge.scenarios_of(observation)
                self.assertEqual(list(row.cells), names)
                for name in names:
                    self.assertIsNotNone(observation.run(name, REFERENCE), name)
                for name, c in row.cells.items():
                    if c.verdict == verdict.UNOBSERVED:
                        self.assertTrue(c.ours, f"{name}: not observed, with no reason")

    def test_records_read_back_as_written(self):
        for desktop, observation in records.load_folder(FIXTURES).items():
            with self.subTest(desktop):
                again = records.load_as(records.Observation,
                                        json.loads(records.to_json(observation)))
                self.assertEqual(again, observation)
                self.assertIsInstance(observation.runs[0], records.ScenarioRun)
                self.assertIsInstance(observation.screen, tuple)


class ChangedObservations(unittest.TestCase):
    """A recorded observation changed as a fault would change it."""

    def changed(self, desktop, change):
        observation = copy.deepcopy(recorded(desktop))
        change(observation)
        return observation

    def test_a_wrong_request_of_ours_is_ours_even_where_the_reference_gets_the_same(self):
        def ask_for(o):
            for program in (OURS, REFERENCE):
                (v,) = values(o, "client-sizes", program, 6)
                v["first_request"] = v["given"] = [600, 250]

        c = cell(self.changed("xfwm4", ask_for), "client-sizes")
        self.assertEqual(c.verdict, verdict.FAULT)
        self.assertIn("MainForm client size as asked: asked 600 x 250", c.ours)

    def test_the_layouts_size_unscaled_on_a_scaled_desktop_is_ours(self):
        def unscaled(o):
            (v,) = values(o, "client-sizes", OURS, 6)
            v["first_request"] = [613, 257]

        c = cell(self.changed("gnome-shell-wayland-scale-2", unscaled), "client-sizes")
        self.assertEqual(c.verdict, verdict.FAULT)
        self.assertIn("asked 613 x 257", c.ours)

    def test_each_wrong_hint_is_ours(self):
        cases = {
            "the fixed window resizable": lambda v: v.update(maximum=None),
            "minimize left to the fixed window": lambda v: v.update(
                motif=["close", "minimize", "move"]),
            "not transient": lambda v: v.update(transient_for_main=False),
        }
        for name, change in cases.items():
            with self.subTest(name):
                c = cell(self.changed(
                    "openbox", lambda o: change(values(o, "frame-offers", OURS, 12)[0])),
                    "frame-offers")
                self.assertEqual(c.verdict, verdict.FAULT, c)

    def test_a_difference_nobody_asked_for_is_ours(self):
        def offered_less(o):
            # The manager offers ours' main window less than the reference's.
            values(o, "frame-offers", OURS, 7)[0]["allowed"].remove("minimize")

        self.assertEqual(cell(self.changed("openbox", offered_less), "frame-offers").verdict,
                         verdict.FAULT)

    def test_the_motif_difference_names_only_what_the_motif_functions_take(self):
        def close_taken(o):
            values(o, "frame-offers", OURS, 12)[0]["allowed"].remove("close")

        self.assertEqual(cell(self.changed("xfwm4", close_taken), "frame-offers").verdict,
                         verdict.FAULT)

    def test_policy_needs_the_reference(self):
        def no_reference(o):
            o.runs = [r for r in o.runs if r.program != REFERENCE]

        observation = self.changed("openbox", no_reference)
        self.assertEqual(cell(observation, "frame-offers").verdict, verdict.UNPROVEN)
        # Where ours got what was wanted, it needs no reference.
        self.assertEqual(cell(observation, "client-sizes").verdict, verdict.YES)

    def test_a_modal_window_back_at_the_main_windows_activation(self):
        def ours_back(o):
            values(o, "minimized-modal", OURS, 11)[0]["state"] = "shown"

        def both_back(o):
            ours_back(o)
            values(o, "minimized-modal", REFERENCE, 11)[0]["state"] = "shown"

        self.assertEqual(expectation_verdict(self.changed("metacity", ours_back),
                                             "minimized-modal", 11).verdict, verdict.FAULT)
        # The reference back as well: the manager's doing.
        self.assertEqual(expectation_verdict(self.changed("metacity", both_back),
                                             "minimized-modal", 11).verdict, verdict.POLICY)

    def test_no_click_bringing_the_modal_window_back_is_ours(self):
        def click_lost(o):
            values(o, "minimized-modal", OURS, 13)[0]["state"] = "not shown"

        # The reference's click brings nothing back either, by its nature.
        self.assertEqual(cell(self.changed("metacity", click_lost), "minimized-modal").verdict,
                         verdict.FAULT)

    def test_a_click_the_manager_will_not_answer_is_its_policy(self):
        # flwm brings no minimized window back on any client's request: ours
        # asked, the reference's click asked nothing.
        def refused(asked):
            def change(o):
                v, = values(o, "minimized-modal", OURS, 13)
                v.update(state="not shown", program_asked=asked)
            return change

        cases = {("raise", "map"): (verdict.POLICY, "the manager refuses the program's raise, map"),
                 (): (verdict.FAULT, "the program asks the manager nothing")}
        for asked, (expected, words) in cases.items():
            with self.subTest(asked=asked):
                c = cell(self.changed("metacity", refused(list(asked))), "minimized-modal")
                self.assertEqual(c.verdict, expected)
                self.assertIn(words, c.ours)

    def test_the_fixed_size_kept_where_the_reference_was_resized(self):
        # miwm gives the reference's fixed-size window 14 px more height; ours
        # sets its own size again.
        def resized(set_again):
            def change(o):
                values(o, "client-sizes", REFERENCE, 11)[0]["given"] = [613, 314]
                values(o, "client-sizes", OURS, 11)[0].update(resizable=False,
                                                              set_again=set_again)
            return change

        c = cell(self.changed("xfwm4", resized([[613, 300]])), "client-sizes")
        self.assertEqual((c.verdict, c.asked), (verdict.ASKED, ("fixed size put back",)))
        # Kept without setting it again: nothing of ours explains the difference.
        self.assertEqual(cell(self.changed("xfwm4", resized([])), "client-sizes").verdict,
                         verdict.FAULT)

    def test_the_fixed_size_not_put_back_is_ours(self):
        def kept_the_size(granted):
            def change(o):
                ours, = values(o, "fixed-size", OURS, 8)
                ours.update(copy.deepcopy(values(o, "fixed-size", REFERENCE, 8)[0]),
                            client_resize=granted)
            return change

        # The manager gives its size back to a client that asks: ours could have.
        c = cell(self.changed("fluxbox", kept_the_size(True)), "fixed-size")
        self.assertEqual(c.verdict, verdict.FAULT)
        self.assertIn("ended at 900 x 500", c.ours)
        self.assertIn("the manager grants a client's resize", c.ours)
        # It keeps the size it gave whatever the client asks, the reference's
        # too: the manager's policy.
        c = expectation_verdict(self.changed("fluxbox", kept_the_size(False)), "fixed-size", 8)
        self.assertEqual(c.verdict, verdict.POLICY)
        self.assertIn("the manager refuses a client's resize", c.ours)

    def test_a_size_ours_took_alone_is_ours(self):
        def grew(o):
            values(o, "fixed-size", OURS, 8)[0]["sizes"].append({"size": [900, 500], "ms": 20.0})

        self.assertEqual(cell(self.changed("xfwm4", grew), "fixed-size").verdict, verdict.FAULT)

    def test_markers_moved_on_the_fixed_window_are_ours(self):
        def moved(o):
            markers = values(o, "fixed-size", OURS, 11)[0]["markers"]
            x, y, w, h = markers["Top"]
            markers["Top"] = [x + 44, y, w, h]

        self.assertEqual(cell(self.changed("xfwm4", moved), "fixed-size").verdict, verdict.FAULT)

    def test_the_modal_mark_asked_on_the_main_window_is_ours(self):
        def marked(o):
            values(o, "modal-mark", OURS, 8)[0]["asked"] = True

        self.assertEqual(cell(self.changed("xfwm4", marked), "modal-mark").verdict, verdict.FAULT)

    def test_a_mark_only_ours_keeps_after_hiding_is_ours(self):
        def left(o):
            values(o, "modal-mark", OURS, 10)[0]["state"].append("modal")

        self.assertEqual(cell(self.changed("xfwm4", left), "modal-mark").verdict, verdict.FAULT)

    def test_a_click_let_through_is_ours(self):
        def let_through(o):
            values(o, "modal-blocks", OURS, 9)[0]["state"] = "shown"

        self.assertEqual(cell(self.changed("xfwm4", let_through), "modal-blocks").verdict,
                         verdict.FAULT)

    def test_markers_off_the_rule_are_ours(self):
        def off(o):
            values(o, "layout-kept", OURS, 8)[0]["seen"]["Right"] = [470, 144, 129, 17]

        self.assertEqual(cell(self.changed("xfwm4", off), "layout-kept").verdict, verdict.FAULT)

    def test_an_unclean_end_is_ours(self):
        def noisy(o):
            values(o, "clean-exit", OURS, 11)[0]["stderr"] = "Gtk-CRITICAL: something\n"

        self.assertEqual(cell(self.changed("xfwm4", noisy), "clean-exit").verdict, verdict.FAULT)

    def test_a_desktop_that_failed_has_no_cells_and_was_not_ready(self):
        def failed(o):
            o.error = "the desktop did not start: xfwm4 exited with 1"

        row = judge.judge(self.changed("xfwm4", failed))
        self.assertEqual((row.cells, row.error),
                         ({}, "the desktop did not start: xfwm4 exited with 1"))
        self.assertEqual(judge.status([row]), judge.NOT_READY)

    def test_a_desktop_that_cannot_run_here_has_no_cells_and_fails_nothing(self):
        def unavailable(o):
            o.runs, o.unavailable = [], "needs a DRM render node"

        row = judge.judge(self.changed("xfwm4", unavailable))
        self.assertEqual((row.cells, row.unavailable), ({}, "needs a DRM render node"))
        self.assertEqual(judge.status([row]), judge.PASSED)


class SecondLook(unittest.TestCase):
    """A verdict that does not pass counts once a second observation gives it again."""

    @staticmethod
    def buried(run):
        """The run as if the manager had buried the modal window once."""
        run = copy.deepcopy(run)
        for s in run.seen:
            if s.line == 11:
                s.value["above"] = False
        return run

    def looked_twice(self, first, second):
        """openbox's stacking observed twice: attempt 1 as first(run), 2 as second(run)."""
        o = copy.deepcopy(recorded("openbox"))
        for program in (OURS, REFERENCE):
            run = o.run("stacking", program)
            o.runs.remove(run)
            for attempt, change in ((1, first), (2, second)):
                again = change(run) if program == OURS else copy.deepcopy(run)
                again.attempt = attempt
                o.runs.append(again)
        return o

    def test_a_fault_seen_once_asks_for_a_second_look(self):
        o = copy.deepcopy(recorded("openbox"))
        run = o.run("stacking", OURS)
        o.runs[o.runs.index(run)] = self.buried(run)
        self.assertEqual(cell(o, "stacking").verdict, verdict.FAULT)
        self.assertEqual(judge.needs_second_look(o), ["stacking"])
        self.assertEqual(judge.needs_second_look(recorded("openbox")), [])

    def test_a_fault_the_second_look_does_not_give_again_is_the_seconds_verdict_and_shown(self):
        row = judge.judge(self.looked_twice(self.buried, copy.deepcopy))
        self.assertEqual(row.cells["stacking"].verdict, verdict.YES)
        self.assertEqual(row.unconfirmed["stacking"].verdict, verdict.FAULT)
        self.assertIn("below MainForm", row.unconfirmed["stacking"].ours)

    def test_a_fault_seen_twice_is_ours(self):
        o = self.looked_twice(self.buried, self.buried)
        row = judge.judge(o)
        self.assertEqual(row.cells["stacking"].verdict, verdict.FAULT)
        self.assertEqual(row.unconfirmed, {})
        self.assertEqual(judge.needs_second_look(o), [])
        self.assertEqual(judge.status([row]), judge.FAILED)


class BesideTheField(unittest.TestCase):
    def test_the_desktops_that_do_the_same(self):
        field = list(records.load_folder(FIXTURES).values())
        openbox = recorded("openbox")
        same = judge.doing_the_same(openbox, field, "frame-offers")
        self.assertIn("openbox", same)
        # xfwm4 offers the reference's fixed-size window no minimize; openbox does.
        self.assertNotIn("xfwm4", same)
        self.assertEqual(len(judge.observed_in(field, "frame-offers")), len(field))

    def test_a_scenario_that_stopped_is_compared_with_nothing(self):
        o = copy.deepcopy(recorded("openbox"))
        o.run("stacking", OURS).error = "line 9: move: timed out"
        self.assertIsNone(judge.doing_the_same(o, [recorded("openbox")], "stacking"))


class Status(unittest.TestCase):
    def test_passing_cells_exit_0_and_a_cell_not_observed_1(self):
        self.assertEqual(judge.status([judge.judge(recorded("openbox"))]), judge.PASSED)
        # GNOME Shell does not take a 600 x 400 monitor at scale 2.
        self.assertEqual(judge.status([judge.judge(recorded("gnome-shell-wayland-scale-2"))]),
                         judge.FAILED)


if __name__ == "__main__":
    unittest.main()
