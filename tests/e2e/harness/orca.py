"""Orca, the screen reader, on a desktop: started headless, what it says
read back as text.

Orca speaks through speech-dispatcher, which here synthesises with
espeak-ng into libao's null driver: no sound device, and no PulseAudio to
wait for (speech-dispatcher deadlocks on one that is missing). Every
utterance also goes to Orca's "speech" log, which a customization file that
Orca imports at start copies into a file with its time.

Orca hears keys only through the focused application's toolkit (the
accessibility bridge's key listener), so a test activates the window it
types into first. Only one Orca may run for a user on the whole machine
(it refuses to start beside another): its tests run one after another.

    python3 -m harness.orca elsewhere   the window Orca is sent to and back
"""

import fcntl
import os
import re
import subprocess
import sys
import time

from . import procs
from .atspi import PYTHON, ROOT, Agent
from .waits import WaitTimeout, eventually

SPEECH_LOG = "speech.log"
# One Orca per user on the whole machine: every run of the harness takes
# this lock while its Orca lives, and waits at most LOCK_BOUND for it.
MACHINE_LOCK = "/tmp/edgeshow-harness-orca.lock"
LOCK_BOUND = 600.0
READY = "Screen reader on."
# The title of a plain GTK window of the harness's own, known to Orca from
# its start: where present() sends the focus before the program's window.
ELSEWHERE = "Elsewhere"

# Imported by Orca at start ($XDG_DATA_HOME/orca/orca-customizations.py).
CUSTOMIZATIONS = """\
import logging, os
from orca import debug as _debug
if os.environ.get("ORCA_SPEECH_LOG"):
    _h = logging.FileHandler(os.environ["ORCA_SPEECH_LOG"])
    _h.setFormatter(logging.Formatter("%(created).3f %(message)s"))
    logging.getLogger("speech").addHandler(_h)
if _debug.debugFile:
    _debug.debugFile.reconfigure(line_buffering=True)
"""
# A file for Orca's own debug log, when a failure needs it (it is large).
DEBUG_LOG = os.environ.get("E2E_ORCA_DEBUG")

SPEECHD_CONF = """\
LogLevel 3
LogDir "{logs}"
AudioOutputMethod "libao"
DefaultModule espeak-ng
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
"""

# Orca's log line: the time, the utterance and, for some, its voice (a name,
# or the settings of a key's echo).
_LINE = re.compile(r"^(\d+\.\d+) SPEECH OUTPUT: '(.*)'(?: voice=\S+| \{.*\})?$")


def parse(text):
    """[(time, utterance)] of a speech log, in order."""
    said = []
    for line in text.splitlines():
        m = _LINE.match(line)
        if m:
            said.append((float(m.group(1)), m.group(2)))
    return said


