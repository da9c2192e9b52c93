"""The scenarios of tests/scenarios, each in assert mode on a desktop of its
own under the manager E2E_WM: ours runs the scenario; where an expectation
is not met, the reference program runs it too, and the scenario passes only
where every difference from the reference is one the program's rules ask
for. E2E_SCENARIO names one scenario (CTest runs each apart); without it,
every one runs.

The failure names each line, the expectation and what both programs got."""

# e2e: scenarios

import os
import unittest

from harness import scenario
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env


def selected():
    found = scenario.catalogue()
    name = os.environ.get("E2E_SCENARIO")
    if name:
        return {name: found[name]}
    return found


class Scenarios(ProgramCase):
    def test_each_scenario(self):
        for name, s in selected().items():
            with self.subTest(scenario=name):
                manager = from_env()
                with Desktop(manager, **s.desktop(manager)) as desktop:
                    failures = scenario.check(desktop, s)
                self.assertEqual(failures, [], f"{name} under {desktop.name}:\n  "
                                 + "\n  ".join(failures))


if __name__ == "__main__":
    unittest.main()
