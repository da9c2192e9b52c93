"""A private desktop for end-to-end tests: Xvfb, a D-Bus session bus, the
accessibility bus and a window manager, plus helpers to drive the program.

Everything started here is stopped by process id when the context ends,
including whatever those processes started themselves (the harness makes
itself a child subreaper so nothing escapes to init).
"""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WAIT = float(os.environ.get("E2E_WAIT", "15"))  # bound for every poll, seconds
PYTHON = "/usr/bin/python3"  # the one with gi; another python3 may come first on PATH
WINDOW_MANAGERS = {
    # Compositing off: import(1) reads window contents straight from Xvfb.
    "xfwm4": ["xfwm4", "--replace", "--compositor=off"],
    "metacity": ["metacity", "--replace", "--sm-disable", "--no-composite"],
    "openbox": ["openbox", "--replace", "--sm-disable"],
    # The default style's wallpaper fails on Xvfb and fbsetbg then puts an
    # xmessage over the middle of the screen: no wallpaper at all.
    "fluxbox": ["sh", "-c", "mkdir -p \"$HOME/.fluxbox\" && "
                "echo 'background: none' > \"$HOME/.fluxbox/overlay\" && exec fluxbox"],
    "icewm": ["icewm", "--replace"],
}


class WaitTimeout(AssertionError):
    pass


def poll(what, probe, timeout=None, interval=0.05):
    """Calls probe() until it returns something truthy; fails after the bound."""
    deadline = time.monotonic() + (WAIT if timeout is None else timeout)
    last = None
    while True:
        try:
            last = probe()
        except subprocess.CalledProcessError as e:
            last = e
        else:
            if last:
                return last
        if time.monotonic() >= deadline:
            raise WaitTimeout(f"timed out waiting for {what} (last: {last!r})")
        time.sleep(interval)
        interval = min(interval * 1.5, 0.5)


def wm_from_env(default="xfwm4"):
    """The window manager named by E2E_WM ("none": no window manager)."""
    wm = os.environ.get("E2E_WM", default)
    return None if wm == "none" else wm


def program_path():
    path = os.environ.get("EDGESHOW")
    if not path:
        raise RuntimeError("EDGESHOW must name the program to test (CTest sets it)")
    return path


def _set_child_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def _children_of(pid, zombies=False):
    """Live children of pid (or only the zombie ones)."""
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: split after the last ')'.
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid and (fields[0] == "Z") == zombies:
            kids.append(int(entry))
    return kids


def _descendants(pid):
    found, todo = [], [pid]
    while todo:
        for kid in _children_of(todo.pop()):
            found.append(kid)
            todo.append(kid)
    return found


def _alive(pid):
    try:
        waited, _ = os.waitpid(pid, os.WNOHANG)
        if waited == pid:
            return False
    except ChildProcessError:
        pass  # not our child: ask the kernel instead
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop_pids(pids, timeout=5.0):
    """TERM, then KILL whatever is still there after the bound."""
    pids = [p for p in pids if _alive(p)]
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pids = [p for p in pids if _alive(p)]
            if not pids:
                return
            time.sleep(0.05)


def _reap_orphans(known):
    """Collects the exit status of re-parented children (not our Popen ones,
    which Popen reaps itself) so that no zombies stay behind."""
    deadline = time.monotonic() + 1.0
    while True:
        zombies = [p for p in _children_of(os.getpid(), zombies=True) if p not in known]
        for pid in zombies:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
        if not zombies or time.monotonic() > deadline:
            return
        time.sleep(0.05)


class Program:
    """The program under test, with stdout and stderr captured in files."""

    def __init__(self, args, env, workdir):
        self._out = tempfile.TemporaryFile(dir=workdir)
        self._err = tempfile.TemporaryFile(dir=workdir)
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err)
        self.pid = self.proc.pid

    def wait(self, timeout=None):
        return self.proc.wait(WAIT if timeout is None else timeout)

    def running(self):
        return self.proc.poll() is None

    def _read(self, f):
        f.seek(0)
        return f.read().decode("utf-8", "replace")

    @property
    def stdout(self):
        return self._read(self._out)

    @property
    def stderr(self):
        return self._read(self._err)

    def stop(self):
        stop_pids(_descendants(self.pid) + [self.pid])
        self.proc.poll()
        self._out.close()
        self._err.close()


