"""The one X client of the tests (python3-xlib): windows found by title,
process or class; geometry and frame extents; the properties a window
manager reads and writes (size hints, Motif hints, transient-for, allowed
actions, state); input through XTEST; the requests a pager or a window
manager sends (close, move, resize, maximize, activate); pixels.

One connection serves a whole desktop: much faster than an xprop, xdotool
or wmctrl process for every question, and one implementation of each.
"""

import contextlib
import struct
import threading
import time

from Xlib import X, XK, Xatom, Xutil, display as xdisplay, error as xerror
from Xlib.ext import composite, record, xtest
from Xlib.protocol import display as xprotocol, event as xevent

from .waits import NotYet, eventually

# _MOTIF_WM_HINTS: the flag that the functions field is set, and its bits.
MWM_HINTS_FUNCTIONS = 1
MWM_FUNCTIONS = {1: "all", 2: "resize", 4: "move", 8: "minimize", 16: "maximize", 32: "close"}
# Modifier names as xdotool spells them in "shift+Tab".
MODIFIERS = {"shift": "Shift_L", "ctrl": "Control_L", "alt": "Alt_L", "super": "Super_L"}
# Errors that mean the window is gone (or going) while it was looked at.
GONE = (xerror.BadWindow, xerror.BadDrawable, xerror.BadMatch)


class WindowGone(NotYet):
    pass


def open_display(name):
    """A connection to the X server. python-xlib files the event codes of
    the server's extensions in one table that all its connections share (a
    class attribute): a server with other extensions (XWayland after Xvfb)
    would meet the codes of the one before. Each connection gets a table of
    its own."""
    xprotocol.Display.event_classes = xevent.event_class.copy()
    d = xdisplay.Display(name)
    d.display.event_classes = xprotocol.Display.event_classes
    return d


