"""A private desktop: an X server (Xvfb; Xorg with the dummy driver for
several monitors; or a Wayland compositor with its XWayland), a D-Bus
session bus, the accessibility bus and a window manager.

Everything started here is stopped by process id when the context ends,
including whatever those processes started themselves.

A window manager is one entry in WINDOW_MANAGERS: the command that starts
it on a display that already has one (or none), and the root-window
property it sets once it manages the screen. A Wayland session is one entry
in COMPOSITORS.
"""

import dataclasses
import glob
import json
import os
import pwd
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

from . import procs
from .atspi import PYTHON, Agent
from .procs import Program
from .waits import WAIT, NotYet, WaitTimeout, eventually
from .x11 import Connection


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
    "refuses-blocked-activation": "does not activate a window that a minimized modal window "
                                  "blocks: no window becomes active (a click still reaches it)",
}


@dataclasses.dataclass(frozen=True)
class WindowManager:
    command: tuple
    # Set on the root window by the manager once it manages the screen, each
    # anew (a new value when it replaced another manager).
    ready: tuple = ("_NET_SUPPORTING_WM_CHECK",)
    # The _NET_WM_NAME of its check window once ready, for a manager that
    # quietly starts another one when it cannot run itself.
    name: str = None
    # The Debian packages it needs; the first gives the version reported.
    packages: tuple = ()
    # Keys of QUIRKS.
    quirks: frozenset = frozenset()
    # The root-window property that names its i3 IPC socket (i3, sway):
    # where it tells which windows it floats.
    ipc: str = None
    # GSettings of its own, as a keyfile (the keyfile backend's format).
    settings: str = None


def _quirks(*names):
    unknown = set(names) - set(QUIRKS)
    if unknown:
        raise ValueError(f"unknown quirks {sorted(unknown)}")
    return frozenset(names)


# Windows that zoom and fade in while the tests look at them: off.
NO_GNOME_ANIMATIONS = "[org/gnome/desktop/interface]\nenable-animations=false\n"
NO_CINNAMON_ANIMATIONS = "[org/cinnamon/desktop/interface]\nenable-animations=false\n"


def _with_config(path, text, *command):
    """The command, started once text is in $HOME/path."""
    return ("sh", "-c", 'mkdir -p "$(dirname "$HOME/$1")" && printf %s "$2" > "$HOME/$1" '
                        '&& shift 2 && exec "$@"', "sh", path, text, *command)


