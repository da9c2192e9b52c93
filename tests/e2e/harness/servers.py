"""The X servers a desktop runs on, behind one interface:

    Xvfb(screen)                one screen, "WIDTHxHEIGHTxDEPTH"
    XorgDummy(monitors, primary) Xorg with the dummy driver: one RandR
                                output per monitor (GTK ignores RandR
                                monitors without an output, and Xvfb has one)
    WaylandSession(session, screen) a Wayland compositor (an entry of the
                                catalogue, or one given by its command
                                line) and the XWayland it runs, found the
                                same way for every compositor

    server.start(env, folder)   starts it with that environment, in a folder
                                of its own (made here); ready for X clients
                                when it returns
    server.env                  the variables it gives its clients (DISPLAY, ...)
    server.display              ":N"
    server.process              its process
    server.folder               where it keeps its files (sockets, logs), or None
    server.rootless             whether its root window holds no picture
                                (pictures come from the windows themselves)
    server.stop()               stops it and whatever it started
"""

import contextlib
import glob
import os
import pwd
import re
import shutil
import subprocess

from . import procs
from .atspi import PYTHON
from .waits import WAIT, WaitTimeout, eventually

# Sets the scale of a mutter session's one monitor, in its current mode, for
# as long as the session runs (org.gnome.Mutter.DisplayConfig, method 1:
# temporary). Exits with failure while mutter does not answer yet, and with
# status 3 and why where the mode does not take the scale (mutter takes
# only scales that leave 800 x 480 logical pixels or more: meta-monitor.c,
# MINIMUM_LOGICAL_AREA).
MUTTER_SCALE = """
import sys
from gi.repository import Gio, GLib
proxy = Gio.DBusProxy.new_for_bus_sync(
    Gio.BusType.SESSION, 0, None, "org.gnome.Mutter.DisplayConfig",
    "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig")
serial, monitors, logical, _ = proxy.call_sync("GetCurrentState", None, 0, -1, None).unpack()
(connector, *_), modes, _ = monitors[0]
mode, width, height, _, _, scales, _ = next(m for m in modes if m[6].get("is-current"))
wanted = float(sys.argv[1])
if not any(abs(s - wanted) < 0.01 for s in scales):
    print(f"mutter takes no scale {wanted:g} on a {width} x {height} monitor (it takes "
          f"{', '.join(f'{s:g}' for s in scales)})")
    sys.exit(3)
x, y, _, transform, primary, _, _ = logical[0]
proxy.call_sync("ApplyMonitorsConfig", GLib.Variant(
    "(uua(iiduba(ssa{sv}))a{sv})",
    (serial, 1, [(x, y, float(sys.argv[1]), transform, primary, [(connector, mode, {})])], {})),
    0, -1, None)
"""


class ScaleRefused(RuntimeError):
    """A session's monitor does not take the scale its entry asks, at this size."""


class Server:
    rootless = False

    def __init__(self):
        self.processes = procs.Group()
        self.process = None
        self.folder = None
        self.env = {}

    @property
    def display(self):
        return self.env["DISPLAY"]

    def start(self, env, folder):
        raise NotImplementedError

    def stop(self):
        self.processes.stop()


class Xvfb(Server):
    def __init__(self, screen="1920x1080x24"):
        super().__init__()
        self.screen = screen

    def start(self, env, folder):
        self.process, number = self.processes.daemon(
            ["Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-noreset",
             "-screen", "0", self.screen], env, "Xvfb's display number")
        self.env = {"DISPLAY": ":" + number}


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


def xorg_dummy_config(monitors):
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


class XorgDummy(Server):
    def __init__(self, monitors, primary=0):
        """monitors: (width, height, x, y) each, laid out as RandR outputs
        DUMMY0, DUMMY1, ... in this order; the one at index primary marked
        primary."""
        super().__init__()
        if not 1 <= len(monitors) <= 16:
            raise ValueError("the dummy driver has 16 outputs")
        self.monitors = monitors
        self.primary = primary

    def start(self, env, folder):
        os.mkdir(folder)
        self.folder = folder
        # Meant to keep /etc/X11/xorg.conf.d out. Xorg 21.1 logs the absolute
        # path as not found and then reads only /usr/share/X11/xorg.conf.d.
        os.mkdir(os.path.join(folder, "conf.d"))
        config = os.path.join(folder, "xorg.conf")
        with open(config, "w") as f:
            f.write(xorg_dummy_config(self.monitors))
        # As root Xorg would take a VT and the input devices: -sharevts and
        # -novtswitch keep the console alone, the config adds no devices.
        self.process, number = self.processes.daemon(
            ["Xorg", "-displayfd", "{fd}", "-config", config,
             "-configdir", os.path.join(folder, "conf.d"),
             "-logfile", os.path.join(folder, "Xorg.log"),
             "-nolisten", "tcp", "-noreset", "+extension", "RANDR",
             "-sharevts", "-novtswitch"], env, "Xorg's display number")
        self.env = {"DISPLAY": ":" + number}
        self._lay_out(dict(env, **self.env))

    def _lay_out(self, env):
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


