"""The accessibility agent: what an assistive tool sees of one application,
in one node format, and the actions it can take (click a button, set an
entry's text, grab the focus).

Each node is a dict:
    role, name      the accessible's role name and name
    path            child indexes from the application ([top, ...])
    top, top_role, top_name
                    index, role and name of its top-level (a frame named
                    after its window's title, a file chooser, an alert...)
    states          names of the states it has, of: focused, focusable,
                    showing, visible, active, editable, selected, sensitive
    text            the text of a text object, else None
    actions         its action names
    window, screen  its extents [x, y, w, h] relative to its window's client
                    area and to the screen (None when it is no component)

libatspi keeps the first bus it connects to for the life of the process,
and a hung application must not hang the test: every question runs in a
short-lived process of its own (python3 -m harness.atspi dump|act APP ...).

KeyListener is what a screen reader registers to hear (and take) the keys
typed into applications: a keystroke listener, in a process of its own that
lives as long as the listener (python3 -m harness.atspi listen KEYS).
"""

import json
import os
import select
import subprocess
import sys
import threading

from .waits import WAIT, NotYet, WaitTimeout, eventually

PYTHON = "/usr/bin/python3"  # the one with gi; another python3 may come first on PATH
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIALOG_ROLES = ("file chooser", "alert", "dialog")
# The role the program gives each kind of control.
ROLES = {"TButton": "push button", "TLabel": "label"}
STATES = ("focused", "focusable", "showing", "visible", "active", "editable", "selected",
          "sensitive", "modal")


class AgentError(NotYet):
    pass


class Top(int):
    """A top-level: its index among the application's children, with its
    role and name. The index shifts when an earlier top-level goes away
    (a dialog being destroyed), so each dump finds it again by role and
    name (see resolve)."""

    def __new__(cls, index, role, name):
        top = int.__new__(cls, index)
        top.role, top.name = role, name
        return top


def resolve(tree, top):
    """The index that top has in this dump: that of the one showing
    top-level with its role and name (else its own)."""
    if not isinstance(top, Top):
        return top
    tops = {n["top"]: n for n in tree or () if len(n["path"]) == 1}
    found = [i for i, n in tops.items()
             if (n["role"], n["name"]) == (top.role, top.name) and showing(n)]
    return found[0] if len(found) == 1 else int(top)


def showing(node):
    return "showing" in node["states"]


def boxes(nodes, roles=("label", "push button")):
    """name -> window extents (x, y, w, h) of the nodes of these roles."""
    return {n["name"]: tuple(n["window"]) for n in nodes if n["role"] in roles}


