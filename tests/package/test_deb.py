"""The Debian package: built with cpack, installed with apt-get, the
installed program started (directly and through its menu entry) on a
private X server, then removed and purged, leaving nothing behind.

It installs on this machine, so it needs root; without root it exits 77,
which CTest reports as skipped. It refuses to run when edgeshow is already
installed rather than remove somebody's installation.
"""

import ctypes
import glob
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import pkgcheck
from pkgcheck import EXPECTED_FILES, EXECUTABLES, WAIT, poll

PACKAGE = "edgeshow"
PROGRAM = "/usr/bin/edgeshow"
KEPT_FILE = ".fmxlinux/libfmux-1.37.so"  # the native layer, written at first start
CPACK = os.environ.get("CPACK_COMMAND", "cpack")
# Where an installation could leave anything; dpkg's own records included.
WATCHED = ["/usr", "/etc", "/opt", "/var/lib"]
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
# Somebody else's apt-get may hold dpkg's lock for a while: wait for it, bounded.
APT_GET = ["apt-get", "-o", "DPkg::Lock::Timeout=120"]


def dpkg_status():
    """dpkg's status line for the package, or None when dpkg does not know it."""
    proc = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE],
                          capture_output=True, text=True)
    return proc.stdout.strip() if proc.returncode == 0 and proc.stdout.strip() else None


def run(args, **kw):
    proc = subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)
    if proc.returncode != 0:
        raise AssertionError(f"{' '.join(args)} exited with {proc.returncode}:\n"
                             f"{proc.stdout}{proc.stderr}")
    return proc.stdout


def needed_libraries(elf):
    """The DT_NEEDED sonames of an ELF file."""
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                      run(["readelf", "-d", elf]))


def package_of_library(soname):
    """The installed package that holds the library the loader would pick."""
    found = re.search(rf"^\s*{re.escape(soname)} \(libc6,x86-64[^)]*\) => (\S+)$",
                      run(["ldconfig", "-p"]), re.M)
    if not found:
        return None
    path = found.group(1)
    # /lib is /usr/lib here, but dpkg knows each file under one of the two.
    other = path[4:] if path.startswith("/usr/") else "/usr" + path
    for candidate in (path, other):
        proc = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if proc.returncode == 0:
            return proc.stdout.split(": ", 1)[0].split(", ")[0].split(":")[0]
    return None


def snapshot():
    """Every path under the watched trees (directories end in /)."""
    paths = set()
    for root in WATCHED:
        for top, dirs, files in os.walk(root):
            paths.add(top + "/")
            # Links to directories come in dirs; os.walk does not follow them.
            links = [d for d in dirs if os.path.islink(os.path.join(top, d))]
            paths.update(os.path.join(top, name) for name in files + links)
    return paths


def traces(before, listed):
    """What the package left behind or took away: paths it listed that did
    not exist before it came ("+"), paths it listed that did ("-" when now
    gone), and any new path named after it (maintainer scripts, caches).
    Only these: other people's apt-get runs may change the rest meanwhile."""
    after = snapshot()
    found = []
    for path in listed:
        key = path + "/" if path + "/" in before else path
        if key in before and key not in after:
            found.append("-" + key)
        elif key not in before and os.path.lexists(path):
            found.append("+" + path)
    found += ["+" + p for p in sorted(after - before)
              if PACKAGE in p.lower() and "+" + p.rstrip("/") not in found]
    return found


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _children(pid):
    kids = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid and fields[0] != "Z":
            kids.append(int(entry))
    return kids


def wait_exit(pid, timeout=None):
    """Waits (bounded) for our child pid to end; returns its exit status."""

    def probe():
        done, status = os.waitpid(pid, os.WNOHANG)
        return (status,) if done == pid else None

    (status,) = poll(f"process {pid} to exit", probe, timeout)
    return os.waitstatus_to_exitcode(status)