# X servers' lock files, "/tmp/.X<N>-lock", each holding its owner's pid in
# ten columns (a newline or a NUL after it): the X convention that XWayland
# and the compositors that listen for it (weston, wlroots, mutter, kwin)
# all keep.
X_LOCKS = "/tmp"


def x_displays_of(pids, locks=X_LOCKS):
    """The X display numbers whose lock file names one of these processes,
    lowest first."""
    found = []
    for path in glob.glob(os.path.join(locks, ".X*-lock")):
        number = re.fullmatch(r"\.X(\d+)-lock", os.path.basename(path))
        try:
            with open(path) as f:
                pid = int(f.read().strip(" \n\0"))
        except (OSError, ValueError):
            continue  # being written, or gone
        if number and pid in pids:
            found.append(int(number.group(1)))
    return sorted(found)


# The machine's Unix sockets (of this network namespace, which holds the
# abstract ones), as the kernel lists them.
NET_UNIX = "/proc/net/unix"


def abstract_x_displays(net_unix_text):
    """The display numbers whose abstract X socket ("@/tmp/.X11-unix/X<N>")
    is bound, from the text of /proc/net/unix; lowest first."""
    found = set()
    for line in net_unix_text.splitlines()[1:]:
        fields = line.split()
        m = re.fullmatch(r"@/tmp/\.X11-unix/X(\d+)", fields[-1]) if len(fields) >= 8 else None
        if m:
            found.add(int(m.group(1)))
    return sorted(found)


@contextlib.contextmanager
def displays_held_elsewhere_locked(locks=X_LOCKS, net_unix=NET_UNIX):
    """While a compositor chooses its XWayland's display: a lock file of ours
    for each display whose abstract socket another X server holds with no
    lock file here (one with a /tmp of its own, or whose lock a server in
    another pid namespace took for stale and removed). Mir takes the lowest
    display without a lock or socket file, and goes on where its abstract
    socket is taken: X clients (libxcb tries that socket first) then reach
    the other server, and the harness's (python-xlib: the socket file)
    Mir's XWayland, so that the program shows its windows where the harness
    does not look and ends when that server does."""
    try:
        with open(net_unix) as f:
            held = abstract_x_displays(f.read())
    except OSError:
        held = []
    made = []
    for number in held:
        path = os.path.join(locks, f".X{number}-lock")
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except OSError:
            continue  # locked already: every server passes it by
        with os.fdopen(fd, "w") as f:
            f.write(f"{os.getpid():10d}\n")  # the X server's own format
        made.append(path)
    try:
        yield
    finally:
        for path in made:
            with contextlib.suppress(OSError):
                os.unlink(path)


def xwayland_authority(number, command_lines):
    """The authority file of the XWayland serving display :number, from its
    command line ("-auth FILE"); None when it takes none or is not running
    yet. command_lines: the argument lists of the machine's processes."""
    for argv in command_lines:
        if argv and os.path.basename(argv[0]) == "Xwayland" and f":{number}" in argv:
            if "-auth" in argv[:-1]:
                return argv[argv.index("-auth") + 1]
    return None


def command_lines():
    """The argument lists of the machine's processes (those that can be read)."""
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                yield [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]
        except OSError:
            pass


def wayland_sockets(folder):
    """The Wayland sockets in a runtime folder (each with libwayland's NAME.lock beside it)."""
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    return sorted(n for n in names if n + ".lock" in names and not n.endswith(".lock"))


def last_output(log):
    """A compositor's last lines of output, for one line of a message."""
    return " | ".join(procs.last_lines(log)) or "(nothing)"


_FIELDS = re.compile(r"\{(socket|width|height|log|folder)\}")


def filled(text, fields):
    """A word of a compositor's command (or its config) with {socket},
    {width}, {height}, {log} and {folder} filled in from fields; any other
    braces stay as they are, so that a command line of one's own runs as
    given."""
    return _FIELDS.sub(lambda m: fields[m.group(1)], text)


