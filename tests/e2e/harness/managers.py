"""The catalogue of window managers and Wayland sessions the tests and the
matrix run under, as data: for each, the Debian packages it needs, the
command that starts it, what tells it is ready beyond what every manager
does, what it is known to do (named quirks), files and settings of its
own, and where it cannot run here, why.

A window manager runs on an X server that already has one (or none) and
replaces it. A Wayland session is a compositor that runs XWayland and its
own X window manager: it is the desktop's server and its manager at once.
A manager or compositor given by its command line (from_command,
from_compositor) takes the catalogue's entry for the same program, or is
ready as any manager or compositor is. One that cannot run headless here
stays in the catalogue with the reason (unavailable), which the desktop
gives instead of starting it.
"""

import dataclasses
import os
import shlex

# Set on the root window by every EWMH manager once it manages the screen:
# the check window, each time anew (a new one when it replaced another).
CHECK_WINDOW = "_NET_SUPPORTING_WM_CHECK"

# What a manager is known to do that the tests must allow for, and that the
# matrix names as the manager's policy when it shows:
QUIRKS = {
    "keeps-frame-on-monitor": "pulls a frame that overlaps a monitor's edge back "
                              "onto the monitor holding its top-left corner, when it fits",
    "ignores-motif-minimize": "offers minimizing although the Motif hints take it away",
    "ignores-close-request": "takes no _NET_CLOSE_WINDOW: its close control sends "
                             "WM_DELETE_WINDOW, and so does the desktop's close()",
    "no-frame-extents": "names _NET_FRAME_EXTENTS in _NET_SUPPORTED but publishes none: "
                        "the frame is the window's top-level ancestor, as under every "
                        "manager that does not name them",
    "tiles": "tiles normal windows: their size and place are the manager's",
    "places-windows": "puts new windows where its own rule says, not where the program asks",
    "resizes-before-refusing": "lets a resize or maximize of a fixed-size window through "
                               "for a moment before the program puts its size back",
    "input-after-framing": "frames a new window before clicks reach it: clicks in between "
                           "go to a window of its own",
    "keeps-modal-shown": "does not minimize a window marked modal",
    "frames-in-compositor": "draws the frames of X windows in the compositor: the X frame "
                            "window around a client holds none of it",
    "keeps-last-client-listed": "can leave the last window it let go of listed alone in "
                                "_NET_CLIENT_LIST (cwm's and spectrwm's list update returns "
                                "early when it counts no client; notion's fails when no "
                                "window is left with the focus)",
    "misses-queued-events": "can sleep with an event it has read still unhandled (its loop "
                            "asks Xlib's queue and the socket, not the events XCB read during a "
                            "round trip): a request waits for the next event to reach it, which "
                            "a user's pointer gives; the harness sends one every 0.1 s",
    "keeps-frame-after-minimizing": "once a window has been minimized, ignores its later "
                                    "unmaps (a counter of its own unmaps never counted down): "
                                    "the window hidden, its empty frame stays on the screen",
    "fills-screen": "gives every window, whatever size it asks or allows, all the room it "
                    "keeps for windows (the screen, less a title bar or panel of its own)",
    "places-client-where-asked": "puts the client, not its frame, where a program asks "
                                 "(ICCCM's north-west gravity means the frame's corner): the "
                                 "frame lands above and to the left by its own size, and a "
                                 "window that asked for its old place again at every "
                                 "showing would creep by as much",
    "refuses-blocked-activation": "does not activate a window that a minimized modal window "
                                  "blocks: no window becomes active (a click still reaches it)",
}


def _quirks(*names):
    unknown = set(names) - set(QUIRKS)
    if unknown:
        raise ValueError(f"unknown quirks {sorted(unknown)}")
    return frozenset(names)


@dataclasses.dataclass(frozen=True, kw_only=True)
class Manager:
    """What window managers and Wayland sessions share: how one starts
    beyond its command, and what else tells that it is ready. A full
    desktop (its shell, panel and settings daemon) is a manager with more
    of these."""
    # How people call it, where that is not its name.
    label: str = None
    # The Debian packages it needs; the first gives the version reported.
    packages: tuple = ()
    # Keys of QUIRKS.
    quirks: frozenset = frozenset()
    # Variables of its own, as (name, value) pairs.
    env: tuple = ()
    # Variables of the whole desktop, which every program on it has too
    # (XDG_CURRENT_DESKTOP...), as (name, value) pairs.
    session_env: tuple = ()
    # It asks a system bus (logind's, for its login manager) and aborts
    # without one: the session bus stands in.
    system_bus: bool = False
    # Files it finds in its home, as (path under $HOME, text) pairs.
    files: tuple = ()
    # GSettings of its own, as a keyfile (the keyfile backend's format).
    settings: str = None
    # D-Bus services its session bus finds before every other one of the
    # same name, as (file name, text) pairs: where the packages of other
    # desktops installed beside it offer the same name, its own.
    bus_services: tuple = ()
    # Commands started once it is ready, which stop with it: a panel, a
    # settings daemon.
    companions: tuple = ()
    # A command that succeeds once the desktop is ready, asked until it does.
    ready_command: tuple = None
    # Ready once a settings daemon publishes the desktop's XSETTINGS (the
    # look and the scale every GTK program takes).
    xsettings: bool = False
    # That settings daemon by its program name, where it can start before
    # its settings are written whole and then publish none or some of them:
    # once the desktop is up it is asked to read them again (SIGHUP, as the
    # desktop itself does after writing them).
    xsettings_daemon: str = None
    # Ready once its panel has taken its part of the screen: the work area
    # (_NET_WORKAREA) smaller than the screen.
    panel: bool = False
    # Why it cannot run headless here, in one line; the desktop refuses to
    # start it with this reason.
    unavailable: str = None


