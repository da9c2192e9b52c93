"""Start-up failures: no display, no GTK, no usable HOME, no /proc. Each one
ends the program with status 217, one line on standard output saying what is
wrong and the runtime error line on standard error, and leaves nothing in
HOME. No X server is needed."""

# e2e: once

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from desktop import base_env, program_path, run_program

RUNTIME_ERROR = re.compile(r"Runtime error 217 at [0-9A-F]{16}\n")
GTK = os.path.realpath("/usr/lib/x86_64-linux-gnu/libgtk-3.so.0")
NO_LIBRARY = "FMX Linux requires libfmux.so"
NOBODY = 65534


def root_only(reason):
    return unittest.skipUnless(os.geteuid() == 0, f"needs root: {reason}")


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

    def test_file_size_limit(self):
        # 64 blocks (dash counts 512 bytes) is less than the native layer.
        out = self.run_and_check(base_env(self.home),
                                 wrapper=["sh", "-c", 'ulimit -f 64 && exec "$0"'])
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
        hide_proc = ["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o mode=555 none /proc && exec "$0"']
        out = self.run_and_check(base_env(self.home), wrapper=hide_proc)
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
        proc = subprocess.run([program], env=base_env(None), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 217, f"stdout: {proc.stdout!r} stderr: {proc.stderr!r}")
        self.assertEqual(proc.stdout, "Error loading libfmux.so: HOME is not set\n")
        self.assertRegex(proc.stderr, "^" + RUNTIME_ERROR.pattern + "$")


if __name__ == "__main__":
    unittest.main()