class Display:
    """Xvfb, a session bus and openbox, stopped by process id on exit. The
    program runs with a HOME of its own so that what it leaves there can be
    checked."""

    def __enter__(self):
        # gtk-launch starts the program and exits; being a subreaper makes the
        # program our child, so its exit status can still be collected.
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
        self.tmp = tempfile.mkdtemp(prefix="edgeshow-deb-x-")
        self.procs = []  # Popen objects, in start order
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        runtime = os.path.join(self.tmp, "runtime")
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(runtime, 0o700)
        os.mkdir(self.home, 0o700)
        self.env = {
            "PATH": "/usr/bin:/bin",
            "LANG": "C.UTF-8",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": runtime,
            # No accessibility bus is started here.
            "NO_AT_BRIDGE": "1",
        }
        self.env["DISPLAY"] = ":" + self._read_from_fd(
            ["Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-noreset",
             "-screen", "0", "1280x800x24"], "Xvfb's display number")
        # A bus of our own: without one, GLib would autolaunch a session bus
        # that outlives the test and leaves ~/.dbus behind.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._read_from_fd(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--print-address={fd}"], "the session bus address")
        # openbox gets a home of its own: it writes a log under its cache.
        wm_home = os.path.join(self.tmp, "wm-home")
        os.mkdir(wm_home, 0o700)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(self.env, HOME=wm_home),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        self.procs.append(wm)
        poll("openbox to set _NET_SUPPORTING_WM_CHECK",
             lambda: "window id #" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]))

    def _read_from_fd(self, args, what):
        rfd, wfd = os.pipe()
        try:
            proc = subprocess.Popen([a.replace("{fd}", str(wfd)) for a in args],
                                    env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    pass_fds=[wfd])
            self.procs.append(proc)
            os.close(wfd)
            wfd = -1
            data = b""
            deadline = time.monotonic() + WAIT
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([rfd], [], [], left)[0]:
                    raise AssertionError(f"timed out waiting for {what}")
                chunk = os.read(rfd, 4096)
                if not chunk:
                    raise AssertionError(f"{args[0]} exited before giving {what}")
                data += chunk
            return data.decode().strip()
        finally:
            os.close(rfd)
            if wfd >= 0:
                os.close(wfd)

    def __exit__(self, *exc):
        # Whatever gtk-launch started and a failed check left running is ours
        # now, through the subreaper flag.
        ours = [p.pid for p in self.procs]
        orphans = [p for p in _children(os.getpid()) if p not in ours]
        pids = orphans + ours[::-1]
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in pids:
                if _alive(pid):
                    os.kill(pid, sig)
            deadline = time.monotonic() + 5
            while any(_alive(p) for p in pids) and time.monotonic() < deadline:
                time.sleep(0.05)
        for proc in self.procs:
            proc.poll()
        for pid in orphans:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def x(self, args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True,
                              timeout=WAIT).stdout

    def main_window(self, alive=lambda: True):
        """Waits for the mapped MainForm window; returns its X id."""

        def probe():
            if not alive():
                raise AssertionError("the program ended before showing MainForm")
            found = self.x(["xdotool", "search", "--onlyvisible", "--name", "^MainForm$"]).split()
            return found[0] if len(found) == 1 else None

        return poll("the MainForm window", probe)

    def window_pid(self, wid):
        out = self.x(["xprop", "-id", wid, "_NET_WM_PID"])
        return int(out.split("=")[1]) if "=" in out else None

    def close(self, title):
        """Asks the window manager to close the window, as its close button would."""
        subprocess.run(["wmctrl", "-c", title], env=self.env, check=True, timeout=WAIT)

    def home_files(self):
        return pkgcheck.files_under(self.home)


class DebPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        status = dpkg_status()
        if status is not None and not status.endswith("not-installed"):
            raise AssertionError(
                f"{PACKAGE} is already on this machine (dpkg: {status!r}). This test "
                f"installs and removes the package; remove yours first "
                f"(apt-get purge {PACKAGE}), or run the test elsewhere.")
        cls.installed_by_us = False
        cls.tmp = tempfile.mkdtemp(prefix="edgeshow-deb-")
        # apt reads local packages as user _apt: the folder must be readable.
        os.chmod(cls.tmp, 0o755)
        run([CPACK, "-G", "DEB", "--config",
             os.path.join(pkgcheck.build_dir(), "CPackConfig.cmake"), "-B", cls.tmp])
        found = glob.glob(os.path.join(cls.tmp, "*.deb"))
        cls.deb = os.path.join(cls.tmp, f"{PACKAGE}_{pkgcheck.version()}_amd64.deb")
        if found != [cls.deb]:
            raise AssertionError(f"expected cpack to make {cls.deb}, it made {found}")

    @classmethod
    def tearDownClass(cls):
        if cls.installed_by_us and dpkg_status() is not None:
            subprocess.run(["dpkg", "--purge", PACKAGE], capture_output=True)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def install(self):
        type(self).installed_by_us = True
        run([*APT_GET, "install", "-y", self.deb], env=APT_ENV)
        self.assertEqual(dpkg_status(), "install ok installed")

    def test_control_fields(self):
        fields = {name: run(["dpkg-deb", "-f", self.deb, name]).strip()
                  for name in ("Package", "Version", "Architecture", "Section",
                               "Maintainer", "Description", "Depends")}
        self.assertEqual(fields["Package"], PACKAGE)
        self.assertEqual(fields["Version"], pkgcheck.version())
        self.assertEqual(fields["Architecture"], "amd64")
        self.assertEqual(fields["Section"], "x11")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        summary, *long_lines = fields["Description"].splitlines()
        self.assertTrue(summary and long_lines, "summary and long description expected")
        for line in long_lines:
            self.assertLessEqual(len(line), 80, line)
        depends = {d.split()[0] for d in fields["Depends"].split(", ")}
        self.assertIn("libgtk-3-0", depends)
        # Every library the shipped program and the native layer it carries
        # need comes from a package the package depends on.
        unpacked = os.path.join(self.tmp, "unpacked")
        run(["dpkg-deb", "-x", self.deb, unpacked])
        needed = {}
        for elf in (os.path.join(unpacked, PROGRAM.lstrip("/")), pkgcheck.native_layer()):
            for soname in needed_libraries(elf):
                needed[soname] = package_of_library(soname)
        self.assertEqual({s: p for s, p in needed.items() if p not in depends}, {},
                         f"Depends: {fields['Depends']}")

    def test_contents(self):
        listing = run(["dpkg-deb", "-c", self.deb]).splitlines()
        files = {}
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", line)
            else:
                files[path.removeprefix("./usr/")] = mode
        self.assertEqual(sorted(files), EXPECTED_FILES)
        for path, mode in files.items():
            self.assertEqual(mode, "-rwxr-xr-x" if path in EXECUTABLES else "-rw-r--r--", path)

    def test_install_run_remove_purge(self):
        before = snapshot()

        # Install, run, remove.
        self.install()
        listed = run(["dpkg", "-L", PACKAGE]).split()
        self.assertEqual(sorted(p.removeprefix("/usr/") for p in listed if not os.path.isdir(p)),
                         EXPECTED_FILES)
        for path in listed:
            self.assertTrue(os.path.lexists(path), path)

        with self.subTest("the installed program"), Display() as display:
            program = subprocess.Popen([PROGRAM], env=display.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                display.main_window(alive=lambda: program.poll() is None)
                display.close("MainForm")
                out, err = program.communicate(timeout=WAIT)
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()
            self.assertEqual(program.returncode, 0, f"stdout: {out!r}\nstderr: {err!r}")
            # The kept native layer is the program's only trace.
            self.assertEqual(display.home_files(), [KEPT_FILE])

        with self.subTest("the menu entry"), Display() as display:
            if shutil.which("gtk-launch") is None:
                self.skipTest("gtk-launch (libgtk-3-bin) is not installed")
            # Not captured: the program inherits gtk-launch's output and
            # would hold the pipe open until it ends.
            subprocess.run(["gtk-launch", PACKAGE], env=display.env, check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=WAIT)
            wid = display.main_window()
            pid = display.window_pid(wid)
            self.assertEqual(os.readlink(f"/proc/{pid}/exe"), PROGRAM)
            display.close("MainForm")
            self.assertEqual(wait_exit(pid), 0)

        run([*APT_GET, "remove", "-y", PACKAGE], env=APT_ENV)
        self.assertEqual([p for p in listed if os.path.lexists(p) and not os.path.isdir(p)], [])
        if dpkg_status() is not None:
            run([*APT_GET, "purge", "-y", PACKAGE], env=APT_ENV)
        self.assertIsNone(dpkg_status())
        self.assertEqual(traces(before, listed), [], "left behind (+) or lost (-) after remove")

        # Install again and purge at once.
        self.install()
        run([*APT_GET, "purge", "-y", PACKAGE], env=APT_ENV)
        self.assertIsNone(dpkg_status())
        self.assertEqual(traces(before, listed), [], "left behind (+) or lost (-) after purge")
        type(self).installed_by_us = False


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: installing the package needs root", file=sys.stderr)
        sys.exit(77)
    unittest.main()
