"""Processes: started with their output captured, stopped by process id
(with whatever they started themselves), daemons that report readiness with
one line on a file descriptor.

The test process makes itself a child subreaper, so that what a started
process leaves running comes back to it and not to init: nothing escapes,
and the exit status of a program started through a launcher (gtk-launch)
can still be collected.
"""

import ctypes
import os
import re
import select
import signal
import subprocess
import tempfile
import time

from .waits import WAIT, WaitTimeout, eventually

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def from_env(name, what):
    """A setting CTest passes in the environment; what says what it names."""
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} must give {what} (CTest sets it)")
    return value


def program_path():
    """The program under test."""
    return from_env("EDGESHOW", "the program to test")


def _stat_fields(pid):
    """State, parent, ... of /proc/PID/stat, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses: split after the last ')'.
    return stat[stat.rindex(")") + 2:].split()


def children_of(pid, zombies=False):
    """Live children of pid (or only the zombie ones)."""
    kids = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        fields = _stat_fields(entry)
        if fields and int(fields[1]) == pid and (fields[0] == "Z") == zombies:
            kids.append(int(entry))
    return kids


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        for kid in children_of(todo.pop()):
            found.append(kid)
            todo.append(kid)
    return found


def command_name(pid):
    """The process's program name (/proc/PID/comm); None once it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def catches(pid, signum):
    """Whether the process has a handler of its own for the signal
    (SigCgt in /proc/PID/status); False once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) >> (signum - 1) & 1)
    except OSError:
        pass
    return False


def alive(pid):
    try:
        waited, _ = os.waitpid(pid, os.WNOHANG)
        if waited == pid:
            return False
    except ChildProcessError:
        pass  # not our child: ask the kernel instead
    fields = _stat_fields(pid)
    return fields is not None and fields[0] != "Z"


def stop_pids(pids, bound=5.0):
    """TERM, then KILL whatever is still there after the bound."""
    pids = [p for p in pids if alive(p)]
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            pids = [p for p in pids if alive(p)]
            if not pids:
                return
            time.sleep(0.05)


def reap_orphans(known):
    """Collects the exit status of re-parented children (not those in known,
    which Popen reaps itself) so that no zombies stay behind."""
    deadline = time.monotonic() + 1.0
    while True:
        zombies = [p for p in children_of(os.getpid(), zombies=True) if p not in known]
        for pid in zombies:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
        if not zombies or time.monotonic() > deadline:
            return
        time.sleep(0.05)


def wait_exit(pid, bound=None):
    """Waits (bounded) for a child of ours, adopted ones included, to end;
    returns its exit status (negative: the signal that ended it)."""

    def ended():
        done, status = os.waitpid(pid, os.WNOHANG)
        return (status,) if done == pid else None

    (status,) = eventually(ended, bound, f"process {pid} to exit")
    return os.waitstatus_to_exitcode(status)


# What GIO's modules print about the tests' private session, never about the
# program: where gvfs is installed (every GNOME, Cinnamon or Budgie desktop),
# the file chooser makes GIO ask each of gvfs's remote volume monitors
# whether it works here, and the udisks one cannot without a system bus.
# Whole lines in gvfs's own words (monitor/proxy/gproxyvolumemonitor.c),
# with the blank line GLib writes before a warning.
SESSION_NOTES = re.compile(
    r"^\n?\([^:\n]+:\d+\): GVFS-RemoteVolumeMonitor-WARNING \*\*: [\d:.]+: "
    r"remote volume monitor with dbus name [\w.]+ is not supported\n"
    r"|^invoking IsSupported\(\) failed for remote volume monitor with dbus name [\w.]+:: .*\n",
    re.M)


def own_lines(text):
    """Standard error without the notes GIO's modules print about the
    private session (SESSION_NOTES): what the program wrote itself."""
    return SESSION_NOTES.sub("", text)


class Program:
    """A started process with standard output and error captured in files."""

    def __init__(self, args, env, workdir):
        self._out = tempfile.TemporaryFile(dir=workdir)
        self._err = tempfile.TemporaryFile(dir=workdir)
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err)
        self.pid = self.proc.pid

    def wait(self, bound=None):
        """The exit status; WaitTimeout when still running after the bound."""
        try:
            return self.proc.wait(WAIT if bound is None else bound)
        except subprocess.TimeoutExpired:
            raise WaitTimeout(f"{self.proc.args[0]} still running after "
                              f"{WAIT if bound is None else bound} s") from None

    def running(self):
        return self.proc.poll() is None

    @property
    def returncode(self):
        return self.proc.returncode

    def _read(self, f):
        f.seek(0)
        return f.read().decode("utf-8", "replace")

    @property
    def stdout(self):
        return self._read(self._out)

    @property
    def stderr(self):
        """What the program itself wrote to standard error (own_lines)."""
        return own_lines(self._read(self._err))

    def stop(self):
        """Stops it and whatever it started; its exit status is kept."""
        if self._out.closed:
            return
        kids = descendants(self.pid)
        if self.proc.poll() is None:
            # Through Popen, not stop_pids: that would reap the status away.
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        stop_pids(kids + descendants(self.pid))
        self._out.close()
        self._err.close()


def last_lines(path, count=5):
    """The last lines of a log that hold anything, at most count; [] when
    there is none (or no such file)."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 16384))
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return []
    return [line.strip() for line in text.splitlines() if line.strip()][-count:]


