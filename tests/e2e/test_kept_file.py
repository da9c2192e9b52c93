"""The native layer kept as $HOME/.fmxlinux/libfmux-1.37.so: created private,
repaired when damaged, replaced by a link or changeable by others, left alone
when intact and private; loaded under its real path. Where the home cannot
hold it or our own rules refuse the place (a sandbox, a home its group may
write, another user's home), the program starts from a sealed memory copy
and writes nothing there."""

# e2e: once

import os
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

from harness.case import ProgramCase, tree_listing
from harness.desktop import Desktop
from harness.managers import from_env
from harness.procs import base_env, descendants, in_mount_namespace, program_path, run_to_end
from harness import nolocks
from harness.users import User, program_copy

KEPT = os.path.join(".fmxlinux", "libfmux-1.37.so")
MEMORY_COPY = "/memfd:libfmux-1.37.so (deleted)"
ET_DYN = 3
NOBODY = 65534
# A debugger that hangs is stopped here; gdb attaches in about a second.
GDB_BOUND = 60
# For a helper process's answer.
ANSWER_BOUND = 10

# Another user's process: opens the file for writing, then, told to, writes
# over all of it through that descriptor.
WRITER = r'''
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY)
print("open", flush=True)
sys.stdin.readline()
os.pwrite(fd, b"\xcc" * os.fstat(fd).st_size, 0)
print("written", flush=True)
sys.stdin.read()
'''


def root_only(reason):
    return unittest.skipUnless(os.geteuid() == 0, f"needs root: {reason}")


def mapped_paths(pid):
    """The file names in a process's memory map."""
    with open(f"/proc/{pid}/maps") as f:
        return {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}


def the_program(pid):
    """The program's own process: pid, or the one a wrapper (bwrap) started."""
    for candidate in [pid, *descendants(pid)]:
        with open(f"/proc/{candidate}/comm") as f:
            if f.read().strip() == "edgeshow":
                return candidate
    raise AssertionError(f"no edgeshow process under {pid}")


def assert_starts_from_memory(case, argv, env, home):
    """A normal run from the sealed memory copy: the main window shows, no
    file under HOME is mapped and nothing under it changes."""
    before = tree_listing(home)
    program, wid = DESKTOP.launch(argv=argv, env=env)
    case.addCleanup(program.stop)
    mapped = mapped_paths(the_program(program.pid))
    case.assertIn(MEMORY_COPY, mapped)
    case.assertEqual([p for p in mapped if p.startswith(home + "/")], [], "a file from HOME is mapped")
    case.assert_closes_cleanly(DESKTOP, program, wid)
    case.assertEqual(tree_listing(home), before, "HOME changed")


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

    @root_only("runs a process as another user")
    def test_a_writer_from_before_the_repair_gets_the_memory_copy(self):
        # The kept file was writable by others for a while (chmod 666), and
        # another user opened it for writing then; the user puts the
        # permissions right. The next start finds a private file with the
        # right bytes, but that user can still write it through the old
        # descriptor: it runs from memory, and the writes change nothing
        # that runs.
        self.start_and_close()
        kept_dir = os.path.dirname(self.kept)
        for folder in (self.tmp, self.home, kept_dir):
            os.chmod(folder, 0o711)
        os.chmod(self.kept, 0o666)
        writer = subprocess.Popen(User().wrap([sys.executable, "-c", WRITER, self.kept]), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.stdin.close)

        def answer():
            ready, _, _ = select.select([writer.stdout], [], [], ANSWER_BOUND)
            self.assertTrue(ready, "the writer did not answer")
            return writer.stdout.readline().strip()

        self.assertEqual(answer(), "open")
        for path in (self.home, kept_dir, self.kept):
            os.chmod(path, 0o700)

        program, wid = DESKTOP.launch(argv=[program_path()], env=dict(DESKTOP.env, HOME=self.home))
        self.addCleanup(program.stop)
        mapped = mapped_paths(program.pid)
        self.assertIn(MEMORY_COPY, mapped)
        self.assertNotIn(os.path.realpath(self.kept), mapped)
        writer.stdin.write("\n")
        writer.stdin.flush()
        self.assertEqual(answer(), "written")
        self.assert_closes_cleanly(DESKTOP, program, wid, " after the other user's writes")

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

    @root_only("gives HOME to another user")
    def test_home_of_another_user_runs_from_memory(self):
        # The sudo -E habit: root with somebody else's HOME. Nothing is
        # created there (the owner could not change it), an existing
        # .fmxlinux is not used (its owner could swap it), and root could
        # have kept a copy there, so the program starts from memory.
        os.chown(self.home, NOBODY, NOBODY)
        assert_starts_from_memory(self, [program_path()], dict(DESKTOP.env, HOME=self.home), self.home)
        os.mkdir(os.path.dirname(self.kept), 0o700)
        os.chown(os.path.dirname(self.kept), NOBODY, NOBODY)
        assert_starts_from_memory(self, [program_path()], dict(DESKTOP.env, HOME=self.home), self.home)

    @root_only("mounts a noexec file system on HOME")
    def test_existing_copy_on_a_noexec_home_is_left_as_it_is(self):
        # A good private copy is there already (a home that was mounted
        # noexec later): it cannot be mapped, so memory; it is not touched.
        noexec_home = in_mount_namespace(
            'mount -t tmpfs -o mode=700 tmpfs "$HOME"; mkdir -m 700 "$HOME/.fmxlinux"; '
            'cp "$IMAGE" "$HOME/.fmxlinux/libfmux-1.37.so"; '
            'touch -d @946684800 "$HOME/.fmxlinux/libfmux-1.37.so"; '
            'mount -o remount,noexec,nosuid,nodev "$HOME"; exec "$@"')
        self.start_and_close()
        image = os.path.join(self.tmp, "image")
        os.rename(self.kept, image)

        def while_up(pid):
            self.assertIn(MEMORY_COPY, mapped_paths(pid))
            inside = f"/proc/{pid}/root{self.kept}"
            with open(inside, "rb") as f, open(image, "rb") as g:
                self.assertEqual(f.read(), g.read())
            self.assertEqual(os.stat(inside).st_mtime, 946684800, "rewritten")
            self.assertEqual(os.listdir(os.path.dirname(inside)), [os.path.basename(KEPT)])

        program, wid = DESKTOP.launch(argv=[*noexec_home, program_path()],
                                      env=dict(DESKTOP.env, HOME=self.home, IMAGE=image))
        self.addCleanup(program.stop)
        while_up(program.pid)
        self.assert_closes_cleanly(DESKTOP, program, wid)

    def test_strays_removed_without_file_locks(self):
        # A start killed at the rename leaves its temporary copy; the next
        # start, on a file system without locks (flock fails with ENOLCK),
        # removes it all the same.
        kill_at_rename = ["strace", "-f", "-o", os.devnull, "-e", "trace=rename,renameat,renameat2",
                          "-e", "inject=rename,renameat,renameat2:signal=SIGKILL"]
        status, out, err = run_to_end([*kill_at_rename, program_path()], base_env(self.home))
        self.assertNotEqual(status, 0, out + err)
        kept_dir = os.path.dirname(self.kept)
        self.assertEqual(len(os.listdir(kept_dir)), 1, os.listdir(kept_dir))

        self.start_and_close(wrapper=nolocks.command([]))
        self.assertEqual(os.listdir(kept_dir), [os.path.basename(KEPT)])
        self.assert_regular_shared_object(self.kept)