WINDOW_MANAGERS = {
    # Compositing off: screenshots read window contents straight from the server.
    "xfwm4": WindowManager(("xfwm4", "--replace", "--compositor=off"), packages=("xfwm4",),
                           quirks=_quirks("keeps-frame-on-monitor")),
    "metacity": WindowManager(("metacity", "--replace", "--sm-disable", "--no-composite"),
                              packages=("metacity",),
                              quirks=_quirks("keeps-frame-on-monitor", "refuses-blocked-activation")),
    "openbox": WindowManager(("openbox", "--replace", "--sm-disable"), packages=("openbox",),
                             quirks=_quirks("ignores-motif-minimize")),
    # The default style's wallpaper fails on Xvfb and fbsetbg then puts an
    # xmessage over the middle of the screen: no wallpaper at all.
    "fluxbox": WindowManager(_with_config(".fluxbox/overlay", "background: none\n", "fluxbox"),
                             packages=("fluxbox",)),
    "icewm": WindowManager(("icewm", "--replace"), packages=("icewm",)),
    # GNOME's manager in X11 mode (a compositing manager, always).
    "mutter": WindowManager(("mutter", "--x11", "--replace", "--sm-disable"),
                            packages=("mutter",), settings=NO_GNOME_ANIMATIONS,
                            quirks=_quirks("keeps-modal-shown")),
    # KDE's; without the breeze style it draws no frames.
    "kwin": WindowManager(("kwin_x11", "--replace"), packages=("kwin-x11", "kwin-style-breeze"),
                          quirks=_quirks("ignores-motif-minimize")),
    # MATE's and Cinnamon's abort without their settings schemas.
    "marco": WindowManager(("marco", "--replace", "--sm-disable"),
                           packages=("marco", "mate-settings-daemon-common"),
                           quirks=_quirks("refuses-blocked-activation")),
    "muffin": WindowManager(("muffin", "--replace", "--sm-disable"),
                            packages=("muffin", "cinnamon-settings-daemon"),
                            settings=NO_CINNAMON_ANIMATIONS, quirks=_quirks("keeps-modal-shown")),
    # Without GLX it starts another manager in its place: hence the name.
    "compiz": WindowManager(("compiz", "--replace"),
                            ready=("_NET_SUPPORTING_WM_CHECK", "_COMPIZ_SUPPORTING_DM_CHECK"),
                            name="compiz",
                            packages=("compiz-core", "compiz-plugins", "compiz-plugins-main",
                                      "compiz-gnome", "libcompizconfig0")),
    # Manages windows only once its desktop is up, seconds after the check window.
    "enlightenment": WindowManager(("enlightenment_start", "-profile", "standard"),
                                   ready=("_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW"),
                                   packages=("enlightenment",),
                                   quirks=_quirks("ignores-close-request",
                                                  "resizes-before-refusing",
                                                  "input-after-framing", "keeps-modal-shown")),
    # The packaged configuration starts a set-up wizard and a bar; i3 finds
    # this one in $XDG_CONFIG_HOME.
    "i3": WindowManager(_with_config(".config/i3/config",
                                     "# i3 config file (v4)\nfont pango:DejaVu Sans 9\n", "i3"),
                        packages=("i3-wm",),
                        quirks=_quirks("tiles", "no-frame-extents", "keeps-modal-shown"),
                        ipc="I3_SOCKET_PATH"),
    # Its tags (_NET_DESKTOP_NAMES) come with its configuration, after the check window.
    "awesome": WindowManager(("awesome", "--replace"),
                             ready=("_NET_SUPPORTING_WM_CHECK", "_NET_DESKTOP_NAMES"),
                             packages=("awesome",), quirks=_quirks("places-windows")),
}


@dataclasses.dataclass(frozen=True)
class Compositor:
    """A Wayland compositor that runs XWayland and its own X window manager;
    the program stays an X11 client."""
    # {socket}, {width}, {height}, {log} (its log file; its standard error
    # goes there too), {folder} (a folder of its own) are filled in.
    command: tuple
    # The line of its log that names XWayland's display number.
    x_display: str
    # Set on XWayland's root window once its X window manager runs.
    ready: tuple = ("_NET_SUPPORTING_WM_CHECK",)
    packages: tuple = ()
    quirks: frozenset = frozenset()
    # It refuses to run as root: runs as this user, {folder} its home.
    user: int = None
    # Written to {folder}/config before it starts.
    config: str = None
    # The installed binary carries a file capability, which stops it as
    # root in a container: a copy (without it) runs instead.
    copy_binary: bool = False
    # The X authority file it writes, a pattern in $XDG_RUNTIME_DIR.
    xauthority: str = None
    # Variables of its own, as (name, value) pairs.
    env: tuple = ()
    # Its i3 IPC socket, a pattern in {folder}.
    ipc: str = None
    # GSettings of its own, as a keyfile (the keyfile backend's format).
    settings: str = None


# An X client the compositor starts once XWayland is up: names the display
# in the log, and lets root's clients in where the session is another user's.
_SAY_DISPLAY = 'xhost +si:localuser:root >/dev/null; echo "XWayland display $DISPLAY" >> {log}'

