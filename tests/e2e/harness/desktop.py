"""A private desktop, composed of a server (servers.py), a manager from the
catalogue (managers.py) or none, a D-Bus session bus and the accessibility
bus; and what a test does on it as a user would: start the program, wait
for its windows, close them.

The desktop keeps one record of what was chosen: `manager`, the catalogue's
entry (a window manager, or a Wayland session, which is its server's manager
too; None without either), and `server`.

Everything started here is stopped by process id when the context ends,
including whatever those processes started themselves.
"""

import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import i3ipc, managers, procs, servers
from .atspi import PYTHON, Agent
from .procs import Program
from .waits import WAIT, NotYet, WaitTimeout, eventually, stays
from .x11 import Connection, Heartbeat, WindowGone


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
                "scale": m.get_scale_factor(), "geometry": [g.x, g.y, g.width, g.height],
                "workarea": [w.x, w.y, w.width, w.height]})
print(json.dumps(out))
"""


def _succeeds(command, env):
    """Whether the command runs to success (within a while)."""
    try:
        return subprocess.run(list(command), env=env, capture_output=True,
                              timeout=WAIT / 3).returncode == 0
    except subprocess.TimeoutExpired:
        return False


class ManagerNotReady(AssertionError):
    """The manager could not be made ready: what was waited for, and the
    manager's own last lines of output."""


class _Readiness:
    """The waits for a manager that starts: each fails, when it runs out or
    the manager exits meanwhile, with what it was waiting for and the last
    lines of the manager's log."""

    def __init__(self, name, proc, log, bound=None):
        self.name, self.proc, self.log, self.bound = name, proc, log, bound

    def failure(self, why):
        if self.log is None:
            return ManagerNotReady(why)
        lines = procs.last_lines(self.log)
        told = " | ".join(lines) if lines else "(nothing)"
        return ManagerNotReady(f"{why}; {self.name}'s last output: {told}")

    def until(self, probe, what):
        def running_and(probe=probe):
            if self.proc.poll() is not None:
                raise self.failure(f"{self.name} exited with {self.proc.returncode} "
                                   f"while waiting for {what}")
            return probe()

        try:
            return eventually(running_and, self.bound, what)
        except WaitTimeout as e:
            raise self.failure(str(e)) from None


def listed(clients, wid, quirks):
    """Whether a manager with these quirks lists the window among its
    clients (_NET_CLIENT_LIST, as read). One that never empties its list
    (keeps-last-client-listed) leaves the last window it let go of there
    alone: such a list does not count."""
    if "keeps-last-client-listed" in quirks and clients == [wid]:
        return False
    return wid in clients


def _entry(manager):
    """The catalogue's entry for a name; an entry as it is; refused with its
    reason where it cannot run here."""
    entry = managers.find(manager) if manager is None or isinstance(manager, str) else manager
    if entry is not None and entry.unavailable:
        raise managers.Unavailable(f"{entry.name} cannot run headless here: {entry.unavailable}")
    return entry