class Connection:
    def __init__(self, display_name):
        self.display_name = display_name
        self.d = open_display(display_name)
        # Requests without a reply report errors later; one about a window
        # that went away meanwhile is no news.
        self.d.set_error_handler(lambda *_: None)
        self.root = self.d.screen().root
        self._atoms = {}
        # XWayland's root window holds no picture: pixels come from windows.
        self.rootless = False
        self._clock = None  # a window of our own, for the server's time
        self._grabs = 0
        self._redirect_asker = None  # a connection of its own (redirect_taken)

    def close(self):
        for d in (self.d, self._redirect_asker):
            try:
                if d is not None:
                    d.close()
            except Exception:  # the X server is already gone
                pass

    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = self.d.intern_atom(name)
        return self._atoms[name]

    def window(self, wid):
        return self.d.create_resource_object("window", wid)

    @contextlib.contextmanager
    def one_moment(self):
        """What is read inside is read at one moment: the server is grabbed,
        so no other client's request (the manager's move, a resize) comes
        in between. Nests. Only for reads of the server's own state: a
        client (the program) waiting on the server meanwhile waits."""
        if self._grabs == 0:
            self.d.grab_server()
        self._grabs += 1
        try:
            yield
        finally:
            self._grabs -= 1
            if self._grabs == 0:
                self.d.ungrab_server()
                self.d.flush()

    # -- properties -----------------------------------------------------------

    def prop(self, wid, name, kind=X.AnyPropertyType):
        """The values of a property (a list, or bytes for strings); None when
        it is not set."""
        try:
            p = self.window(wid).get_full_property(self.atom(name), kind)
        except GONE as e:
            raise WindowGone(f"window {wid:#x}: {e}") from None
        return None if p is None else p.value

    def root_prop(self, name):
        return self.prop(self.root.id, name)

    def atom_names(self, wid, name):
        """An ATOM-list property as names, in its order, without the empty
        atom (None) that some managers leave in theirs (lwm's
        _NET_SUPPORTED); None when not set."""
        value = self.prop(wid, name)
        return None if value is None else [self.d.get_atom_name(a) for a in value if a]

    def title(self, wid):
        """The title a window manager shows: _NET_WM_NAME, else WM_NAME, else ""."""
        for name in ("_NET_WM_NAME", "WM_NAME"):
            value = self.prop(wid, name)
            if value is not None:
                return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
        return ""

    def pid(self, wid):
        value = self.prop(wid, "_NET_WM_PID")
        return value[0] if value else None

    def wm_class(self, wid):
        value = self.prop(wid, "WM_CLASS")
        return value.split(b"\0")[:2] if value else []

    def transient_for(self, wid):
        value = self.prop(wid, "WM_TRANSIENT_FOR")
        return value[0] if value else None

    def transients(self, parent):
        """The windows transient for parent: of those the manager lists, or
        where no manager runs, of the shown top-levels."""
        found = []
        managed = self.root_prop("_NET_CLIENT_LIST") is not None
        for wid in self.client_list() if managed else filter(self.viewable, self.children(self.root.id)):
            try:
                if self.transient_for(wid) == parent:
                    found.append(wid)
            except WindowGone:
                continue
        return found

    def wait_transient(self, parent):
        """The one window transient for parent, once there is exactly one."""

        def one():
            found = self.transients(parent)
            return found[0] if len(found) == 1 else None

        return eventually(one, what=f"one window transient for {parent:#x}")

    def frame_extents(self, wid):
        """(left, right, top, bottom), or None while the manager has not set them."""
        value = self.prop(wid, "_NET_FRAME_EXTENTS")
        return tuple(value) if value is not None and len(value) == 4 else None

    def size_hints(self, wid):
        """The program-specified minimum and maximum client sizes, as
        {"minimum": (w, h), "maximum": (w, h)} for those that are set."""
        try:
            hints = self.window(wid).get_wm_normal_hints()
        except GONE as e:
            raise WindowGone(str(e)) from None
        found = {}
        if hints is not None and hints.flags & 16:  # PMinSize
            found["minimum"] = (hints.min_width, hints.min_height)
        if hints is not None and hints.flags & 32:  # PMaxSize
            found["maximum"] = (hints.max_width, hints.max_height)
        return found

    def allowed_actions(self, wid):
        """_NET_WM_ALLOWED_ACTIONS without their prefix ("MOVE"...), in order;
        None when not set."""
        names = self.atom_names(wid, "_NET_WM_ALLOWED_ACTIONS")
        return None if names is None else [n.replace("_NET_WM_ACTION_", "") for n in names]

    def wm_state(self, wid):
        """_NET_WM_STATE without the prefix ("MAXIMIZED_VERT"...), in order."""
        return [n.replace("_NET_WM_STATE_", "")
                for n in self.atom_names(wid, "_NET_WM_STATE") or ()]

    def motif_functions(self, wid):
        """The functions _MOTIF_WM_HINTS leaves the window, as names; None
        when the hint does not restrict functions."""
        fields = self.prop(wid, "_MOTIF_WM_HINTS") or []
        if len(fields) < 2 or not fields[0] & MWM_HINTS_FUNCTIONS:
            return None
        named = {name for bit, name in MWM_FUNCTIONS.items() if bit != 1 and fields[1] & bit}
        if fields[1] & 1:  # "all" inverts the rest: they are the ones taken away
            named = set(MWM_FUNCTIONS.values()) - {"all"} - named
        return named

    def _icccm_state(self, wid):
        """ICCCM's WM_STATE, which every manager sets: 1 normal, 3 iconic;
        None when no manager has taken the window."""
        value = self.prop(wid, "WM_STATE")
        return value[0] if value else None

    def wm_state_normal(self, wid):
        """Whether a window manager has taken the window and shows it."""
        return self._icccm_state(wid) == 1

    def withdrawn(self, wid):
        """Whether no manager holds the window (WM_STATE Withdrawn, or none)."""
        return self._icccm_state(wid) in (None, 0)

    def map_own_window(self, title):
        """Maps a plain top-level window of this connection's own, for the
        manager to take; returns its X id. Its place and size are the
        user's (USPosition, USSize): a manager that asks the user where to
        put a new window (twm, 9wm) puts this one at once."""
        w = self.root.create_window(0, 0, 16, 16, 0, X.CopyFromParent)
        w.set_wm_name(title)
        w.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.USSize)
        w.map()
        self.d.sync()
        return w.id

    def destroy_own_window(self, wid):
        self.window(wid).destroy()
        self.d.sync()

    def redirect_taken(self):
        """Whether a window manager holds the root window's
        SubstructureRedirect, as every X manager does (one that speaks
        ICCCM alone sets nothing else that says so): selecting it then
        fails with BadAccess. Asked on a connection of its own (an event
        mask is each connection's), selected and given back in one batch,
        so that a manager starting meanwhile finds it held no longer than
        that."""
        if self._redirect_asker is None:
            self._redirect_asker = open_display(self.display_name)
        d = self._redirect_asker
        refused = xerror.CatchError(xerror.BadAccess)
        root = d.screen().root
        root.change_attributes(event_mask=X.SubstructureRedirectMask, onerror=refused)
        root.change_attributes(event_mask=X.NoEventMask)
        d.sync()
        return refused.get_error() is not None

    def supports(self, name):
        """Whether the manager names the hint in _NET_SUPPORTED."""
        return self.atom(name) in (self.root_prop("_NET_SUPPORTED") or ())

    def selection_owner(self, name):
        """The window that owns the selection (an XSETTINGS manager owns
        _XSETTINGS_S0); None when nobody does."""
        owner = self.d.get_selection_owner(self.atom(name))
        owner = owner if isinstance(owner, int) else owner.id
        return owner or None

    def xsettings(self):
        """The integer settings the XSETTINGS manager publishes to every GTK
        program (name -> value: "Gdk/WindowScalingFactor"...); {} without one."""
        owner = self.selection_owner("_XSETTINGS_S0")
        data = self.prop(owner, "_XSETTINGS_SETTINGS") if owner else None
        return parse_xsettings(bytes(data)) if data else {}

    def work_area(self):
        """The first desktop's work area, (x, y, width, height); None when
        no manager publishes one."""
        value = self.root_prop("_NET_WORKAREA")
        return tuple(value[:4]) if value is not None and len(value) >= 4 else None

    def client_list(self):
        return list(self.root_prop("_NET_CLIENT_LIST") or ())

    def active_window(self):
        value = self.root_prop("_NET_ACTIVE_WINDOW")
        return value[0] if value else None

    def focus(self):
        """The X window with the keyboard focus (0 for none, 1 for the pointer root)."""
        focus = self.d.get_input_focus().focus
        return focus if isinstance(focus, int) else focus.id

    def children(self, wid):
        try:
            return [c.id for c in self.window(wid).query_tree().children]
        except GONE:
            return []

    # -- finding windows --------------------------------------------------------

    def viewable(self, wid):
        try:
            return self.window(wid).get_attributes().map_state == X.IsViewable
        except GONE:
            return False

    def windows(self, title=None, pid=None, wm_class=None, managed=False):
        """Viewable windows with this exact title, _NET_WM_PID or WM_CLASS
        (instance or class name); frames carry none of them. All windows
        from the root down, or (managed) only those the manager lists."""
        if (title, pid, wm_class) == (None, None, None):
            raise ValueError("nothing to look for")

        def matches(wid):
            return ((title is None or self.title(wid) == title)
                    and (pid is None or self.pid(wid) == pid)
                    and (wm_class is None or wm_class.encode() in self.wm_class(wid)))

        found, todo = [], list(self.client_list() if managed else self.children(self.root.id))
        while todo:
            wid = todo.pop(0)
            try:
                if not self.viewable(wid):
                    continue  # nothing under an unmapped window is viewable
                if matches(wid):
                    found.append(wid)
            except WindowGone:
                continue
            if not managed:
                todo.extend(self.children(wid))
        return found

    def wait_viewable(self, wid, shown, what, bound=None):
        eventually(lambda: self.viewable(wid) == shown, bound,
                   f"{what} {'shown' if shown else 'hidden'}", interval=0.005)

    # -- geometry -------------------------------------------------------------

    def origin(self, wid):
        """Absolute position of the window's top-left corner."""
        try:
            pos = self.window(wid).translate_coords(self.root, 0, 0)
        except GONE as e:
            raise WindowGone(str(e)) from None
        return -pos.x, -pos.y

    def size(self, wid):
        try:
            g = self.window(wid).get_geometry()
        except GONE as e:
            raise WindowGone(str(e)) from None
        return g.width, g.height

    def client_geometry(self, wid):
        """(x, y, width, height) of the client window, x and y absolute,
        read at one moment."""
        with self.one_moment():
            return self.origin(wid) + self.size(wid)

    def frame_geometry(self, wid):
        """(x, y, width, height) of the window with the manager's frame: by
        _NET_FRAME_EXTENTS, else (a manager that publishes none) the
        window's top-level ancestor, the frame it was put in (the window
        itself where the manager puts it in none), with its X border: twm
        borders its frames and cwm its clients so, and both place the outer
        edge of that border where a program asks. Read at one moment."""
        with self.one_moment():
            extents = self.frame_extents(wid)
            if extents is None:
                top = self.toplevel(wid)
                x, y, w, h = self.client_geometry(top)
                try:
                    border = self.window(top).get_geometry().border_width
                except GONE as e:
                    raise WindowGone(str(e)) from None
                return x - border, y - border, w + 2 * border, h + 2 * border
            x, y, w, h = self.client_geometry(wid)
        left, right, top, bottom = extents
        return x - left, y - top, w + left + right, h + top + bottom

    def windows_at(self, x, y):
        """The windows that contain the screen point, from the root's child
        down to the deepest, as the server finds the window a click there
        goes to (input shapes included)."""
        chain, parent = [], self.root
        while True:
            try:
                child = parent.translate_coords(self.root, x, y).child
            except GONE:
                return chain
            if not child:
                return chain
            chain.append(child.id)
            parent = child

    def toplevel(self, wid):
        """The window's ancestor that is a child of the root (itself when
        it is one)."""
        while True:
            try:
                parent = self.window(wid).query_tree().parent.id
            except GONE as e:
                raise WindowGone(str(e)) from None
            if parent in (self.root.id, X.NONE):
                return wid
            wid = parent

    def screen_size(self):
        """The screen's size now (a monitor's scale can change it on XWayland)."""
        g = self.root.get_geometry()
        return g.width, g.height

    # -- input (XTEST) ----------------------------------------------------------

    def click_at(self, x, y, button=1):
        """A click at screen position (x, y). The server handles the motion
        before the press, so the click lands there without waiting."""
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.d, X.ButtonPress, button)
        xtest.fake_input(self.d, X.ButtonRelease, button)
        self.d.sync()

    def point(self, wid, x, y):
        """Moves the pointer to client coordinates (x, y) of the window:
        where no manager gives the focus, the keys go there."""
        ox, oy = self.origin(wid)
        xtest.fake_input(self.d, X.MotionNotify, x=ox + x, y=oy + y)
        self.d.sync()

    def click(self, wid, x, y):
        """A click at client coordinates (x, y) of the window."""
        ox, oy = self.origin(wid)
        self.click_at(ox + x, oy + y)

    def _keycode(self, keysym, what):
        for code, index in self.d.keysym_to_keycodes(keysym):
            if index in (0, 1):
                return code, index == 1
        raise ValueError(f"no key gives {what!r} in this keyboard map")

    def _stroke(self, codes, delay):
        for code in codes:
            xtest.fake_input(self.d, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.d, X.KeyRelease, code)
        if delay:
            self.d.sync()
            # Typing speed, not a wait: the events are all sent already.
            time.sleep(delay)

    def keys(self, *combos, delay=0.012):
        """Key strokes to whatever has the keyboard focus, named as xdotool
        names them: "Tab", "shift+Tab", "ctrl+l", "KP_Enter". With no delay
        all of them reach the server in one write, so they all land before
        the program can answer the first (as keys pressed at once do: a
        round trip between them would let a window the first one opens take
        the next)."""
        for combo in combos:
            codes = []
            for name in combo.split("+"):
                keysym = XK.string_to_keysym(MODIFIERS.get(name, name))
                if keysym == X.NoSymbol:
                    raise ValueError(f"unknown key {name!r}")
                code, shifted = self._keycode(keysym, name)
                if shifted:
                    codes.append(self._keycode(XK.XK_Shift_L, "Shift_L")[0])
                codes.append(code)
            self._stroke(codes, delay)
        self.d.sync()

    def type_text(self, text, delay=0.012):
        """Types text as a user would; each character must be on the keyboard."""
        shift = self._keycode(XK.XK_Shift_L, "Shift_L")[0]
        for char in text:
            keysym = XK.XK_Return if char == "\n" else (
                XK.XK_Tab if char == "\t" else ord(char))
            code, shifted = self._keycode(keysym, char)
            self._stroke([shift, code] if shifted else [code], delay)
        self.d.sync()

    # -- requests -----------------------------------------------------------------

    def _client_message(self, target, wid, type_name, data, mask):
        ev = xevent.ClientMessage(window=self.window(wid), client_type=self.atom(type_name),
                                  data=(32, (list(data) + [0] * 5)[:5]))
        target.send_event(ev, event_mask=mask)
        self.d.flush()

    def _to_manager(self, wid, type_name, *data):
        """A request to the window manager, as a pager sends it (wmctrl's words)."""
        self._client_message(self.root, wid, type_name, data,
                             X.SubstructureRedirectMask | X.SubstructureNotifyMask)

    def request_close(self, wid):
        """_NET_CLOSE_WINDOW: asks the window manager to close the window,
        as a pager's close control does (source indication 2: evilwm takes
        the request from nothing else)."""
        self._to_manager(wid, "_NET_CLOSE_WINDOW", X.CurrentTime, 2)

    def delete_window(self, wid):
        """WM_DELETE_WINDOW sent straight to the client, as a window manager
        does when its close control is used."""
        self._client_message(self.window(wid), wid, "WM_PROTOCOLS",
                             [self.atom("WM_DELETE_WINDOW"), X.CurrentTime], X.NoEventMask)

    def set_maximized(self, wid, on):
        self._to_manager(wid, "_NET_WM_STATE", 1 if on else 0,
                         self.atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                         self.atom("_NET_WM_STATE_MAXIMIZED_HORZ"))

    def write_state(self, wid, *states):
        """Writes the window's _NET_WM_STATE as a window manager does when
        it grants a request ("MAXIMIZED_VERT" for _NET_WM_STATE_MAXIMIZED_VERT)."""
        self.window(wid).change_property(self.atom("_NET_WM_STATE"), Xatom.ATOM, 32,
                                         [self.atom("_NET_WM_STATE_" + s) for s in states])
        self.d.sync()

    def move_resize_frame(self, wid, x=None, y=None, width=None, height=None):
        """_NET_MOVERESIZE_WINDOW with the frame's top-left (gravity: the
        window's own), the fields left None unchanged."""
        flags = 0
        for bit, value in zip((8, 9, 10, 11), (x, y, width, height)):
            if value is not None:
                flags |= 1 << bit
        self._to_manager(wid, "_NET_MOVERESIZE_WINDOW", flags, x or 0, y or 0,
                         width or 0, height or 0)

    def minimize(self, wid):
        """WM_CHANGE_STATE to IconicState: asks the manager to minimize the
        window, as its minimize control does."""
        self._to_manager(wid, "WM_CHANGE_STATE", 3)

    def iconic(self, wid):
        """Whether the manager holds the window minimized."""
        return self._icccm_state(wid) == 3

    def in_place(self, places):
        """Whether each window of places ({X id: origin}) is where it was: a
        manager may animate the way back from minimized."""
        return all(self.origin(w) == xy for w, xy in places.items())

    def back_in_place(self, wid, places):
        """Whether the window is shown again and active, with each window of
        places where it was."""
        return (self.viewable(wid) and not self.iconic(wid) and self.active_window() == wid
                and self.in_place(places))

    def ask_size(self, wid, width, height):
        """Asks for the client size as the window's own client asks for it
        back (GDK's gtk_window_unmaximize, gtk_window_unfullscreen, then
        gdk_window_resize): its maximized and full-screen states taken away,
        then a ConfigureWindow, which a manager may refuse."""
        states = set(self.wm_state(wid))
        if states & {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}:
            self.set_maximized(wid, False)
        if "FULLSCREEN" in states:
            self._to_manager(wid, "_NET_WM_STATE", 0, self.atom("_NET_WM_STATE_FULLSCREEN"), 0)
        self.configure(wid, width=width, height=height)

    def restack_on_top(self, wid):
        """_NET_RESTACK_WINDOW, as a pager asks to raise a window: above
        every other (no sibling)."""
        self._to_manager(wid, "_NET_RESTACK_WINDOW", 2, 0, X.Above)

    def switch_workspace(self, index):
        """_NET_CURRENT_DESKTOP, as a pager switches to a workspace (from 0)."""
        self._to_manager(self.root.id, "_NET_CURRENT_DESKTOP", index, self.server_time())

    def send_to_workspace(self, wid, index):
        """_NET_WM_DESKTOP, as a pager moves a window to a workspace (from 0)."""
        self._to_manager(wid, "_NET_WM_DESKTOP", index, 2)

    def activate(self, wid, source=2):
        """_NET_ACTIVE_WINDOW, as a pager asks for it (source 2): with the
        time of the click on its button. With no time a manager may count
        the request after the user's next click (mutter then keeps the focus
        from a dialog that click opens). Source 1 asks as the window's own
        client does (GDK's gdk_window_focus). A manager that names no such
        request in _NET_SUPPORTED (one that speaks ICCCM alone) is sent a
        map request for the window instead, ICCCM's way to bring an iconic
        window back; as its own client, the window is raised and given the
        focus, as GDK does then."""
        if not self.supports("_NET_ACTIVE_WINDOW"):
            if source == 1:
                self.raise_window(wid)
                self.window(wid).set_input_focus(X.RevertToParent, self.server_time())
            else:
                self.window(wid).map()
            self.d.sync()
            return
        self._to_manager(wid, "_NET_ACTIVE_WINDOW", source, self.server_time())

    def raise_window(self, wid):
        """ConfigureWindow with stack mode Above on the client window, as its
        own client raises it (GDK's gdk_window_raise): a manager takes it as
        a request, and may refuse."""
        self.configure(wid, stack_mode=X.Above)

    def server_time(self):
        """The X server's time now: the stamp of a property change on a
        window of our own."""
        if self._clock is None:
            self._clock = self.root.create_window(-1, -1, 1, 1, 0, 0, event_mask=X.PropertyChangeMask)
        self._clock.change_property(self.atom("_EDGESHOW_TIME"), Xatom.CARDINAL, 32, [0])
        self.d.sync()
        while True:
            ev = self.d.next_event()
            if ev.type == X.PropertyNotify and ev.window.id == self._clock.id:
                return ev.time

    def configure(self, wid, **values):
        """A ConfigureWindow request from the client's side (x, y, width,
        height), which a window manager may redirect and refuse."""
        self.window(wid).configure(**values)
        self.d.sync()

    # -- pixels -------------------------------------------------------------------

    def pixels(self, x, y, width, height, wid=None):
        """The screen's pixels in the rectangle (clipped to the screen), as
        (width, height, RGB bytes); or, with wid, the window's own pixels
        in the rectangle of its coordinates (clipped to the window): on a
        rootless X server (XWayland) the root window holds no picture."""
        if wid is None:
            drawable, (sw, sh) = self.root, self.screen_size()
        else:
            drawable, (sw, sh) = self.window(wid), self.size(wid)
        x0, y0 = max(x, 0), max(y, 0)
        x1, y1 = min(x + width, sw), min(y + height, sh)
        if x1 <= x0 or y1 <= y0:
            return 0, 0, b""
        w, h = x1 - x0, y1 - y0
        try:
            image = drawable.get_image(x0, y0, w, h, X.ZPixmap, 0xFFFFFFFF)
        except GONE as e:
            raise WindowGone(str(e)) from None
        formats = {f.depth: f for f in self.d.display.info.pixmap_formats}
        if formats[image.depth].bits_per_pixel != 32:
            raise RuntimeError(f"a {image.depth}-bit screen is not supported")
        data = image.data
        rgb = bytearray(w * h * 3)
        if self.d.display.info.image_byte_order == X.LSBFirst:  # B, G, R, unused
            rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        else:  # unused, R, G, B
            rgb[0::3], rgb[1::3], rgb[2::3] = data[1::4], data[2::4], data[3::4]
        return w, h, bytes(rgb)

    def keep_own_pixels(self, wid):
        """Has the server keep the window's own pixels, whatever covers it,
        for as long as this connection lasts: the window is redirected
        (Composite, automatically: the server still draws it where it is,
        and the screen stays as it was). Best asked as soon as the window
        maps: a part covered at the redirect holds what covered it until
        the program has drawn it again (the server asks it to). A repeat is
        refused (BadAccess, ignored); a window of the same id may be another
        program's by now."""
        self.window(wid).composite_redirect_window(composite.RedirectAutomatic)
        self.d.flush()

    def own_pixels(self, wid):
        """The window's own pixels, as its program drew them, whatever
        covers it or lies off the screen (keep_own_pixels): (width, height,
        RGB bytes)."""
        self.keep_own_pixels(wid)
        # A new pixmap at each map and resize: named for each read.
        pixmap = self.window(wid).composite_name_window_pixmap()
        try:
            return self.pixels(0, 0, *self.size(wid), wid=pixmap.id)  # any drawable
        finally:
            pixmap.free()
            self.d.flush()

    def expose(self, wid):
        """Asks the window's program to draw all of it again, as when it is
        uncovered: the server sends it Expose events for the whole window (a
        ClearArea with exposures, which leaves a window without background,
        as GTK's are, as it is)."""
        self.window(wid).clear_area(0, 0, 0, 0, exposures=True)
        self.d.sync()

    # -- windows of our own ---------------------------------------------------------

    def set_resources(self, text):
        """The X resources every client reads when it connects (as xrdb
        loads them: RESOURCE_MANAGER on the root); None removes them."""
        name = self.atom("RESOURCE_MANAGER")
        if text is None:
            self.root.delete_property(name)
        else:
            self.root.change_property(name, Xatom.STRING, 8, text.encode())
        self.d.sync()

    def dock(self, x, y, width, height, name="Panel", edge="top"):
        """A dock window along the top (or bottom) of a monitor that
        reserves its height as a strut. EWMH struts count from the root
        window's edge, so a dock lower than the top of the screen reserves
        the space above it too, over its own columns only. It lasts as long
        as this connection, or until destroy_own_window."""
        screen = self.d.screen()
        window = self.root.create_window(
            x, y, width, height, 0, screen.root_depth, X.InputOutput,
            X.CopyFromParent, background_pixel=screen.black_pixel)
        window.set_wm_name(name)
        # Placed where it says, as a panel places itself (openbox would place
        # a dock that gives no position of its own where it places windows).
        window.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.PPosition, x=x, y=y,
                                   width=width, height=height)
        window.change_property(self.atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                               [self.atom("_NET_WM_WINDOW_TYPE_DOCK")])
        if edge == "top":
            strut = [0, 0, y + height, 0]
            partial = strut + [0, 0, 0, 0, x, x + width - 1, 0, 0]
        else:
            strut = [0, 0, 0, self.screen_size()[1] - y]
            partial = strut + [0, 0, 0, 0, 0, 0, x, x + width - 1]
        window.change_property(self.atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, strut)
        window.change_property(self.atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32, partial)
        window.map()
        self.d.sync()
        return window.id

    def publish_work_area(self, x, y, width, height):
        """Stands in for a window manager that reserves the docks' struts and
        moves nothing: GDK takes _NET_WORKAREA (for the primary monitor)
        only from a manager that names it in _NET_SUPPORTED."""
        check = self.root.create_window(0, 0, 1, 1, 0, 0)
        for window in (self.root, check):
            window.change_property(self.atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW,
                                   32, [check.id])
        self.root.change_property(self.atom("_NET_SUPPORTED"), Xatom.ATOM, 32,
                                  [self.atom("_NET_WORKAREA"), self.atom("_NET_CURRENT_DESKTOP")])
        self.root.change_property(self.atom("_NET_CURRENT_DESKTOP"), Xatom.CARDINAL, 32, [0])
        self.root.change_property(self.atom("_NET_WORKAREA"), Xatom.CARDINAL, 32,
                                  [x, y, width, height])
        self.d.sync()


