"""Start-up failures: no display, no GTK, no usable HOME. Each one ends the
program with status 217, one line on standard output saying what is wrong
and the runtime error line on standard error. No X server is needed."""

# e2e: once

import os
import re
import unittest

from harness.case import ProgramCase
from harness.procs import base_env, in_mount_namespace, program_path, run_to_end

RUNTIME_ERROR = re.compile(r"Runtime error 217 at [0-9A-F]{16}\n")
GTK = os.path.realpath("/usr/lib/x86_64-linux-gnu/libgtk-3.so.0")


# Hides the GTK library.
WITHOUT_GTK = in_mount_namespace('mount --bind /dev/null "$GTK"; exec "$@"')


class PlatformFailures(ProgramCase):
    def setUp(self):
        self.tmp, self.home = self.scratch_home()

    def run_and_check(self, env, wrapper=()):
        status, out, err = run_to_end([*wrapper, program_path()], env)
        self.assertEqual(status, 217, f"stdout: {out!r} stderr: {err!r}")
        self.assertRegex(err, "^" + RUNTIME_ERROR.pattern + "$")
        self.assertTrue(out.endswith("\n") and out.count("\n") == 1,
                        f"one line on standard output: {out!r}")
        return out.rstrip("\n")

    def test_no_display(self):
        for display in (None, ":99999"):
            with self.subTest(DISPLAY=display):
                env = base_env(self.home)
                if display is not None:
                    env["DISPLAY"] = display
                out = self.run_and_check(env)
                self.assertTrue(out.startswith("cannot open display"), out)

    def test_gtk_missing(self):
        self.assertTrue(os.path.isfile(GTK), GTK)
        out = self.run_and_check(dict(base_env(self.home), GTK=GTK), wrapper=WITHOUT_GTK)
        self.assertEqual(out, "GTK 3 is required to be installed.")

    def test_home_unusable(self):
        regular_file = os.path.join(self.tmp, "file")
        with open(regular_file, "w") as f:
            f.write("not a directory\n")
        cases = {
            "missing directory": os.path.join(self.tmp, "missing"),
            "regular file": regular_file,
            "unset": None,
        }
        for case, home in cases.items():
            with self.subTest(HOME=case):
                out = self.run_and_check(base_env(home))
                self.assertEqual(out, "FMX Linux requires libfmux.so")


if __name__ == "__main__":
    unittest.main()