class Desktop:
    def __init__(self, manager="xfwm4", screen="1920x1080x24", monitors=None, primary=0,
                 accessibility=True):
        """manager: a name of the catalogue (a window manager, a Wayland
        session, or "none"), None for no manager, or an entry
        (managers.from_command). screen: the server's one screen. monitors:
        a list of (width, height, x, y) instead, for a multi-monitor desktop
        on Xorg with the dummy driver, the one at index primary marked
        primary. accessibility: the accessibility bus (else the program is
        told not to look for one)."""
        self.manager = _entry(manager)
        if isinstance(self.manager, managers.Session):
            if monitors is not None:
                raise ValueError(f"{self.manager.name} has one monitor")
            self.server = servers.WaylandSession(self.manager, screen)
        elif monitors is not None:
            self.server = servers.XorgDummy(monitors, primary)
        else:
            self.server = servers.Xvfb(screen)
        self.accessibility = accessibility
        self.processes = procs.Group()  # the buses and the window manager
        self._programs = []
        self.env = None
        self.x11 = None
        self._heartbeat = None  # for a manager that misses queued events

    @property
    def name(self):
        """The manager's name; "none" without one."""
        return self.manager.name if self.manager is not None else "none"

    @property
    def managed(self):
        """Whether a window manager runs (a session's own included)."""
        return self.manager is not None

    @property
    def quirks(self):
        return self.manager.quirks if self.managed else frozenset()

    @property
    def has_panel(self):
        """Whether the desktop has a panel of its own that takes part of the screen."""
        return self.managed and self.manager.panel

    def has_quirk(self, quirk):
        if quirk not in managers.QUIRKS:
            raise ValueError(f"unknown quirk {quirk!r}")
        return quirk in self.quirks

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
        if self.manager is not None:
            env.update(self.manager.session_env)
        self.env = env

        # A Wayland compositor takes names on the bus: the bus comes first.
        _, env["DBUS_SESSION_BUS_ADDRESS"] = self.processes.daemon(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"],
            self._bus_env(env), "the session bus address")
        self.server.start(env, os.path.join(self.tmp, "server"))
        env.update(self.server.env)
        self._bus_learns(*self.server.env, "XDG_DATA_HOME")
        self.x11 = Connection(self.server.display)
        self.x11.rootless = self.server.rootless

        if self.accessibility:
            # Started by us rather than by D-Bus activation, so we own its pid.
            self.processes.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                 env)
            eventually(self._a11y_bus_address, what="the accessibility bus")

        if isinstance(self.manager, managers.Session):
            self._wait_ready(self.manager, {}, self.server.process,
                             procs.manager_env(self.env, self.manager), self.server.log)
        elif self.manager is not None:
            self.replace_manager(self.manager)

    def _bus_env(self, env):
        """The session bus's environment: with the manager's own services
        first (XDG_DATA_HOME's come before the system's), in a folder of
        their own; what it starts gets the desktop's XDG_DATA_HOME back."""
        services = self.manager.bus_services if self.manager is not None else ()
        if not services:
            return env
        data = os.path.join(self.tmp, "bus")
        procs.with_files({"HOME": data}, [(os.path.join("dbus-1", "services", name), text)
                                          for name, text in services])
        return dict(env, XDG_DATA_HOME=data)

    def _bus_learns(self, *names):
        """Passes these variables to what the session bus starts on demand."""
        pairs = ",".join(f"{n},{self.env[n]}" for n in names)
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.UpdateActivationEnvironment",
                        f"dict:string:string:{pairs}"],
                       env=self.env, capture_output=True, timeout=WAIT, check=True)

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

    def __exit__(self, *exc):
        for program in self._programs:
            program.stop()
        if self._heartbeat is not None:
            self._heartbeat.close()
        if self.x11 is not None:
            self.x11.close()
        self.processes.stop()
        self.server.stop()
        # Orphans re-parented to us by the subreaper flag.
        procs.stop_pids(procs.descendants(os.getpid()))
        procs.reap_orphans(())
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    # -- the manager ----------------------------------------------------------------

    def replace_manager(self, manager):
        """Starts a window manager (a name of the catalogue or an entry), in
        a home of its own so that the program's home holds only what the
        program writes, and waits until it is ready; it becomes the
        desktop's manager. What it writes goes to a log in the desktop's
        folder, whose last lines a failure to get ready names."""
        manager = _entry(manager)
        if not isinstance(manager, managers.WindowManager):
            raise ValueError(f"{manager!r} is not a window manager")
        before = {p: self.x11.root_prop(p) for p in manager.ready}
        # ICCCM's way to replace a manager that runs: the new one takes the
        # WM_S0 selection from it.
        if self.x11.redirect_taken():
            before["WM_S0"] = self.x11.selection_owner("WM_S0")
        home = f"home-{manager.name}-{len(self.processes.started)}"
        env = procs.manager_env(
            dict(self._private_env(home),
                 **{k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                             "XDG_RUNTIME_DIR")}), manager)
        procs.with_files(env, manager.files)
        procs.with_gsettings(env, manager.settings)
        log = os.path.join(self.tmp, f"{home}.log")
        proc = self._spawn(manager.command, env, log)
        if "misses-queued-events" in manager.quirks and self._heartbeat is None:
            self._heartbeat = Heartbeat(self.env["DISPLAY"])
        self._wait_ready(manager, before, proc, env, log)
        self.manager = manager
        return proc

    def _spawn(self, command, env, log):
        """Starts a process of the desktop's, its output added to the log
        (None: to nowhere)."""
        if log is None:
            return self.processes.spawn(list(command), env)
        with open(log, "ab") as out:
            return self.processes.spawn(list(command), env, output=out)

    def _wait_ready(self, manager, before, proc, env, log=None):
        """Waits until the manager holds the root's substructure redirect
        (every X manager does), each of its root-window properties is set
        to a value other than the one it had before (and, with a check
        name, until the check window carries that name); then starts its
        companions and waits for the rest of the desktop (its command, its
        panel, its settings); then until the manager takes a new window.
        A manager that exits, or a wait that runs out, fails with what was
        waited for and the last lines of the log (its output)."""
        ready = _Readiness(manager.name, proc, log, getattr(manager, "ready_bound", None))
        name = manager.name
        check_name = getattr(manager, "check_name", None)
        ready.until(self.x11.redirect_taken,
                    f"{name} to take the root window's substructure redirect")
        if "WM_S0" in before:
            ready.until(lambda: self.x11.selection_owner("WM_S0") not in (None, before["WM_S0"]),
                        f"{name} to take the WM_S0 selection from the manager before it")

        def properties_set():
            values = {p: self.x11.root_prop(p) for p in manager.ready}
            if any(v is None or v == before.get(p) for p, v in values.items()):
                return False
            if check_name is None:
                return True
            check = self.x11.root_prop(managers.CHECK_WINDOW)
            return bool(check) and self.x11.title(check[0]) == check_name

        if manager.ready:
            ready.until(properties_set, f"{name} to set {', '.join(manager.ready)}"
                                        + (f" as {check_name!r}" if check_name else ""))
        for command in manager.companions:
            self._spawn(command, env, log)
        if manager.ready_command is not None:
            ready.until(lambda: _succeeds(manager.ready_command, env),
                        f"{name}: {' '.join(manager.ready_command)}")
        if manager.panel:
            ready.until(lambda: self.x11.work_area() != (0, 0, *self.x11.screen_size()),
                        f"{name}'s panel to take its part of the screen")
        if manager.xsettings:
            ready.until(lambda: self._settings_settled(manager.xsettings_daemon),
                        f"{name}'s XSETTINGS published and settled")
        self._wait_managing(manager, ready)

    def _settings_settled(self, daemon):
        """Whether the desktop's XSETTINGS are published and stay as they
        are for the quiet bound. daemon: the settings daemon's program
        name, where it can start before its settings are written whole and
        then publish none or some of them (Plasma's xsettingsd, which its
        GTK module may also rewrite while the desktop starts): it is first
        asked to read them again (SIGHUP, as the desktop does after writing
        them), only a process of ours and only once it handles the signal."""
        if daemon:
            for pid in procs.descendants(os.getpid()):
                if procs.command_name(pid) != daemon:
                    continue
                if not procs.catches(pid, signal.SIGHUP):
                    return False  # still starting: the signal would end it
                os.kill(pid, signal.SIGHUP)
        published = self.x11.xsettings()
        return bool(published) and stays(lambda: self.x11.xsettings() == published)

    def _wait_managing(self, manager, ready):
        """Waits until the manager takes a new window as it will take the
        program's. Its readiness properties can come before the end of its
        start-up: xfwm4 sets them before it frames the windows already there
        (a window mapped in between is framed without the focus), and
        openbox, under load, drops a map request that comes in between. So
        windows of our own are mapped, each given a while longer than the
        last, until one gets the manager's WM_STATE; each is destroyed again,
        and the wait ends when the manager has let go of them (none listed
        among its clients, where it lists them)."""
        probes = []
        given = {"bound": 0.25, "until": 0.0}

        def one_managed():
            if probes and self.x11.wm_state_normal(probes[-1]):
                return True
            now = time.monotonic()
            if now >= given["until"]:
                if probes:
                    self.x11.destroy_own_window(probes[-1])
                probes.append(self.x11.map_own_window("edgeshow-harness-probe"))
                given["bound"] *= 2
                given["until"] = now + given["bound"]
            return False

        try:
            ready.until(one_managed, f"{manager.name} to manage a window of ours (WM_STATE)")
        finally:
            if probes:
                self.x11.destroy_own_window(probes[-1])

        def let_go():
            still = [hex(p) for p in probes if self._listed(p, manager)]
            if still:
                raise NotYet(f"still listed in _NET_CLIENT_LIST: {', '.join(still)}")
            return True

        ready.until(let_go, f"{manager.name} to let go of our windows")

    def _listed(self, wid, manager=None):
        return listed(self.x11.client_list(), wid, (manager or self.manager).quirks)

    def floating(self, wid):
        """For a tiling manager, whether it floats the window (else tiles
        it), as it says itself; None for other managers."""
        manager = self.manager
        if isinstance(manager, managers.WindowManager) and manager.ipc_property:
            path = self.x11.root_prop(manager.ipc_property)
            path = path.decode() if isinstance(path, bytes) else path
        elif isinstance(manager, managers.Session) and manager.ipc_socket:
            found = glob.glob(os.path.join(self.server.folder, manager.ipc_socket))
            path = found[0] if found else None
        else:
            return None
        if not path:
            raise RuntimeError(f"{self.name} names no IPC socket")
        found = i3ipc.floating(path, wid)
        if found is None:
            raise NotYet(f"{wid:#x} is not in {self.name}'s tree")
        return found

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
            found = [w for w in self.find_windows(title) if not self._left_over(w)]
            return found[0] if len(found) == 1 else None

        wid = eventually(probe, what=f"window {title!r}")
        if self.managed:
            self.wait_framed(wid, title)
        if self.has_quirk("input-after-framing"):
            x, y, w, h = self.x11.client_geometry(wid)
            eventually(lambda: wid in self.x11.windows_at(x + w // 2, y + h // 2),
                       what=f"clicks reaching {title!r}")
        return wid

    def _left_over(self, wid):
        """Whether the window is of a program of this desktop that has ended:
        the X server destroys it only once it has seen the connection
        close, a moment later, and a program started meanwhile with a window
        of the same title must not be taken for it."""
        try:
            pid = self.x11.pid(wid)
        except WindowGone:
            return True
        return any(p.pid == pid and not p.running() for p in self._programs)

    def wait_framed(self, wid, what):
        """Waits until the manager has taken the window (WM_STATE, which
        every manager sets) and, where it publishes frame extents (names
        _NET_FRAME_EXTENTS in _NET_SUPPORTED and is not known to leave
        them out), for those. Without them the frame is the window's
        top-level ancestor (x11.frame_geometry)."""
        eventually(lambda: self.x11.wm_state_normal(wid), what=f"{what!r} managed (WM_STATE)")
        if self.x11.supports("_NET_FRAME_EXTENTS") and not self.has_quirk("no-frame-extents"):
            eventually(lambda: self.x11.frame_extents(wid), what=f"_NET_FRAME_EXTENTS of {what!r}")

    def wait_hidden(self, wid, what):
        """Waits until the window is hidden and the manager has let go of
        it: out of _NET_CLIENT_LIST or withdrawn by WM_STATE (lwm lists
        withdrawn windows, aewm++ lists none), its frame gone or hidden too.
        A frame outlives its client's unmap for a moment and takes the
        clicks meant for what lay beneath it."""

        def gone():
            if self.x11.viewable(wid):
                return False
            if self.managed and self._listed(wid) and not self.x11.withdrawn(wid):
                return False
            if self.has_quirk("keeps-frame-after-minimizing"):
                return True
            try:
                return not self.x11.viewable(self.x11.toplevel(wid))
            except WindowGone:
                return True  # destroyed, as a dialog is once it has answered

        eventually(gone, what=f"{what} hidden and let go of")

    def close(self, wid):
        """Closes a window as its close control would: through the window
        manager (_NET_CLOSE_WINDOW), or, where no manager takes that
        request (none runs, it does not name it in _NET_SUPPORTED, or is
        known to ignore it), with the WM_DELETE_WINDOW message a manager
        would send."""
        if (self.managed and self.x11.supports("_NET_CLOSE_WINDOW")
                and not self.has_quirk("ignores-close-request")):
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

    def gdk_monitors(self, env=None):
        """GDK's monitors on this desktop, in GDK's order: [{"model",
        "primary", "scale", "geometry", "workarea"}], rectangles as (x, y,
        w, h) in logical pixels, scale GDK's window scale factor. env: as a
        program started with it sees them (GDK_SCALE). As an X11 client sees
        them, as both programs are: in a Wayland session GDK's Wayland
        backend gives the compositor's logical layout instead."""
        out = subprocess.run([PYTHON, "-c", GDK_MONITORS], env=dict(env or self.env, GDK_BACKEND="x11"),
                             capture_output=True, text=True, timeout=WAIT, check=True)
        return [{**m, "geometry": tuple(m["geometry"]), "workarea": tuple(m["workarea"])}
                for m in json.loads(out.stdout)]

    def atspi(self, app="edgeshow"):
        """The accessibility agent for one application on this desktop."""
        return Agent(self.env, app)


if __name__ == "__main__":
    # Manual use: python3 -m harness.desktop [NAME]  -> a desktop until Enter.
    with Desktop(sys.argv[1] if len(sys.argv) > 1 else "xfwm4") as d:
        print("DISPLAY=" + d.env["DISPLAY"])
        print("DBUS_SESSION_BUS_ADDRESS=" + d.env["DBUS_SESSION_BUS_ADDRESS"])
        input("press Enter to stop ")