class Unavailable(RuntimeError):
    """A desktop of the catalogue that cannot run here, and why."""


@dataclasses.dataclass(frozen=True)
class Amended:
    """A configuration file as the manager's package installs it, with
    lines of ours after it (none: as installed); read when the manager
    starts."""
    path: str
    lines: str = ""

    def __call__(self):
        with open(self.path) as f:
            text = f.read()
        return text.rstrip("\n") + "\n" + self.lines if self.lines else text


@dataclasses.dataclass(frozen=True)
class WindowManager(Manager):
    """An X window manager. Every one is ready once it holds the root's
    substructure redirect and has taken a window of ours (WM_STATE); these
    are what else tells it."""
    name: str
    command: tuple
    # Root-window properties it sets once it manages the screen, each anew:
    # an EWMH manager's check window; () for one that speaks ICCCM alone.
    ready: tuple = (CHECK_WINDOW,)
    # The _NET_WM_NAME of its check window once ready, for a manager that
    # quietly starts another one when it cannot run itself.
    check_name: str = None
    # The root-window property that names its i3 IPC socket (i3): where it
    # tells which windows it floats.
    ipc_property: str = None
    # How long each step of its start-up may take, seconds, where longer
    # than every other wait (E2E_WAIT): one that builds itself in its new
    # home at its first start.
    ready_bound: float = None


@dataclasses.dataclass(frozen=True)
class Session(Manager):
    """A Wayland compositor that runs XWayland and its own X window manager;
    the program stays an X11 client. Its XWayland is found as any
    compositor's is (servers.WaylandSession): by the X lock file that names
    it, not by anything the catalogue knows of it."""
    name: str
    # {socket}, {width}, {height}, {log} (its log file; its standard error
    # goes there too), {folder} (a folder of its own) are filled in, here
    # and in its config.
    command: tuple
    # Set on XWayland's root window once its X window manager runs.
    ready: tuple = (CHECK_WINDOW,)
    # It refuses to run as root: runs as this user, {folder} its home.
    user: int = None
    # Written to {folder}/config before it starts.
    config: str = None
    # The installed binary carries a file capability, which stops it as
    # root in a container: a copy (without it) runs instead.
    copy_binary: bool = False
    # It draws inside an X display (its way to run without a GPU): a
    # private Xvfb of the session's size, with it as its only client.
    host_x: bool = False
    # Its i3 IPC socket, a pattern in {folder}.
    ipc_socket: str = None
    # The scale of its one monitor (mutter's DisplayConfig), where not 1.
    scale: float = None


# Windows that zoom and fade in while the tests look at them: off.
NO_GNOME_ANIMATIONS = "[org/gnome/desktop/interface]\nenable-animations=false\n"
NO_CINNAMON_ANIMATIONS = "[org/cinnamon/desktop/interface]\nenable-animations=false\n"