class Agent:
    def __init__(self, env, app):
        self.env = dict(env, PYTHONPATH=ROOT, PYTHONDONTWRITEBYTECODE="1")
        self.app = app

    def _run(self, *args):
        try:
            out = subprocess.run([PYTHON, "-m", "harness.atspi", *args], env=self.env,
                                 capture_output=True, text=True, timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise AgentError(f"the agent got no answer to {args[0]} within {WAIT} s") from None
        if out.returncode != 0:
            raise AgentError(f"the agent's {args[0]} failed: {out.stderr.strip()}")
        return json.loads(out.stdout)

    # -- reading ------------------------------------------------------------------

    def nodes(self, cells=False):
        """Every accessible of the application (None while it is not on the
        bus); the cells of tables only when asked (a file list holds many)."""
        return self._run("dump", self.app, "cells" if cells else "")

    def tops(self, tree=None, role=None):
        """{Top: (role, name)} of the showing top-levels."""
        found = {}
        for n in (self.nodes() if tree is None else tree) or ():
            if len(n["path"]) == 1 and showing(n) and (role is None or n["role"] == role):
                found[Top(n["top"], n["role"], n["name"])] = (n["role"], n["name"])
        return found

    def frame(self, title, tree=None):
        """The nodes inside the top-level frame with this title."""
        return [n for n in (self.nodes() if tree is None else tree) or ()
                if n["top_role"] == "frame" and n["top_name"] == title and len(n["path"]) > 1]

    def wait_frame(self, title):
        """Waits until the application shows a frame with this title and
        something in it; returns the nodes inside it."""
        return eventually(lambda: self.frame(title), what=f"accessible frame {title!r} of {self.app!r}")

    def boxes(self, title, roles=("label", "push button")):
        return boxes(self.frame(title), roles)

    def focused(self, top_name=None, tree=None):
        """(role, name) of the focused nodes (in the top-level named top_name)."""
        return [(n["role"], n["name"]) for n in (self.nodes() if tree is None else tree) or ()
                if "focused" in n["states"] and len(n["path"]) > 1
                and (top_name is None or n["top_name"] == top_name)]

    def dialogs(self):
        """[(top index, role, name)] of the dialogs showing now."""
        return [(i, role, name) for i, (role, name) in self.tops().items()
                if role in DIALOG_ROLES]

    def wait_dialog(self, role, name=None, holding=("push button",)):
        """Waits for one showing top-level of this role (and name) that
        holds a showing node of one of the roles in holding; returns (top
        index, the nodes inside it)."""

        def probe():
            tree = self.nodes() or []
            found = [i for i, (_, n) in self.tops(tree, role).items() if name in (None, n)]
            if len(found) != 1:
                return None
            content = inside(tree, found[0])
            if not any(n["role"] in holding and showing(n) for n in content):
                return None
            return found[0], content

        return eventually(probe, what=f"a {role!r} {name or ''} of {self.app!r}")

    def wait_focus_in(self, top):
        """Waits until the top-level is the active window, the one the keys
        go to (GTK calls a window active once it has the X input focus):
        keys sent before then go elsewhere. Its focused widget may be a
        cell of a file list, which the walk leaves out."""

        seen = {}

        def probe():
            tree = self.nodes() or []
            seen["tops"] = [(n["top"], n["role"], n["name"], n["states"])
                            for n in tree if len(n["path"]) == 1]
            index = resolve(tree, top)
            return any(t == index and "active" in states for t, _, _, states in seen["tops"])

        try:
            eventually(probe, what=f"top-level {top} of {self.app!r} active")
        except WaitTimeout as e:
            raise WaitTimeout(f"{e}; the top-levels: {seen.get('tops')}") from None

    def wait_gone(self, role, name=None):
        eventually(lambda: not any(r == role and name in (None, n) for r, n in self.tops().values()),
                   what=f"no {role} {name or ''} of {self.app!r}")

    def wait_no_dialog(self, bound=None):
        eventually(lambda: not self.dialogs(), bound, f"no dialog of {self.app!r}")

    # -- acting ---------------------------------------------------------------------

    def act(self, **wanted):
        """Performs one action on the first showing node that matches: node
        filters role, name, name_prefix, top, top_role, top_name, editable;
        and one of set_text=str, action=name, focus=True."""
        top = wanted.get("top")
        if isinstance(top, Top):
            wanted["top_identity"] = [top.role, top.name]
        return self._run("act", self.app, json.dumps(wanted))

    def click_button(self, top, name):
        self.act(top=top, role="push button", name=name, action="click")

    def location_entry(self, top):
        """The file chooser's location entry when it shows, else None."""
        for n in inside(self.nodes(), top):
            if n["role"] == "text" and "editable" in n["states"] and showing(n):
                return n
        return None

    def type_location(self, top, text):
        """Opens the file chooser's location entry and puts text in it."""
        self.act(top=top, role="file chooser", name="File Chooser Widget",
                 action="show_location")
        eventually(lambda: self.location_entry(top), what="the location entry")
        self.act(top=top, role="text", editable=True, set_text=text)
        eventually(lambda: (self.location_entry(top) or {}).get("text") == text,
                   what=f"the location entry holding {text!r}")

    def choose_path(self, top, path):
        """Confirms path in the open-file dialog: typed into the location
        entry and confirmed with "Open"."""
        self.type_location(top, path)
        self.click_button(top, "Open")

    def choose_in_folder(self, top, folder, shown_name):
        """Confirms the file listed as shown_name (GTK's display name, which
        may carry a suffix such as " (invalid encoding)") in folder: for
        names that cannot be typed. The program's dialog enters a confirmed
        folder."""
        self.type_location(top, folder.rstrip("/") + "/")
        self.click_button(top, "Open")

        def listed():
            return any(n["role"] == "table cell" and n["name"].startswith(shown_name)
                       and showing(n) for n in inside(self.nodes(cells=True), top))

        eventually(listed, what=f"{shown_name!r} listed")
        # Row activation confirms the dialog, as a double click would.
        self.act(top=top, role="table cell", name_prefix=shown_name, action="activate")


class KeyListener:
    """A keystroke listener for every key with any modifiers, as a screen
    reader registers one; a context manager. heard() lists the key events
    it was told of, as ("press" or "release", key name); presses and
    releases of the keys in consume it takes, as a screen reader takes its
    own commands: the application must then do nothing with them."""

    def __init__(self, env, consume=()):
        self.env = dict(env, PYTHONPATH=ROOT, PYTHONDONTWRITEBYTECODE="1")
        self.consume = list(consume)
        self._heard = []
        self._lock = threading.Lock()
        self._reader = None

    def __enter__(self):
        self.proc = subprocess.Popen([PYTHON, "-m", "harness.atspi", "listen", json.dumps(self.consume)],
                                     env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        try:
            ready, _, _ = select.select([self.proc.stdout], [], [], WAIT)
            line = self.proc.stdout.readline() if ready else ""
            if line.strip() != "ready":
                raise AgentError(f"the key listener did not start: {line!r} {self._stderr()}")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        return self

    def _read(self):
        for line in self.proc.stdout:
            event = json.loads(line)
            with self._lock:
                self._heard.append((event["event"], event["key"]))

    def _stderr(self):
        try:
            return self.proc.communicate(timeout=1)[1]
        except subprocess.TimeoutExpired:
            return ""

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if self._reader is not None:
            self._reader.join(WAIT)
        for pipe in (self.proc.stdout, self.proc.stderr):
            pipe.close()
        return False

    def mark(self):
        """How many key events so far: what comes after is heard(mark)."""
        with self._lock:
            return len(self._heard)

    def heard(self, since=0):
        with self._lock:
            return self._heard[since:]

    def wait_heard(self, events, since, what=None):
        """Waits until the listener has heard these (event, key) pairs, in
        this order, after the mark."""

        def probe():
            heard = iter(self.heard(since))
            return all(e in heard for e in events)

        try:
            eventually(probe, what=what or f"the key listener to hear {events!r}")
        except WaitTimeout as e:
            raise WaitTimeout(f"{e}; heard {self.heard(since)!r}") from None


# -- reading a dump ------------------------------------------------------------------

def inside(tree, top):
    """The nodes inside a top-level."""
    index = resolve(tree, top)
    return [n for n in tree or () if n["top"] == index and len(n["path"]) > 1]


def buttons(content):
    return sorted(n["name"] for n in content if n["role"] == "push button" and showing(n))


def labels(content):
    """Texts of the showing labels, in tree order."""
    return [n["text"] if n["text"] is not None else n["name"] for n in content
            if n["role"] == "label" and showing(n)]


def message_text(content):
    """The message of a GtkMessageDialog: its one showing label (the
    secondary one is hidden when not used)."""
    texts = labels(content)
    if len(texts) != 1:
        raise AssertionError(f"expected one label in the message box, saw {texts!r}")
    return texts[0]


# -- the agent's own process ---------------------------------------------------------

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


def _walk(app, cells):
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


def _extents(acc, coord):
    try:
        r = acc.get_extents(coord)
    except Exception:  # not a component
        return None
    return [r.x, r.y, r.width, r.height]


def _node(Atspi, acc, path, top):
    role, name = acc.get_role_name(), acc.get_name()
    if len(path) == 1:
        top[path[0]] = (role, name)
    interfaces = acc.get_interfaces()
    states = acc.get_state_set()
    text = actions = None
    if "Text" in interfaces:
        text = Atspi.Text.get_text(acc, 0, Atspi.Text.get_character_count(acc))
    actions = [Atspi.Action.get_action_name(acc, i)
               for i in range(Atspi.Action.get_n_actions(acc))] if "Action" in interfaces else []
    return {
        "role": role, "name": name, "path": list(path), "top": path[0],
        "top_role": top.get(path[0], (None, None))[0],
        "top_name": top.get(path[0], (None, None))[1],
        "states": [s for s in STATES if states.contains(getattr(Atspi.StateType, s.upper()))],
        "text": text, "actions": actions,
        "window": _extents(acc, Atspi.CoordType.WINDOW),
        "screen": _extents(acc, Atspi.CoordType.SCREEN),
    }


def _describe(Atspi, app, cells):
    from gi.repository import GLib
    out, top = [], {}
    for path, acc in _walk(app, cells):
        try:
            out.append((_node(Atspi, acc, path, top), acc))
        except GLib.Error:
            continue  # gone while we looked (a window closing)
    return out


def _matches(node, wanted):
    for key in ("role", "name", "top", "top_role", "top_name"):
        if key in wanted and node[key] != wanted[key]:
            return False
    if "name_prefix" in wanted and not node["name"].startswith(wanted["name_prefix"]):
        return False
    if not showing(node):
        return False
    return not (wanted.get("editable") and "editable" not in node["states"])


def _act(Atspi, app, wanted):
    described = _describe(Atspi, app, wanted.get("role") == "table cell")
    if "top_identity" in wanted:
        wanted["top"] = resolve([n for n, _ in described], Top(wanted["top"], *wanted["top_identity"]))
    for node, acc in described:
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


def _listen(Atspi, consume):
    """Registers the listener, says "ready", then one JSON line per key event."""
    pressed = Atspi.EventType.KEY_PRESSED_EVENT

    def on_key(event, data=None):
        print(json.dumps({"event": "press" if event.type == pressed else "release",
                          "key": event.event_string}), flush=True)
        return event.event_string in consume

    listener = Atspi.DeviceListener.new(on_key, None)
    events = (1 << Atspi.EventType.KEY_PRESSED_EVENT) | (1 << Atspi.EventType.KEY_RELEASED_EVENT)
    sync = Atspi.KeyListenerSyncType.SYNCHRONOUS | Atspi.KeyListenerSyncType.CANCONSUME
    # A listener hears the modifier combination it registered for: all of
    # them, as a screen reader does. (The answer is not read: here it says
    # false for a listener that works, and screen readers ignore it too.)
    for modifiers in range(256):
        Atspi.register_keystroke_listener(listener, None, modifiers, events, sync)
    print("ready", flush=True)
    Atspi.event_main()


def main():
    command, wanted = sys.argv[1], sys.argv[2]
    Atspi = _atspi()
    if command == "listen":
        _listen(Atspi, set(json.loads(wanted)))
        return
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
