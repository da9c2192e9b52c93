"""The native layer kept as $HOME/.fmxlinux/libfmux-1.37.so: created private,
repaired when damaged, replaced by a link or changeable by others, left alone
when intact and private; loaded under its real path."""

# e2e: once

import os
import stat
import subprocess
import unittest

from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.procs import base_env, in_mount_namespace, program_path, run_to_end

KEPT = os.path.join(".fmxlinux", "libfmux-1.37.so")
ET_DYN = 3
NOBODY = 65534
# A debugger that hangs is stopped here; gdb attaches in about a second.
GDB_BOUND = 60


def root_only(reason):
    return unittest.skipUnless(os.geteuid() == 0, f"needs root: {reason}")


def mapped_paths(pid):
    """The file names in a process's memory map."""
    with open(f"/proc/{pid}/maps") as f:
        return {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}


def setUpModule():
    global DESKTOP
    DESKTOP = unittest.enterModuleContext(Desktop(from_env()))


class KeptFile(ProgramCase):
    def setUp(self):
        self.tmp, self.home = self.scratch_home()
        self.kept = os.path.join(self.home, KEPT)

    def prepare_dir(self):
        os.mkdir(os.path.dirname(self.kept), 0o700)

    def start_and_close(self, while_up=None, wrapper=()):
        """One normal run: the main window appears, closing ends it cleanly.
        while_up(pid) runs while the window is up."""
        program, wid = DESKTOP.launch(argv=[*wrapper, program_path()], env=dict(DESKTOP.env, HOME=self.home))
        self.addCleanup(program.stop)
        if while_up is not None:
            while_up(program.pid)
        self.assert_closes_cleanly(DESKTOP, program, wid)

    def assert_loaded_from_kept_file(self, pid):
        self.assertIn(os.path.realpath(self.kept), mapped_paths(pid))

    def read_kept(self):
        with open(self.kept, "rb") as f:
            return f.read()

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

    def test_correct_copy_that_others_could_change_is_replaced(self):
        def writable_by_others():
            os.chmod(self.kept, 0o666)

        def group_writable():
            os.chmod(self.kept, 0o620)

        def owned_by_another_user():
            os.chown(self.kept, NOBODY, NOBODY)

        cases = {"writable by others": writable_by_others, "group-writable": group_writable}
        if os.geteuid() == 0:
            cases["owned by another user"] = owned_by_another_user
        for case, change in cases.items():
            with self.subTest(case):
                self.setUp()
                self.start_and_close()
                image = self.read_kept()
                change()
                before = os.stat(self.kept)

                self.start_and_close(while_up=self.assert_loaded_from_kept_file)
                after = os.stat(self.kept)
                self.assertNotEqual(after.st_ino, before.st_ino, "not replaced")
                self.assertEqual(after.st_uid, os.geteuid())
                self.assertEqual(stat.S_IMODE(after.st_mode) & 0o077, 0, oct(after.st_mode))
                self.assertEqual(self.read_kept(), image)
                self.assertEqual(os.listdir(os.path.dirname(self.kept)), [os.path.basename(KEPT)])

    def test_private_copy_in_a_readable_directory_is_loaded_as_it_is(self):
        self.start_and_close()
        os.chmod(os.path.dirname(self.kept), 0o755)
        # Back-dated, so that a rewrite shows whatever the clock's resolution.
        os.utime(self.kept, ns=(946684800 * 10**9, 946684800 * 10**9))
        before = os.stat(self.kept)

        self.start_and_close(while_up=self.assert_loaded_from_kept_file)
        after = os.stat(self.kept)
        self.assertEqual((after.st_ino, after.st_mtime_ns, after.st_ctime_ns),
                         (before.st_ino, before.st_mtime_ns, before.st_ctime_ns))

    def test_start_killed_at_the_rename_leaves_nothing_after_the_next(self):
        # The kept copy is put in place with renameat; the start is killed there.
        kill_at_rename = ["strace", "-f", "-o", os.devnull, "-e", "trace=rename,renameat,renameat2",
                          "-e", "inject=rename,renameat,renameat2:signal=SIGKILL"]
        status, out, err = run_to_end([*kill_at_rename, program_path()], base_env(self.home))
        self.assertNotEqual(status, 0, out + err)
        kept_dir = os.path.dirname(self.kept)
        left = os.listdir(kept_dir)
        self.assertEqual(len(left), 1, left)
        self.assertTrue(left[0].startswith("." + os.path.basename(KEPT) + "."), left)

        self.start_and_close()
        self.assertEqual(os.listdir(kept_dir), [os.path.basename(KEPT)])
        self.assert_regular_shared_object(self.kept)

    def test_debugger_lists_the_kept_file(self):
        def attach(pid):
            proc = subprocess.run(["gdb", "-nx", "-batch", "-p", str(pid), "-ex", "info sharedlibrary"],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=GDB_BOUND)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            listed = [line for line in proc.stdout.splitlines() if "libfmux" in line]
            self.assertEqual(len(listed), 1, proc.stdout)
            self.assertTrue(listed[0].endswith(" " + os.path.realpath(self.kept)), listed[0])

        self.start_and_close(while_up=attach)

    @root_only("mounts a noexec file system on HOME")
    def test_noexec_home_runs_from_a_sealed_memory_copy(self):
        # In a private mount namespace: the mount goes with the program.
        noexec_home = in_mount_namespace('mount -t tmpfs -o noexec,nosuid,nodev,mode=700 tmpfs "$HOME"; exec "$@"')

        def while_up(pid):
            self.assertIn("/memfd:libfmux-1.37.so (deleted)", mapped_paths(pid))
            # The program's view of HOME: the noexec mount, left empty.
            self.assertEqual(os.listdir(f"/proc/{pid}/root{self.home}"), [])

        self.start_and_close(while_up=while_up, wrapper=noexec_home)
        self.assertEqual(os.listdir(self.home), [])


if __name__ == "__main__":
    unittest.main()
