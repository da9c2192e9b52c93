"""`cmake --install` into a staging directory (DESTDIR): the exact files,
their modes, and the desktop file, metainfo and manual page as the
distribution's own tools judge them."""

import filecmp
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import warnings

import pkgcheck
from pkgcheck import APP_ID, EXPECTED_FILES, EXECUTABLES

CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")


def cached_prefix():
    with open(os.path.join(pkgcheck.build_dir(), "CMakeCache.txt")) as f:
        m = re.search(r"^CMAKE_INSTALL_PREFIX:\w+=(.*)$", f.read(), re.M)
    return m.group(1)


def install(destdir, prefix=None):
    args = [CMAKE, "--install", pkgcheck.build_dir()]
    if prefix is not None:
        args += ["--prefix", prefix]
    env = dict(os.environ, DESTDIR=destdir)
    proc = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
    if proc.returncode != 0:
        raise AssertionError(f"cmake --install failed:\n{proc.stdout}{proc.stderr}")


class InstallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="edgeshow-install-")
        cls.root = os.path.join(cls.tmp, "usr")
        install(cls.tmp, "/usr")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_prefix_and_destdir_place_exactly_the_expected_files(self):
        cases = [
            ("the configured prefix", None, cached_prefix()),
            ("/usr", "/usr", "/usr"),
            ("a prefix of its own", "/opt/edgeshow", "/opt/edgeshow"),
        ]
        for name, prefix, expected_prefix in cases:
            with self.subTest(name), tempfile.TemporaryDirectory(dir=self.tmp) as dest:
                install(dest, prefix)
                expected = sorted(os.path.join(expected_prefix.lstrip("/"), f)
                                  for f in EXPECTED_FILES)
                self.assertEqual(pkgcheck.files_under(dest), expected)

    def test_modes_and_the_installed_program(self):
        for relative in EXPECTED_FILES:
            with self.subTest(relative):
                mode = os.stat(self.path(relative)).st_mode & 0o7777
                self.assertEqual(oct(mode), oct(0o755 if relative in EXECUTABLES else 0o644))
        self.assertTrue(filecmp.cmp(self.path("bin/edgeshow"),
                                    os.path.join(pkgcheck.build_dir(), "edgeshow"),
                                    shallow=False),
                        "bin/edgeshow is not the program built in the build tree")

    def test_validators_accept_the_installed_files(self):
        cases = [
            ("desktop-file-validate", pkgcheck.desktop_file_problems,
             "share/applications/edgeshow.desktop"),
            ("appstreamcli validate", pkgcheck.metainfo_problems,
             f"share/metainfo/{APP_ID}.metainfo.xml"),
            ("groff and man warnings", pkgcheck.manpage_problems,
             "share/man/man1/edgeshow.1.gz"),
        ]
        for name, check, relative in cases:
            with self.subTest(name):
                self.assertEqual(check(self.path(relative)), [])

    def test_desktop_entry_names_the_installed_program_and_icon(self):
        entry = pkgcheck.read_desktop_entry(self.path("share/applications/edgeshow.desktop"))
        self.assertEqual(entry["Type"], "Application")
        program = entry["Exec"].split()[0]
        self.assertTrue(os.access(self.path(os.path.join("bin", program)), os.X_OK),
                        f"Exec={entry['Exec']} names no installed program")
        self.assertTrue(
            os.path.isfile(self.path(f"share/icons/hicolor/scalable/apps/{entry['Icon']}.svg")),
            f"Icon={entry['Icon']} names no installed icon")

    def test_metainfo_matches_the_installation(self):
        info = pkgcheck.read_metainfo(self.path(f"share/metainfo/{APP_ID}.metainfo.xml"))
        self.assertEqual(info["id"], APP_ID)
        self.assertEqual(info["launchables"], [("desktop-id", "edgeshow.desktop")])
        for binary in info["binaries"]:
            self.assertTrue(os.access(self.path(os.path.join("bin", binary)), os.X_OK), binary)
        # The newest release comes first and is the version being installed.
        self.assertEqual(info["releases"][0][0], pkgcheck.version())
        self.assertEqual((info["metadata_license"], info["project_license"]), ("MIT", "MIT"))

    def test_manpage_is_for_this_version(self):
        text = subprocess.run(["zcat", self.path("share/man/man1/edgeshow.1.gz")],
                              capture_output=True, text=True, check=True).stdout
        th = re.search(r"^\.TH\s+(.*)$", text, re.M)
        self.assertIsNotNone(th, "no .TH line")
        self.assertIn(f'"edgeshow {pkgcheck.version()}"', th.group(1))

    def test_icon_renders(self):
        with warnings.catch_warnings():
            # gi's importer still uses load_module(), which unittest reports.
            warnings.simplefilter("ignore", ImportWarning)
            import gi
            gi.require_version("GdkPixbuf", "2.0")
            from gi.repository import GdkPixbuf
        pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(
            self.path("share/icons/hicolor/scalable/apps/edgeshow.svg"), 64, 64)
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (64, 64))


class ChecksCatchBrokenFiles(unittest.TestCase):
    """The checks above would pass vacuously if a tool were silent on
    everything: each must object to a small broken file."""

    CASES = [
        ("desktop entry without Type", pkgcheck.desktop_file_problems, "edgeshow.desktop",
         b"[Desktop Entry]\nName=Edgeshow\nExec=edgeshow\n"),
        ("metainfo with an unknown license", pkgcheck.metainfo_problems,
         f"{APP_ID}.metainfo.xml",
         b'<?xml version="1.0" encoding="UTF-8"?>\n<component type="desktop-application">\n'
         b"  <id>io.github.edgeshow.Edgeshow</id>\n  <metadata_license>Nonsense-1.0</metadata_license>\n"
         b"  <project_license>MIT</project_license>\n  <name>Edgeshow</name>\n"
         b"  <summary>Marks edges</summary>\n</component>\n"),
        ("manual page with an undefined macro", pkgcheck.manpage_problems, "edgeshow.1",
         b'.TH EDGESHOW 1 2026-12-15 "edgeshow 1.0.0"\n.SH NAME\nedgeshow \\- x\n.XYZZY\n'),
    ]

    def test_each_check_reports_its_broken_file(self):
        for name, check, filename, content in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, filename)
                with open(path, "wb") as f:
                    f.write(content)
                self.assertNotEqual(check(path), [])


if __name__ == "__main__":
    unittest.main()