def parse_xsettings(data):
    """The integer settings of an _XSETTINGS_SETTINGS property, by name, in
    the XSETTINGS format: byte order, serial, count,
    then each setting's type, name (padded to 4 bytes), last-change serial
    and value (an integer; a string, padded; a colour, four 16-bit values)."""
    order = "<" if data[0] == 0 else ">"
    count = struct.unpack_from(order + "I", data, 8)[0]
    found, at = {}, 12
    for _ in range(count):
        kind, length = data[at], struct.unpack_from(order + "H", data, at + 2)[0]
        name = data[at + 4:at + 4 + length].decode()
        at += 4 + (length + 3) // 4 * 4 + 4
        if kind == 0:
            found[name] = struct.unpack_from(order + "i", data, at)[0]
            at += 4
        elif kind == 1:
            size = struct.unpack_from(order + "I", data, at)[0]
            at += 4 + (size + 3) // 4 * 4
        else:
            at += 8
    return found


class Heartbeat:
    """Sends the window manager an event every interval, as a user's pointer
    would: a window created and destroyed at once, never mapped, which
    every manager hears of (SubstructureNotify on the root) and none
    manages. For a manager that can sleep with an event it has read still
    unhandled (misses-queued-events). From a thread, on a connection of
    its own."""

    def __init__(self, display_name, interval=0.1):
        self.d = open_display(display_name)
        self.interval = interval
        self._stopped = threading.Event()
        self._thread = threading.Thread(target=self._beat, daemon=True)
        self._thread.start()

    def _beat(self):
        root = self.d.screen().root
        try:
            while not self._stopped.wait(self.interval):
                root.create_window(-1, -1, 1, 1, 0, X.CopyFromParent,
                                   override_redirect=True).destroy()
                self.d.flush()
        except Exception:  # the X server is gone
            pass

    def close(self):
        self._stopped.set()
        self._thread.join()
        try:
            self.d.close()
        except Exception:
            pass


