"""The report drawn from recorded observations: it opens with the grid, its
claim follows from the grid, every mark leads to its section, and every
section has ours and the reference side by side."""

import copy
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import judge  # noqa: E402
import render  # noqa: E402
from harness import records, verdict  # noqa: E402
from harness.records import OURS, REFERENCE  # noqa: E402

FIXTURES = os.path.join(HERE, "fixtures")


def grid(text):
    """The grid's head and rows, as lists of cells."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("| desktop |"))
    table = []
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        table.append([c.strip() for c in line.strip("|").split(" | ")])
    return table[0], table[2:]


def anchors(text):
    return set(re.findall(r'<a id="([^"]+)"></a>', text))


def links(cell):
    return re.findall(r"\]\(#([^)]+)\)", cell)


class Report(unittest.TestCase):
    def setUp(self):
        self.observations = records.load_folder(FIXTURES)
        # The recorded desktops on which every cell passes. On the others: under
        # no manager ours gives its windows the focus and the reference does not
        # (no name of the program's rules covers it yet); weston put the
        # reference's window back where it was closed once, by chance, never
        # ours'; GNOME Shell takes no 600 x 400 monitor at scale 2.
        self.passing = {n: self.observations[n]
                        for n in ("xfwm4", "metacity", "openbox", "fluxbox", "i3")}

    def test_it_opens_with_the_grid_of_marks_each_leading_to_its_section(self):
        text = render.report(self.observations)
        headings = [line for line in text.splitlines() if line.startswith("#")]
        self.assertEqual(headings[:2], ["# Window-manager matrix", "## At a glance"])
        head, rows = grid(text)
        behaviours = judge.behaviours(self.observations.values())
        self.assertEqual(len(head), 1 + len(behaviours))
        self.assertEqual(len(rows), len(self.observations))
        targets = anchors(text)
        marks = set(render.MARKS.values())
        for row in rows:
            self.assertEqual(len(row), len(head), row)
            for c in row:
                with self.subTest(cell=c):
                    (target,) = links(c)
                    self.assertIn(target, targets)
            for c in row[1:]:
                self.assertIn(re.match(r"\[([^\]]+)\]", c)[1].rstrip(render.UNSTEADY), marks)
        for h in head[1:]:
            self.assertIn(links(h)[0], targets)

    def test_a_cell_that_does_not_pass_takes_the_claim_back_and_is_listed(self):
        for s in self.passing["openbox"].run("stacking", OURS).seen:
            if "above" in s.value:
                s.value["above"] = False
        self.passing["gnome-shell-wayland-scale-2"] = \
            self.observations["gnome-shell-wayland-scale-2"]
        text = render.report(self.passing)
        self.assertIn(render.NOT_EVERY, text)
        self.assertNotIn(render.EVERY_CELL_EXPLAINED, text)
        self.assertIn("- openbox, Modal window on top: **ours**: Form_Sizeable on top of "
                      "MainForm (asked for: modal kept on top): below MainForm", text)
        self.assertIn("- GNOME Shell (Wayland, scale 2), Small screen: **not observed**: "
                      "stopped: the desktop did not start", text)

    def test_without_such_cells_the_claim_is_made(self):
        text = render.report(self.passing)
        self.assertIn(render.EVERY_CELL_EXPLAINED, text)
        self.assertNotIn(render.NOT_EVERY, text)

    def test_a_desktop_that_failed_takes_the_claim_back(self):
        self.passing["openbox"].error = "the desktop did not start: openbox exited with 1"
        text = render.report(self.passing)
        self.assertIn(render.NOT_EVERY, text)
        self.assertIn("- openbox: could not be observed: the desktop did not start: "
                      "openbox exited with 1", text)
        _, rows = grid(text)
        (row,) = [r for r in rows if "openbox" in r[0]]
        self.assertEqual(set(row[1:]), {f"[{render.MARKS[verdict.UNOBSERVED]}](#openbox)"})

    def test_each_expectation_has_ours_and_the_reference(self):
        text = render.report(self.observations)
        o = self.observations["i3"]
        section = text[text.index('<a id="i3--layout-kept"></a>'):]
        section = section[:section.index("\n### ")]
        for seen in o.run("layout-kept", OURS).seen:
            self.assertIn(f"| {seen.line} | {seen.text.removeprefix('expect ')} |", section)
        # i3 tiles the main window: the reference's labels stay where the layout puts them.
        tiled = "{} x {}".format(*o.run("layout-kept", OURS).seen[0].value["client"])
        self.assertIn(f"| asked for | at the rule at {tiled} | where the layout puts them at "
                      f"{tiled} |", section)

    def test_a_first_observation_not_given_again_is_shown(self):
        o = self.passing["openbox"]
        for program in (OURS, REFERENCE):
            first = copy.deepcopy(o.run("stacking", program))
            o.run("stacking", program).attempt = 2
            if program == OURS:
                first.seen[0].value["above"] = False
            o.runs.append(first)
        text = render.report(self.passing)
        _, rows = grid(text)
        (row,) = [r for r in rows if "openbox" in r[0]]
        self.assertIn(f"[yes{render.UNSTEADY}](#openbox--stacking)", row)
        self.assertIn("- openbox, Modal window on top: first **ours**: Form_Sizeable on top of "
                      "MainForm (asked for: modal kept on top): below MainForm", text)
        self.assertIn("the first observation gave **ours**", text)

    def test_the_screenshots_a_scenario_took_are_in_its_section(self):
        o = self.passing["xfwm4"]
        o.run("layout-kept", OURS).screenshots = {"MainForm": "xfwm4/layout-kept-ours-MainForm.png"}
        o.run("layout-kept", REFERENCE).screenshots = {
            "MainForm": "xfwm4/layout-kept-reference-MainForm.png"}
        text = render.report(self.passing)
        section = text[text.index('<a id="xfwm4--layout-kept"></a>'):]
        section = section[:section.index("\n### ")]
        self.assertIn("| MainForm | ![xfwm4 ours MainForm](xfwm4/layout-kept-ours-MainForm.png) "
                      "| ![xfwm4 reference MainForm](xfwm4/layout-kept-reference-MainForm.png) |",
                      section)

    def test_desktops_that_cannot_run_here_are_named_with_their_reason(self):
        self.passing["wayfire"] = records.Observation(
            desktop="wayfire", label="wayfire (Wayland)", version="0.7.5", wayland=True,
            managed=True, screen=(0, 0), unavailable="its renderer needs a DRM render node")
        text = render.report(self.passing)
        self.assertIn("- wayfire (Wayland) 0.7.5: its renderer needs a DRM render node", text)
        _, rows = grid(text)
        self.assertFalse([r for r in rows if "wayfire" in r[0]])
        self.assertIn(render.EVERY_CELL_EXPLAINED, text)

    def test_the_same_observations_give_the_same_report(self):
        self.assertEqual(render.report(self.observations),
                         render.report(records.load_folder(FIXTURES)))


class BesideTheField(unittest.TestCase):
    def test_a_manager_of_ones_own_beside_the_catalogues_desktops(self):
        field = list(records.load_folder(FIXTURES).values())
        mine = copy.deepcopy(field[[o.desktop for o in field].index("openbox")])
        mine.desktop, mine.label, mine.version = "mywm", "mywm --replace", ""
        text = render.report({"mywm": mine}, field)
        section = text[text.index("## mywm --replace beside the catalogue"):]
        section = section[:section.index("\n## ")]
        self.assertIn("recorded in the matrix (8)", section)
        self.assertRegex(section, r"\| \[Modal window on top\]\(#mywm--stacking\) \| yes "
                                  r"\| the same \| \d of 8: [^|]*openbox")
        self.assertRegex(section, r"\| \[What the frame offers\]\(#mywm--frame-offers\) "
                                  r"\| policy: Form_Non_Sizeable frame offers what its form "
                                  r"allows: offers minimize \| [^|]+ \| 1 of 8: openbox \|")
        # Where most do the same, the others are named instead: i3 tiles the main window.
        self.assertIn("| [Client sizes](#mywm--client-sizes) | yes | the same "
                      "| 7 of 8, all but i3 |", section)


class SettingsSection(unittest.TestCase):
    def folder(self):
        folder = tempfile.mkdtemp(prefix="matrix-render-")
        self.addCleanup(shutil.rmtree, folder)
        shutil.copy(os.path.join(FIXTURES, "xfwm4.json"), folder)
        return folder

    def test_the_users_settings_are_a_section_of_the_report(self):
        folder = self.folder()
        shutil.copytree(os.path.join(FIXTURES, "settings"), os.path.join(folder, "settings"))
        with open(render.write(folder)) as f:
            text = f.read()
        headings = [line for line in text.splitlines() if line.startswith("#")]
        self.assertEqual(headings[0], "# Window-manager matrix")
        self.assertIn("## Users' settings", headings)
        self.assertEqual([h for h in headings if h.startswith("# ")], headings[:1])

    def test_no_section_without_settings_observations(self):
        with open(render.write(self.folder())) as f:
            self.assertNotIn("Users' settings", f.read())


if __name__ == "__main__":
    unittest.main()
