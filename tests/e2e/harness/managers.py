"""The catalogue of window managers and Wayland sessions the tests and the
matrix run under, as data: for each, the Debian packages it needs, the
command that starts it, the root-window properties that tell it is ready,
what it is known to do (named quirks) and settings of its own.

A window manager runs on an X server that already has one (or none) and
replaces it. A Wayland session is a compositor that runs XWayland and its
own X window manager: it is the desktop's server and its manager at once.
A manager or compositor that is not in the catalogue is described from its
command line alone (from_command, from_compositor). One that cannot run
headless here stays in the catalogue with the reason (unavailable), which
the desktop gives instead of starting it.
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
    # Why it cannot run headless here, in one line; the desktop refuses to
    # start it with this reason.
    unavailable: str = None


class Unavailable(RuntimeError):
    """A desktop of the catalogue that cannot run here, and why."""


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
    # Debian's system.jwmrc: a tray at the bottom, focus following the pointer.
    WindowManager("jwm", ("jwm",), packages=("jwm",)),
    WindowManager("pekwm", ("pekwm",), packages=("pekwm",), quirks=_quirks("no-frame-extents")),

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
    # Xfce as its session starts it (startxfce4: xfce4-session, which starts
    # xfwm4, xfsettingsd, xfce4-panel and xfdesktop).
    WindowManager("xfce", ("startxfce4",), label="Xfce",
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

SESSIONS = _by_name(
    # Starts XWayland at the first X client. Draws its frames as X windows.
    Session("weston",
            ("weston", "--backend=headless-backend.so", "--xwayland", "--socket={socket}",
             "--width={width}", "--height={height}", "--idle-time=0", "--log={log}"),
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
            packages=("kwin-wayland", "kwin-style-breeze"),
            quirks=_quirks("ignores-motif-minimize", "frames-in-compositor"), copy_binary=True),
    Session("sway", ("sway", "-c", "{folder}/config"),
            packages=("sway", "xwayland"),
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
            panel=True, xsettings=True, xsettings_daemon="xsettingsd",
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
    """A window manager outside the catalogue, from the command line that
    starts it: ready once it sets its EWMH check window; nothing known of
    its quirks."""
    command = _words(line)
    return WindowManager(os.path.basename(command[0]) or command[0], command)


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