# GNOME Shell opens its overview at start, over every window. A test-only
# extension starts it without, and owns a name on the session bus once the
# shell's start-up is complete: that is when the desktop is ready.
_GNOME_READY_NAME = "org.edgeshow.tests.ShellReady"
_GNOME_EXTENSION = "edgeshow-tests@edgeshow"
_GNOME_EXTENSION_FILES = (
    (f".local/share/gnome-shell/extensions/{_GNOME_EXTENSION}/metadata.json",
     '{"uuid": "%s", "name": "Edgeshow tests", "shell-version": ["43"], '
     '"description": "Starts without the overview; says when the shell is ready. '
     'For tests only."}\n' % _GNOME_EXTENSION),
    (f".local/share/gnome-shell/extensions/{_GNOME_EXTENSION}/extension.js", """\
const {Gio} = imports.gi;
const Main = imports.ui.main;

let owner = 0;

function init() {}

function ready() {
    owner = Gio.bus_own_name(Gio.BusType.SESSION, '%s', Gio.BusNameOwnerFlags.NONE,
                             null, null, null);
}

function enable() {
    if (!Main.layoutManager._startingUp) {
        ready();
        return;
    }
    // The start-up animation opens the overview where the session has one.
    Main.sessionMode.hasOverview = false;
    const id = Main.layoutManager.connect('startup-complete', () => {
        Main.layoutManager.disconnect(id);
        Main.sessionMode.hasOverview = true;
        ready();
    });
}

function disable() {
    if (owner)
        Gio.bus_unown_name(owner);
    owner = 0;
}
""" % _GNOME_READY_NAME),
)
_GNOME_SETTINGS = NO_GNOME_ANIMATIONS + (
    f"[org/gnome/shell]\nenabled-extensions=['{_GNOME_EXTENSION}']\n"
    "disable-user-extensions=false\n")
# Fractional monitor scales (and X11 clients drawn at 1x, scaled up).
_GNOME_FRACTIONAL = "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n"


def _owns_name(name):
    """A command that succeeds once someone owns the name on the session bus."""
    return ("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", f"string:{name}")


def _gnome_shell(session_type):
    """What GNOME Shell needs of the catalogue, X11 or Wayland: its session's
    variables (attach-modal-dialogs is on only with XDG_CURRENT_DESKTOP=GNOME,
    a vendor override), a system bus (its login manager aborts without one
    where /run/systemd/seats exists), the extension, GNOME's settings daemon
    for the look (Cantarell, Adwaita) and the packages."""
    return dict(label="GNOME Shell", packages=("gnome-shell", "fonts-cantarell"),
                session_env=(("XDG_CURRENT_DESKTOP", "GNOME"), ("XDG_SESSION_DESKTOP", "gnome"),
                             ("XDG_SESSION_TYPE", session_type)),
                system_bus=True, files=_GNOME_EXTENSION_FILES,
                companions=(("/usr/libexec/gsd-xsettings",),),
                ready_command=_owns_name(_GNOME_READY_NAME), xsettings=True,
                quirks=_quirks("keeps-modal-shown"))


_KDE_SESSION = (("XDG_CURRENT_DESKTOP", "KDE"), ("KDE_FULL_SESSION", "true"),
                ("KDE_SESSION_VERSION", "5"), ("XDG_SESSION_DESKTOP", "KDE"))


# For the twm family, which asks the user where to put a window that does
# not say where itself: the program's place, else one of the manager's own.
_NOT_ASKING = 'RandomPlacement\nUsePPosition "on"\n'


def _by_name(*entries):
    return {entry.name: entry for entry in entries}