class NormalUser(ProgramCase):
    """Setups that a normal user meets, run as a user other than root."""

    def setUp(self):
        self.user = User()
        self.tmp = tempfile.mkdtemp(prefix="edgeshow-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.program = program_copy(self.tmp)

    def home_in(self, *parts, mode=0o700):
        home = os.path.join(self.tmp, *parts)
        os.makedirs(home)
        self.user.give(home, mode)
        return home

    def start_from_memory(self, home, wrapper=()):
        assert_starts_from_memory(self, self.user.wrap([*wrapper, self.program]),
                                  self.user.env(DESKTOP.env["DISPLAY"], home, os.path.join(self.tmp, "runtime")), home)

    def test_group_writable_homes_run_from_memory(self):
        # A home its group may write (per-user private groups), and a
        # private home inside a folder its group shares (/srv/users): the
        # rules refuse the place, the user could keep a copy there.
        with self.subTest("home 0775"):
            self.start_from_memory(self.home_in("home", mode=0o775))
        with self.subTest("home 0700 in a 2775 group folder"):
            home = self.home_in("users", "home")
            folder = os.path.dirname(home)
            os.chown(folder, 0, self.user.gid)
            os.chmod(folder, 0o2775)
            self.start_from_memory(home)

    def test_without_a_runtime_folder_only_glib_writes_an_empty_cache(self):
        # From memory, the program writes nothing of its own; GLib, as in
        # every GTK program, makes ~/.cache to stand in for XDG_RUNTIME_DIR.
        home = self.home_in("home", mode=0o775)
        env = self.user.env(DESKTOP.env["DISPLAY"], home, os.path.join(self.tmp, "runtime"))
        del env["XDG_RUNTIME_DIR"]
        program, wid = DESKTOP.launch(argv=self.user.wrap([self.program]), env=env)
        self.addCleanup(program.stop)
        self.assertIn(MEMORY_COPY, mapped_paths(the_program(program.pid)))
        self.assert_closes_cleanly(DESKTOP, program, wid)
        self.assertEqual({path: entry[0] for path, entry in tree_listing(home).items()}, {".cache": stat.S_IFDIR})

    @unittest.skipUnless(shutil.which("bwrap"), "needs bubblewrap")
    def test_user_namespace_sandbox_runs_from_memory(self):
        # As sandboxed app runners start programs: in a user namespace,
        # root's folders show as owned by the overflow user.
        home = self.home_in("home")
        sandbox = ["bwrap", "--unshare-user", "--ro-bind", "/", "/", "--bind", home, home,
                   "--dev", "/dev", "--proc", "/proc", "--"]
        self.start_from_memory(home, wrapper=sandbox)


if __name__ == "__main__":
    unittest.main()