COMPOSITORS = {
    "weston": Compositor(
        ("weston", "--backend=headless-backend.so", "--xwayland", "--socket={socket}",
         "--width={width}", "--height={height}", "--idle-time=0", "--log={log}"),
        x_display=r"xserver listening on display :(\d+)", packages=("weston", "xwayland"),
        quirks=_quirks("ignores-close-request", "no-frame-extents", "places-windows",
                       "keeps-modal-shown")),
    "mutter-wayland": Compositor(
        ("mutter", "--wayland", "--headless", "--virtual-monitor", "{width}x{height}",
         "--sm-disable", "--wayland-display", "{socket}"),
        x_display=r"Using public X11 display :(\d+)", packages=("mutter", "xwayland"),
        xauthority=".mutter-Xwaylandauth.*", settings=NO_GNOME_ANIMATIONS,
        quirks=_quirks("keeps-modal-shown")),
    "kwin-wayland": Compositor(
        ("kwin_wayland", "--virtual", "--xwayland", "--width", "{width}", "--height", "{height}",
         "--socket", "{socket}", "--no-lockscreen", "--no-global-shortcuts",
         "sh -c '" + _SAY_DISPLAY.replace("'", "\"") + "'"),
        x_display=r"XWayland display :(\d+)", packages=("kwin-wayland", "kwin-style-breeze"),
        quirks=_quirks("ignores-motif-minimize"), copy_binary=True),
    "sway": Compositor(
        ("sway", "-c", "{folder}/config"),
        x_display=r"XWayland display :(\d+)", packages=("sway", "xwayland"),
        quirks=_quirks("tiles", "no-frame-extents", "ignores-close-request", "keeps-modal-shown"),
        user=65534,
        env=(("WLR_BACKENDS", "headless"), ("WLR_LIBINPUT_NO_DEVICES", "1")),
        ipc="sway-ipc.*.sock",
        config="xwayland force\noutput HEADLESS-1 resolution {width}x{height} position 0,0\n"
               "exec sh -c '" + _SAY_DISPLAY.replace("'", "\"") + "'\n"),
}