class WaylandSession(Server):
    """A Wayland compositor and its XWayland, found the same way for every
    compositor, catalogued or given by its command line: the X display is
    the lowest one whose lock file names the compositor or a process it
    started; the authority file is the one on that XWayland's command line,
    if any; the Wayland socket is the one in the compositor's runtime folder.
    Ready for X clients once one of them is let in: the harness's user, by
    a client run as the compositor's own user (that connection also starts
    an XWayland the compositor starts on demand)."""

    # XWayland's root window holds no picture.
    rootless = True

    def __init__(self, session, screen="1920x1080x24"):
        super().__init__()
        self.session = session
        self.screen = screen
        self.host = None

    def start(self, env, folder):
        """env must hold the session bus: the compositor takes names on it."""
        session = self.session
        os.mkdir(folder, 0o700)
        self.folder = folder
        log = self.log = os.path.join(folder, "log")
        width, height = self.screen.split("x")[:2]
        fill = dict(socket="edgeshow-" + session.name, width=width, height=height, log=log,
                    folder=folder)
        command = [filled(a, fill) for a in session.command]
        if session.copy_binary:
            command[0] = shutil.copy(shutil.which(command[0]), folder)
        if session.config is not None:
            with open(os.path.join(folder, "config"), "w") as f:
                f.write(filled(session.config, fill))
        own_env = procs.manager_env(env, session)
        # A home of its own: the program's holds only what the program writes.
        home = os.path.join(folder, "home")
        os.mkdir(home, 0o700)
        own_env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                       XDG_CACHE_HOME=os.path.join(home, ".cache"),
                       XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        procs.with_files(own_env, session.files)
        procs.with_gsettings(own_env, session.settings)
        if session.host_x:
            self.host = Xvfb(self.screen)
            self.host.start(env, None)
            own_env.update(self.host.env)
        if session.user is not None:
            # Its own home and runtime folder, in a folder it owns; not our bus.
            own_env.update(HOME=folder, XDG_RUNTIME_DIR=folder, XDG_CONFIG_HOME=folder,
                           XDG_CACHE_HOME=folder, XDG_DATA_HOME=folder)
            del own_env["DBUS_SESSION_BUS_ADDRESS"]
            open(log, "w").close()
            # The user must reach its folder through ours.
            os.chmod(os.path.dirname(folder), 0o711)
            for path in (folder, log, os.path.join(folder, "config")):
                if os.path.exists(path):
                    os.chown(path, session.user, session.user)
        with displays_held_elsewhere_locked():
            with open(log, "ab") as out:
                self.process = self.processes.spawn(command, own_env, output=out, user=session.user)
            self.env = self._find_xwayland(own_env, log)
        if session.scale:
            self._scale(dict(env, **self.env))

    def _scale(self, env):
        """Sets the session's monitor scale (mutter's DisplayConfig)."""
        def scaled():
            out = subprocess.run([PYTHON, "-c", MUTTER_SCALE, str(self.session.scale)], env=env,
                                 capture_output=True, text=True, timeout=WAIT)
            if out.returncode == 3:
                raise ScaleRefused(out.stdout.strip())
            return out.returncode == 0

        eventually(scaled, what=f"{self.session.name}'s monitor at scale {self.session.scale}")

    def stop(self):
        super().stop()
        if self.host is not None:
            self.host.stop()

    def _find_xwayland(self, own_env, log):
        """The variables X clients of the compositor need, once it lets them in."""
        session, process = self.session, self.process
        us = pwd.getpwuid(os.getuid()).pw_name

        def let_in(client_env):
            """Whether an X client gets in (and lets the harness's user in)."""
            try:
                return subprocess.run(["xhost", "+si:localuser:" + us],
                                      env=dict(own_env, **client_env), capture_output=True,
                                      timeout=WAIT / 3,
                                      **procs.as_user(session.user)).returncode == 0
            except subprocess.TimeoutExpired:
                return False

        def found():
            if process.poll() is not None:
                raise AssertionError(f"{session.name} exited with {process.returncode}; "
                                     f"its last output: {last_output(log)}")
            # A stale lock may name a pid reused by one of its processes: the
            # lowest display that lets a client in is the one.
            for number in x_displays_of({process.pid, *procs.descendants(process.pid)}):
                client_env = {"DISPLAY": f":{number}"}
                authority = xwayland_authority(number, command_lines())
                if authority is not None:
                    client_env["XAUTHORITY"] = authority
                if let_in(client_env):
                    sockets = wayland_sockets(own_env["XDG_RUNTIME_DIR"])
                    if sockets:
                        client_env["WAYLAND_DISPLAY"] = os.path.join(own_env["XDG_RUNTIME_DIR"],
                                                                     sockets[0])
                    return client_env
            return None

        try:
            return eventually(found, what=f"{session.name}'s XWayland display (an X lock "
                                          "file naming it or a process it started)")
        except WaitTimeout as e:
            raise WaitTimeout(f"{e}; its last output: {last_output(log)}") from None
