"""The Debian package as Debian's own review tools see it: lintian reports
nothing on the .deb, and both the packaged executable and the native layer it
writes to ~/.fmxlinux at start are hardened (PIE, stack protector, fortified
functions, RELRO, immediate binding, CET landing pads) and stripped."""

import glob
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

import pkgcheck
from pkgcheck import run

CPACK = os.environ.get("CPACK_COMMAND", "cpack")
PROGRAM = "usr/bin/edgeshow"
KEPT_FILE = ".fmxlinux/libfmux-1.37.so"


class PackageReview(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="edgeshow-review-")
        try:
            run([CPACK, "-G", "DEB", "--config",
                 os.path.join(pkgcheck.build_dir(), "CPackConfig.cmake"), "-B", cls.tmp])
            (cls.deb,) = glob.glob(os.path.join(cls.tmp, "*.deb"))
            cls.unpacked = os.path.join(cls.tmp, "unpacked")
            run(["dpkg-deb", "-x", cls.deb, cls.unpacked])
            cls.program = os.path.join(cls.unpacked, PROGRAM)
            # The packaged program writes the native layer it carries; with
            # no display it then stops with 217.
            home = os.path.join(cls.tmp, "home")
            os.mkdir(home, 0o700)
            proc = subprocess.run([cls.program], env={"HOME": home, "PATH": "/usr/bin:/bin"},
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=60)
            if proc.returncode != 217 or not proc.stdout.startswith("cannot open display"):
                raise AssertionError(f"packaged program: {proc.returncode} {proc.stdout!r}")
            cls.kept = os.path.join(home, KEPT_FILE)
        except BaseException:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_lintian_reports_nothing(self):
        self.assertEqual(pkgcheck.lintian_problems(self.deb), [])

    def test_binaries_are_hardened_and_stripped(self):
        cases = {
            "the executable": (self.program, "pie executable"),
            "the native layer it writes": (self.kept, "shared object"),
        }
        for name, (path, kind) in cases.items():
            with self.subTest(name):
                self.assertEqual(pkgcheck.hardening_problems(path), [])
                described = run(["file", "-b", path])
                self.assertIn(kind, described)
                self.assertRegex(described, r", stripped$")


class ReviewCatchesFaults(unittest.TestCase):
    """The checks above would pass vacuously if a tool said nothing: each
    must object to a small unhardened binary and a careless package."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="edgeshow-review-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def test_unhardened_binary(self):
        source = os.path.join(self.tmp, "plain.c")
        with open(source, "w") as f:
            f.write(textwrap.dedent("""\
                #include <stdio.h>
                #include <string.h>
                static char copy[64];
                __attribute__((constructor)) static void early(void) { copy[0] = 1; }
                int main(int argc, char **argv) {
                    char buf[32];
                    strcpy(buf, argv[0]);
                    memcpy(copy, buf, sizeof buf);
                    puts(copy);
                    return argc;
                }
                """))
        binary = os.path.join(self.tmp, "plain")
        run(["gcc", "-O0", "-g", "-no-pie", "-fno-stack-protector", "-fcf-protection=none",
             "-U_FORTIFY_SOURCE", "-Wl,-z,norelro", "-Wl,-z,lazy", "-o", binary, source])
        problems = "\n".join(pkgcheck.hardening_problems(binary))
        for expected in ("Position Independent Executable: no", "Stack protected: no",
                         "Fortify Source functions: no", "Read-only relocations: no",
                         "Immediate binding: no", "unneeded section .comment",
                         "unneeded section .debug_info", "no endbr64 at .init_array"):
            self.assertIn(expected, problems)

    def test_careless_package(self):
        root = os.path.join(self.tmp, "pkg")
        os.makedirs(os.path.join(root, "DEBIAN"))
        os.makedirs(os.path.join(root, "usr/bin"))
        shutil.copy("/bin/true", os.path.join(root, "usr/bin/careless"))
        with open(os.path.join(root, "DEBIAN/control"), "w") as f:
            f.write("Package: careless\nVersion: 1.0\nArchitecture: amd64\n"
                    "Maintainer: Nobody <nobody@example.org>\nDescription: careless\n")
        deb = os.path.join(self.tmp, "careless_1.0_amd64.deb")
        run(["dpkg-deb", "--root-owner-group", "--build", root, deb])
        problems = "\n".join(pkgcheck.lintian_problems(deb))
        for expected in ("no-copyright-file", "no-manual-page", "extended-description-is-empty"):
            self.assertIn(expected, problems)


if __name__ == "__main__":
    unittest.main()
