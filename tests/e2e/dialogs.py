"""Reading and driving GTK's dialogs (the open-file dialog, message boxes)
through AT-SPI, for the end-to-end tests.

atspi_dump.py only names nodes after their "frame"; GTK's dialogs are
top-levels of other roles ("file chooser", "alert", "dialog"), and driving
the file chooser needs text entry and actions. Both run here in a
subprocess (libatspi keeps the first bus it connects to for the life of the
process, and a hung application must not hang the test):

    python3 dialogs.py dump APP [cells]    -> JSON list of nodes
    python3 dialogs.py act APP QUERY-JSON   -> JSON result of one action
"""

import json
import os
import re
import subprocess
import sys
import time

from desktop import PYTHON, WAIT, poll

DIALOG_ROLES = ("file chooser", "alert", "dialog")


# -- the test side -------------------------------------------------------------

def _run(desktop, *args):
    out = subprocess.run([PYTHON, os.path.abspath(__file__), *args], env=desktop.env,
                         capture_output=True, text=True, timeout=WAIT)
    if out.returncode != 0:
        raise RuntimeError(f"dialogs.py {args[0]} failed: {out.stderr}")
    return json.loads(out.stdout)


def nodes(desktop, app, cells=False):
    """Every accessible of the application (None while it is not on the bus);
    the cells of tables only when asked (a file list holds many).
    Each node: role, name, top (index of its top-level), top_role, top_name,
    path (child indexes from the application), states (list of names),
    text (for text objects), actions, window/screen extents."""
    return _run(desktop, "dump", app, "cells" if cells else "")


def act(desktop, app, **wanted):
    """Performs one action on the first node matching wanted (see _act)."""
    return _run(desktop, "act", app, json.dumps(wanted))


def tops(tree, role=None):
    """Top-levels of a dump: {index: (role, name)} of those showing."""
    found = {}
    for n in tree or ():
        if n["path"] and len(n["path"]) == 1 and "showing" in n["states"]:
            if role is None or n["role"] == role:
                found[n["top"]] = (n["role"], n["name"])
    return found


def inside(tree, top):
    return [n for n in tree if n["top"] == top and len(n["path"]) > 1]


def showing_dialogs(desktop, app):
    """[(top index, role, name)] of the dialogs the application shows now."""
    tree = nodes(desktop, app) or []
    return [(i, role, name) for i, (role, name) in tops(tree).items()
            if role in DIALOG_ROLES]


def wait_dialog(desktop, app, role):
    """Waits for one showing top-level of this role that holds push buttons;
    returns (top index, the nodes inside it)."""

    def probe():
        tree = nodes(desktop, app) or []
        found = [i for i, (r, _) in tops(tree, role).items()]
        if len(found) != 1:
            return None
        content = inside(tree, found[0])
        if not any(n["role"] == "push button" and "showing" in n["states"] for n in content):
            return None
        return found[0], content

    return poll(f"a {role!r} of {app!r}", probe)


def wait_no_dialog(desktop, app, timeout=None):
    poll(f"no dialog of {app!r}", lambda: not showing_dialogs(desktop, app), timeout)


def buttons(content):
    return sorted(n["name"] for n in content
                  if n["role"] == "push button" and "showing" in n["states"])


def labels(content):
    """Texts of the showing labels, in tree order."""
    return [n["text"] if n["text"] is not None else n["name"] for n in content
            if n["role"] == "label" and "showing" in n["states"]]


def focused(desktop, app, top_name=None):
    """(role, name) of the focused nodes (in the top-level named top_name)."""
    tree = nodes(desktop, app) or []
    return [(n["role"], n["name"]) for n in tree
            if "focused" in n["states"] and len(n["path"]) > 1
            and (top_name is None or n["top_name"] == top_name)]


def message_text(content):
    """The message of a GtkMessageDialog: its one showing label (the
    secondary one is hidden when not used)."""
    texts = labels(content)
    if len(texts) != 1:
        raise AssertionError(f"expected one label in the message box, saw {texts!r}")
    return texts[0]


