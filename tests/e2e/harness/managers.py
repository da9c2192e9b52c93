"""The catalogue of window managers and Wayland sessions the tests and the
matrix run under, as data: for each, the Debian packages it needs, the
command that starts it, the root-window properties that tell it is ready,
what it is known to do (named quirks) and settings of its own.

A window manager runs on an X server that already has one (or none) and
replaces it. A Wayland session is a compositor that runs XWayland and its
own X window manager: it is the desktop's server and its manager at once.
A manager that is not in the catalogue is described from its command line
alone (from_command).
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
    "no-frame-extents": "publishes no _NET_FRAME_EXTENTS: the frame is the window's "
                        "top-level ancestor",
    "tiles": "tiles normal windows: their size and place are the manager's",
    "places-windows": "puts new windows where its own rule says, not where the program asks",
    "resizes-before-refusing": "lets a resize or maximize of a fixed-size window through "
                               "for a moment before the program puts its size back",
    "input-after-framing": "frames a new window before clicks reach it: clicks in between "
                           "go to a window of its own",
    "keeps-modal-shown": "does not minimize a window marked modal",
    "frames-in-compositor": "draws the frames of X windows in the compositor: the X frame "
                            "window around a client holds none of it",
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


@dataclasses.dataclass(frozen=True)
class WindowManager(Manager):
    name: str
    command: tuple
    # Root-window properties it sets once it manages the screen, each anew.
    ready: tuple = (CHECK_WINDOW,)
    # The _NET_WM_NAME of its check window once ready, for a manager that
    # quietly starts another one when it cannot run itself.
    check_name: str = None
    # The root-window property that names its i3 IPC socket (i3): where it
    # tells which windows it floats.
    ipc_property: str = None


@dataclasses.dataclass(frozen=True)
class Session(Manager):
    """A Wayland compositor that runs XWayland and its own X window manager;
    the program stays an X11 client."""
    name: str
    # {socket}, {width}, {height}, {log} (its log file; its standard error
    # goes there too), {folder} (a folder of its own) are filled in.
    command: tuple
    # The line of its log that names XWayland's display number.
    x_display: str
    # Set on XWayland's root window once its X window manager runs.
    ready: tuple = (CHECK_WINDOW,)
    # It refuses to run as root: runs as this user, {folder} its home.
    user: int = None
    # Written to {folder}/config before it starts.
    config: str = None
    # The installed binary carries a file capability, which stops it as
    # root in a container: a copy (without it) runs instead.
    copy_binary: bool = False
    # The X authority file it writes, a pattern in $XDG_RUNTIME_DIR.
    xauthority: str = None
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
                  quirks=_quirks("tiles", "no-frame-extents", "keeps-modal-shown"),
                  ipc_property="I3_SOCKET_PATH"),
    # Its tags (_NET_DESKTOP_NAMES) come with its configuration, after the check window.
    WindowManager("awesome", ("awesome", "--replace"),
                  ready=(CHECK_WINDOW, "_NET_DESKTOP_NAMES"),
                  packages=("awesome",), quirks=_quirks("places-windows")),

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
    WindowManager("budgie", ("budgie-wm", "--replace"), label="Budgie",
                  session_env=(("XDG_CURRENT_DESKTOP", "Budgie:GNOME"),
                               ("XDG_SESSION_TYPE", "x11")), system_bus=True,
                  companions=(("budgie-panel", "--replace"),), packages=("budgie-core",),
                  panel=True),
)


# An X client the compositor starts once XWayland is up: names the display
# in the log, and lets root's clients in where the session is another user's.
_SAY_DISPLAY = 'xhost +si:localuser:root >/dev/null; echo "XWayland display $DISPLAY" >> {log}'

# KWin takes screenshots for the clients its installed applications name;
# on a desktop of the tests', for the harness too.
_KWIN_SCREENSHOTS = (("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1"),)

SESSIONS = _by_name(
    # Its headless backend draws nothing unless given a renderer; its
    # screenshooter answers other clients only with the debug protocol on.
    Session("weston",
            ("weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--xwayland",
             "--socket={socket}", "--width={width}", "--height={height}", "--idle-time=0",
             "--log={log}"),
            x_display=r"xserver listening on display :(\d+)", packages=("weston", "xwayland"),
            quirks=_quirks("ignores-close-request", "no-frame-extents", "places-windows",
                           "keeps-modal-shown")),
    Session("mutter-wayland",
            ("mutter", "--wayland", "--headless", "--virtual-monitor", "{width}x{height}",
             "--sm-disable", "--wayland-display", "{socket}"),
            x_display=r"Using public X11 display :(\d+)", packages=("mutter", "xwayland"),
            xauthority=".mutter-Xwaylandauth.*", settings=NO_GNOME_ANIMATIONS,
            quirks=_quirks("keeps-modal-shown")),
    Session("kwin-wayland",
            ("kwin_wayland", "--virtual", "--xwayland", "--width", "{width}",
             "--height", "{height}", "--socket", "{socket}", "--no-lockscreen",
             "--no-global-shortcuts", "sh -c '" + _SAY_DISPLAY.replace("'", "\"") + "'"),
            x_display=r"XWayland display :(\d+)", packages=("kwin-wayland", "kwin-style-breeze"),
            env=_KWIN_SCREENSHOTS,
            quirks=_quirks("ignores-motif-minimize", "frames-in-compositor"), copy_binary=True),
    Session("sway", ("sway", "-c", "{folder}/config"),
            x_display=r"XWayland display :(\d+)", packages=("sway", "xwayland", "grim"),
            quirks=_quirks("tiles", "no-frame-extents", "ignores-close-request",
                           "keeps-modal-shown"),
            user=65534,
            env=(("WLR_BACKENDS", "headless"), ("WLR_LIBINPUT_NO_DEVICES", "1")),
            ipc_socket="sway-ipc.*.sock",
            config="xwayland force\noutput HEADLESS-1 resolution {width}x{height} position 0,0\n"
                   "exec sh -c '" + _SAY_DISPLAY.replace("'", "\"") + "'\n"),

    # -- full desktops ------------------------------------------------------------------
    *(Session(name, ("gnome-shell", "--wayland", "--headless", "--virtual-monitor",
                     "{width}x{height}", "--sm-disable", "--wayland-display", "{socket}"),
              x_display=r"Using public X11 display :(\d+)", xauthority=".mutter-Xwaylandauth.*",
              scale=scale, settings=_GNOME_SETTINGS + settings, **_gnome_shell("wayland"))
      for name, scale, settings in (("gnome-shell-wayland", None, ""),
                                    ("gnome-shell-wayland-scale-2", 2, ""),
                                    ("gnome-shell-wayland-scale-1.5", 1.5, _GNOME_FRACTIONAL))),
    # startplasma-wayland inside kwin_wayland starts a second kwin and stalls
    # at its splash: kwin starts the shell itself.
    Session("plasma-wayland",
            ("kwin_wayland", "--virtual", "--xwayland", "--width", "{width}",
             "--height", "{height}", "--socket", "{socket}", "--no-lockscreen",
             "sh -c '" + _SAY_DISPLAY.replace("'", "\"") + "; kded5 & exec plasmashell'"),
            label="Plasma", x_display=r"XWayland display :(\d+)",
            session_env=_KDE_SESSION + (("XDG_SESSION_TYPE", "wayland"),),
            packages=("plasma-workspace-wayland", "kwin-wayland", "kwin-style-breeze",
                      "plasma-workspace", "plasma-desktop", "breeze", "breeze-gtk-theme"),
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


def from_command(line):
    """A window manager outside the catalogue, from the command line that
    starts it (split as a POSIX shell splits words, run without a shell):
    ready once it sets its EWMH check window; nothing known of its quirks."""
    try:
        command = tuple(shlex.split(line))
    except ValueError as e:
        raise ValueError(f"cannot read the command {line!r}: {e}") from None
    if not command:
        raise ValueError("an empty command")
    return WindowManager(os.path.basename(command[0]) or command[0], command)


def from_env(default="xfwm4"):
    """The manager E2E_WM names ("none": no manager; a session's name: that
    Wayland session)."""
    return find(os.environ.get("E2E_WM", default))