class MapWatcher:
    """Records what happens to windows from its start on: top-level windows
    (and, under a window manager, their frames) are children of the root,
    so SubstructureNotify on the root sees each one created, configured,
    reparented, mapped and unmapped; a window handed to watch() reports its
    own configures and unmaps after a manager has put it in a frame. The
    server queues the events on this connection of its own, so nothing is
    missed however short a program's life. Each event is stamped with the
    time it was read: poll often where durations matter."""

    def __init__(self, display_name):
        self.d = open_display(display_name)
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        self.events = []  # (monotonic time read, kind, window, details)

    def poll(self):
        """Reads every event sent before now."""
        self.d.sync()
        now = time.monotonic()
        while self.d.pending_events():
            ev = self.d.next_event()
            if ev.type == X.MapNotify:
                self.events.append((now, "map", ev.window.id, None))
            elif ev.type == X.UnmapNotify:
                self.events.append((now, "unmap", ev.window.id, None))
            elif ev.type == X.CreateNotify:
                self.events.append((now, "create", ev.window.id,
                                    (ev.x, ev.y, ev.width, ev.height)))
            elif ev.type == X.ConfigureNotify and not ev.send_event:
                # As seen from the root's side and from the window's own:
                # the same configure may come twice.
                self.events.append((now, "configure", ev.window.id,
                                    (ev.x, ev.y, ev.width, ev.height)))
            elif ev.type == X.ReparentNotify:
                self.events.append((now, "reparent", ev.window.id, ev.parent.id))

    def watch(self, wid):
        """Also records the window's own configures and unmaps from now on."""
        self.d.create_resource_object("window", wid).change_attributes(
            event_mask=X.StructureNotifyMask)
        self.poll()

    def unmapped(self, wid, since=0.0):
        """Whether an unmap of the window was read at or after since."""
        self.poll()
        return any(kind == "unmap" and w == wid and t >= since for t, kind, w, _ in self.events)

    def mapped(self):
        """X ids of the windows mapped so far, in order."""
        self.poll()
        return [wid for _, kind, wid, _ in self.events if kind == "map"]

    def sizes(self, wid, since=0.0):
        """[(time, (width, height))] of the window's size changes read at
        or after since, the first being its size then."""
        self.poll()
        found = []
        for t, kind, w, details in self.events:
            if w == wid and kind in ("create", "configure"):
                size = details[2:]
                if t < since:
                    found = [(since, size)]
                elif not found or found[-1][1] != size:
                    found.append((t, size))
        return found

    def close(self):
        try:
            self.d.close()
        except Exception:
            pass