def click(desktop, wid, x, y):
    """Clicks at client coordinates (x, y) of the window. Unlike
    Desktop.click, no --sync: xdotool waits for ever for a pointer motion
    when the pointer is already there (a second click at the same spot)."""
    desktop.x(["xdotool", "mousemove", "--window", str(wid), str(x), str(y),
               "click", "1"])


def stays_absent(what, probe, seconds=2.0):
    """Watches for a bounded time that probe() stays falsy (a check of
    absence: nothing tells when something that must not happen has not)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        seen = probe()
        if seen:
            raise AssertionError(f"{what} appeared: {seen!r}")
        time.sleep(0.1)


def transient_windows(desktop, parent_wid):
    """X ids of the managed windows that are transient for parent_wid."""
    found = []
    # wmctrl fails when the manager lists no window at all.
    for line in desktop.x(["wmctrl", "-l"], check=False).splitlines():
        wid = int(line.split()[0], 16)
        out = desktop.x(["xprop", "-id", str(wid), "WM_TRANSIENT_FOR"], check=False)
        m = re.search(r"window id # (0x[0-9a-f]+)", out)
        if m and int(m.group(1), 16) == parent_wid:
            found.append(wid)
    return found


def wait_transient(desktop, parent_wid):
    def probe():
        found = transient_windows(desktop, parent_wid)
        return found[0] if len(found) == 1 else None

    return poll(f"one window transient for {parent_wid:#x}", probe)


def window_title(desktop, wid):
    """The title a window manager shows: _NET_WM_NAME, else WM_NAME, else ""."""
    out = desktop.x(["xprop", "-id", str(wid), "_NET_WM_NAME", "WM_NAME"])
    for prop in ("_NET_WM_NAME", "WM_NAME"):
        # xprop prints an empty string property as "NAME(TYPE) = " and nothing else.
        m = re.search(rf'^{prop}\([^)]*\) = ("(.*)")?$', out, re.M)
        if m:
            return m.group(2) or ""
    return ""


def location_entry(desktop, app, top):
    """The file chooser's location entry when it shows, else None."""
    for n in nodes(desktop, app) or ():
        if (n["top"] == top and n["role"] == "text" and "editable" in n["states"]
                and "showing" in n["states"]):
            return n
    return None


def type_location(desktop, app, top, text):
    """Opens the file chooser's location entry and puts text in it."""
    act(desktop, app, top=top, role="file chooser", name="File Chooser Widget",
        action="show_location")
    poll("the location entry", lambda: location_entry(desktop, app, top))
    act(desktop, app, top=top, role="text", editable=True, set_text=text)
    poll(f"the location entry holding {text!r}",
         lambda: (location_entry(desktop, app, top) or {}).get("text") == text)


def click_button(desktop, app, top, name):
    act(desktop, app, top=top, role="push button", name=name, action="click")


def choose_path(desktop, app, top, path):
    """Confirms path in the open-file dialog: typed into the location entry
    and confirmed with "Open"."""
    type_location(desktop, app, top, path)
    click_button(desktop, app, top, "Open")


def choose_in_folder(desktop, app, top, folder, shown_name):
    """Confirms the file listed as shown_name (GTK's display name, which may
    carry a suffix such as " (invalid encoding)") in folder: for names that
    cannot be typed. The program's dialog enters a confirmed folder."""
    type_location(desktop, app, top, folder.rstrip("/") + "/")
    click_button(desktop, app, top, "Open")

    def listed():
        return any(n["top"] == top and n["role"] == "table cell"
                   and n["name"].startswith(shown_name) and "showing" in n["states"]
                   for n in nodes(desktop, app, cells=True) or ())

    poll(f"{shown_name!r} listed", listed)
    # Row activation confirms the dialog, as a double click would.
    act(desktop, app, top=top, role="table cell", name_prefix=shown_name,
        action="activate")


# -- the AT-SPI side (run in a subprocess) ----------------------------------------

def _atspi():
    import warnings
    # Atspi.Action.get_action_name is deprecated but its successor is missing
    # from older typelibs.
    warnings.simplefilter("ignore", DeprecationWarning)
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    return Atspi


def _app(Atspi, wanted):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == wanted:
            return app
    return None


