"""The report drawn from recorded observations: its claim follows from the
table, and every behaviour has the reference's column beside ours."""

import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import judge  # noqa: E402
import records  # noqa: E402
import render  # noqa: E402

FIXTURES = os.path.join(HERE, "fixtures")
EVERY_NO_THE_MANAGERS = "So every cell that is not a plain yes is either the manager's policy"
NOT_EVERY = "So not every departure is the manager's."


def summary_rows(text):
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("| desktop |"))
    table = []
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        table.append([c.strip() for c in line.strip("|").split(" | ")])
    return table[0], table[2:]


class Report(unittest.TestCase):
    def setUp(self):
        self.observations = records.load_folder(FIXTURES)

    def test_a_fault_of_ours_takes_the_claim_back_and_is_listed(self):
        text = render.report(self.observations)
        self.assertIn(NOT_EVERY, text)
        self.assertNotIn(EVERY_NO_THE_MANAGERS, text)
        self.assertIn("- xfwm4, minimized modal window: **ours**: back at once", text)

    def test_without_faults_the_claim_is_made(self):
        del self.observations["xfwm4"]
        text = render.report(self.observations)
        self.assertIn(EVERY_NO_THE_MANAGERS, text)
        self.assertNotIn(NOT_EVERY, text)

    def test_a_desktop_that_failed_takes_the_claim_back(self):
        del self.observations["xfwm4"]
        self.observations["openbox"].error = "openbox exited with 1"
        text = render.report(self.observations)
        self.assertIn(NOT_EVERY, text)
        self.assertIn("- openbox: run failed: openbox exited with 1", text)

    def test_every_behaviour_has_ours_and_the_reference(self):
        head, rows = summary_rows(render.report(self.observations))
        expected = ["desktop"]
        for b in judge.BEHAVIOURS:
            expected += [f"{b.title}: ours", "reference"]
        self.assertEqual(head, expected)
        self.assertEqual(len(rows), len(self.observations))
        for row in rows:
            self.assertEqual(len(row), len(head), row)
            self.assertNotIn("not observed", row)

    def test_each_desktop_shows_both_programs_windows(self):
        text = render.report(self.observations)
        for name, observation in self.observations.items():
            for run in observation.runs:
                for window in run.windows:
                    with self.subTest(name=name, program=run.program, window=window.title):
                        self.assertIn(f"]({window.screenshot})", text)


class SettingsSection(unittest.TestCase):
    def test_the_users_settings_are_a_section_of_the_report(self):
        folder = tempfile.mkdtemp(prefix="matrix-render-")
        self.addCleanup(shutil.rmtree, folder)
        shutil.copytree(os.path.join(FIXTURES, "settings"), os.path.join(folder, "settings"))
        shutil.copy(os.path.join(FIXTURES, "xfwm4.json"), folder)
        with open(render.write(folder)) as f:
            text = f.read()
        headings = [line for line in text.splitlines() if line.startswith("#")]
        self.assertEqual(headings[0], "# Window-manager matrix")
        self.assertIn("## Users' settings", headings)
        self.assertEqual([h for h in headings if h.startswith("# ")], headings[:1])

    def test_no_section_without_settings_observations(self):
        folder = tempfile.mkdtemp(prefix="matrix-render-")
        self.addCleanup(shutil.rmtree, folder)
        shutil.copy(os.path.join(FIXTURES, "xfwm4.json"), folder)
        with open(render.write(folder)) as f:
            self.assertNotIn("Users' settings", f.read())


if __name__ == "__main__":
    unittest.main()
