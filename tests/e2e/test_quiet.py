"""What the user cannot see, on a normal run (start, show both windows,
cancel "Open...", close), watched with strace -f:

- files: every path the process opens for writing (O_WRONLY, O_RDWR,
  O_CREAT or O_TRUNC) or creates, renames, removes or makes a directory
  at lies under $HOME/.fmxlinux, except what GTK's file chooser writes on
  its own: the folder $XDG_CONFIG_HOME/gtk-3.0 (its bookmarks manager
  makes it to watch the bookmarks file) and $XDG_DATA_HOME/
  recently-used.xbel, saved by GtkRecentManager through a temporary file
  even when the dialog is cancelled; and character devices (/dev/null).
  Reading is not checked: GTK reads its modules, themes, fonts and
  caches, and that is fine.
- network: no socket other than AF_UNIX (X server, session and
  accessibility buses) and AF_NETLINK (GLib watching the network's state,
  which is local to the kernel), and every connect() goes to an AF_UNIX
  address;
- standard error stays empty and the exit status is 0.
"""

# e2e: once

import os
import re
import unittest

from harness import layout
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.procs import program_path
from harness.waits import eventually

MAIN = layout.form("MainForm")
BUTTONS = {"Form_Sizeable": MAIN.centre("Show the sizeable form"),
           "Form_Non_Sizeable": MAIN.centre("Show the non sizeable form")}
OPEN = MAIN.centre("Open...")
TRACED = ("open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,"
          "unlink,unlinkat,truncate,link,linkat,symlink,symlinkat,socket,connect")
WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC")
# Written by the toolkit, not by the program: character devices.
DEVICES = re.compile(r"^/dev/(null|tty|dri/.*)$")


def toolkit_write(path, env):
    """Paths GTK's file chooser writes by itself (see above)."""
    if DEVICES.match(path):
        return True
    if path == os.path.join(env["XDG_CONFIG_HOME"], "gtk-3.0"):
        return True
    recent = os.path.join(env["XDG_DATA_HOME"], "recently-used.xbel")
    return path == recent or re.fullmatch(re.escape(recent) + r"\.\w{6}", path) is not None

CALL = re.compile(r"^(?:\[pid\s+\d+\]\s+|\d+\s+)?(?P<name>\w+)\((?P<args>.*)\)\s+=\s+(?P<ret>-?\d+|\?)")
PATH_ARG = re.compile(r'(?:(?P<dir>-?\d+|AT_FDCWD)(?:<(?P<dirpath>[^>]*)>)?,\s*)?"(?P<path>(?:[^"\\]|\\.)*)"')


def written_paths(line):
    """The absolute paths a successful traced call changed or opened for
    writing, from one strace -y line; [] when it only reads."""
    m = CALL.match(line)
    if not m or m.group("ret") in ("?",) or m.group("ret").startswith("-"):
        return []
    name, args = m.group("name"), m.group("args")
    if name in ("open", "openat", "openat2") and not any(f in args for f in WRITE_FLAGS):
        return []
    if name in ("socket", "connect"):
        return []
    paths = []
    for pm in PATH_ARG.finditer(args):
        path = pm.group("path")
        if not path.startswith("/"):
            base = pm.group("dirpath")
            if base is None:
                raise AssertionError(f"relative path without a known directory: {line}")
            path = os.path.join(base, path)
        paths.append(os.path.normpath(path))
    return paths


class Quiet(ProgramCase):
    def test_normal_run_writes_only_the_kept_library_and_uses_no_network(self):
        with Desktop(from_env()) as desktop:
            xconn = desktop.x11
            trace = os.path.join(desktop.tmp, "trace")
            home = desktop.env["HOME"]
            env = desktop.env
            # -y: file descriptors with their paths, so that openat(dirfd,
            # name) resolves; -qq: no attach/exit notes in the trace.
            program, main = desktop.launch(
                MAIN.caption, ["strace", "-f", "-y", "-qq", "-s", "4096", "-o", trace,
                               "-e", "trace=" + TRACED, program_path()])
            self.addCleanup(program.stop)

            for title, point in BUTTONS.items():
                xconn.click(main, *point)
                wid = desktop.wait_window(title, program)
                desktop.close(wid)
                xconn.wait_viewable(wid, False, title)
            # GTK's file chooser: a new window of the program's class.
            before = set(xconn.windows(wm_class="edgeshow"))
            xconn.click(main, *OPEN)
            dialog = eventually(lambda: set(xconn.windows(wm_class="edgeshow")) - before,
                                what="the open dialog")
            # Escape goes to the dialog only once it has the keyboard.
            eventually(lambda: xconn.focus() not in (main, 0, 1), what="the open dialog focused")
            xconn.keys("Escape")
            for wid in dialog:
                xconn.wait_viewable(wid, False, "the open dialog")
            desktop.close(main)
            status = program.wait(30)
            stderr = program.stderr
            with open(trace) as f:
                lines = f.read().splitlines()

        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr, "", "standard error on a normal run")

        kept = os.path.join(home, ".fmxlinux")
        writes, sockets, connects = [], [], []
        for line in lines:
            for path in written_paths(line):
                if not (path == kept or path.startswith(kept + "/") or toolkit_write(path, env)):
                    writes.append(line)
            m = CALL.match(line)
            if m and m.group("name") == "socket":
                domain = m.group("args").split(",")[0]
                if domain not in ("AF_UNIX", "AF_NETLINK"):
                    sockets.append(line)
            if m and m.group("name") == "connect" and "sa_family=AF_UNIX" not in m.group("args"):
                connects.append(line)
        self.maxDiff = None
        self.assertEqual(writes, [], "written outside $HOME/.fmxlinux")
        self.assertEqual(sockets, [], "sockets other than local ones")
        self.assertEqual(connects, [], "connections other than local ones")
        # The kept library was really looked at: the check sees the calls.
        self.assertTrue(any(kept in line for line in lines), "no access to the kept library traced")
        self.assertTrue(any("AF_UNIX" in line for line in lines if "connect(" in line))


if __name__ == "__main__":
    unittest.main()