class StartupWatcher:
    """Reads the startup-notification messages sent to the root window from
    its start on (the freedesktop.org protocol: a text such as "remove:
    ID=..." sent as 20-byte client messages, _NET_STARTUP_INFO_BEGIN and
    then _NET_STARTUP_INFO, up to a NUL byte; the sender's window tells
    the messages apart, and its resource-id base tells who sent one)."""

    def __init__(self, display_name):
        self.d = open_display(display_name)
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.PropertyChangeMask)
        self.begin = self.d.intern_atom("_NET_STARTUP_INFO_BEGIN")
        self.more = self.d.intern_atom("_NET_STARTUP_INFO")
        self.mask = self.d.display.info.resource_id_mask
        self.d.sync()
        self._partial = {}  # sender's window -> bytes so far
        self.messages = []  # (kind, {key: value}, sender's resource-id base)

    def client(self, wid):
        """The resource-id base of the client that made the window."""
        return wid & ~self.mask

    def poll(self):
        """Every whole message read so far, in order."""
        self.d.sync()
        while self.d.pending_events():
            ev = self.d.next_event()
            if ev.type != X.ClientMessage or ev.client_type not in (self.begin, self.more):
                continue
            sender, piece = ev.window.id, bytes(ev.data[1])
            if ev.client_type == self.begin:
                self._partial[sender] = b""
            elif sender not in self._partial:
                continue  # its beginning came before our start
            text = self._partial.pop(sender) + piece
            if b"\0" in text:
                kind, values = parse_startup_message(text.split(b"\0")[0].decode())
                self.messages.append((kind, values, self.client(sender)))
            else:
                self._partial[sender] = text
        return list(self.messages)

    def close(self):
        try:
            self.d.close()
        except Exception:
            pass


