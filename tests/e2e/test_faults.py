"""Faults around the program: the X server going away, the window manager
replaced, the kept native library in every bad state, and file names that
are awkward to show. (With no manager at all, the scenarios run under
"none": tests/scenarios.)"""

# e2e: once

import os
import shutil
import signal
import stat
import tempfile

from harness import layout
from harness.atspi import AgentError
from harness.case import ProgramCase, tree_listing
from harness.desktop import Desktop
from harness.procs import in_mount_namespace, program_path
from harness.servers import Xvfb
from harness.waits import eventually

MAIN = layout.form("MainForm")
SIZEABLE = "Form_Sizeable"
NON_SIZEABLE = "Form_Non_Sizeable"
SHOW_SIZEABLE = MAIN.centre("Show the sizeable form")
SHOW_NON_SIZEABLE = MAIN.centre("Show the non sizeable form")
OPEN = MAIN.centre("Open...")
KEPT_DIR = ".fmxlinux"
KEPT_NAME = "libfmux-1.37.so"
NO_LIBRARY = "FMX Linux requires libfmux.so\n"
RUNTIME_ERROR = r"^Runtime error 217 at [0-9A-F]{16}\n$"
EXIT_BOUND = 10  # seconds for the program to notice a lost display


class XServerGoesAway(ProgramCase):
    """Killing Xvfb under the running program: GDK's I/O error handler ends
    the process with status 1, promptly and not by a signal. GTK 3.24.38
    prints nothing then (a bare GTK program behaves the same); anything
    printed must be about the display, not a crash report."""

    def run_case(self, sig, with_modal):
        with Desktop("xfwm4") as desktop:
            program, wid = desktop.launch(MAIN.caption)
            if with_modal:
                desktop.x11.click(wid, *SHOW_SIZEABLE)
                desktop.wait_window(SIZEABLE, program)
            self.assertIsInstance(desktop.server, Xvfb)
            desktop.server.process.send_signal(sig)
            status = program.wait(EXIT_BOUND)
            stderr = program.stderr
        self.assertGreaterEqual(status, 0, f"ended by signal {-status}; stderr: {stderr!r}")
        self.assertEqual(status, 1, stderr)
        if stderr:
            self.assertRegex(stderr, r"(?i)^[^\n]*(connection|display)[^\n]*\n$")

    def test_xvfb_killed_with_main_window(self):
        self.run_case(signal.SIGKILL, with_modal=False)

    def test_xvfb_terminated_with_modal_window(self):
        self.run_case(signal.SIGTERM, with_modal=True)


class WindowManagerReplaced(ProgramCase):
    def test_metacity_replaces_xfwm4_under_a_modal_window(self):
        with Desktop("xfwm4") as desktop:
            xconn = desktop.x11
            program, main = desktop.launch(MAIN.caption)
            xconn.click(main, *SHOW_SIZEABLE)
            modal = desktop.wait_window(SIZEABLE, program)
            main_size, modal_size = xconn.size(main), xconn.size(modal)

            # Waits for metacity to take over: a new check window on the root.
            desktop.replace_manager("metacity")
            # Both windows stay, framed by the new manager, at their sizes.
            for wid, title, size in ((main, MAIN.caption, main_size),
                                     (modal, SIZEABLE, modal_size)):
                with self.subTest(window=title):
                    eventually(lambda: xconn.viewable(wid), what=f"{title} viewable")
                    eventually(lambda: xconn.frame_extents(wid), what=f"{title} framed by metacity")
                    self.assertEqual(desktop.find_windows(title), [wid])
                    self.assertEqual(xconn.size(wid), size)

            # Still modal: a click on the main window's other button is
            # ignored. Closing the modal window afterwards orders the check:
            # the click was handled before the close request.
            xconn.configure(modal, x=0, y=0)
            eventually(lambda: xconn.origin(modal)[1] < 200, what="modal window moved off the main one")
            xconn.click(main, *SHOW_NON_SIZEABLE)
            desktop.close(modal)
            xconn.wait_viewable(modal, False, SIZEABLE)
            self.assertEqual(desktop.find_windows(NON_SIZEABLE), [])
            self.assertTrue(program.running())

            # The main window takes input again, and closing ends the program.
            xconn.click(main, *SHOW_NON_SIZEABLE)
            other = desktop.wait_window(NON_SIZEABLE, program)
            desktop.close(other)
            xconn.wait_viewable(other, False, NON_SIZEABLE)
            self.assert_closes_cleanly(desktop, program, main)


