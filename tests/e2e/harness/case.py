"""What the test modules' cases share: the checks every scenario ends with."""

import os
import shutil
import stat
import tempfile
import unittest

from . import waits


class ProgramCase(unittest.TestCase):
    maxDiff = None  # show all of standard error

    def assert_settles(self, probe, expected, msg=None):
        """probe() comes to equal expected within the bound; else the last
        value seen is shown against it."""
        self.assertEqual(waits.settles(probe, expected), expected, msg)

    def ended_status(self, desktop, program, wid):
        """Closes the window of a program still running and returns its exit
        status; one that a dialog left up by a failure holds is stopped."""
        if program.running():
            desktop.close(wid)
            try:
                program.wait()
            except Exception:
                program.stop()
        return program.returncode

    def assert_closes_cleanly(self, desktop, program, wid, why=""):
        """Closing the window ends the program with status 0, saying nothing."""
        desktop.close(wid)
        self.assertEqual(program.wait(), 0, "exit status" + why)
        self.assertEqual(program.stderr, "", "standard error" + why)

    def scratch_home(self):
        """A new folder, removed after the test, with a private home in it;
        returns (folder, home)."""
        folder = tempfile.mkdtemp(prefix="edgeshow-e2e-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        home = os.path.join(folder, "home")
        os.mkdir(home, 0o700)
        return folder, home


PATH_MAX = 4096  # Linux's, with the terminating zero


def longest_path(folder):
    """Creates a file under folder whose absolute path is as long as Linux
    allows, in names of 200 characters, none with a space to break at;
    returns its path."""
    folder = os.path.join(folder, "long")
    level = 0
    while len(folder) + 1 + 200 + 1 + 20 <= PATH_MAX - 1:
        folder = os.path.join(folder, f"{level}" + "d" * (200 - len(str(level))))
        level += 1
    os.makedirs(folder)
    path = os.path.join(folder, "f" * (PATH_MAX - 1 - len(folder) - 1))
    with open(path, "w") as f:
        f.write("x\n")
    return path


def tree_listing(top, skip=()):
    """Every path under top with its type, mode, owner, size and mtime;
    paths under any of `skip` left out."""
    listing = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if any(path == s or path.startswith(s + "/") for s in skip):
                continue
            st = os.lstat(path)
            listing[os.path.relpath(path, top)] = (
                stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid,
                st.st_size, st.st_mtime_ns)
    return listing
