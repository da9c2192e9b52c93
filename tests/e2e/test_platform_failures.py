"""Start-up failures: no display, no GTK, no usable HOME, no /proc. Each one
ends the program with status 217, one line on standard output saying what is
wrong and the runtime error line on standard error, and leaves nothing in
HOME. No X server is needed."""

# e2e: once

import os
import re
import shutil
import unittest

from harness.case import ProgramCase
from harness.procs import base_env, in_mount_namespace, program_path, run_to_end

RUNTIME_ERROR = re.compile(r"Runtime error 217 at [0-9A-F]{16}\n")
GTK = os.path.realpath("/usr/lib/x86_64-linux-gnu/libgtk-3.so.0")
NO_LIBRARY = "FMX Linux requires libfmux.so"
NOBODY = 65534


def root_only(reason):
    return unittest.skipUnless(os.geteuid() == 0, f"needs root: {reason}")


# Hides the GTK library.
WITHOUT_GTK = in_mount_namespace('mount --bind /dev/null "$GTK"; exec "$@"')
# Hides /proc.
WITHOUT_PROC = in_mount_namespace('mount -t tmpfs -o mode=555 none /proc; exec "$@"')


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
                self.assertEqual(out, NO_LIBRARY)

    def test_file_size_limit(self):
        # 64 blocks (dash counts 512 bytes) is less than the native layer.
        out = self.run_and_check(base_env(self.home), wrapper=["sh", "-c", 'ulimit -f 64 && exec "$0"'])
        self.assertEqual(out, NO_LIBRARY)
        self.assertEqual(os.listdir(self.home), [])

    @root_only("gives HOME to another user")
    def test_home_of_another_user(self):
        # The sudo -E habit: root with somebody else's HOME.
        os.chown(self.home, NOBODY, NOBODY)
        out = self.run_and_check(base_env(self.home))
        self.assertEqual(out, NO_LIBRARY)
        self.assertEqual(os.listdir(self.home), [])

    @root_only("hides /proc in a private mount namespace")
    def test_no_proc(self):
        out = self.run_and_check(base_env(self.home), wrapper=WITHOUT_PROC)
        self.assertEqual(out, NO_LIBRARY)
        self.assertEqual(os.listdir(self.home), [])

    def test_library_beside_the_executable_names_the_reason(self):
        # A copy of the program with a libfmux.so beside it: the loader's or
        # the file system's reason follows the fixed text.
        folder = os.path.join(self.tmp, "bin")
        os.mkdir(folder)
        program = os.path.join(folder, "edgeshow")
        shutil.copy2(program_path(), program)
        with open(os.path.join(folder, "libfmux.so"), "wb"):
            pass
        status, out, err = run_to_end([program], base_env(None))
        self.assertEqual(status, 217, f"stdout: {out!r} stderr: {err!r}")
        self.assertEqual(out, "Error loading libfmux.so: HOME is not set\n")
        self.assertRegex(err, "^" + RUNTIME_ERROR.pattern + "$")


if __name__ == "__main__":
    unittest.main()
