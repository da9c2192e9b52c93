"""Checks a layer's map against the code: who uses whom goes one way, never
round, and is what the map says.

  one_way.py calls MAP NM OBJECT...   the native layer: each FILE.c against
      the symbols its object uses and the others define
  one_way.py includes MAP FILE...     the class library: each NAME against
      the headers that NAME.h and NAME.cpp include

A file's uses are the files whose symbols (or headers) it needs, itself left
out. Exits 1 and says what differs."""

import os
import re
import subprocess
import sys

# A map entry, in a C comment or an indented block of text: a line with the
# file's name and its job, then a line with "->" and the files it uses ("-"
# for none).
NAME_LINE = re.compile(r"^\s*(?:\*|//)?\s+(\S+)\s+(\S.*?)\s*$")
USES_LINE = re.compile(r"^\s*(?:\*|//)?\s+->\s*(.*?)\s*(?:\*/)?$")


def read_map(path):
    """{name: set of names} from the map's entries."""
    uses = {}
    previous = ""
    with open(path) as f:
        for line in f:
            match = USES_LINE.match(line)
            if match:
                named = NAME_LINE.match(previous)
                if not named:
                    sys.exit(f"{path}: '->' without a file and its job on the line before: {line.strip()}")
                uses[named.group(1)] = {u for u in match.group(1).split() if u != "-"}
            previous = line
    if not uses:
        sys.exit(f"{path}: no entries (a file and its job, then '-> files it uses')")
    return uses


def symbols(nm, obj):
    """(defined, undefined) global symbols of an object file."""
    out = subprocess.run([nm, "--no-sort", obj], check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == "U":
            undefined.add(parts[1])
        elif len(parts) == 3 and parts[1] in "TDBRGS":
            defined.add(parts[2])
    return defined, undefined


def calls(nm, objects):
    """{FILE.c: files whose symbols it uses}, for object files named FILE.c.o."""
    tables = {os.path.basename(obj)[: -len(".o")]: symbols(nm, obj) for obj in objects}
    owner = {sym: name for name, (defined, _) in tables.items() for sym in defined}
    return {name: {owner[sym] for sym in undefined if sym in owner} - {name}
            for name, (_, undefined) in tables.items()}


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def includes(files, root):
    """{NAME: units whose headers NAME.h or NAME.cpp include}; units are paths
    under root without their extension."""
    uses = {}
    for path in files:
        unit = os.path.splitext(os.path.relpath(path, root))[0]
        needed = uses.setdefault(unit, set())
        with open(path) as f:
            for line in f:
                match = INCLUDE.match(line)
                if match and match.group(1).startswith("fmx/"):
                    needed.add(os.path.splitext(match.group(1)[len("fmx/"):])[0])
        needed.discard(unit)
    return uses


def loops(uses):
    """Every loop of the graph, each as a path that comes back to its start."""
    found, done = [], set()

    def visit(node, path):
        if node in path:
            found.append(path[path.index(node):] + [node])
            return
        if node in done:
            return
        for used in sorted(uses.get(node, ())):
            visit(used, path + [node])
        done.add(node)

    for node in sorted(uses):
        visit(node, [])
    return found


def main():
    mode, map_path = sys.argv[1], sys.argv[2]
    if mode == "calls":
        actual = calls(sys.argv[3], sys.argv[4:])
    elif mode == "includes":
        actual = includes(sys.argv[3:], os.path.dirname(os.path.abspath(map_path)))
    else:
        sys.exit(f"unknown mode {mode}")
    said = read_map(map_path)
    faults = []
    for name in sorted(set(actual) | set(said)):
        if name not in said:
            faults.append(f"{name}: not in the map")
        elif name not in actual:
            faults.append(f"{name}: in the map, but there is no such file")
        elif actual[name] != said[name]:
            unsaid = " ".join(sorted(actual[name] - said[name]))
            untrue = " ".join(sorted(said[name] - actual[name]))
            faults.append(f"{name}: uses {unsaid or '-'} that the map does not say; "
                          f"the map says {untrue or '-'} that it does not use")
    for loop in loops(actual):
        faults.append("round: " + " -> ".join(loop))
    if faults:
        print(f"{map_path} and the code differ:", *faults, sep="\n  ")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