class KeptLibraryStates(ProgramCase):
    """Each bad state of $HOME/.fmxlinux/libfmux-1.37.so ends in a normal
    start with the file repaired, in a normal start from the memory copy with
    .fmxlinux left as it was (where only our own rules refuse it), or in the
    one-line refusal with status 217; never a crash, never a temporary file
    left behind, nothing written outside $HOME/.fmxlinux."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enterClassContext(Desktop("xfwm4"))
        # One good start gives the genuine kept copy to compare with.
        home = tempfile.mkdtemp(prefix="edgeshow-e2e-home-")
        cls.addClassCleanup(shutil.rmtree, home, ignore_errors=True)
        program, wid = cls.desktop.launch(MAIN.caption, env=dict(cls.desktop.env, HOME=home))
        cls.desktop.close(wid)
        assert program.wait() == 0, program.stderr
        with open(os.path.join(home, KEPT_DIR, KEPT_NAME), "rb") as f:
            cls.image = f.read()

    def setUp(self):
        self.fresh()

    def fresh(self):
        self.tmp, self.home = self.scratch_home()
        self.kept_dir = os.path.join(self.home, KEPT_DIR)
        self.kept = os.path.join(self.kept_dir, KEPT_NAME)
        self.outside = os.path.join(self.tmp, "outside")
        os.mkdir(self.outside)
        with open(os.path.join(self.outside, "file"), "w") as f:
            f.write("someone else's\n")

    # -- the states -------------------------------------------------------------

    def kept_dir_made(self):
        os.mkdir(self.kept_dir, 0o700)

    def link_to_file(self):
        self.kept_dir_made()
        os.symlink(os.path.join(self.outside, "file"), self.kept)

    def link_to_directory(self):
        self.kept_dir_made()
        os.symlink(self.outside, self.kept)

    def directory_in_place(self):
        self.kept_dir_made()
        os.mkdir(self.kept)

    def fifo_in_place(self):
        self.kept_dir_made()
        os.mkfifo(self.kept)

    def damaged_copy(self):
        self.kept_dir_made()
        with open(self.kept, "wb") as f:
            f.write(self.image[:len(self.image) // 2])

    def stale_copy(self):
        # A valid shared object of the right kind, but not ours.
        self.kept_dir_made()
        shutil.copyfile("/lib/x86_64-linux-gnu/libm.so.6", self.kept)

    def good_copy(self):
        self.kept_dir_made()
        with open(self.kept, "wb") as f:
            f.write(self.image)

    def dir_owned_by_nobody(self):
        self.kept_dir_made()
        os.chown(self.kept_dir, 65534, 65534)

    def dir_is_a_link(self):
        os.symlink(self.outside, self.kept_dir)

    def dir_group_writable(self):
        self.kept_dir_made()
        os.chmod(self.kept_dir, 0o770)

    def kept_dir_is_a_file(self):
        with open(self.kept_dir, "w") as f:
            f.write("not a directory\n")

    # -- running ----------------------------------------------------------------

    def run_program(self, env, wrapper=()):
        """Starts the program; returns ("window", status, stderr) after closing
        its main window, or ("exit", status, stdout + stderr) when it ends
        without one."""
        program = self.desktop.start([*wrapper, program_path()], env)
        self.addCleanup(program.stop)

        def outcome():
            if not program.running():
                return "exit"
            return "window" if self.desktop.find_windows(MAIN.caption) else None

        if eventually(outcome, what="a main window or an exit") == "window":
            self.desktop.close(self.desktop.wait_window(MAIN.caption, program))
            status = program.wait()
            return "window", status, program.stdout, program.stderr
        return "exit", program.returncode, program.stdout, program.stderr

    def check(self, state, expected, env=None, wrapper=(), home_changes_expected=True):
        if state is not None:
            state()
        before_home = tree_listing(self.home, skip=[self.kept_dir])
        before_kept = tree_listing(self.home)
        before_tmp = tree_listing(self.tmp, skip=[self.home])
        env = dict(self.desktop.env, HOME=self.home) if env is None else env
        outcome, status, out, err = self.run_program(env, wrapper)

        self.assertGreaterEqual(status, 0, f"killed by signal {-status}; stderr {err!r}")
        if expected == "from memory":
            self.assertEqual((outcome, status, err), ("window", 0, ""), out)
            self.assertEqual(tree_listing(self.home), before_kept, ".fmxlinux changed")
        elif expected == "repaired":
            self.assertEqual((outcome, status, err), ("window", 0, ""), out)
            st = os.lstat(self.kept)
            self.assertTrue(stat.S_ISREG(st.st_mode))
            with open(self.kept, "rb") as f:
                self.assertTrue(f.read() == self.image, "kept file differs from the carried one")
        else:
            self.assertEqual((outcome, status, out), ("exit", 217, NO_LIBRARY), err)
            self.assertRegex(err, RUNTIME_ERROR)
        # No temporary copy left behind, wherever the kept directory is.
        for top in (self.home, self.outside):
            for dirpath, _, files in os.walk(top):
                leftovers = [f for f in files if f.startswith("." + KEPT_NAME + ".")]
                self.assertEqual(leftovers, [], dirpath)
        self.assertEqual(tree_listing(self.home, skip=[self.kept_dir]), before_home,
                         "HOME changed outside .fmxlinux")
        self.assertEqual(tree_listing(self.tmp, skip=[self.home]), before_tmp,
                         "files outside HOME changed")
        with open(os.path.join(self.outside, "file")) as f:
            self.assertEqual(f.read(), "someone else's\n")

    def test_states_of_the_kept_file_and_its_directory(self):
        cases = {
            "absent": (None, "repaired"),
            "link to a file": (self.link_to_file, "repaired"),
            "link to a directory": (self.link_to_directory, "repaired"),
            "fifo in its place": (self.fifo_in_place, "repaired"),
            "half of a good copy": (self.damaged_copy, "repaired"),
            "copy of another library": (self.stale_copy, "repaired"),
            "directory in its place": (self.directory_in_place, "refused"),
            ".fmxlinux owned by nobody": (self.dir_owned_by_nobody, "from memory"),
            ".fmxlinux a link to a directory": (self.dir_is_a_link, "from memory"),
            ".fmxlinux writable by its group": (self.dir_group_writable, "from memory"),
            ".fmxlinux a regular file": (self.kept_dir_is_a_file, "refused"),
        }
        for case, (state, expected) in cases.items():
            with self.subTest(case):
                self.fresh()
                self.check(state, expected)

    def test_read_only_and_full_file_systems(self):
        # Inside a private mount namespace: the mounts vanish with the program.
        read_only = 'mount --bind "$HOME" "$HOME"; mount -o remount,bind,ro "$HOME"; exec "$@"'
        # A tiny tmpfs, filled up before the start; what the program left in
        # it is listed into a file before the namespace goes.
        full = ('mount -t tmpfs -o size=64k,mode=700 tmpfs "$HOME"\n'
                'mkdir -m 700 "$HOME/.fmxlinux"\n'
                'dd if=/dev/zero of="$HOME/filler" bs=4k 2>/dev/null || true\n'
                'status=0\n"$@" || status=$?\n'
                'ls -A "$HOME/.fmxlinux" > "$LISTING"\n'
                'exit $status\n')
        cases = {
            "read-only HOME, nothing kept": (read_only, None, "refused"),
            "read-only HOME, good copy kept": (read_only, self.good_copy, "repaired"),
            "read-only HOME, damaged copy kept": (read_only, self.damaged_copy, "refused"),
            "full file system": (full, None, "refused"),
        }
        for case, (script, state, expected) in cases.items():
            with self.subTest(case):
                self.fresh()
                # Outside the folder whose listing must stay unchanged.
                listing = os.path.join(self.desktop.tmp, "listing")
                env = dict(self.desktop.env, HOME=self.home, LISTING=listing)
                # Programs started with this env see LISTING too: harmless.
                self.check(state, expected, env=env, wrapper=in_mount_namespace(script))
                if script is full:
                    with open(listing) as f:
                        self.assertEqual(f.read(), "", "left in the full file system")
                    os.remove(listing)

    def test_unusable_home_values(self):
        regular_file = os.path.join(self.tmp, "file")
        with open(regular_file, "w") as f:
            f.write("x\n")
        os.mkdir(os.path.join(self.tmp, "relative"))
        cases = {
            "empty": "",
            # A relative name that exists from the working directory: still
            # refused, and nothing is written there.
            "relative": "relative",
            "a regular file": regular_file,
        }
        for case, home in cases.items():
            with self.subTest(HOME=case):
                before = tree_listing(self.tmp)
                program = self.desktop.start([program_path()], dict(self.desktop.env, HOME=home))
                self.addCleanup(program.stop)
                program.wait(30)
                self.assertEqual((program.returncode, program.stdout), (217, NO_LIBRARY),
                                 program.stderr)
                self.assertRegex(program.stderr, RUNTIME_ERROR)
                self.assertEqual(tree_listing(self.tmp), before)


class AwkwardNames(ProgramCase):
    """Names with control characters, printf directives and markup are
    shown literally in the message box; a file that vanishes while the
    dialog is open is refused by the dialog (it checks the name exists)."""

    def setUp(self):
        self.desktop = self.enterContext(Desktop("xfwm4"))
        self.agent = self.desktop.atspi()
        self.program, self.main = self.desktop.launch(MAIN.caption)

    def tree(self):
        try:
            return self.agent.nodes() or []
        except AgentError:  # a window went away during the walk
            return []

    def dialogs(self):
        """Roles and names of everything outside the main window."""
        return [(n["role"], n["name"]) for n in self.tree() if n["top_name"] != MAIN.caption]

    def open_dialog(self):
        self.desktop.x11.click(self.main, *OPEN)
        top, _ = self.agent.wait_dialog("file chooser")
        self.agent.wait_focus_in(top)
        # Not Ctrl+L: it toggles the location entry, which the chooser shows
        # already when it kept that mode from its last use. Keys typed while
        # the entry is still sliding in reach a widget that is not realized
        # yet (GTK prints a critical and drops them): wait for it to focus.
        self.agent.act(top=top, role="file chooser", name="File Chooser Widget", action="show_location")
        eventually(lambda: "focused" in (self.agent.location_entry(top) or {}).get("states", ()),
                   what="the location entry shown and focused")

    def key(self, name):
        self.desktop.x11.keys(name)

    def type(self, text):
        self.desktop.x11.type_text(text, delay=0.02)

    def shown_text(self):
        """The message box's text, or None while there is no message box."""
        seen = self.dialogs()
        if ("alert", "Information") not in seen:
            return None
        texts = [name for role, name in seen if role == "label" and name]
        return texts[0] if len(texts) == 1 else None

    def confirm(self):
        """Presses Return until the message box shows (again while the
        dialog has not taken the name); returns its text once the box is
        dismissed."""

        def confirmed():
            if self.shown_text() is None:
                self.key("Return")
            return self.shown_text()

        text = eventually(confirmed, 30, "the message box", interval=0.5)
        self.key("Return")
        eventually(lambda: self.shown_text() is None, what="the message box gone")
        return text

    def test_names_shown_literally(self):
        names = ["new\nline", "tab\there", "100%d%s%n", "<b>&amp;"]
        for name in names:
            with self.subTest(name=name):
                folder = tempfile.mkdtemp(prefix="edgeshow-e2e-names-")
                self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
                path = os.path.join(folder, name)
                with open(path, "w") as f:
                    f.write("x\n")
                self.open_dialog()
                # A tab or a newline cannot be typed: the location entry
                # completes the folder's only file from its first letter.
                # Until the completion has arrived the dialog refuses the
                # prefix (no such file) and stays.
                self.type(os.path.join(folder, name[0]))
                self.assertEqual(self.confirm(), path)
        self.assertTrue(self.program.running())
        self.assert_closes_cleanly(self.desktop, self.program, self.main)

    def test_file_deleted_while_the_dialog_is_open(self):
        folder = tempfile.mkdtemp(prefix="edgeshow-e2e-names-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        gone, kept = os.path.join(folder, "gone.txt"), os.path.join(folder, "kept.txt")
        for path in (gone, kept):
            with open(path, "w") as f:
                f.write("x\n")
        self.open_dialog()
        self.type(gone)
        os.remove(gone)
        self.key("Return")
        # Refused, so the dialog still has the keyboard: the next name typed
        # is confirmed. Had the vanished name been taken, its message box
        # would have received these keys instead.
        self.key("ctrl+a")
        self.type(kept)
        # A Return may first close the entry's completion list.
        self.assertEqual(self.confirm(), kept)
        self.assert_closes_cleanly(self.desktop, self.program, self.main)
