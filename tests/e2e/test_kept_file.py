"""The native layer kept as $HOME/.fmxlinux/libfmux-1.37.so: created private,
repaired when damaged or replaced by a link, left alone when intact."""

# e2e: once

import os
import stat
import unittest

from harness.case import ProgramCase
from harness.desktop import Desktop, wm_from_env

KEPT = os.path.join(".fmxlinux", "libfmux-1.37.so")
ET_DYN = 3


def setUpModule():
    global DESKTOP
    DESKTOP = unittest.enterModuleContext(Desktop(wm=wm_from_env()))


class KeptFile(ProgramCase):
    def setUp(self):
        self.tmp, self.home = self.scratch_home()
        self.kept = os.path.join(self.home, KEPT)

    def prepare_dir(self):
        os.mkdir(os.path.dirname(self.kept), 0o700)

    def start_and_close(self):
        """One normal run: the main window appears, closing ends it cleanly."""
        program, wid = DESKTOP.launch(env=dict(DESKTOP.env, HOME=self.home))
        self.addCleanup(program.stop)
        self.assert_closes_cleanly(DESKTOP, program, wid)

    def assert_regular_shared_object(self, path):
        st = os.lstat(path)
        self.assertTrue(stat.S_ISREG(st.st_mode), f"{path} is not a regular file")
        with open(path, "rb") as f:
            header = f.read(18)
        self.assertEqual(header[:4], b"\x7fELF")
        self.assertEqual(int.from_bytes(header[16:18], "little"), ET_DYN)

    def test_first_start_creates_private_dir_and_second_keeps_file(self):
        self.start_and_close()
        st = os.lstat(os.path.dirname(self.kept))
        self.assertTrue(stat.S_ISDIR(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o700)
        self.assert_regular_shared_object(self.kept)
        before = os.stat(self.kept)

        self.start_and_close()
        after = os.stat(self.kept)
        self.assertEqual((after.st_ino, after.st_mtime_ns),
                         (before.st_ino, before.st_mtime_ns))

    def test_damaged_file_is_replaced(self):
        self.prepare_dir()
        with open(self.kept, "wb") as f:
            f.write(b"\x7fELF but not really" + bytes(range(256)))
        self.start_and_close()
        self.assert_regular_shared_object(self.kept)

    def test_link_is_replaced_and_its_target_untouched(self):
        self.prepare_dir()
        target = os.path.join(self.tmp, "outside")
        with open(target, "wb") as f:
            f.write(b"someone else's file\n")
        before = os.stat(target)
        os.symlink(target, self.kept)
        self.start_and_close()
        self.assert_regular_shared_object(self.kept)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"someone else's file\n")
        self.assertEqual(os.stat(target).st_mtime_ns, before.st_mtime_ns)


if __name__ == "__main__":
    unittest.main()