def _walk(Atspi, app, cells):
    """Yields (path, accessible) for every node under the application."""
    todo = [((j,), app.get_child_at_index(j)) for j in range(app.get_child_count())]
    todo.reverse()
    while todo:
        path, acc = todo.pop()
        if acc is None:
            continue
        yield path, acc
        try:
            if not cells and acc.get_role_name() == "table":
                continue
            count = acc.get_child_count() if len(path) < 40 else 0
            kids = [(path + (i,), acc.get_child_at_index(i)) for i in range(count)]
        except Exception:  # gone while we looked
            continue
        todo.extend(reversed(kids))


def _extents(Atspi, acc, coord):
    try:
        r = acc.get_extents(coord)
    except Exception:
        return None
    return [r.x, r.y, r.width, r.height]


def _text(Atspi, acc):
    if "Text" not in acc.get_interfaces():
        return None
    return Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc))


def _actions(Atspi, acc):
    if "Action" not in acc.get_interfaces():
        return []
    return [Atspi.Action.get_action_name(acc, i) for i in range(Atspi.Action.get_n_actions(acc))]


def _states(Atspi, acc):
    names = []
    states = acc.get_state_set()
    for state in ("focused", "focusable", "showing", "visible", "active",
                  "editable", "selected", "sensitive"):
        if states.contains(getattr(Atspi.StateType, state.upper())):
            names.append(state)
    return names


def _describe(Atspi, app, cells):
    from gi.repository import GLib
    out, top = [], {}
    for path, acc in _walk(Atspi, app, cells):
        try:
            out.append(_node(Atspi, acc, path, top))
        except GLib.Error:
            continue  # gone while we looked (a dialog closing)
    return out


def _node(Atspi, acc, path, top):
    role, name = acc.get_role_name(), acc.get_name()
    if len(path) == 1:
        top[path[0]] = (role, name)
    return ({
        "role": role, "name": name, "path": list(path), "top": path[0],
        "top_role": top.get(path[0], (None, None))[0],
        "top_name": top.get(path[0], (None, None))[1],
        "states": _states(Atspi, acc), "text": _text(Atspi, acc),
        "actions": _actions(Atspi, acc),
        "window": _extents(Atspi, acc, Atspi.CoordType.WINDOW),
        "screen": _extents(Atspi, acc, Atspi.CoordType.SCREEN),
    }, acc)


def _matches(node, wanted):
    for key in ("role", "name", "top", "top_role", "top_name"):
        if key in wanted and node[key] != wanted[key]:
            return False
    if "name_prefix" in wanted and not node["name"].startswith(wanted["name_prefix"]):
        return False
    if wanted.get("showing", True) and "showing" not in node["states"]:
        return False
    if wanted.get("editable") and "editable" not in node["states"]:
        return False
    return True


def _act(Atspi, app, wanted):
    """wanted: node filters (role, name, name_prefix, top, top_role, top_name, editable,
    showing=True) and one of: "set_text": str (EditableText), "action":
    name (Action), "focus": true (Component.grab_focus)."""
    for node, acc in _describe(Atspi, app, wanted.get("role") == "table cell"):
        if not _matches(node, wanted):
            continue
        if "set_text" in wanted:
            return bool(Atspi.EditableText.set_text_contents(acc, wanted["set_text"]))
        if "action" in wanted:
            for i, name in enumerate(node["actions"]):
                if name == wanted["action"]:
                    return bool(Atspi.Action.do_action(acc, i))
            raise SystemExit(f"no action {wanted['action']!r} on {node!r}")
        if wanted.get("focus"):
            return bool(Atspi.Component.grab_focus(acc))
        raise SystemExit(f"nothing to do in {wanted!r}")
    raise SystemExit(f"no node matches {wanted!r}")


def main():
    command, wanted = sys.argv[1], sys.argv[2]
    Atspi = _atspi()
    app = _app(Atspi, wanted)
    if command == "dump":
        cells = sys.argv[3:4] == ["cells"]
        result = None if app is None else [n for n, _ in _describe(Atspi, app, cells)]
    elif command == "act":
        if app is None:
            raise SystemExit(f"no application {wanted!r} on the bus")
        result = _act(Atspi, app, json.loads(sys.argv[3]))
    else:
        raise SystemExit(f"unknown command {command!r}")
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