WINDOW_MANAGERS = _by_name(
    # Compositing off: screenshots read window contents straight from the server.
    WindowManager("xfwm4", ("xfwm4", "--replace", "--compositor=off"), packages=("xfwm4",),
                  quirks=_quirks("keeps-frame-on-monitor")),
    # The same with its compositor on: a new window shows on the screen only
    # once the compositor has drawn it.
    WindowManager("xfwm4-compositor", ("xfwm4", "--replace", "--compositor=on"),
                  packages=("xfwm4",), quirks=_quirks("keeps-frame-on-monitor")),
    WindowManager("metacity", ("metacity", "--replace", "--sm-disable", "--no-composite"),
                  packages=("metacity",),
                  quirks=_quirks("keeps-frame-on-monitor", "refuses-blocked-activation")),
    WindowManager("openbox", ("openbox", "--replace", "--sm-disable"), packages=("openbox",),
                  quirks=_quirks("ignores-motif-minimize")),
    # The default style's wallpaper fails on Xvfb and fbsetbg then puts an
    # xmessage over the middle of the screen: no wallpaper at all.
    WindowManager("fluxbox", ("fluxbox",), files=((".fluxbox/overlay", "background: none\n"),),
                  packages=("fluxbox",)),
    WindowManager("icewm", ("icewm", "--replace"), packages=("icewm",)),
    # GNOME's manager in X11 mode (a compositing manager, always).
    WindowManager("mutter", ("mutter", "--x11", "--replace", "--sm-disable"),
                  packages=("mutter",), settings=NO_GNOME_ANIMATIONS,
                  quirks=_quirks("keeps-modal-shown")),
    # KDE's; without the breeze style it draws no frames.
    WindowManager("kwin", ("kwin_x11", "--replace"), packages=("kwin-x11", "kwin-style-breeze"),
                  quirks=_quirks("ignores-motif-minimize")),
    # MATE's and Cinnamon's abort without their settings schemas.
    WindowManager("marco", ("marco", "--replace", "--sm-disable"),
                  packages=("marco", "mate-settings-daemon-common"),
                  quirks=_quirks("refuses-blocked-activation")),
    WindowManager("muffin", ("muffin", "--replace", "--sm-disable"),
                  packages=("muffin", "cinnamon-settings-daemon"),
                  settings=NO_CINNAMON_ANIMATIONS, quirks=_quirks("keeps-modal-shown")),
    # Without GLX it starts another manager in its place: hence the name.
    WindowManager("compiz", ("compiz", "--replace"),
                  ready=(CHECK_WINDOW, "_COMPIZ_SUPPORTING_DM_CHECK"), check_name="compiz",
                  packages=("compiz-core", "compiz-plugins", "compiz-plugins-main",
                            "compiz-gnome", "libcompizconfig0")),
    # Manages windows only once its desktop is up, seconds after the check window.
    WindowManager("enlightenment", ("enlightenment_start", "-profile", "standard"),
                  ready=(CHECK_WINDOW, "_NET_ACTIVE_WINDOW"), packages=("enlightenment",),
                  quirks=_quirks("ignores-close-request", "resizes-before-refusing",
                                 "input-after-framing", "keeps-modal-shown")),
    # The packaged configuration starts a set-up wizard and a bar; i3 finds
    # this one in $XDG_CONFIG_HOME.
    WindowManager("i3", ("i3",),
                  files=((".config/i3/config", "# i3 config file (v4)\nfont pango:DejaVu Sans 9\n"),),
                  packages=("i3-wm",),
                  quirks=_quirks("tiles", "keeps-modal-shown"), ipc_property="I3_SOCKET_PATH"),
    # Its tags (_NET_DESKTOP_NAMES) come with its configuration, after the check window.
    WindowManager("awesome", ("awesome", "--replace"),
                  ready=(CHECK_WINDOW, "_NET_DESKTOP_NAMES"),
                  packages=("awesome",), quirks=_quirks("places-windows")),

    # -- more stacking managers, at the defaults their packages give ------------------
    # What each does with the program's windows, as seen here: its frame
    # (extents, or none: then the top-level ancestor with its X border),
    # where it puts them, and, with the modal window moved aside, what a
    # click on the main window does (stacking, focus).
    # Builds its look in its new home at its first start: about 30 s here.
    # No extents (borders 1, title 36); as asked; the click focuses the main
    # window, the modal one stays above.
    WindowManager("afterstep", ("afterstep",), packages=("afterstep",), ready_bound=120),
    # No extents (borders 1, title 32); a 25 px toolbar at the bottom.
    WindowManager("blackbox", ("blackbox",), packages=("blackbox",)),
    # It installs no configuration and keeps a compiled-in one, which a file
    # replaces whole: a file of the two lines alone. No extents (borders 2,
    # title 41).
    WindowManager("ctwm", ("ctwm",), files=((".ctwmrc", _NOT_ASKING),), packages=("ctwm",)),
    # No frame: a 1 px border on the client itself.
    WindowManager("cwm", ("cwm",), packages=("cwm",), quirks=_quirks("keeps-last-client-listed")),
    # Draws its text with the core X font "variable", an alias of
    # xfonts-base: without it, it exits at once ("couldn't find a font to
    # use"; -fn fixed, a font the X server has built in, would do too).
    # Extents 1 on each side, no title.
    WindowManager("evilwm", ("evilwm",), packages=("evilwm", "xfonts-base")),
    # Extents 5, 5, 23, 5; Debian's configuration has a 120 px panel on the right.
    WindowManager("fvwm", ("fvwm2",), packages=("fvwm",)),
    WindowManager("fvwm3", ("fvwm3",), packages=("fvwm3",)),
    # Extents 4, 4, 27, 4; a 25 px tray at the bottom.
    WindowManager("jwm", ("jwm",), packages=("jwm",)),
    # No extents; its frame 13 px higher than asked.
    WindowManager("lwm", ("lwm",), packages=("lwm",)),
    WindowManager("matchbox", ("matchbox-window-manager",),
                  packages=("matchbox-window-manager",), quirks=_quirks("fills-screen")),
    # No extents (borders 2, title 20).
    WindowManager("pekwm", ("pekwm",), packages=("pekwm",),
                  quirks=_quirks("places-client-where-asked")),
    # No extents (borders 4, title 20).
    WindowManager("sawfish", ("sawfish",), packages=("sawfish",)),
    # metacity's kin, from UKUI: extents 0, 0, 37, 0. It refuses to start
    # without the session type ("Unsupported session type").
    WindowManager("ukwm", ("ukwm", "--replace"), env=(("XDG_SESSION_TYPE", "x11"),),
                  packages=("ukwm",)),
    # Its check window has no _NET_WM_NAME; Debian's wrapper makes ~/GNUstep.
    # Extents 1, 1, 24, 9.
    WindowManager("wmaker", ("wmaker",), packages=("wmaker",)),

    # -- managers that speak ICCCM alone (no EWMH check window) -----------------------
    # None publishes frame extents or an active window; each puts a window
    # where it asks, keeps the modal window above the main one after a
    # click and the focus in it, but where noted.
    # Borders 4, no title; puts a transient window at the pointer; a click
    # raises the main window above its modal one and focuses it.
    WindowManager("9wm", ("9wm",), ready=(), packages=("9wm",),
                  quirks=_quirks("misses-queued-events", "places-windows")),
    # Borders 1, a title of 16 px (smaller on transient windows).
    WindowManager("aewm++", ("aewm++",), ready=(), packages=("aewm++",),
                  quirks=_quirks("keeps-frame-after-minimizing")),
    # Its title bar on the left side (18 px); nothing brings a minimized
    # window back but its menu.
    WindowManager("flwm", ("flwm",), ready=(), packages=("flwm",),
                  quirks=_quirks("places-client-where-asked")),
    # Borders 5, title 19 (transient windows have none).
    WindowManager("fvwm1", ("fvwm1",), ready=(), packages=("fvwm1",)),
    # Borders 7, title 21 (transient windows have none).
    WindowManager("miwm", ("miwm",), ready=(), packages=("miwm",)),
    # Borders 7, title 24.
    WindowManager("mwm", ("mwm",), ready=(), packages=("mwm",)),
    # Debian's configuration with two lines; borders 2, title 27.
    WindowManager("twm", ("twm",), ready=(),
                  files=((".twmrc", Amended("/etc/X11/twm/system.twmrc", _NOT_ASKING)),),
                  packages=("twm",)),
    # Debian's configuration with two lines; borders 6, title 45
    # (transient windows have none).
    WindowManager("vtwm", ("vtwm",), ready=(),
                  files=((".vtwmrc", Amended("/etc/X11/vtwm/system.vtwmrc", _NOT_ASKING)),),
                  packages=("vtwm",)),
    WindowManager("w9wm", ("w9wm",), ready=(), packages=("w9wm",),
                  quirks=_quirks("misses-queued-events"),
                  unavailable="asks the user to sweep out every new window that gives no size "
                              "of its own (GTK gives none), and has no setting to do otherwise"),
    # Borders 2, title 25; 2 px left of and above where asked.
    WindowManager("windowlab", ("windowlab",), ready=(), packages=("windowlab",)),
    # Its title in a tab on the left side; the client 50 px right of and
    # 16 px below where asked.
    WindowManager("wm2", ("wm2",), ready=(), packages=("wm2",), quirks=_quirks("places-windows")),

    # -- tiling managers ----------------------------------------------------------------
    # Each tiles the main window; where noted it floats the modal window at
    # its place, above the main one.
    # Runs without a bspwmrc (it says so): one desktop, 6 px gaps, no frames;
    # floats the modal window.
    WindowManager("bspwm", ("bspwm",), packages=("bspwm",), quirks=_quirks("tiles")),
    # Runs in CLISP (its default); every window, the modal one too, fills
    # its frame (1726 x 970 here); no active window published.
    WindowManager("clfswm", ("clfswm",), packages=("clfswm", "clisp-module-clx"),
                  quirks=_quirks("fills-screen")),
    # Below its 19 px bar, no frames; floats the modal window; a click on the
    # main window focuses it.
    WindowManager("dwm", ("dwm",), packages=("dwm",), quirks=_quirks("tiles")),
    # Debian's autostart themes it (each setting resizes the tiled windows
    # again) and then starts its panel (dzen2, which the package
    # recommends), which pads the monitor: ready once padded. Extents 3, 3,
    # 21, 3; floats the modal window at the monitor's top left; a click on
    # the main window focuses it.
    WindowManager("herbstluftwm", ("herbstluftwm",), packages=("herbstluftwm", "dzen2"),
                  ready_command=("herbstclient", "compare", "monitors.0.pad_up", "gt", "0"),
                  quirks=_quirks("tiles", "places-windows")),
    # Tiles into one half of the screen and shows the modal window inside
    # the main window's frame, at its bottom, below it: the main window
    # keeps the focus.
    # Its script that keeps _NET_CLIENT_LIST fails ("attempt to index a nil
    # value", net_client_list.lua:43) when a window goes with no window
    # left current: the last one stays listed.
    WindowManager("notion", ("notion",), packages=("notion",),
                  quirks=_quirks("tiles", "keeps-last-client-listed")),
    # The main window on the whole screen, no frames, no EWMH; the modal
    # window where it asks.
    WindowManager("ratpoison", ("ratpoison",), ready=(), packages=("ratpoison",),
                  quirks=_quirks("tiles")),
    # Like dwm (a 19 px bar).
    WindowManager("spectrwm", ("spectrwm",), packages=("spectrwm",),
                  quirks=_quirks("tiles", "keeps-last-client-listed")),
    # Its wrapper runs it in SBCL, which its package only recommends; it
    # compiles itself into its new home at its first start (about 12 s).
    # Every window, the modal one too, fills the screen.
    WindowManager("stumpwm", ("stumpwm",), packages=("stumpwm", "sbcl"),
                  quirks=_quirks("fills-screen"), ready_bound=60),
    # Below its 16 px panel; floats the modal window, but leaves
    # _NET_ACTIVE_WINDOW on the main one.
    WindowManager("subtle", ("subtle",), packages=("subtle",), quirks=_quirks("tiles")),
    # The whole screen, no frames, no EWMH in its default configuration;
    # floats the modal window; a click on the main window focuses it.
    WindowManager("xmonad", ("xmonad",), ready=(), packages=("xmonad",), quirks=_quirks("tiles")),

    # -- full desktops: the shell, its panel and settings daemon -------------------
    WindowManager("gnome-shell", ("gnome-shell", "--x11", "--replace", "--sm-disable"),
                  settings=_GNOME_SETTINGS, **_gnome_shell("x11")),
    # KDE Plasma as its session script starts it: kwin, plasmashell and its
    # panel, kded with the GTK settings (xsettingsd, which publishes Breeze;
    # at a first login it can start before kded has written its settings).
    WindowManager("plasma", ("startplasma-x11",), label="Plasma",
                  session_env=_KDE_SESSION + (("XDG_SESSION_TYPE", "x11"),),
                  packages=("plasma-workspace", "plasma-desktop", "breeze", "breeze-gtk-theme",
                            "kde-config-gtk-style", "xsettingsd", "kwin-x11", "kwin-style-breeze"),
                  panel=True, xsettings=True, xsettings_daemon="xsettingsd",
                  quirks=_quirks("ignores-motif-minimize")),
    WindowManager("cinnamon", ("cinnamon", "--replace"), label="Cinnamon",
                  session_env=(("XDG_CURRENT_DESKTOP", "X-Cinnamon"),), system_bus=True,
                  settings=NO_CINNAMON_ANIMATIONS, packages=("cinnamon",), panel=True,
                  quirks=_quirks("keeps-modal-shown", "input-after-framing")),
    # Refuses to start without the session type ("Unsupported session type");
    # its panel crashes in its power applet without a system bus (upower).
    # Its session's daemon (budgie-daemon) owns the window switcher, which
    # budgie-wm asks at every switch of workspace: without it budgie-wm
    # crashes there (SIGSEGV in switch_workspace, its proxy null).
    WindowManager("budgie", ("budgie-wm", "--replace"), label="Budgie",
                  session_env=(("XDG_CURRENT_DESKTOP", "Budgie:GNOME"),
                               ("XDG_SESSION_TYPE", "x11")), system_bus=True,
                  companions=(("budgie-daemon",), ("budgie-panel", "--replace")),
                  ready_command=_owns_name("org.budgie_desktop.TabSwitcher"),
                  packages=("budgie-core",), panel=True),
    # Xfce as its session starts it (startxfce4: xfce4-session, which starts
    # xfwm4, xfsettingsd, xfce4-panel and xfdesktop). Its file manager is
    # Thunar: the bus would start Nemo (Cinnamon's) for FileManager1, whose
    # registration with the session crashes xfce4-session 4.18.1 at a first
    # login (its failsafe session's clients have no id, compared with
    # strcmp in xfsm_manager_register_client: SIGSEGV).
    WindowManager("xfce", ("startxfce4",), label="Xfce",
                  bus_services=(("org.freedesktop.FileManager1.service", Amended(
                      "/usr/share/dbus-1/services/org.xfce.Thunar.FileManager1.service")),),
                  session_env=(("XDG_CURRENT_DESKTOP", "XFCE"),),
                  packages=("xfce4-session", "xfwm4", "xfce4-panel", "xfce4-settings",
                            "xfdesktop4"),
                  panel=True, xsettings=True),
    # MATE as its session starts it (mate-session: marco, mate-panel, caja
    # for the desktop, mate-settings-daemon).
    WindowManager("mate", ("mate-session",), label="MATE",
                  session_env=(("XDG_CURRENT_DESKTOP", "MATE"), ("XDG_SESSION_DESKTOP", "mate")),
                  packages=("mate-session-manager", "marco", "mate-panel", "caja",
                            "mate-settings-daemon"),
                  panel=True, xsettings=True),
    # LXQt as its session starts it (startlxqt: lxqt-session, which starts
    # the window manager, lxqt-panel, pcmanfm-qt for the desktop and the
    # rest, and gives its programs the GTK variables of its session.conf).
    # Debian's LXQt comes with xfwm4 and its branding's xfwm4 settings; at
    # the first login the session asks which window manager to run,
    # answered here as xfwm4. It publishes no XSETTINGS.
    WindowManager("lxqt", ("startlxqt",), label="LXQt",
                  session_env=(("XDG_CURRENT_DESKTOP", "LXQt"), ("GTK_CSD", "0"),
                               ("GTK_OVERLAY_SCROLLING", "0")),
                  files=((".config/lxqt/session.conf", "[General]\nwindow_manager=xfwm4\n"),),
                  packages=("lxqt-session", "lxqt-panel", "lxqt-config", "lxqt-qtplugin",
                            "lxqt-globalkeys", "pcmanfm-qt", "lxqt-branding-debian", "xfwm4"),
                  panel=True),
)


