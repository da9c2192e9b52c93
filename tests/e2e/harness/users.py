"""Another user, for the cases a new user meets that root does not: a
sandbox whose user namespace cannot show root's files as root's, a home
its group may write, a setuid copy. The tests run as root in CI; a case
runs as this user through setpriv, and as the current user when that is
not root already."""

import os
import pwd
import shutil
import stat

from .procs import program_path

# The kernel's overflow user: what a user namespace shows for ids it does
# not map. The other user must not be it, or root's files would look its own.
OVERFLOW_UID = 65534


def _free_uid():
    """A user id that no account has, below the overflow id."""
    taken = {p.pw_uid for p in pwd.getpwall()}
    return next(uid for uid in range(60100, 60000, -1) if uid not in taken)


class User:
    """A normal user: (uid, gid), and how to run a command as it."""

    def __init__(self):
        if os.geteuid() == 0:
            self.uid = self.gid = _free_uid()
        else:
            self.uid, self.gid = os.geteuid(), os.getegid()

    def wrap(self, args):
        """args run as this user, with no supplementary groups."""
        if os.geteuid() != self.uid:
            return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups", "--", *args]
        return list(args)

    def give(self, path, mode):
        """Makes path this user's, with mode."""
        os.chown(path, self.uid, self.gid)
        os.chmod(path, mode)

    def env(self, display, home, runtime):
        """A plain environment of this user's on the display: none of the
        test session's buses or folders, which are root's; runtime, a folder
        outside HOME, becomes the user's runtime folder (made private), as a
        login session has one (GLib makes one in HOME when there is none)."""
        os.makedirs(runtime, exist_ok=True)
        self.give(runtime, 0o700)
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "DISPLAY": display,
                "HOME": home, "XDG_RUNTIME_DIR": runtime, "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory"}


def program_copy(folder):
    """The program, copied into folder (opened to everyone), so that another
    user can start it wherever the build tree lies."""
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, "edgeshow")
    shutil.copy2(program_path(), copy)
    os.chmod(copy, stat.S_IMODE(os.stat(copy).st_mode) | 0o555)
    return copy
