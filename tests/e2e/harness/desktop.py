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
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from . import procs
from .atspi import PYTHON, Agent
from .procs import Program
from .waits import WAIT, eventually
from .x11 import Connection


@dataclasses.dataclass(frozen=True)
class WindowManager:
    command: tuple
    # Set on the root window by the manager once it manages the screen (a
    # new value when it replaced another manager).
    ready: str = "_NET_SUPPORTING_WM_CHECK"
    # The Debian package it comes in (for the version the matrix reports).
    package: str = None
    # What it is known to do that the tests must allow for:
    #   "keeps-frame-on-monitor": pulls a frame that overlaps a monitor's edge
    #       back onto the monitor holding its top-left corner, when it fits;
    #   "ignores-motif-minimize": offers minimizing although the Motif hints
    #       take it away.
    quirks: frozenset = frozenset()


WINDOW_MANAGERS = {
    # Compositing off: screenshots read window contents straight from the server.
    "xfwm4": WindowManager(("xfwm4", "--replace", "--compositor=off"),
                           quirks=frozenset({"keeps-frame-on-monitor"})),
    "metacity": WindowManager(("metacity", "--replace", "--sm-disable", "--no-composite"),
                              quirks=frozenset({"keeps-frame-on-monitor"})),
    "openbox": WindowManager(("openbox", "--replace", "--sm-disable"),
                             quirks=frozenset({"ignores-motif-minimize"})),
    # The default style's wallpaper fails on Xvfb and fbsetbg then puts an
    # xmessage over the middle of the screen: no wallpaper at all.
    "fluxbox": WindowManager(("sh", "-c", "mkdir -p \"$HOME/.fluxbox\" && "
                              "echo 'background: none' > \"$HOME/.fluxbox/overlay\" && exec fluxbox")),
    "icewm": WindowManager(("icewm", "--replace",)),
}


@dataclasses.dataclass(frozen=True)
class Compositor:
    """A Wayland compositor that runs XWayland and its own X window manager."""
    command: tuple  # {socket}, {width}, {height} and {log} are filled in
    # The line of its log that names XWayland's display number.
    x_display: str
    # Whether its X window manager turns _NET_CLOSE_WINDOW into a close.
    closes_on_request: bool = False


COMPOSITORS = {
    "weston": Compositor(
        ("weston", "--backend=headless-backend.so", "--xwayland", "--socket={socket}",
         "--width={width}", "--height={height}", "--idle-time=0", "--log={log}"),
        x_display=r"xserver listening on display :(\d+)"),
}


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
            env["WAYLAND_DISPLAY"], env["DISPLAY"] = self._start_compositor()
        elif self.monitors is None:
            env["DISPLAY"] = ":" + self._daemon(
                ["Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-noreset",
                 "-screen", "0", self.screen], "Xvfb's display number")
            self.server = self._procs[-1]
        else:
            env["DISPLAY"] = ":" + self._start_xorg_dummy()
        self.x11 = Connection(env["DISPLAY"])

        env["DBUS_SESSION_BUS_ADDRESS"] = self._daemon(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--print-address={fd}"], "the session bus address")

        if self.accessibility:
            # Started by us rather than by D-Bus activation, so we own its pid.
            self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
            eventually(self._a11y_bus_address, what="the accessibility bus")

        if self.wm is not None:
            self.replace_wm(self.wm)

    def _start_compositor(self):
        compositor = COMPOSITORS[self.session]
        socket = "edgeshow-" + self.session
        log = os.path.join(self.tmp, self.session + ".log")
        width, height = self.screen.split("x")[:2]
        self.server = self._spawn([a.format(socket=socket, width=width, height=height, log=log)
                                   for a in compositor.command])

        def x_display():
            try:
                with open(log) as f:
                    m = re.search(compositor.x_display, f.read())
            except FileNotFoundError:
                return None
            return m and m.group(1)

        return socket, ":" + eventually(x_display, what=f"{self.session}'s XWayland display")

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

    def _spawn(self, args, env=None):
        proc = subprocess.Popen(args, env=env or self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
        before = self.x11.root_prop(manager.ready)
        env = dict(self._private_env(f"home-{name}-{len(self._procs)}"),
                   **{k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                               "XDG_RUNTIME_DIR")})
        proc = self._spawn(list(manager.command), env=env)

        def ready():
            if proc.poll() is not None:
                raise AssertionError(f"{name} exited with {proc.returncode}")
            value = self.x11.root_prop(manager.ready)
            return value is not None and value != before

        eventually(ready, what=f"{name} to set {manager.ready}")
        self.wm, self.manager = name, manager
        return proc

    def has_quirk(self, quirk):
        return self.manager is not None and quirk in self.manager.quirks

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
        if self.manager is not None:
            eventually(lambda: self.x11.frame_extents(wid), what=f"_NET_FRAME_EXTENTS of {title!r}")
        return wid

    def close(self, wid):
        """Closes a window as its close control would: through the window
        manager (_NET_CLOSE_WINDOW), or, where no manager takes that
        request, with the WM_DELETE_WINDOW message a manager would send."""
        if self.manager is not None or (
                self.session is not None and COMPOSITORS[self.session].closes_on_request):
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
    # Manual use: python3 -m harness.desktop [wm]  -> a desktop until Enter.
    with Desktop(wm=(sys.argv[1] if len(sys.argv) > 1 else "xfwm4")) as d:
        print("DISPLAY=" + d.env["DISPLAY"])
        print("DBUS_SESSION_BUS_ADDRESS=" + d.env["DBUS_SESSION_BUS_ADDRESS"])
        input("press Enter to stop ")
