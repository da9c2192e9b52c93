"""The Debian package: built with cpack, installed with apt-get, the
installed program started (directly and through its menu entry) on a
private X server, then removed and purged, leaving nothing behind.

It installs on this machine, so it needs root; without root it exits 77,
which CTest reports as skipped. It refuses to run when edgeshow is already
installed rather than remove somebody's installation.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import pkgcheck
from harness.desktop import Desktop
from harness.procs import wait_exit
from harness.waits import WAIT, eventually
from pkgcheck import EXPECTED_FILES, EXECUTABLES, run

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


def display():
    """A private X server, a session bus and openbox; no accessibility bus.
    The program runs with a HOME of its own so that what it leaves there
    can be checked."""
    return Desktop("openbox", screen="1280x800x24", accessibility=False)


def installed_env(desktop):
    """The desktop's environment with only the system's folders on PATH: the
    installed program, not one from a build tree."""
    return dict(desktop.env, PATH="/usr/bin:/bin")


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
        # need (GTK's too, which the carried copy binds from the platform's
        # own opening of GTK) comes from a package the package depends on.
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

        with self.subTest("the installed program"), display() as desktop:
            program, wid = desktop.launch("MainForm", [PROGRAM], installed_env(desktop))
            # From the installed icon theme, once the window has been drawn.
            eventually(lambda: desktop.x11.prop(wid, "_NET_WM_ICON"), what="the installed icon")
            desktop.close(wid)
            self.assertEqual(program.wait(), 0,
                             f"stdout: {program.stdout!r}\nstderr: {program.stderr!r}")
            # The kept native layer is the program's only trace.
            self.assertEqual(pkgcheck.files_under(desktop.home), [KEPT_FILE])

        with self.subTest("the menu entry"), display() as desktop:
            if shutil.which("gtk-launch") is None:
                self.skipTest("gtk-launch (libgtk-3-bin) is not installed")
            # Not captured: the program inherits gtk-launch's output and
            # would hold the pipe open until it ends. gtk-launch starts the
            # program and exits: the program is then adopted by the test
            # process (a subreaper), so its exit status can still be had.
            subprocess.run(["gtk-launch", PACKAGE], env=installed_env(desktop), check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=WAIT)
            wid = desktop.wait_window("MainForm")
            pid = desktop.x11.pid(wid)
            self.assertEqual(os.readlink(f"/proc/{pid}/exe"), PROGRAM)
            desktop.close(wid)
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
