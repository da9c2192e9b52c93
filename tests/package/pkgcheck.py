"""What an installation of Edgeshow holds, and checks on its files with the
tools a distribution would use on them."""

import configparser
import gzip
import os
import re
import subprocess
import xml.etree.ElementTree as ET

from harness.procs import from_env

APP_ID = "io.github.edgeshow.Edgeshow"

# Every file an installation holds, relative to the prefix.
EXPECTED_FILES = sorted([
    "bin/edgeshow",
    "share/applications/edgeshow.desktop",
    "share/doc/edgeshow/changelog.gz",
    "share/doc/edgeshow/copyright",
    "share/icons/hicolor/scalable/apps/edgeshow.svg",
    f"share/metainfo/{APP_ID}.metainfo.xml",
    "share/man/man1/edgeshow.1.gz",
])
EXECUTABLES = {"bin/edgeshow"}


def build_dir():
    return from_env("EDGESHOW_BUILD_DIR", "the build tree")


def native_layer():
    """The native layer as built: the program carries a copy of it."""
    return from_env("EDGESHOW_NATIVE_LAYER", "the built native layer")


def version():
    return from_env("EDGESHOW_VERSION", "the project's version")


def files_under(root):
    """Every non-directory below root, as paths relative to it, sorted."""
    found = []
    for top, dirs, files in os.walk(root):
        for name in files:
            found.append(os.path.relpath(os.path.join(top, name), root))
        # Symbolic links to directories are entries too.
        found += [os.path.relpath(os.path.join(top, d), root)
                  for d in dirs if os.path.islink(os.path.join(top, d))]
    return sorted(found)


# -- checks: each returns a list of problems, empty when the file is fine -------

def _run(args, data=None):
    proc = subprocess.run(args, input=data, capture_output=True, timeout=60)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), \
        proc.stderr.decode("utf-8", "replace")


def desktop_file_problems(path):
    status, out, err = _run(["desktop-file-validate", path])
    # It prints nothing for a clean file; hints are worth fixing too.
    lines = [line for line in (out + err).splitlines() if line.strip()]
    if status != 0 and not lines:
        lines = [f"desktop-file-validate exited with {status}"]
    return lines


def metainfo_problems(path):
    status, out, err = _run(["appstreamcli", "validate", "--no-net", path])
    # Errors, warnings and infos count; pedantic notes (such as the upper-case
    # letter in the reverse-DNS id, usual for desktop applications) do not.
    lines = [line for line in (out + err).splitlines() if re.match(r"[EWI]: ", line)]
    if status != 0 and not lines:
        lines = [f"appstreamcli validate exited with {status}: {out}{err}"]
    return lines


def manpage_problems(path):
    """Warnings from groff (all of them) and from man-db's own formatting run."""
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".gz"):
        data = gzip.decompress(data)
    problems = []
    status, _, err = _run(["groff", "-man", "-Tutf8", "-ww", "-z"], data)
    problems += [f"groff: {line}" for line in err.splitlines() if line.strip()]
    if status != 0:
        problems.append(f"groff exited with {status}")
    status, _, err = _run(["env", "LC_ALL=C.UTF-8", "MANWIDTH=80", "man",
                               "--warnings", "-E", "UTF-8", "-l", path])
    problems += [f"man: {line}" for line in err.splitlines() if line.strip()]
    if status != 0:
        problems.append(f"man -l exited with {status}")
    return problems


def read_desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return dict(parser["Desktop Entry"])


def read_metainfo(path):
    root = ET.parse(path).getroot()
    return {
        "id": root.findtext("id"),
        "launchables": [(e.get("type"), e.text) for e in root.findall("launchable")],
        "binaries": [e.text for e in root.findall("provides/binary")],
        "releases": [(e.get("version"), e.get("date")) for e in root.findall("releases/release")],
        "metadata_license": root.findtext("metadata_license"),
        "project_license": root.findtext("project_license"),
    }
