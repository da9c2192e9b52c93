"""Start-up failures: no display, no GTK, no usable HOME. Each one ends the
program with status 217, one line on standard output saying what is wrong
and the runtime error line on standard error. No X server is needed."""

# e2e: once

import os
import re
import shutil
import tempfile
import unittest

from desktop import base_env, run_program

RUNTIME_ERROR = re.compile(r"Runtime error 217 at [0-9A-F]{16}\n")
GTK = os.path.realpath("/usr/lib/x86_64-linux-gnu/libgtk-3.so.0")


def without_gtk():
    """A wrapper that hides the GTK library in a private mount namespace."""
    # Without root, a user namespace is needed to be allowed to mount.
    unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    return unshare + ["sh", "-c", f'mount --bind /dev/null "{GTK}" && exec "$0"']


class PlatformFailures(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="edgeshow-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home, 0o700)

    def run_and_check(self, env, wrapper=()):
        status, out, err = run_program(env, wrapper=wrapper)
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
        out = self.run_and_check(base_env(self.home), wrapper=without_gtk())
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
