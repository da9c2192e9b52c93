"""The program in a Wayland session: weston (headless) with XWayland. With
both WAYLAND_DISPLAY and DISPLAY set the program must still go through X
(XWayland), show its window with the client area intact, be seen by AT-SPI
and say nothing on standard error."""

# e2e: once

import os
import re
import shutil
import sys
import unittest

from desktop import Desktop, poll

# weston's X window manager ignores _NET_CLOSE_WINDOW (wmctrl -c): the
# matrix tool's direct WM_DELETE_WINDOW does what a close button does.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tools", "matrix"))
import xclose  # noqa: E402

MAIN_MARKERS = {"Top": (256, -1, 120, 17), "Bottom": (256, 239, 120, 17),
                "Left": (0, 115, 120, 17), "Right": (480, 115, 129, 17)}
SOCKET = "edgeshow-wayland"


class WestonDesktop(Desktop):
    """Desktop's buses and helpers around weston instead of Xvfb and an X
    window manager: weston is the Wayland compositor and, through its
    XWayland module, the X server and the X window manager."""

    def __init__(self):
        super().__init__(wm=None)

    def _start(self):
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(home, 0o700)
        os.mkdir(runtime, 0o700)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
               "HOME": home, "XDG_RUNTIME_DIR": runtime,
               "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "XDG_CACHE_HOME": os.path.join(home, ".cache"),
               "GSETTINGS_BACKEND": "memory"}
        self.env = env
        self.log = os.path.join(self.tmp, "weston.log")
        self._spawn(["weston", "--backend=headless-backend.so", "--xwayland",
                     f"--socket={SOCKET}", "--width=1920", "--height=1080",
                     "--idle-time=0", f"--log={self.log}"])
        number = poll("weston's XWayland display", self._x_display)
        env["WAYLAND_DISPLAY"] = SOCKET
        env["DISPLAY"] = ":" + number
        env["DBUS_SESSION_BUS_ADDRESS"] = self._read_from_fd(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--print-address={fd}"], env, "the session bus address")
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        poll("the accessibility bus", self._a11y_bus_address)

    def _x_display(self):
        try:
            with open(self.log) as f:
                m = re.search(r"xserver listening on display :(\d+)", f.read())
        except FileNotFoundError:
            return None
        return m.group(1) if m else None


@unittest.skipUnless(shutil.which("weston") and shutil.which("Xwayland"),
                     "weston and Xwayland are not installed (scripts/setup)")
class UnderWeston(unittest.TestCase):
    def test_runs_through_xwayland_quietly(self):
        with WestonDesktop() as d:
            program = d.start_program()
            # A window on the X display: GTK took the X11 backend although
            # WAYLAND_DISPLAY is set (a Wayland window would never show here).
            wid = d.wait_window("MainForm", program)
            self.assertEqual(d.client_geometry(wid)[2:], (613, 257))
            nodes = d.wait_accessible_frame("MainForm")
            self.assertEqual({n["name"]: tuple(n["window"]) for n in nodes
                              if n["role"] == "label"}, MAIN_MARKERS)
            xclose.send_delete(d.env["DISPLAY"], wid)
            self.assertEqual(program.wait(), 0, "exit status after closing")
            self.assertEqual(program.stderr, "", "standard error")


if __name__ == "__main__":
    unittest.main()