# wlroots' headless backend, with no input devices: how the wlroots
# compositors run here (with the pixman renderer, wlroots' fallback without
# a DRM render node).
_WLROOTS_HEADLESS = (("WLR_BACKENDS", "headless"), ("WLR_LIBINPUT_NO_DEVICES", "1"))
# The user the compositors that refuse to run as root run as.
_NOBODY = 65534

# KWin takes screenshots for the clients its installed applications name;
# on a desktop of the tests', for the harness too.
_KWIN_SCREENSHOTS = (("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1"),)

SESSIONS = _by_name(
    # Starts XWayland at the first X client. Draws its frames as X windows.
    # Its headless backend draws nothing unless given a renderer; its
    # screenshooter answers other clients only with the debug protocol on.
    Session("weston",
            ("weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--xwayland",
             "--socket={socket}", "--width={width}", "--height={height}", "--idle-time=0",
             "--log={log}"),
            packages=("weston", "xwayland"),
            quirks=_quirks("ignores-close-request", "no-frame-extents", "places-windows",
                           "keeps-modal-shown")),
    Session("mutter-wayland",
            ("mutter", "--wayland", "--headless", "--virtual-monitor", "{width}x{height}",
             "--sm-disable", "--wayland-display", "{socket}"),
            packages=("mutter", "xwayland"), settings=NO_GNOME_ANIMATIONS,
            quirks=_quirks("keeps-modal-shown")),
    Session("kwin-wayland",
            ("kwin_wayland", "--virtual", "--xwayland", "--width", "{width}",
             "--height", "{height}", "--socket", "{socket}", "--no-lockscreen",
             "--no-global-shortcuts"),
            packages=("kwin-wayland", "kwin-style-breeze"), env=_KWIN_SCREENSHOTS,
            quirks=_quirks("ignores-motif-minimize", "frames-in-compositor"), copy_binary=True),
    Session("sway", ("sway", "-c", "{folder}/config"),
            packages=("sway", "xwayland", "grim"),
            quirks=_quirks("tiles", "no-frame-extents", "ignores-close-request",
                           "keeps-modal-shown"),
            user=_NOBODY, env=_WLROOTS_HEADLESS, ipc_socket="sway-ipc.*.sock",
            config="xwayland force\noutput HEADLESS-1 resolution {width}x{height} position 0,0\n"),
    # A kiosk: shows one application, which it is given to start, and ends
    # with it (here one that runs until stopped). Its one output stays at
    # wlroots' headless size, 1280 x 720: nothing in cage sets another. It
    # maximizes the main window over the whole output, undecorated; the
    # modal windows keep their size, at X position 0, 0 and not movable.
    Session("cage", ("cage", "--", "sleep", "infinity"),
            packages=("cage", "xwayland"), user=_NOBODY, env=_WLROOTS_HEADLESS,
            quirks=_quirks("no-frame-extents", "ignores-close-request")),
    # The Librem 5's and PinePhone's compositor (phosh's), without phosh.
    # At its default (auto-maximize) it maximizes every resizable X window
    # over the whole output, undecorated, modal ones too; the fixed-size
    # window keeps its size, centred.
    Session("phoc", ("phoc", "--config", "{folder}/config"),
            packages=("phoc", "xwayland"), env=_WLROOTS_HEADLESS,
            quirks=_quirks("no-frame-extents", "ignores-close-request"),
            config="[core]\nxwayland=true\n[output:HEADLESS-1]\nmode={width}x{height}\n"),
    # Mir's demonstration shell, on Mir's X platform (the one of Debian's
    # Mir platforms that needs no DRM device). Its X window manager draws
    # the decorations inside the size a window asks for: each X window,
    # the fixed-size one too, comes out 12 x 30 px smaller than asked (the
    # reference's too). No _NET_CLIENT_LIST, no reparenting frame.
    Session("miral-shell", ("miral-shell", "--enable-x11", "--x11-output", "{width}x{height}"),
            packages=("mir-demos", "mir-platform-graphics-x", "xwayland"), host_x=True,
            quirks=_quirks("no-frame-extents", "ignores-close-request")),
    Session("wayfire", ("wayfire",), packages=("wayfire", "xwayland"), env=_WLROOTS_HEADLESS,
            unavailable="its GLES2 renderer needs a DRM render node: none here (no /dev/dri), "
                        "nor inside Xvfb (no DRI3); it stops with \"Failed to get DRM file "
                        "descriptor\""),
    Session("gamescope", ("gamescope", "--", "sleep", "infinity"), packages=("gamescope",),
            unavailable="its Vulkan renderer needs a device with DRM format modifiers and "
                        "VK_EXT_physical_device_drm; software Vulkan (llvmpipe) has neither"),

    # -- full desktops ------------------------------------------------------------------
    *(Session(name, ("gnome-shell", "--wayland", "--headless", "--virtual-monitor",
                     "{width}x{height}", "--sm-disable", "--wayland-display", "{socket}"),
              scale=scale, settings=_GNOME_SETTINGS + settings, **_gnome_shell("wayland"))
      for name, scale, settings in (("gnome-shell-wayland", None, ""),
                                    ("gnome-shell-wayland-scale-2", 2, ""),
                                    ("gnome-shell-wayland-scale-1.5", 1.5, _GNOME_FRACTIONAL))),
    # startplasma-wayland inside kwin_wayland starts a second kwin and stalls
    # at its splash: kwin starts the shell itself.
    Session("plasma-wayland",
            ("kwin_wayland", "--virtual", "--xwayland", "--width", "{width}",
             "--height", "{height}", "--socket", "{socket}", "--no-lockscreen",
             "sh -c 'kded5 & exec plasmashell'"),
            label="Plasma", session_env=_KDE_SESSION + (("XDG_SESSION_TYPE", "wayland"),),
            packages=("plasma-workspace-wayland", "kwin-wayland", "kwin-style-breeze",
                      "plasma-workspace", "plasma-desktop", "breeze", "breeze-gtk-theme",
                      "kde-config-gtk-style", "xsettingsd"),
            panel=True, xsettings=True, xsettings_daemon="xsettingsd", env=_KWIN_SCREENSHOTS,
            quirks=_quirks("ignores-motif-minimize", "frames-in-compositor"), copy_binary=True),
)

