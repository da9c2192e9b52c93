"""What a screen reader gets: each window's title, each button's and label's
text, the dialogs with their roles and the message; and the keyboard alone
reaches everything the mouse can (Tab to a button, Enter, type a path)."""

# e2e: once

import json
import os
import subprocess
import unittest

from desktop import PYTHON, WAIT, Desktop, poll, wm_from_env

BUTTON_NAMES = {"Show the sizeable form", "Show the non sizeable form", "Open..."}
MARKER_NAMES = {"Top", "Bottom", "Left", "Right"}

# Every top-level of the application with everything inside it, flattened;
# run in a subprocess (libatspi keeps its first bus for the process's life).
DUMP = r"""
import json, sys
import gi
gi.require_version("Atspi", "2.0")
import gi.repository.GLib
from gi.repository import Atspi

S = Atspi.StateType
def node(acc):
    states = acc.get_state_set()
    text = None
    if "Text" in acc.get_interfaces():
        text = Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc))
    return {"role": acc.get_role_name(), "name": acc.get_name(), "text": text,
            "focused": states.contains(S.FOCUSED), "showing": states.contains(S.SHOWING)}

def walk(acc, out, depth=0):
    # A window being destroyed loses accessibles while we walk: skip them.
    try:
        out.append(node(acc))
        count = acc.get_child_count() if depth < 30 else 0
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        try:
            child = acc.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        if child is not None:
            walk(child, out, depth + 1)

desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == sys.argv[1]:
        tops = []
        for j in range(app.get_child_count()):
            top = app.get_child_at_index(j)
            if top is not None:
                inside = []
                walk(top, inside)
                if inside:
                    tops.append({**inside[0], "inside": inside[1:]})
        json.dump(tops, sys.stdout)
        break
else:
    json.dump(None, sys.stdout)
"""

DESKTOP = None


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop(wm=wm_from_env()).__enter__()


def tearDownModule():
    DESKTOP.__exit__(None, None, None)


def top_levels():
    """Showing top-levels of the program: [{role, name, inside: [...]}]."""
    out = subprocess.run([PYTHON, "-c", DUMP, "edgeshow"], env=DESKTOP.env,
                         capture_output=True, text=True, timeout=WAIT)
    if out.returncode != 0:
        raise RuntimeError("AT-SPI dump failed: " + out.stderr)
    return [t for t in json.loads(out.stdout) or () if t["showing"]]


def wait_top(role, name=None):
    """The one showing top-level of this role (and name) once it holds a
    showing button or label (the forms have labels only)."""

    def probe():
        found = [t for t in top_levels() if t["role"] == role
                 and (name is None or t["name"] == name)
                 and any(n["role"] in ("push button", "label") and n["showing"]
                        for n in t["inside"])]
        return found[0] if len(found) == 1 else None

    return poll(f"a showing {role} {name or ''}", probe)


def wait_gone(role, name=None):
    poll(f"no {role} {name or ''}",
         lambda: not any(t["role"] == role and (name is None or t["name"] == name)
                         for t in top_levels()))


def focused():
    return [(n["role"], n["name"]) for t in top_levels() for n in t["inside"] if n["focused"]]


def names(top, role):
    return {n["name"] for n in top["inside"] if n["role"] == role and n["showing"]}


def key(*keys):
    """Keys through XTEST to whatever has the keyboard focus, as typed."""
    DESKTOP.x(["xdotool", "key", "--delay", "50", *keys])


class ScreenReader(unittest.TestCase):
    """Names and roles, with the program driven by keyboard alone."""

    maxDiff = None

    def setUp(self):
        self.program = DESKTOP.start_program()
        self.main = DESKTOP.wait_window("MainForm", self.program)
        self.addCleanup(self.program.stop)
        # Keys go to the focused window: wait until the window manager has
        # given the new window the focus.
        poll("the main window active",
             lambda: int(DESKTOP.x(["xdotool", "getactivewindow"], check=False).strip() or 0)
             == self.main)

    def focus_next(self, name):
        key("Tab")
        try:
            poll(f"focus on {name!r}", lambda: focused() == [("push button", name)])
        except AssertionError:
            self.assertEqual(focused(), [("push button", name)])

    def wait_location_entry(self, text):
        def texts():
            return [n["text"] for t in top_levels() for n in t["inside"]
                    if n["role"] == "text" and n["showing"]]

        try:
            poll(f"{text!r} in the location entry", lambda: text in texts())
        except AssertionError:
            self.assertIn(text, texts())

    def test_titles_buttons_and_markers_by_keyboard(self):
        main = wait_top("frame", "MainForm")
        self.assertEqual(names(main, "push button"), BUTTON_NAMES)
        self.assertEqual(names(main, "label"), MARKER_NAMES)
        self.assertEqual(focused(), [], "nothing focused at the start")

        # Tab order: non sizeable, sizeable, Open...; Enter activates.
        for button, title in (("Show the non sizeable form", "Form_Non_Sizeable"),
                              ("Show the sizeable form", "Form_Sizeable")):
            with self.subTest(window=title):
                self.focus_next(button)
                key("Return")
                form = wait_top("frame", title)
                self.assertEqual(names(form, "label"), MARKER_NAMES)
                DESKTOP.close(DESKTOP.wait_window(title, self.program))
                wait_gone("frame", title)
                # Back on the main window, its focus is where it was.
                poll("the main window active again",
                     lambda: int(DESKTOP.x(["xdotool", "getactivewindow"]).strip() or 0)
                     == self.main)

        self.focus_next("Open...")
        key("Return")
        chooser = wait_top("file chooser")
        self.assertIn("Open", names(chooser, "push button"))
        self.assertIn("Cancel", names(chooser, "push button"))
        key("Escape")
        wait_gone("file chooser")
        self.assertTrue(self.program.running())

    def test_open_a_file_and_hear_its_path_by_keyboard(self):
        path = os.path.join(DESKTOP.tmp, "heard.txt")
        with open(path, "w") as f:
            f.write("x")
        for _ in range(3):  # Tab to "Open..." (third in the order)
            key("Tab")
        poll("focus on 'Open...'", lambda: focused() == [("push button", "Open...")])
        key("Return")
        wait_top("file chooser")
        # "/" opens the location entry with the slash typed; what is typed
        # before the entry shows would be lost.
        key("slash")
        self.wait_location_entry("/")
        DESKTOP.x(["xdotool", "type", "--delay", "30", path[1:]])
        self.wait_location_entry(path)
        key("Return")
        box = wait_top("alert")
        self.assertIn(path, [n["name"] for n in box["inside"]
                             if n["role"] == "label" and n["showing"]],
                      "the message box's text is the path")
        self.assertEqual(names(box, "push button"), {"OK"})
        key("Return")
        wait_gone("alert")
        self.assertTrue(self.program.running())
        DESKTOP.close(self.main)
        self.assertEqual(self.program.wait(), 0)
        self.assertEqual(self.program.stderr, "")


if __name__ == "__main__":
    unittest.main()
