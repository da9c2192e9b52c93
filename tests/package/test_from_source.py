"""The README's "From source" commands, run as written on a copy of the
source tree, with GoogleTest hidden from CMake: they configure, build and
install the program, and the configure step says in one line that the unit
tests are skipped. The packages the README tells a new user to install are
the build packages scripts/setup installs, GoogleTest aside. Packaging
without dpkg-dev says that it needs it.

GoogleTest is hidden in a private mount namespace (empty folders over its
headers and its CMake package), which needs root; without root the module
exits 77, which CTest reports as skipped.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

import pkgcheck
from harness.procs import in_mount_namespace

SOURCE = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
README = os.path.join(SOURCE, "README.md")
SETUP = os.path.join(SOURCE, "scripts", "setup")
CPACK = os.environ.get("CPACK_COMMAND", "cpack")

# Where Debian's libgtest-dev and libgmock-dev put what CMake can find.
GTEST_PLACES = ("/usr/include/gtest", "/usr/include/gmock",
                "/usr/lib/x86_64-linux-gnu/cmake/GTest")


def hiding(paths, scratch):
    """A wrapper that runs a command where these paths do not exist: each
    parent folder gets an overlay whose upper layer holds a whiteout for
    each hidden name (kept on a tmpfs over scratch, an empty folder)."""
    parents = {}
    for path in paths:
        parents.setdefault(os.path.dirname(path), []).append(os.path.basename(path))
    script = [f"mount -t tmpfs none {shlex.quote(scratch)}"]
    for i, (parent, names) in enumerate(sorted(parents.items())):
        layer = os.path.join(scratch, str(i))
        upper, work = os.path.join(layer, "upper"), os.path.join(layer, "work")
        script.append(f"mkdir -p {shlex.quote(upper)} {shlex.quote(work)}")
        script += [f"mknod {shlex.quote(os.path.join(upper, n))} c 0 0" for n in names]
        script.append(f"mount -t overlay overlay -o lowerdir={parent},upperdir={upper},"
                      f"workdir={work} {parent}")
    return in_mount_namespace("; ".join(script + ['exec "$@"']))


SKIPPED_LINE = re.compile(r"^-- GoogleTest not found .*: the unit tests are skipped\n", re.M)
# A project that needs nothing but GoogleTest: proves it hidden, or not.
NEEDS_GTEST = "cmake_minimum_required(VERSION 3.25)\nproject(probe CXX)\nfind_package(GTest REQUIRED)\n"


def readme_section(title):
    """The lines of a README section, up to the next heading."""
    with open(README) as f:
        text = f.read()
    m = re.search(rf"^#+ {re.escape(title)}\n(.*?)(?=^#)", text, re.M | re.S)
    if not m:
        raise AssertionError(f"README has no section {title!r}")
    return m.group(1)


def code_lines(section):
    """The command lines of a section's indented code blocks, comments cut."""
    lines = []
    for line in section.splitlines():
        if line.startswith("    ") and line.strip():
            command = line.split(" # ", 1)[0].strip()
            if command and not command.startswith("#"):
                lines.append(command)
    return lines


def setup_build_packages():
    """The packages of scripts/setup's build group."""
    with open(SETUP) as f:
        m = re.search(r"^build=\(\n(.*?)\n\)", f.read(), re.M | re.S)
    return {word for line in m.group(1).splitlines()
            for word in line.split("#", 1)[0].split()}


def run(args, cwd, env, wrapper=()):
    return subprocess.run([*wrapper, *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=900)


class FromSource(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="edgeshow-from-source-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        cls.without_gtest = hiding(GTEST_PLACES, cls.scratch("hide-gtest"))
        commands = code_lines(readme_section("From source"))
        cls.install_line = [c for c in commands if "apt-get install" in c]
        cls.build_lines = [c for c in commands if "apt-get" not in c]

    @classmethod
    def scratch(cls, name):
        folder = os.path.join(cls.tmp, name)
        os.mkdir(folder)
        return folder

    def test_the_hidden_googletest_is_really_hidden(self):
        probe = self.scratch("probe")
        with open(os.path.join(probe, "CMakeLists.txt"), "w") as f:
            f.write(NEEDS_GTEST)
        configure = ["cmake", "-S", probe]
        seen = run([*configure, "-B", os.path.join(probe, "seen")], probe, os.environ)
        self.assertEqual(seen.returncode, 0, "GoogleTest is not installed: nothing to hide\n"
                         + seen.stdout + seen.stderr)
        hidden = run([*configure, "-B", os.path.join(probe, "hidden")], probe, os.environ,
                     self.without_gtest)
        self.assertNotEqual(hidden.returncode, 0, hidden.stdout)
        self.assertIn("Could NOT find GTest", hidden.stderr)

    def test_the_packages_named_are_the_build_packages(self):
        self.assertEqual(len(self.install_line), 1, "one apt-get install line")
        named = set(shlex.split(self.install_line[0])) - {"sudo", "apt-get", "install"}
        self.assertEqual(named, setup_build_packages())

    def test_commands_build_and_install_without_googletest(self):
        tree = os.path.join(self.tmp, "edgeshow")
        shutil.copytree(SOURCE, tree, symlinks=True,
                        ignore=lambda folder, names: [n for n in names if folder == SOURCE and (
                            n.startswith("build") or n == ".git")])
        self.assertTrue(self.build_lines, "no build commands")
        stage = os.path.join(self.tmp, "stage")
        # As written; "sudo" aside, since the install goes to a staging folder.
        env = dict(os.environ, DESTDIR=stage, CMAKE_BUILD_PARALLEL_LEVEL=str(os.cpu_count() or 1))
        outputs = []
        for line in self.build_lines:
            args = shlex.split(line)
            if args[0] == "sudo":
                args = args[1:]
            proc = run(args, tree, env, self.without_gtest)
            self.assertEqual(proc.returncode, 0, f"{line}\n{proc.stdout}{proc.stderr}")
            outputs.append(proc.stdout)
        self.assertEqual(len(SKIPPED_LINE.findall(outputs[0])), 1,
                         f"one line saying the unit tests are skipped:\n{outputs[0]}")
        self.assertFalse(os.path.exists(os.path.join(tree, "build", "tests", "unit", "unit_tests")))
        program = os.path.join(stage, "usr", "local", "bin", "edgeshow")
        self.assertTrue(os.access(program, os.X_OK), f"{program} not installed")
        self.assertEqual(pkgcheck.files_under(os.path.join(stage, "usr", "local")),
                         pkgcheck.EXPECTED_FILES)

    def test_packaging_without_dpkg_dev_says_what_it_needs(self):
        shlibdeps = shutil.which("dpkg-shlibdeps")
        wrapper = hiding([shlibdeps], self.scratch("hide-dpkg-dev")) if shlibdeps else ()
        proc = run([CPACK, "-G", "DEB", "-B", self.scratch("package")], pkgcheck.build_dir(),
                   os.environ, wrapper)
        self.assertNotEqual(proc.returncode, 0, proc.stdout)
        self.assertIn("dpkg-shlibdeps (package dpkg-dev) is needed", proc.stdout + proc.stderr)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: hiding GoogleTest takes a mount namespace, which needs root")
        sys.exit(77)
    unittest.main()
