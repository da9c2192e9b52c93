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
ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "icons")
# The sizes the icon is drawn at for the windows (packaging/icons/render).
ICON_SIZES = sorted(int(m.group(1)) for m in
                    (re.fullmatch(r"edgeshow-(\d+)\.png", n) for n in os.listdir(ICONS)) if m)

# Every file an installation holds, relative to the prefix.
EXPECTED_FILES = sorted([
    "bin/edgeshow",
    "share/applications/edgeshow.desktop",
    "share/doc/edgeshow/changelog.gz",
    "share/doc/edgeshow/copyright",
    "share/icons/hicolor/scalable/apps/edgeshow.svg",
    *(f"share/icons/hicolor/{n}x{n}/apps/edgeshow.png" for n in ICON_SIZES),
    f"share/metainfo/{APP_ID}.metainfo.xml",
    "share/man/man1/edgeshow.1.gz",
])
EXECUTABLES = {"bin/edgeshow"}


def build_dir():
    return from_env("EDGESHOW_BUILD_DIR", "the build tree")


def native_layer():
    """The native layer linked with the libraries it uses (the copy the
    program carries names no GTK library: the platform opens GTK first)."""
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


def run(args, **kw):
    """Runs a command that must succeed; returns its standard output."""
    proc = subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)
    if proc.returncode != 0:
        raise AssertionError(f"{' '.join(args)} exited with {proc.returncode}:\n"
                             f"{proc.stdout}{proc.stderr}")
    return proc.stdout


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


# -- the Debian package and its binaries -----------------------------------------

# lintian's own warning about running as root, not a finding on the package.
_LINTIAN_NOISE = re.compile(r"^running with root privileges is not recommended!$")


def lintian_problems(deb):
    """Every tag lintian -I --pedantic reports (overridden ones are silent)."""
    status, out, err = _run(["lintian", "-I", "--pedantic", "--no-cfg", deb])
    lines = [line for line in (out + err).splitlines()
             if line.strip() and not _LINTIAN_NOISE.match(line.strip())]
    if status != 0 and not lines:
        lines = [f"lintian exited with {status}"]
    return lines


ENDBR64 = bytes.fromhex("f30f1efa")
# Sections that a stripped Debian binary does not carry (dh_strip).
UNNEEDED_SECTIONS = re.compile(r"^(\.comment|\.note|\.symtab|\.strtab|\.debug_\w+|\.zdebug_\w+)$")


def _sections(elf):
    """(name, type, address, file offset, size) of each section."""
    _, out, _ = _run(["readelf", "-S", "-W", elf])
    found = []
    for m in re.finditer(r"^\s*\[\s*\d+\]\s+(\S*)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)",
                         out, re.M):
        name, kind, addr, off, size = m.groups()
        found.append((name, kind, int(addr, 16), int(off, 16), int(size, 16)))
    return found


def _bytes_at(elf, sections, address, count):
    for _, kind, addr, off, size in sections:
        if kind != "NOBITS" and addr and addr <= address < addr + size:
            with open(elf, "rb") as f:
                f.seek(off + address - addr)
                return f.read(count)
    return None


def _landing_pad_targets(elf, sections):
    """Code addresses reached indirectly from outside: the exported
    functions, and the functions in .init_array (the executable's static
    initialisers)."""
    targets = {}
    _, out, _ = _run(["readelf", "--dyn-syms", "-W", elf])
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[3] == "FUNC" and fields[6] != "UND" and int(fields[1], 16):
            targets[fields[7]] = int(fields[1], 16)
    init = [(addr, off, size) for name, _, addr, off, size in sections if name == ".init_array"]
    if init:
        start, off, size = init[0]
        # The pointers as linked; in a PIE they are also the addends of
        # R_X86_64_RELATIVE relocations, which win when both are there.
        with open(elf, "rb") as f:
            f.seek(off)
            raw = f.read(size)
        for i in range(0, size - size % 8, 8):
            targets[f".init_array+{i:#x}"] = int.from_bytes(raw[i:i + 8], "little")
        _, out, _ = _run(["readelf", "-r", "-W", elf])
        for line in out.splitlines():
            fields = line.split()
            if len(fields) >= 4 and fields[2] == "R_X86_64_RELATIVE" and \
                    start <= int(fields[0], 16) < start + size:
                targets[f".init_array+{int(fields[0], 16) - start:#x}"] = int(fields[-1], 16)
    return {name: address for name, address in targets.items() if address}


def hardening_problems(elf):
    """What a Debian hardening review would object to in an ELF file:
    hardening-check's findings (PIE, stack protector, fortified functions,
    RELRO, immediate binding), sections that dh_strip removes, and missing
    CET landing pads (endbr64) where code is entered indirectly.

    hardening-check's control-flow line is not used: it reads the IBT and
    SHSTK marks, which no Debian 12 binary carries (the C library's crti.o
    and crtn.o have none, and the linker keeps a mark only when every input
    has it); the landing pads show that -fcf-protection reached the code."""
    problems = []
    status, out, err = _run(["hardening-check", "--nocfprotection", elf])
    problems += [f"hardening-check: {line.strip()}" for line in out.splitlines()
                 if re.search(r": no\b", line) and "(ignored)" not in line]
    if status != 0 and not problems:
        problems.append(f"hardening-check exited with {status}: {out}{err}")
    sections = _sections(elf)
    problems += [f"unneeded section {name}" for name, *_ in sections if UNNEEDED_SECTIONS.match(name)]
    targets = _landing_pad_targets(elf, sections)
    if not targets:
        problems.append("no exported function or static initialiser to check for endbr64")
    for name, address in sorted(targets.items()):
        if _bytes_at(elf, sections, address, 4) != ENDBR64:
            problems.append(f"no endbr64 at {name} ({address:#x})")
    return problems