def parse_startup_message(text):
    """("remove", {"ID": ...}) from 'remove: ID=...': values may be quoted,
    with backslash escapes."""
    kind, _, rest = text.partition(":")
    values, i = {}, 0
    while i < len(rest):
        while i < len(rest) and rest[i] == " ":
            i += 1
        key_end = rest.find("=", i)
        if key_end < 0:
            break
        key, i, value, quoted = rest[i:key_end], key_end + 1, "", False
        while i < len(rest) and (quoted or rest[i] != " "):
            if rest[i] == "\\" and i + 1 < len(rest):
                i += 1
                value += rest[i]
            elif rest[i] == '"':
                quoted = not quoted
            else:
                value += rest[i]
            i += 1
        values[key] = value
    return kind, values


class Requests:
    """What every client asks for its windows, as it sent it: the X
    server's RECORD extension copies each CreateWindow, MapWindow,
    ConfigureWindow, property change and sent event to this recorder, with
    the resource-id base of the client that sent it. So what the program
    asked for is told apart from what a window manager did, exactly."""

    # Core request opcodes.
    CREATE, MAP, CONFIGURE, CHANGE_PROPERTY, DELETE_PROPERTY, SEND_EVENT = 1, 8, 12, 18, 19, 25

    def __init__(self, display_name):
        self.control = open_display(display_name)
        self.data = open_display(display_name)
        self.mask = self.control.display.info.resource_id_mask
        self.state = self.control.intern_atom("_NET_WM_STATE")
        self.active = self.control.intern_atom("_NET_ACTIVE_WINDOW")
        self.sent = []  # (monotonic time, client id base, request, window, details)

        def core(first, last):
            return {"core_requests": (first, last), "core_replies": (0, 0),
                    "ext_requests": (0, 0, 0, 0), "ext_replies": (0, 0, 0, 0),
                    "delivered_events": (0, 0), "device_events": (0, 0), "errors": (0, 0),
                    "client_started": False, "client_died": False}

        self.context = self.control.record_create_context(
            0, [record.AllClients], [core(self.CREATE, self.CONFIGURE),
                                     core(self.CHANGE_PROPERTY, self.DELETE_PROPERTY),
                                     core(self.SEND_EVENT, self.SEND_EVENT)])
        self.control.sync()
        self.thread = threading.Thread(
            target=self.data.record_enable_context, args=(self.context, self._got), daemon=True)
        self.thread.start()

    def _got(self, reply):
        if reply.category != record.FromClient or reply.client_swapped:
            return
        data, now = reply.data, time.monotonic()
        while len(data) >= 4:
            opcode, length = data[0], struct.unpack_from("<H", data, 2)[0] * 4
            if length < 4:
                break
            body = data[:length]
            if opcode == self.CREATE and len(body) >= 20:
                wid, parent, x, y, w, h = struct.unpack_from("<IIhhHH", body, 4)
                self.sent.append((now, reply.id_base, "create", wid, {"x": x, "y": y,
                                                                      "width": w, "height": h,
                                                                      "parent": parent}))
            elif opcode == self.CONFIGURE and len(body) >= 12:
                wid, mask = struct.unpack_from("<IH", body, 4)
                values, offset = {}, 12
                for bit, name in enumerate(("x", "y", "width", "height", "border", "sibling",
                                            "stack_mode")):
                    if mask & (1 << bit) and len(body) >= offset + 4:
                        values[name] = struct.unpack_from("<i", body, offset)[0]
                        offset += 4
                self.sent.append((now, reply.id_base, "configure", wid, values))
            elif opcode == self.MAP and len(body) >= 8:
                self.sent.append((now, reply.id_base, "map", struct.unpack_from("<I", body, 4)[0], None))
            elif opcode == self.CHANGE_PROPERTY and len(body) >= 24:
                wid, atom, _, fmt, count = struct.unpack_from("<IIIB3xI", body, 4)
                if atom == self.state and fmt == 32:
                    atoms = list(struct.unpack_from(f"<{count}I", body, 24))
                    self.sent.append((now, reply.id_base, "state", wid,
                                      {"mode": body[1], "atoms": atoms}))
            elif opcode == self.DELETE_PROPERTY and len(body) >= 12:
                wid, atom = struct.unpack_from("<II", body, 4)
                if atom == self.state:
                    self.sent.append((now, reply.id_base, "state", wid, {"mode": 0, "atoms": []}))
            elif opcode == self.SEND_EVENT and len(body) >= 44 and body[12] & 0x7f == X.ClientMessage:
                wid, kind, action, first, second = struct.unpack_from("<IIiII", body, 16)
                if kind == self.state:
                    self.sent.append((now, reply.id_base, "state message", wid,
                                      {"action": action, "atoms": [first, second]}))
                elif kind == self.active:
                    self.sent.append((now, reply.id_base, "activation", wid, {"source": action}))
            data = data[length:]

    def by_owner(self, wid):
        """The requests about the window sent by the client that made it."""
        base = wid & ~self.mask
        return [(t, kind, values) for t, owner, kind, w, values in list(self.sent)
                if w == wid and owner == base]

    def requested(self, wid):
        """(x, y, width, height) the window's own client asked for before it
        first mapped it; None until that map request has been seen."""
        geometry = {}
        for _, kind, values in self.by_owner(wid):
            if kind == "map":
                return tuple(geometry.get(k) for k in ("x", "y", "width", "height"))
            geometry.update(values)
        return None

    def states(self, wid, since=0.0):
        """[(time, sender, kind, details)] of what was asked for the window's
        _NET_WM_STATE since then: "state" a property written (mode 0
        replace, 1 prepend, 2 append; deleted: no atoms), "state message"
        a request to the manager (action 0 remove, 1 add, 2 toggle).
        sender is "owner" for the window's own client, else "other"."""
        base = wid & ~self.mask
        return [(t, "owner" if owner == base else "other", kind, values)
                for t, owner, kind, w, values in list(self.sent)
                if w == wid and kind in ("state", "state message") and t >= since]

    def top_level_maps(self, wid, root, since=0.0):
        """[(time, X id)] of the map requests since then, by the client that
        made the window, of windows it made as children of the root: the
        windows it showed, however short a while."""
        base = wid & ~self.mask
        sent = list(self.sent)
        tops = {w for _, owner, kind, w, v in sent
                if owner == base and kind == "create" and v["parent"] == root}
        return [(t, w) for t, owner, kind, w, _ in sent
                if owner == base and kind == "map" and w in tops and t >= since]

    def asked_back(self, wid, since=0.0):
        """What the window's own client asked the manager for since then to
        show it again and on top, in order, each once: "map" (a map
        request, which brings back a minimized window by ICCCM), "raise"
        (a ConfigureWindow with stack mode Above), "activation"
        (_NET_ACTIVE_WINDOW)."""
        asked = []
        for t, kind, values in self.by_owner(wid):
            name = {"map": "map", "activation": "activation"}.get(kind)
            if kind == "configure" and values.get("stack_mode") == X.Above:
                name = "raise"
            if t >= since and name and name not in asked:
                asked.append(name)
        return asked

    def sizes_set_after_map(self, wid):
        """[(width, height)] the window's own client asked for after its
        first map request: its own size set again over one it was given."""
        found, mapped = [], False
        for _, kind, values in self.by_owner(wid):  # in the order sent
            mapped = mapped or kind == "map"
            if mapped and kind == "configure" and "width" in values and "height" in values:
                found.append((values["width"], values["height"]))
        return found

    def sizes_set(self, wid, since=0.0):
        """[(time, (width, height))] the window's own client asked for since then."""
        return [(t, (v["width"], v["height"])) for t, kind, v in self.by_owner(wid)
                if t >= since and kind == "configure" and "width" in v and "height" in v]

    def close(self):
        try:
            self.control.record_disable_context(self.context)
            self.control.sync()
            self.thread.join(2)
            self.control.record_free_context(self.context)
            self.control.close()
        except Exception:
            pass
        try:
            self.data.close()
        except Exception:
            pass