class Orca:
    """A running Orca on the desktop; a context manager. Utterances are
    counted from its start: mark() is how many it has said so far, and
    said(since) what it said after that."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.proc = None
        self.elsewhere = None

    # -- lifetime -------------------------------------------------------------------

    def __enter__(self):
        self._hold_machine_lock()
        folder = os.path.join(self.desktop.tmp, "orca")
        os.mkdir(folder, 0o700)
        self.folder = folder
        home = os.path.join(folder, "home")
        runtime = os.path.join(folder, "runtime")
        logs = os.path.join(folder, "speechd-logs")
        for path in (home, runtime, logs):
            os.mkdir(path, 0o700)
        env = procs.base_env(home)
        env.update({k: self.desktop.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        env.update(XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   GSETTINGS_BACKEND="memory",
                   ORCA_SPEECH_LOG=os.path.join(folder, SPEECH_LOG))
        self.log = env["ORCA_SPEECH_LOG"]
        self.runtime = runtime
        _write(os.path.join(home, ".libao"), "default_driver=null\n")
        _write(os.path.join(env["XDG_CONFIG_HOME"], "speech-dispatcher", "speechd.conf"),
               SPEECHD_CONF.format(logs=logs))
        _write(os.path.join(env["XDG_DATA_HOME"], "orca", "orca-customizations.py"), CUSTOMIZATIONS)
        open(self.log, "w").close()
        try:
            # Shown and on the accessibility bus before Orca starts, so that
            # Orca takes it in at once.
            helper = self.desktop.start([PYTHON, "-m", "harness.orca", "elsewhere"],
                                        dict(self.desktop.env, PYTHONPATH=ROOT, PYTHONDONTWRITEBYTECODE="1"))
            self.elsewhere = (helper, self.desktop.wait_window(ELSEWHERE, helper))
            Agent(self.desktop.env, ELSEWHERE.lower()).wait_frame(ELSEWHERE)
            debug = ["--debug-file", DEBUG_LOG] if DEBUG_LOG else []
            # No braille display (without one Orca keeps trying brltty), and
            # no echo of the keys typed: what it says is what it presents.
            self.proc = subprocess.Popen(["orca", "--disable", "braille,key-echo", *debug], env=env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            self.wait_said(READY, 0, "Orca to start")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _hold_machine_lock(self):
        """Waits (bounded) until no other Orca of the harness runs on the
        machine: another test run beside this one (a second checkout's)
        would have its Orca replaced by ours."""
        self.lock = open(MACHINE_LOCK, "a")
        deadline = time.monotonic() + LOCK_BOUND
        while True:
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except BlockingIOError:
                if time.monotonic() >= deadline:
                    self.lock.close()
                    raise WaitTimeout(f"another Orca held {MACHINE_LOCK} for {LOCK_BOUND:.0f} s")
                time.sleep(0.2)

    def __exit__(self, *exc):
        try:
            return self._stop()
        finally:
            self.lock.close()  # gives the machine's Orca lock back

    def _stop(self):
        if self.elsewhere is not None:
            self.elsewhere[0].stop()
        if self.proc is None:
            return False
        if self.proc.poll() is None:
            self.proc.terminate()
            # Orca acts on the signal at its next accessibility event: a
            # key that nothing takes.
            self.desktop.x11.keys("Shift_L")
            try:
                self.proc.wait(8)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # speech-dispatcher and its speech modules detach from Orca; they
        # run in the runtime folder given to Orca alone.
        procs.stop_pids(_started_in(self.runtime))
        self.proc = None
        return False

    def present(self, wid, title):
        """Makes the window active as a user switching to it does, and waits
        until Orca names it; returns what it said then. Orca hears of an
        application's windows only once its accessibility bridge is up: it
        misses the activation of a window shown before, and then takes
        nothing from that application as the active one. So the focus goes
        to a window Orca knows first, and once Orca has named that one
        (nothing it had still to say about the program's window can come
        later), back to the program's window."""
        x11 = self.desktop.x11
        _, elsewhere = self.elsewhere
        if x11.active_window() != elsewhere:
            mark = self.mark()
            x11.activate(elsewhere)
            eventually(lambda: x11.active_window() == elsewhere, what="the harness's window active")
            self.wait_said(frame(ELSEWHERE), mark)
        mark = self.mark()
        x11.activate(wid)
        eventually(lambda: x11.active_window() == wid, what=f"{title!r} active")
        return self.wait_said(frame(title), mark)

    # -- what it said -------------------------------------------------------------------

    def _said(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return parse(f.read())

    def mark(self):
        """How many utterances so far: what comes after is said(mark)."""
        return len(self._said())

    def said(self, since=0):
        """The utterances after the mark, in order."""
        return [text for _, text in self._said()[since:]]

    def wait_said(self, text, since, what=None):
        """Waits until Orca says text (words() alike) after the mark;
        returns what it said after the mark, up to and including that."""

        wanted = words([text])[0]

        def probe():
            said = self.said(since)
            bare = words(said)
            return said[:bare.index(wanted) + 1] if wanted in bare else None

        try:
            return eventually(probe, what=what or f"Orca to say {text!r}")
        except WaitTimeout as e:
            raise WaitTimeout(f"{e}; it said {self.said(since)!r}") from None


# How Orca 43 words what it presents (as it words a stock GTK 3 program):
# each utterance ends with a full stop.

def words(utterances):
    """The utterances without the full stop that ends them: Orca puts one
    where it pauses, and where it pauses depends on how it came to present
    a thing (a window's activation, or a focus moving into it, when it takes
    a burst of events together)."""
    return [u[:-1] if u.endswith(".") else u for u in utterances]


def frame(title):
    return f"{title} frame."


def button(name):
    return f"{name} push button."


def alert(name):
    return f"alert {name}."


def sentence(text):
    return f"{text}."


def _write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def _started_in(runtime):
    """The processes whose environment names this runtime folder."""
    wanted = b"XDG_RUNTIME_DIR=" + os.fsencode(runtime)
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def _elsewhere():
    """A plain GTK window with a label, until it is closed."""
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk
    GLib.set_prgname(ELSEWHERE.lower())
    window = Gtk.Window(title=ELSEWHERE)
    window.add(Gtk.Label(label=ELSEWHERE))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    if sys.argv[1:] == ["elsewhere"]:
        _elsewhere()