# Every desktop of the catalogue by name, in the matrix's order.
NAMES = (*WINDOW_MANAGERS, "none", *SESSIONS)


def find(name):
    """The catalogue's entry of that name; None for "none" (no manager)."""
    if name in (None, "none"):
        return None
    entry = WINDOW_MANAGERS.get(name) or SESSIONS.get(name)
    if entry is None:
        raise ValueError(f"unknown manager {name!r}; known: {', '.join(NAMES)}")
    return entry


def _words(line):
    """A command line split as a POSIX shell splits words (it runs without a shell)."""
    try:
        command = tuple(shlex.split(line))
    except ValueError as e:
        raise ValueError(f"cannot read the command {line!r}: {e}") from None
    if not command:
        raise ValueError("an empty command")
    return command


def from_command(line):
    """A window manager from the command line that starts it (split as a
    POSIX shell splits words, run without a shell). Where the catalogue has
    a manager that runs the same program, that entry with this command (its
    configuration, its quirks); else ready as any X manager is (the root's
    substructure redirect taken, a window of ours managed), nothing known
    of its quirks."""
    command = _words(line)
    name = os.path.basename(command[0]) or command[0]
    for entry in WINDOW_MANAGERS.values():
        if os.path.basename(entry.command[0]) == name:
            return dataclasses.replace(entry, name=name, label=None, command=command,
                                       unavailable=None)
    return WindowManager(name, command, ready=())


def from_compositor(line):
    """A Wayland compositor from the command line that starts it with
    XWayland ({width}, {height}, {socket}, {log} and {folder} filled in
    where it names them; run without a shell). Where the catalogue has a
    compositor that runs the same program, that entry with this command
    (the user it runs as, its variables, its config, its quirks), tried
    even where the catalogue found it cannot run; else run as we are,
    nothing known of its quirks. Either way found and made ready
    as every compositor is (servers.WaylandSession)."""
    command = _words(line)
    name = os.path.basename(command[0]) or command[0]
    for entry in SESSIONS.values():
        if os.path.basename(entry.command[0]) == name:
            # Asked for by its command line: tried here whatever the catalogue found.
            return dataclasses.replace(entry, name=name, label=None, command=command,
                                       unavailable=None)
    return Session(name, command)


def from_env(default="xfwm4"):
    """The manager E2E_WM names ("none": no manager; a session's name: that
    Wayland session)."""
    return find(os.environ.get("E2E_WM", default))