def _i3_ipc(path, message_type, payload=b""):
    """One request over i3's IPC (sway speaks it too); the reply's JSON."""
    def exactly(sock, n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError(f"{path}: the IPC reply ended early")
            data += chunk
        return data

    with socket.socket(socket.AF_UNIX) as sock:
        sock.settimeout(WAIT)
        sock.connect(path)
        sock.sendall(b"i3-ipc" + struct.pack("=II", len(payload), message_type) + payload)
        length, _ = struct.unpack("=II", exactly(sock, 14)[6:])
        return json.loads(exactly(sock, length))


def _floating_in_tree(node, wid, floating=False):
    """Whether the tree holds the X window as a floating one (None: not in it)."""
    if node.get("window") == wid:
        return floating or node.get("type") == "floating_con"
    for key in ("nodes", "floating_nodes"):
        for child in node.get(key, ()):
            found = _floating_in_tree(child, wid, floating or key == "floating_nodes")
            if found is not None:
                return found
    return None


# Prints GDK's monitors in GDK's order: geometry and work area, as x, y, w, h.
GDK_MONITORS = """
import json, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
Gdk.init([])
display = Gdk.Display.get_default()
out = []
for i in range(display.get_n_monitors()):
    m = display.get_monitor(i)
    g, w = m.get_geometry(), m.get_workarea()
    out.append({"model": m.get_model(), "primary": m.is_primary(),
                "geometry": [g.x, g.y, g.width, g.height],
                "workarea": [w.x, w.y, w.width, w.height]})
print(json.dumps(out))
"""


def wm_from_env(default="xfwm4"):
    """The window manager named by E2E_WM ("none": no window manager)."""
    wm = os.environ.get("E2E_WM", default)
    return None if wm == "none" else wm


def _modeline(width, height):
    """A mode named "WxH" with the blanking of CEA 1920x1080 (Xorg drops
    modes whose timings look like CVT reduced blanking unless the monitor
    claims to support it), at 60 Hz or less: the dummy driver's clock stops
    at 300 MHz."""
    htotal, vtotal = width + 280, height + 45
    clock = htotal * vtotal * min(60, 290e6 // (htotal * vtotal)) / 1e6
    return (f'Modeline "{width}x{height}" {clock:.2f} '
            f"{width} {width + 88} {width + 132} {htotal} "
            f"{height} {height + 4} {height + 9} {vtotal}")


def _xorg_dummy_config(monitors):
    width = max(x + w for w, h, x, y in monitors)
    height = max(y + h for w, h, x, y in monitors)
    sizes = list(dict.fromkeys((w, h) for w, h, _, _ in monitors))
    modelines = "\n".join("    " + _modeline(w, h) for w, h in sizes)
    video_ram = width * height * 4 // 1024 + 1024  # KiB for one 32-bit frame buffer
    # No input devices at all (input goes through XTEST), no VT switching.
    return f"""Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "AutoAddGPU" "false"
    Option "DontVTSwitch" "true"
    Option "DontZap" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam {video_ram}
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
{modelines}
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual {width} {height}
        Modes "{monitors[0][0]}x{monitors[0][1]}"
    EndSubSection
EndSection
"""


class Desktop:
    def __init__(self, wm="xfwm4", screen="1920x1080x24", monitors=None, primary=0,
                 session=None, accessibility=True):
        """wm: a key of WINDOW_MANAGERS, or None for no window manager.
        screen: Xvfb's one screen. monitors: a list of (width, height, x, y)
        instead, for a multi-monitor desktop: Xorg with the dummy driver, one
        RandR output per monitor (DUMMY0, DUMMY1, ... in this order), the one
        at index primary marked primary (Xvfb has one output, and GTK ignores
        RandR monitors without one). session: a key of COMPOSITORS instead
        of an X server, with the compositor's own X window manager.
        accessibility: the accessibility bus (else the program is told not
        to look for one)."""
        if wm is not None and wm not in WINDOW_MANAGERS:
            raise ValueError(f"unknown window manager {wm!r}")
        if session is not None and (session not in COMPOSITORS or wm is not None):
            raise ValueError(f"a session of {session!r} with window manager {wm!r}")
        if monitors is not None and not 1 <= len(monitors) <= 16:
            raise ValueError("the dummy driver has 16 outputs")
        self.wm = wm
        self.manager = WINDOW_MANAGERS.get(wm)
        self.session = session
        self.compositor = COMPOSITORS.get(session)
        self.screen = screen
        self.monitors = monitors
        self.primary = primary
        self.accessibility = accessibility
        self._procs = []  # Popen objects, in start order
        self._programs = []
        self.env = None
        self.x11 = None
        self.server = None  # the Popen of the X server (or the compositor)

    # -- lifetime -----------------------------------------------------------

    def __enter__(self):
        procs.become_subreaper()
        self.tmp = tempfile.mkdtemp(prefix="edgeshow-e2e-")
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _private_env(self, name):
        """An environment with a home of its own under the desktop's folder,
        kept away from any real configuration."""
        home = os.path.join(self.tmp, name)
        os.mkdir(home, 0o700)
        env = procs.base_env(home)
        env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
        env["XDG_CACHE_HOME"] = os.path.join(home, ".cache")
        env["XDG_DATA_HOME"] = os.path.join(home, ".local", "share")
        env["GSETTINGS_BACKEND"] = "memory"
        return env

    def _start(self):
        env = self._private_env("home")
        self.home = env["HOME"]
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        env["XDG_RUNTIME_DIR"] = runtime
        if not self.accessibility:
            env["NO_AT_BRIDGE"] = "1"
        self.env = env

        if self.session is not None:
            # The compositor takes names on the bus: the bus comes first.
            env["DBUS_SESSION_BUS_ADDRESS"] = self._session_bus()
            env["WAYLAND_DISPLAY"], env["DISPLAY"] = self._start_compositor()
            self._bus_learns("DISPLAY", "XAUTHORITY")
        elif self.monitors is None:
            env["DISPLAY"] = ":" + self._daemon(
                ["Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-noreset",
                 "-screen", "0", self.screen], "Xvfb's display number")
            self.server = self._procs[-1]
        else:
            env["DISPLAY"] = ":" + self._start_xorg_dummy()
        if self.x11 is None:
            self.x11 = Connection(env["DISPLAY"])
        if "DBUS_SESSION_BUS_ADDRESS" not in env:
            env["DBUS_SESSION_BUS_ADDRESS"] = self._session_bus()

        if self.accessibility:
            # Started by us rather than by D-Bus activation, so we own its pid.
            self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
            eventually(self._a11y_bus_address, what="the accessibility bus")

        if self.wm is not None:
            self.replace_wm(self.wm)

    def _session_bus(self):
        return self._daemon(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--print-address={fd}"], "the session bus address")

    def _bus_learns(self, *names):
        """Passes these variables to what the session bus starts on demand."""
        pairs = ",".join(f"{n},{self.env[n]}" for n in names if n in self.env)
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.UpdateActivationEnvironment",
                        f"dict:string:string:{pairs}"],
                       env=self.env, capture_output=True, timeout=WAIT, check=True)

    def _start_compositor(self):
        """Starts the session's compositor; returns its Wayland socket and
        XWayland's display, once its X window manager is ready."""
        compositor = self.compositor
        folder = os.path.join(self.tmp, self.session)
        os.mkdir(folder, 0o700)
        log = os.path.join(folder, "log")
        width, height = self.screen.split("x")[:2]
        socket = "edgeshow-" + self.session
        fill = dict(socket=socket, width=width, height=height, log=log, folder=folder)
        command = [a.format(**fill) for a in compositor.command]
        if compositor.copy_binary:
            command[0] = shutil.copy(shutil.which(command[0]), folder)
        if compositor.config is not None:
            with open(os.path.join(folder, "config"), "w") as f:
                f.write(compositor.config.format(**fill))
        env = dict(self.env, **dict(compositor.env))
        self._settings(env, compositor.settings)
        if compositor.user is not None:
            # Its own home and runtime folder, in a folder it owns; not our bus.
            env.update(HOME=folder, XDG_RUNTIME_DIR=folder, XDG_CONFIG_HOME=folder,
                       XDG_CACHE_HOME=folder, XDG_DATA_HOME=folder)
            del env["DBUS_SESSION_BUS_ADDRESS"]
            open(log, "w").close()
            os.chmod(self.tmp, 0o711)
            for path in (folder, log, os.path.join(folder, "config")):
                if os.path.exists(path):
                    os.chown(path, compositor.user, compositor.user)
            socket = os.path.join(folder, socket)  # another user's runtime folder
        with open(log, "ab") as out:
            self.server = self._spawn(command, env=env, output=out, user=compositor.user)

        def x_display():
            if self.server.poll() is not None:
                raise AssertionError(f"{self.session} exited with {self.server.returncode}")
            with open(log, errors="replace") as f:
                m = re.search(compositor.x_display, f.read())
            return m and m.group(1)

        display = ":" + eventually(x_display, what=f"{self.session}'s XWayland display")
        if compositor.xauthority is not None:
            self.env["XAUTHORITY"] = eventually(
                lambda: (glob.glob(os.path.join(self.env["XDG_RUNTIME_DIR"],
                                                compositor.xauthority)) or [None])[0],
                what=f"{self.session}'s X authority file")
            # The harness's own X client reads no authority file.
            subprocess.run(["xhost", "+si:localuser:" + pwd.getpwuid(os.getuid()).pw_name],
                           env=dict(self.env, DISPLAY=display), capture_output=True,
                           timeout=WAIT, check=True)
        self.x11 = Connection(display)
        self.x11.rootless = True
        self._wait_ready(self.session, compositor.ready, {}, self.server)
        return socket, display

    @staticmethod
    def _settings(env, keyfile):
        """Gives a manager's environment these GSettings, in its own config."""
        if keyfile is None:
            return
        folder = os.path.join(env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "keyfile"), "w") as f:
            f.write(keyfile)
        env["GSETTINGS_BACKEND"] = "keyfile"

    def _wait_ready(self, name, properties, before, proc, check_name=None):
        """Waits until each of the root-window properties is set to a value
        other than the one it had before; and, with check_name, until the
        check window carries that name."""

        def ready():
            if proc.poll() is not None:
                raise AssertionError(f"{name} exited with {proc.returncode}")
            values = {p: self.x11.root_prop(p) for p in properties}
            if any(v is None or v == before.get(p) for p, v in values.items()):
                return False
            if check_name is None:
                return True
            check = self.x11.root_prop("_NET_SUPPORTING_WM_CHECK")
            return bool(check) and self.x11.title(check[0]) == check_name

        eventually(ready, what=f"{name} to set {', '.join(properties)}"
                               + (f" as {check_name!r}" if check_name else ""))
        self._wait_managing(name)

    def _wait_managing(self, name):
        """Waits until the manager takes a new window as it will take the
        program's. Its readiness properties can come before the end of its
        start-up: xfwm4 sets them before it frames the windows already there
        (a window mapped in between is framed without the focus), and
        openbox, under load, drops a map request that comes in between. So
        windows of our own are mapped, each given a while longer than the
        last, until one gets the manager's WM_STATE; each is destroyed again,
        and the wait ends when the manager has let go of them."""
        deadline = time.monotonic() + WAIT
        bound, probes = 0.5, []
        while True:
            probe = self.x11.map_own_window("edgeshow-harness-probe")
            probes.append(probe)
            try:
                eventually(lambda: self.x11.wm_state_normal(probe),
                           bound=max(0.0, min(bound, deadline - time.monotonic())),
                           what=f"{name} to manage a new window")
                break
            except WaitTimeout:
                if time.monotonic() >= deadline:
                    raise
                bound *= 2
            finally:
                self.x11.destroy_own_window(probe)
        eventually(lambda: not set(self.x11.client_list()) & set(probes),
                   what=f"{name} to let go of our windows")

    def _start_xorg_dummy(self):
        folder = os.path.join(self.tmp, "xorg")
        os.mkdir(folder)
        # Meant to keep /etc/X11/xorg.conf.d out. Xorg 21.1 logs the absolute
        # path as not found and then reads only /usr/share/X11/xorg.conf.d.
        os.mkdir(os.path.join(folder, "conf.d"))
        config = os.path.join(folder, "xorg.conf")
        with open(config, "w") as f:
            f.write(_xorg_dummy_config(self.monitors))
        # As root Xorg would take a VT and the input devices: -sharevts and
        # -novtswitch keep the console alone, the config adds no devices.
        number = self._daemon(
            ["Xorg", "-displayfd", "{fd}", "-config", config,
             "-configdir", os.path.join(folder, "conf.d"),
             "-logfile", os.path.join(folder, "Xorg.log"),
             "-nolisten", "tcp", "-noreset", "+extension", "RANDR",
             "-sharevts", "-novtswitch"], "Xorg's display number")
        self.server = self._procs[-1]
        env = dict(self.env, DISPLAY=":" + number)

        def xrandr(*args):
            out = subprocess.run(["xrandr", *args], env=env, capture_output=True,
                                 text=True, timeout=WAIT)
            if out.returncode != 0:
                raise RuntimeError(f"xrandr {' '.join(args)}: {out.stderr.strip()}")
            return out.stdout

        width = max(x + w for w, h, x, y in self.monitors)
        height = max(y + h for w, h, x, y in self.monitors)
        layout = ["--fb", f"{width}x{height}"]
        for i, (w, h, x, y) in enumerate(self.monitors):
            output = f"DUMMY{i}"
            if i > 0:  # DUMMY0 has every configured mode already
                xrandr("--addmode", output, f"{w}x{h}")
            layout += ["--output", output, "--mode", f"{w}x{h}", "--pos", f"{x}x{y}"]
            if i == self.primary:
                layout.append("--primary")
        xrandr(*layout)

        # The dummy driver reports an output connected only once a full query
        # has probed it after its mode was set; until then GDK, which reads
        # the current state without probing, skips it as disconnected.
        wanted = [f"DUMMY{i} connected {'primary ' if i == self.primary else ''}"
                  f"{w}x{h}+{x}+{y} " for i, (w, h, x, y) in enumerate(self.monitors)]
        eventually(lambda: all(line in xrandr("--query") for line in wanted),
                   what="the monitors connected")
        return number

    def __exit__(self, *exc):
        for program in self._programs:
            program.stop()
        if self.x11 is not None:
            self.x11.close()
        pids = []
        for proc in reversed(self._procs):
            pids += procs.descendants(proc.pid) + [proc.pid]
        procs.stop_pids(pids)
        # Orphans re-parented to us by the subreaper flag.
        procs.stop_pids(procs.descendants(os.getpid()))
        for proc in self._procs:
            proc.poll()
        procs.reap_orphans([p.pid for p in self._procs])
        self._procs = []
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def _spawn(self, args, env=None, output=subprocess.DEVNULL, user=None):
        extra = {} if user is None else dict(user=user, group=user, extra_groups=[])
        proc = subprocess.Popen(args, env=env or self.env, stdin=subprocess.DEVNULL,
                                stdout=output, stderr=output, **extra)
        self._procs.append(proc)
        return proc

    def _daemon(self, args, what):
        proc, line = procs.start_daemon(args, self.env, what)
        self._procs.append(proc)
        return line

    def _a11y_bus_address(self):
        # Ask the bus driver first: calling org.a11y.Bus before our launcher
        # owns the name would make D-Bus activate a second launcher of its own.
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal",
             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
            env=self.env, capture_output=True, text=True, timeout=WAIT)
        if "true" not in out.stdout:
            return None
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal",
             "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            env=self.env, capture_output=True, text=True, timeout=WAIT)
        return out.stdout.strip() if out.returncode == 0 else None

    # -- window managers ----------------------------------------------------------

    def replace_wm(self, name):
        """Starts a window manager (in a home of its own, so that the
        program's home holds only what the program writes) and waits until
        it has set its readiness property on the root window anew."""
        manager = WINDOW_MANAGERS[name]
        before = {p: self.x11.root_prop(p) for p in manager.ready}
        env = dict(self._private_env(f"home-{name}-{len(self._procs)}"),
                   **{k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                               "XDG_RUNTIME_DIR")})
        self._settings(env, manager.settings)
        proc = self._spawn(list(manager.command), env=env)
        self._wait_ready(name, manager.ready, before, proc, manager.name)
        self.wm, self.manager = name, manager
        return proc

    @property
    def name(self):
        """The manager's or the session's name; "none" without either."""
        return self.wm or self.session or "none"

    @property
    def managed(self):
        """Whether a window manager runs (a session's own included)."""
        return self.manager is not None or self.compositor is not None

    @property
    def quirks(self):
        return (self.manager or self.compositor).quirks if self.managed else frozenset()

    def floating(self, wid):
        """For a tiling manager, whether it floats the window (else tiles
        it), as it says itself; None for other managers."""
        if self.manager is not None and self.manager.ipc:
            path = self.x11.root_prop(self.manager.ipc)
            path = path.decode() if isinstance(path, bytes) else path
        elif self.compositor is not None and self.compositor.ipc:
            found = glob.glob(os.path.join(self.tmp, self.session, self.compositor.ipc))
            path = found[0] if found else None
        else:
            return None
        if not path:
            raise RuntimeError(f"{self.name} names no IPC socket")
        GET_TREE = 4
        found = _floating_in_tree(_i3_ipc(path, GET_TREE), wid)
        if found is None:
            raise NotYet(f"{wid:#x} is not in {self.name}'s tree")
        return found

    def has_quirk(self, quirk):
        if quirk not in QUIRKS:
            raise ValueError(f"unknown quirk {quirk!r}")
        return quirk in self.quirks

    # -- programs and their windows -------------------------------------------------

    def start(self, args, env=None):
        """Starts a process on this desktop; stopped when the desktop ends."""
        program = Program(list(args), env or self.env, self.tmp)
        self._programs.append(program)
        return program

    def launch(self, title="MainForm", argv=None, env=None, app=None):
        """Starts the program (or argv) and waits for its window with this
        title, and for its accessible frame when app names the application
        on the accessibility bus; returns (program, X id)."""
        program = self.start(argv or [procs.program_path()], env)
        wid = self.wait_window(title, program)
        if app is not None:
            self.atspi(app).wait_frame(title)
        return program, wid

    def find_windows(self, title):
        return self.x11.windows(title=title)

    def wait_window(self, title, program=None):
        """Waits for one mapped top-level window with this title and for the
        window manager to have framed it; returns its X id."""

        def probe():
            if program is not None and not program.running():
                raise AssertionError(
                    f"program exited with {program.returncode} before "
                    f"showing {title!r}; stderr: {program.stderr!r}")
            found = self.find_windows(title)
            return found[0] if len(found) == 1 else None

        wid = eventually(probe, what=f"window {title!r}")
        if self.has_quirk("no-frame-extents"):
            eventually(lambda: self.x11.wm_state_normal(wid), what=f"{title!r} managed")
        elif self.managed:
            eventually(lambda: self.x11.frame_extents(wid), what=f"_NET_FRAME_EXTENTS of {title!r}")
        if self.has_quirk("input-after-framing"):
            x, y, w, h = self.x11.client_geometry(wid)
            eventually(lambda: wid in self.x11.windows_at(x + w // 2, y + h // 2),
                       what=f"clicks reaching {title!r}")
        return wid

    def wait_hidden(self, wid, what):
        """Waits until the window is hidden and the manager has let go of
        it: out of _NET_CLIENT_LIST, its frame gone or hidden too. A frame
        outlives its client's unmap for a moment and takes the clicks meant
        for what lay beneath it."""

        def gone():
            if self.x11.viewable(wid):
                return False
            if self.managed and wid in self.x11.client_list():
                return False
            return not self.x11.viewable(self.x11.toplevel(wid))

        eventually(gone, what=f"{what} hidden and let go of")

    def close(self, wid):
        """Closes a window as its close control would: through the window
        manager (_NET_CLOSE_WINDOW), or, where no manager takes that
        request, with the WM_DELETE_WINDOW message a manager would send."""
        if self.managed and not self.has_quirk("ignores-close-request"):
            self.x11.request_close(wid)
        else:
            self.x11.delete_window(wid)

    def resize(self, wid, width, height):
        self.x11.configure(wid, width=width, height=height)

    def client_geometry(self, wid):
        return self.x11.client_geometry(wid)

    def frame_geometry(self, wid):
        return self.x11.frame_geometry(wid)

    def client_size(self, wid):
        return self.x11.size(wid)

    def gdk_monitors(self):
        """GDK's monitors on this desktop, in GDK's order: [{"model",
        "primary", "geometry", "workarea"}], rectangles as (x, y, w, h)."""
        out = subprocess.run([PYTHON, "-c", GDK_MONITORS], env=self.env,
                             capture_output=True, text=True, timeout=WAIT, check=True)
        return [{**m, "geometry": tuple(m["geometry"]), "workarea": tuple(m["workarea"])}
                for m in json.loads(out.stdout)]

    def atspi(self, app="edgeshow"):
        """The accessibility agent for one application on this desktop."""
        return Agent(self.env, app)


if __name__ == "__main__":
    # Manual use: python3 -m harness.desktop [wm|session]  -> a desktop until Enter.
    name = sys.argv[1] if len(sys.argv) > 1 else "xfwm4"
    with (Desktop(wm=None, session=name) if name in COMPOSITORS
          else Desktop(wm=None if name == "none" else name)) as d:
        print("DISPLAY=" + d.env["DISPLAY"])
        print("DBUS_SESSION_BUS_ADDRESS=" + d.env["DBUS_SESSION_BUS_ADDRESS"])
        input("press Enter to stop ")
