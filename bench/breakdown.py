"""Where Edgeshow's instructions to the first frame go, against the floor's:
two callgrind profiles of the first frame (bench/desktop.sh keeps them) ->
a table of the difference.

    bench/breakdown.py FLOOR_PROFILE EDGESHOW_PROFILE

Two views. By the library that executes the instructions (exact: the rows
add up to the difference). And the program's own steps that the floor has no
counterpart for, each with everything it calls (inclusive), so that they can
overlap with the first view."""
import collections
import re
import sys

# The program's own steps around loading, by the function that does the
# step and the call it makes. Steps further on (reading the descriptions,
# making the windows) are left out: an inclusive count there depends on
# which step happens to make the allocator consolidate its free lists (about
# 2.5 M, once in every start, in the floor too).
GTK_OPENER = "fmx::StartPlatform()"
STEPS = [
    ("GTK opened (dlopen of libgtk-3.so.0)", GTK_OPENER, "dlopen"),
    # The executable's only other dlopen.
    ("kept native layer loaded (its dlopen)", None, "dlopen"),
    ("kept copy found, checked and loaded (all of it)", "fmx::KeepAndLoadLibrary(", None),
]


def read(path):
    """Self cost per (object, function), inclusive cost per call edge and the
    total, from a callgrind output file (name compression, relative
    positions)."""
    names = {"fn": {}, "ob": {}, "fl": {}}
    kinds = {"fn": "fn", "cfn": "fn", "ob": "ob", "cob": "ob",
             "fl": "fl", "fi": "fl", "fe": "fl", "cfl": "fl", "cfi": "fl"}
    own = collections.Counter()
    edges = collections.Counter()
    total = 0
    ob = fn = callee_ob = callee = None
    in_call = False
    with open(path, errors="replace") as f:
        for line in f:
            if not line.strip():
                continue
            if line[0].isdigit() or line[0] in "+-*":
                fields = line.split()
                cost = int(fields[1]) if len(fields) > 1 else 0
                if in_call:
                    edges[(fn, callee)] += cost
                    in_call = False
                else:
                    own[fn] += cost
                continue
            if line.startswith(("totals:", "summary:")):
                total = int(line.split(":", 1)[1])
                continue
            key, _, value = line.rstrip("\n").partition("=")
            if key == "calls":
                in_call = True
                continue
            if key not in kinds:
                continue
            m = re.match(r"\((\d+)\)(?: (.*))?$", value)
            table = names[kinds[key]]
            if m and m.group(2) is not None:
                table[m.group(1)] = m.group(2)
            name = table.get(m.group(1), "?") if m else value
            if key == "ob":
                ob = callee_ob = name
            elif key == "cob":
                callee_ob = name
            elif key == "fn":
                fn = (ob, name)
                callee_ob = ob
            elif key == "cfn":
                callee = (callee_ob, name)
                callee_ob = ob
    return own, edges, total


def library(obj, program):
    base = (obj or "?").rsplit("/", 1)[-1]
    if base == program:
        return "the executable's own code"
    if base.startswith("libfmux"):
        return "the native layer's own code"
    if base.startswith("ld-linux"):
        return "dynamic loader (ld.so)"
    if base == "libc.so.6":
        return "C library (libc)"
    if base.startswith(("libgtk-3", "libgdk-3")):
        return "GTK and GDK"
    if base.startswith(("libglib", "libgobject", "libgio", "libgmodule")):
        return "GLib, GObject, GIO"
    if base.startswith(("libpango", "libharfbuzz", "libfreetype", "libfontconfig", "libfribidi", "libcairo",
                        "libpixman")):
        return "text and drawing (pango, harfbuzz, cairo, fontconfig)"
    return "others (X11, atk, expat, valgrind's own, ...)"


def by_library(profile, program):
    own, _, _ = profile
    rows = collections.Counter()
    for (obj, _), cost in own.items():
        rows[library(obj, program)] += cost
    return rows


def step_costs(profile, program):
    """Inclusive cost of each step; 0 when the program has no such step."""
    own, edges, _ = profile

    def calls(caller, a):
        if caller is not None:
            return caller in a[1]
        return library(a[0], program) == "the executable's own code" and GTK_OPENER not in a[1]

    costs = {}
    for label, caller, callee in STEPS:
        cost = 0
        for (a, b), c in edges.items():
            if a is None or b is None or a == b or not calls(caller, a):
                continue
            if callee is None or b[1].split("@")[0] == callee:
                cost += c
        if callee is None:
            cost += sum(c for f, c in own.items() if f and caller in f[1])
        costs[label] = cost
    return costs


def program_name(path):
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("cmd:"):
                return line.split()[1].rsplit("/", 1)[-1]
    return ""


def table(floor_path, program_path):
    floor, program = read(floor_path), read(program_path)
    fname, pname = program_name(floor_path), program_name(program_path)
    fl, pl = by_library(floor, fname), by_library(program, pname)
    lines = [f"Instructions to the first frame: floor {floor[2] / 1e6:.2f} M, Edgeshow {program[2] / 1e6:.2f} M "
             f"({program[2] / floor[2]:.4f} x), difference {(program[2] - floor[2]) / 1e6:+.2f} M", "",
             "| Where the instructions run | Floor, M | Edgeshow, M | Difference, M |", "|---|---|---|---|"]
    for name in sorted(set(fl) | set(pl), key=lambda n: -abs(pl[n] - fl[n])):
        lines.append(f"| {name} | {fl[name] / 1e6:.2f} | {pl[name] / 1e6:.2f} | {(pl[name] - fl[name]) / 1e6:+.2f} |")
    lines += ["", "| Edgeshow's own step (with what it calls) | M |", "|---|---|"]
    for label, cost in step_costs(program, pname).items():
        lines.append(f"| {label} | {cost / 1e6:.2f} |")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.stdout.write(table(sys.argv[1], sys.argv[2]))
