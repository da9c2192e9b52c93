"""Prints, as JSON, the accessibles of one application on the accessibility
bus: a list of {role, name, frame, window, screen, focused, focusable}, or
null when no such application is registered.

Run in its own process so that each test's desktop gets a fresh AT-SPI
client: libatspi keeps the first bus it connects to for the life of the
process.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def extents(acc, coord):
    try:
        r = acc.get_extents(coord)
    except Exception:  # not a component
        return None
    return [r.x, r.y, r.width, r.height]


def walk(acc, frame, out, depth=0):
    role = acc.get_role_name()
    if role == "frame":
        frame = acc.get_name()
    states = acc.get_state_set()
    out.append({
        "role": role,
        "name": acc.get_name(),
        "frame": frame,
        "window": extents(acc, Atspi.CoordType.WINDOW),
        "screen": extents(acc, Atspi.CoordType.SCREEN),
        "focused": states.contains(Atspi.StateType.FOCUSED),
        "focusable": states.contains(Atspi.StateType.FOCUSABLE),
        "showing": states.contains(Atspi.StateType.SHOWING),
    })
    if depth < 30:
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            if child is not None:
                walk(child, frame, out, depth + 1)


def main():
    wanted = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == wanted:
            out = []
            for j in range(app.get_child_count()):
                child = app.get_child_at_index(j)
                if child is not None:
                    walk(child, None, out)
            json.dump(out, sys.stdout)
            return
    json.dump(None, sys.stdout)


if __name__ == "__main__":
    main()