def run_to_end(args, env, bound=None):
    """Runs a command to its end; returns (status, stdout, stderr)."""
    proc = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT if bound is None else bound)
    return (proc.returncode, proc.stdout.decode("utf-8", "replace"),
            own_lines(proc.stderr.decode("utf-8", "replace")))


def start_daemon(args, env, what):
    """Starts a daemon that reports readiness by writing one line to a file
    descriptor ({fd} in args stands for its number); returns (Popen, line)."""
    rfd, wfd = os.pipe()
    proc = None
    try:
        args = [a.replace("{fd}", str(wfd)) for a in args]
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, pass_fds=[wfd])
        os.close(wfd)
        wfd = -1
        data = b""
        deadline = time.monotonic() + WAIT
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([rfd], [], [], left)[0]:
                raise WaitTimeout(f"timed out waiting for {what}")
            chunk = os.read(rfd, 4096)
            if not chunk:
                raise RuntimeError(f"{args[0]} exited before giving {what}")
            data += chunk
        return proc, data.decode().strip()
    except BaseException:
        if proc is not None:
            stop_pids([proc.pid])
            proc.poll()
        raise
    finally:
        os.close(rfd)
        if wfd >= 0:
            os.close(wfd)


def as_user(user):
    """subprocess's arguments that run a command as that user (its own
    group, no others); none for None (as we are)."""
    return {} if user is None else dict(user=user, group=user, extra_groups=[])


class Group:
    """Processes started together and stopped together, by process id, with
    whatever they started themselves."""

    def __init__(self):
        self.started = []  # Popen objects, in start order

    def spawn(self, args, env, output=subprocess.DEVNULL, user=None):
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                stdout=output, stderr=output, **as_user(user))
        self.started.append(proc)
        return proc

    def daemon(self, args, env, what):
        """start_daemon, the daemon kept in the group."""
        proc, line = start_daemon(args, env, what)
        self.started.append(proc)
        return proc, line

    def stop(self):
        pids = []
        for proc in reversed(self.started):
            pids += descendants(proc.pid) + [proc.pid]
        stop_pids(pids)
        for proc in self.started:
            proc.poll()
        self.started = []


def base_env(home):
    """A clean environment: no display, no bus, the given HOME (None: unset)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    if home is not None:
        env["HOME"] = home
    return env


def manager_env(env, manager):
    """The environment a manager or its companions run in: env with the
    desktop's variables and the manager's own, and the session bus standing
    in for the system bus where it asks one."""
    env = dict(env, **dict(manager.session_env), **dict(manager.env))
    if manager.system_bus:
        env["DBUS_SYSTEM_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
    return env


def with_files(env, files):
    """Writes each (path under $HOME, text) of files into env's home; a
    text may be a function that gives it."""
    for path, text in files:
        full = os.path.join(env["HOME"], path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text() if callable(text) else text)


def with_gsettings(env, keyfile):
    """Gives the environment these GSettings (a keyfile, in the keyfile
    backend's format), in its own configuration folder; None: none."""
    if keyfile is None:
        return
    folder = os.path.join(env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "keyfile"), "w") as f:
        f.write(keyfile)
    env["GSETTINGS_BACKEND"] = "keyfile"


def in_mount_namespace(script):
    """A wrapper that runs script (sh -eu) in a private mount namespace with
    the wrapped command as "$@": the mounts it makes vanish with it."""
    # Without root, a user namespace is needed to be allowed to mount.
    unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    return unshare + ["sh", "-euc", script, "sh"]


def rss_kib(pid):
    """The process's resident memory (VmRSS), KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for {pid}")