def run_program(env, args=(), timeout=None, wrapper=()):
    """Runs the program to its end; returns (status, stdout, stderr)."""
    proc = subprocess.run([*wrapper, program_path(), *args], env=env,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT if timeout is None else timeout)
    return (proc.returncode, proc.stdout.decode("utf-8", "replace"),
            proc.stderr.decode("utf-8", "replace"))


def base_env(home):
    """A clean environment for the program: no display, no bus, given HOME."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    if home is not None:
        env["HOME"] = home
    return env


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
    # No input devices at all (xdotool goes through XTEST), no VT switching.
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
    def __init__(self, wm="xfwm4", screen="1920x1080x24", monitors=None, primary=0):
        """screen: Xvfb's one screen. monitors: a list of (width, height, x, y)
        instead, for a multi-monitor desktop: Xorg with the dummy driver, one
        RandR output per monitor (DUMMY0, DUMMY1, ... in this order), the one
        at index primary marked primary. Xvfb is no use there: it has one
        output, and GTK ignores RandR monitors without one."""
        if wm is not None and wm not in WINDOW_MANAGERS:
            raise ValueError(f"unknown window manager {wm!r}")
        if monitors is not None and not 1 <= len(monitors) <= 16:
            raise ValueError("the dummy driver has 16 outputs")
        self.wm = wm
        self.screen = screen
        self.monitors = monitors
        self.primary = primary
        self._procs = []  # Popen objects, in start order
        self._programs = []
        self.env = None

    # -- lifetime -----------------------------------------------------------

    def __enter__(self):
        _set_child_subreaper()
        self.tmp = tempfile.mkdtemp(prefix="edgeshow-e2e-")
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(home, 0o700)
        os.mkdir(runtime, 0o700)
        env = base_env(home)
        env["XDG_RUNTIME_DIR"] = runtime
        # Keep the window managers and GSettings away from any real configuration.
        env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
        env["XDG_CACHE_HOME"] = os.path.join(home, ".cache")
        env["XDG_DATA_HOME"] = os.path.join(home, ".local", "share")
        env["GSETTINGS_BACKEND"] = "memory"

        if self.monitors is None:
            number = self._read_from_fd(
                ["Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-noreset",
                 "-screen", "0", self.screen], env, "Xvfb's display number")
            env["DISPLAY"] = ":" + number
        else:
            env["DISPLAY"] = ":" + self._start_xorg_dummy(env)

        env["DBUS_SESSION_BUS_ADDRESS"] = self._read_from_fd(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--print-address={fd}"], env, "the session bus address")
        self.env = env

        # Started by us rather than by D-Bus activation, so we own its pid.
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        poll("the accessibility bus", self._a11y_bus_address)

        if self.wm is not None:
            self._spawn(WINDOW_MANAGERS[self.wm])
            poll(f"{self.wm} to set _NET_SUPPORTING_WM_CHECK", self._wm_ready)

    def _start_xorg_dummy(self, env):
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
        number = self._read_from_fd(
            ["Xorg", "-displayfd", "{fd}", "-config", config,
             "-configdir", os.path.join(folder, "conf.d"),
             "-logfile", os.path.join(folder, "Xorg.log"),
             "-nolisten", "tcp", "-noreset", "+extension", "RANDR",
             "-sharevts", "-novtswitch"], env, "Xorg's display number")
        env = dict(env, DISPLAY=":" + number)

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
        poll("the monitors connected",
             lambda: all(line in xrandr("--query") for line in wanted))
        return number

    def __exit__(self, *exc):
        for program in self._programs:
            program.stop()
        pids = []
        for proc in reversed(self._procs):
            pids += _descendants(proc.pid) + [proc.pid]
        stop_pids(pids)
        # Orphans re-parented to us by the subreaper flag.
        stop_pids(_descendants(os.getpid()))
        for proc in self._procs:
            proc.poll()
        _reap_orphans([p.pid for p in self._procs])
        self._procs = []
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def _spawn(self, args, **kw):
        proc = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
        self._procs.append(proc)
        return proc

    def _read_from_fd(self, args, env, what):
        """Starts a daemon that reports readiness by writing one line to a fd."""
        rfd, wfd = os.pipe()
        try:
            args = [a.replace("{fd}", str(wfd)) for a in args]
            proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, pass_fds=[wfd])
            self._procs.append(proc)
            os.close(wfd)
            wfd = -1
            data = b""
            deadline = time.monotonic() + WAIT
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([rfd], [], [], left)[0]:
                    raise WaitTimeout(f"timed out waiting for {what}")
                chunk = os.read(rfd, 4096)
                if not chunk:
                    raise RuntimeError(f"{args[0]} exited before giving {what}")
                data += chunk
            return data.decode().strip()
        finally:
            os.close(rfd)
            if wfd >= 0:
                os.close(wfd)

    def _a11y_bus_address(self):
        # Ask the bus driver first: calling org.a11y.Bus before our launcher
        # owns the name would make D-Bus activate a second launcher of its own.
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal",
             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
            env=self.env, capture_output=True, text=True)
        if "true" not in out.stdout:
            return None
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal",
             "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            env=self.env, capture_output=True, text=True)
        return out.stdout.strip() if out.returncode == 0 else None

    def _wm_ready(self):
        out = self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        return "window id #" in out

    # -- X helpers -----------------------------------------------------------

    def x(self, args, check=True):
        """Runs an X client on this display; returns its standard output."""
        return subprocess.run(args, env=self.env, capture_output=True, text=True,
                              check=check, timeout=WAIT).stdout

    def start_program(self, args=(), env=None):
        program = Program([program_path(), *args], env or self.env, self.tmp)
        self._programs.append(program)
        return program

    def find_windows(self, title):
        out = self.x(["xdotool", "search", "--onlyvisible", "--name",
                      "^" + re.escape(title) + "$"], check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, title, program=None):
        """Waits for one mapped top-level window with this title and for the
        window manager to have framed it; returns its X id."""

        def probe():
            if program is not None and not program.running():
                raise AssertionError(
                    f"program exited with {program.proc.returncode} before "
                    f"showing {title!r}; stderr: {program.stderr!r}")
            found = self.find_windows(title)
            return found[0] if len(found) == 1 else None

        wid = poll(f"window {title!r}", probe)
        if self.wm is not None:
            poll("_NET_FRAME_EXTENTS", lambda: self.frame_extents(wid))
        return wid

    def frame_extents(self, wid):
        """(left, right, top, bottom) or None when not set yet."""
        out = self.x(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"], check=False)
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        return tuple(int(v) for v in m.groups()) if m else None

    def client_geometry(self, wid):
        """(x, y, width, height) of the client window, x/y absolute on screen."""
        out = self.x(["xwininfo", "-id", str(wid)])
        val = {k: int(re.search(rf"{k}:\s*(-?\d+)", out).group(1))
               for k in ("Absolute upper-left X", "Absolute upper-left Y",
                         "Width", "Height")}
        return (val["Absolute upper-left X"], val["Absolute upper-left Y"],
                val["Width"], val["Height"])

    def frame_geometry(self, wid):
        """(x, y, width, height) of the window including the manager's frame."""
        x, y, w, h = self.client_geometry(wid)
        left, right, top, bottom = self.frame_extents(wid) or (0, 0, 0, 0)
        return x - left, y - top, w + left + right, h + top + bottom

    def normal_hints(self, wid):
        return self.x(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"])

    def close(self, wid):
        """Asks the window manager to close the window (_NET_CLOSE_WINDOW)."""
        self.x(["wmctrl", "-i", "-c", hex(wid)])

    def click(self, wid, x, y):
        """Clicks at client coordinates (x, y) of the window."""
        # Not "mousemove --sync": it never returns when the pointer is
        # already there. Wait for the pointer ourselves, then click.
        gx, gy = self.client_geometry(wid)[:2]
        self.x(["xdotool", "mousemove", str(gx + x), str(gy + y)])
        poll("the pointer at the click point",
             lambda: self.x(["xdotool", "getmouselocation", "--shell"]).startswith(
                 f"X={gx + x}\nY={gy + y}\n"))
        self.x(["xdotool", "click", "1"])

    def resize(self, wid, width, height):
        self.x(["xdotool", "windowsize", str(wid), str(width), str(height)])

    def screenshot(self, wid=None, crop=None, path=None):
        """The window's contents (or the screen region crop=(x, y, w, h)) as
        an Image; also saved as PNG at path when given."""
        args = ["import", "-window", "root" if wid is None else str(wid)]
        if crop is not None:
            args += ["-crop", "{2}x{3}+{0}+{1}".format(*crop), "+repage"]
        # -depth 8: a Q16 ImageMagick would otherwise write 16-bit samples.
        raw = subprocess.run(args + ["-depth", "8", "ppm:-"], env=self.env,
                             capture_output=True, check=True, timeout=WAIT).stdout
        image = Image.from_ppm(raw)
        if path is not None:
            subprocess.run(["convert", "ppm:-", "png:" + path], input=raw,
                           check=True, timeout=WAIT)
        return image

    # -- accessibility ---------------------------------------------------------

    def settled_screenshot(self, wid, path, what="the window to finish drawing"):
        """Saves the window with its frame once two pictures in a row agree:
        drawing may trail the map or a resize."""
        last = {}

        def same():
            image = self.screenshot(crop=self.frame_geometry(wid))
            agree = last.get("data") == image.data
            last["data"] = image.data
            return agree

        poll(what, same)
        self.screenshot(crop=self.frame_geometry(wid), path=path)

    def accessible_tree(self, app="edgeshow"):
        """The application's accessibles as a list of dicts (see atspi_dump.py),
        or None while the application is not on the accessibility bus."""
        out = subprocess.run([PYTHON, os.path.join(HERE, "atspi_dump.py"), app],
                             env=self.env, capture_output=True, text=True,
                             timeout=WAIT)
        if out.returncode != 0:
            raise RuntimeError("atspi_dump.py failed: " + out.stderr)
        return json.loads(out.stdout)

    def wait_accessible_frame(self, title, app="edgeshow"):
        """Waits until the application shows a frame with this name and
        something in it; returns the accessibles inside that frame."""

        def probe():
            tree = self.accessible_tree(app)
            if not tree:
                return None
            inside = [n for n in tree if n["frame"] == title and n["role"] != "frame"]
            return inside or None

        return poll(f"accessible frame {title!r} of {app!r}", probe)


class Image:
    """An RGB picture read from a binary PPM (P6)."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @classmethod
    def from_ppm(cls, raw):
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", raw)
        if not m or m.group(3) != b"255":
            raise ValueError("not an 8-bit binary PPM")
        width, height = int(m.group(1)), int(m.group(2))
        return cls(width, height, raw[m.end():m.end() + width * height * 3])

    def luminance(self, x, y):
        i = (y * self.width + x) * 3
        r, g, b = self.data[i:i + 3]
        return (299 * r + 587 * g + 114 * b) // 1000

    def region(self, x0, y0, x1, y1):
        """Luminances of the pixels with x0 <= x < x1 and y0 <= y < y1 (clipped)."""
        return [self.luminance(x, y)
                for y in range(max(y0, 0), min(y1, self.height))
                for x in range(max(x0, 0), min(x1, self.width))]

    def background(self):
        """The most common luminance: the window's background."""
        counts = {}
        for i in range(0, len(self.data), 3 * 7):  # a sample is plenty
            r, g, b = self.data[i:i + 3]
            lum = (299 * r + 587 * g + 114 * b) // 1000
            counts[lum] = counts.get(lum, 0) + 1
        return max(counts, key=counts.get)


if __name__ == "__main__":
    # Manual use: python3 desktop.py [wm]  -> a desktop until Enter is pressed.
    with Desktop(wm=(sys.argv[1] if len(sys.argv) > 1 else "xfwm4")) as d:
        print("DISPLAY=" + d.env["DISPLAY"])
        print("DBUS_SESSION_BUS_ADDRESS=" + d.env["DBUS_SESSION_BUS_ADDRESS"])
        input("press Enter to stop ")
