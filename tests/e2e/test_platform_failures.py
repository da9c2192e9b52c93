"""Start-up failures: no display, the display lost while GTK starts, no
GTK, no usable HOME, no /proc, a setuid or setgid copy, too little memory.
Each one ends the program with status 217, one line on standard output
saying what is wrong and the runtime error line on standard error, and
leaves nothing in HOME. Only the lost display needs an X server."""

# e2e: once

import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import unittest

from harness.case import ProgramCase
from harness.procs import base_env, in_mount_namespace, program_path, run_to_end
from harness.servers import Xvfb
from harness.users import User, program_copy

RUNTIME_ERROR = re.compile(r"Runtime error 217 at [0-9A-F]{16}\n")
GTK = os.path.realpath("/usr/lib/x86_64-linux-gnu/libgtk-3.so.0")
NO_LIBRARY = "FMX Linux requires libfmux.so"
SETUID = "Refusing to run setuid or setgid."
KEPT = os.path.join(".fmxlinux", "libfmux-1.37.so")
# The lines a start that runs out of memory may end with, by the step under
# way: loading GTK, keeping and loading the native layer, starting GTK (a
# failure it reports, or a crash of GLib's when an allocation fails), and,
# with enough memory, the missing display.
OUT_OF_MEMORY_LINES = re.compile(r"GTK 3 is required to be installed\.|FMX Linux requires libfmux\.so|"
                                 r"GTK 3 could not be started(\.|: .+)|cannot open display: \(unset\)")
SWEEP_STEP_KIB = 128
SWEEP_FINE_STEP_KIB = 8
SWEEP_SPAN_KIB = 48 * 1024


# X11's CreateWindow request: GDK makes its first window once the display is
# open, while GTK starts.
CREATE_WINDOW = 1


class CuttingProxy:
    """An X display over TCP that passes everything on to a real server's
    socket, and cuts a client's connection when it sends its first
    CreateWindow request: after the display has been opened, during GTK's
    start."""

    def __init__(self, server_display):
        self.server_socket = "/tmp/.X11-unix/X" + server_display.lstrip(":")
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        for number in range(200, 400):
            try:
                self.listener.bind(("127.0.0.1", 6000 + number))
                break
            except OSError:
                continue
        self.display = f"127.0.0.1:{number}"
        self.listener.listen()
        self.cuts = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def close(self):
        self.listener.close()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.connect(self.server_socket)
        threading.Thread(target=self._pass_on, args=(server, client), daemon=True).start()
        try:
            # The connection setup: byte order, version, then the lengths of
            # the authorization's name and data, each padded to 4 bytes.
            setup = self._read(client, 12)
            order = "<" if setup[:1] == b"l" else ">"
            name, data = struct.unpack(order + "HH", setup[6:10])
            server.sendall(setup + self._read(client, -name % 4 + name + -data % 4 + data))
            while True:
                header = self._read(client, 4)
                length = struct.unpack(order + "H", header[2:4])[0]
                if length == 0:  # BIG-REQUESTS: the length follows
                    extended = self._read(client, 4)
                    header += extended
                    length = struct.unpack(order + "I", extended)[0] - 1
                if header[0] == CREATE_WINDOW:
                    self.cuts += 1
                    return
                server.sendall(header + self._read(client, length * 4 - 4))
        except (OSError, EOFError):
            pass
        finally:
            for end in (client, server):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                end.close()

    @staticmethod
    def _pass_on(source, sink):
        try:
            while chunk := source.recv(65536):
                sink.sendall(chunk)
        except OSError:
            pass

    @staticmethod
    def _read(conn, count):
        data = b""
        while len(data) < count:
            chunk = conn.recv(count - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data


def root_only(reason):
    return unittest.skipUnless(os.geteuid() == 0, f"needs root: {reason}")


# Hides the GTK library.
WITHOUT_GTK = in_mount_namespace('mount --bind /dev/null "$GTK"; exec "$@"')
# Hides /proc.
WITHOUT_PROC = in_mount_namespace('mount -t tmpfs -o mode=555 none /proc; exec "$@"')

# Preloaded, this stands between the program and the native layer's entry
# point: ENTRY_POINT=missing finds none, ENTRY_POINT=refused finds one that
# serves no version of the ABI.
ENTRY_POINT_SHIM = r'''
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static const void *serves_nothing(unsigned version) { (void)version; return NULL; }

void *dlsym(void *restrict handle, const char *restrict name)
{
    static void *(*next)(void *, const char *);
    if (!next)
        next = (void *(*)(void *, const char *))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    const char *how = getenv("ENTRY_POINT");
    if (how && strcmp(name, "fmux_get_api") == 0)
        return strcmp(how, "missing") == 0 ? NULL : (void *)serves_nothing;
    return next(handle, name);
}
'''


class PlatformFailures(ProgramCase):
    def setUp(self):
        self.tmp, self.home = self.scratch_home()

    def run_and_check(self, env, wrapper=(), program=None):
        status, out, err = run_to_end([*wrapper, program or program_path()], env)
        self.assertEqual(status, 217, f"stdout: {out!r} stderr: {err!r}")
        self.assertRegex(err, "^" + RUNTIME_ERROR.pattern + "$")
        self.assertTrue(out.endswith("\n") and out.count("\n") == 1,
                        f"one line on standard output: {out!r}")
        return out.rstrip("\n")

    def test_no_display(self):
        for display in (None, ":99999"):
            with self.subTest(DISPLAY=display):
                env = base_env(self.home)
                if display is not None:
                    env["DISPLAY"] = display
                out = self.run_and_check(env)
                self.assertTrue(out.startswith("cannot open display"), out)

    def test_display_lost_while_gtk_starts(self):
        server = Xvfb()
        folder = tempfile.mkdtemp(prefix="edgeshow-e2e-xvfb-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        server.start(base_env(self.home), folder)
        self.addCleanup(server.stop)
        proxy = CuttingProxy(server.display)
        self.addCleanup(proxy.close)
        out = self.run_and_check(dict(base_env(self.home), DISPLAY=proxy.display))
        self.assertEqual(proxy.cuts, 1, "the connection was not cut where GTK starts")
        self.assertEqual(out, f"the connection to display {proxy.display} was lost while GTK started")

    def test_gtk_missing(self):
        self.assertTrue(os.path.isfile(GTK), GTK)
        out = self.run_and_check(dict(base_env(self.home), GTK=GTK), wrapper=WITHOUT_GTK)
        self.assertEqual(out, "GTK 3 is required to be installed.")

    def test_home_unusable(self):
        regular_file = os.path.join(self.tmp, "file")
        with open(regular_file, "w") as f:
            f.write("not a directory\n")
        cases = {
            "missing directory": os.path.join(self.tmp, "missing"),
            "regular file": regular_file,
            "unset": None,
        }
        for case, home in cases.items():
            with self.subTest(HOME=case):
                out = self.run_and_check(base_env(home))
                self.assertEqual(out, NO_LIBRARY)

    def test_file_size_limit(self):
        # 64 blocks (dash counts 512 bytes) is less than the native layer.
        out = self.run_and_check(base_env(self.home), wrapper=["sh", "-c", 'ulimit -f 64 && exec "$0"'])
        self.assertEqual(out, NO_LIBRARY)
        self.assertEqual(os.listdir(self.home), [])

    @root_only("runs as another user")
    def test_home_of_root_for_a_normal_user(self):
        # A normal user whose HOME is a folder of root's: no copy can be
        # kept there (the platform could not write it either), so the start
        # fails and writes nothing.
        user = User()
        program = program_copy(self.tmp)
        os.chmod(self.home, 0o755)
        out = self.run_and_check(base_env(self.home), wrapper=user.wrap([]), program=program)
        self.assertEqual(out, NO_LIBRARY)
        self.assertEqual(os.listdir(self.home), [])

    @root_only("makes a copy of the program setuid or setgid to another user")
    def test_setuid_or_setgid_copy_is_refused_before_anything_is_written(self):
        # HOME is the other user's: a start as that user would keep its copy
        # there. With raised privileges nothing is read or written first.
        user = User()
        for case, mode in {"setuid": 0o4755, "setgid": 0o2755}.items():
            with self.subTest(case):
                self.setUp()
                program = program_copy(self.tmp)
                os.chown(program, user.uid, user.gid)
                os.chmod(program, mode)
                user.give(self.home, 0o700)
                out = self.run_and_check(base_env(self.home), program=program)
                self.assertEqual(out, SETUID)
                self.assertEqual(os.listdir(self.home), [])

    def test_out_of_memory_sweep(self):
        # Address-space limits across the whole start: from the lowest at
        # which the program's entry runs, in small steps, until well past
        # the point where the platform reaches the (missing) display. Every
        # start ends with 217, its one line and the runtime error line
        # (after any message of GLib's own), and leaves nothing in HOME but
        # a whole kept copy.
        status, out, err = run_to_end([program_path()], base_env(self.home))
        self.assertEqual(status, 217, err)
        with open(os.path.join(self.home, KEPT), "rb") as f:
            image = f.read()
        shutil.rmtree(os.path.join(self.home, ".fmxlinux"))

        def start(limit_kib):
            # No core files: below the lowest limit the runtime aborts.
            return run_to_end(["prlimit", f"--as={limit_kib * 1024}", "--core=0", program_path()],
                              base_env(self.home))

        # Below it, the system loader cannot map the program, or the runtime
        # cannot set up the program's classes before its entry runs.
        lowest = 1024
        while start(lowest)[0] != 217:
            lowest += SWEEP_STEP_KIB // 2
            self.assertLess(lowest, SWEEP_SPAN_KIB, "the program never gets to run")
        outcomes = {}

        def sweep(limits):
            for limit in limits:
                status, out, err = start(limit)
                with self.subTest(limit_kib=limit):
                    self.assertEqual(status, 217, f"stdout: {out!r} stderr: {err!r}")
                    self.assertRegex(out, "^(" + OUT_OF_MEMORY_LINES.pattern + ")\\n$")
                    self.assertRegex(err, "(^|\\n)" + RUNTIME_ERROR.pattern + "$")
                    left = sorted(os.path.relpath(os.path.join(d, f), self.home)
                                  for d, _, files in os.walk(self.home) for f in files)
                    self.assertIn(left, ([], [KEPT]))
                    if left:
                        with open(os.path.join(self.home, KEPT), "rb") as f:
                            self.assertTrue(f.read() == image, "a kept copy that is not whole")
                outcomes.setdefault(out.strip(), []).append(limit)

        sweep(range(lowest, lowest + SWEEP_SPAN_KIB, SWEEP_STEP_KIB))
        # The sweep crossed every step of the start.
        self.assertIn("GTK 3 is required to be installed.", outcomes)
        self.assertIn("cannot open display: (unset)", outcomes)
        # Again in fine steps where GTK is loaded and the native layer kept
        # and loaded, until GTK reaches the display.
        gtk_loaded = max(outcomes["GTK 3 is required to be installed."])
        sweep(range(gtk_loaded, min(outcomes["cannot open display: (unset)"]) + SWEEP_STEP_KIB, SWEEP_FINE_STEP_KIB))

    @root_only("hides /proc in a private mount namespace")
    def test_no_proc(self):
        out = self.run_and_check(base_env(self.home), wrapper=WITHOUT_PROC)
        self.assertEqual(out, NO_LIBRARY)
        self.assertEqual(os.listdir(self.home), [])

    def program_with_library_beside(self):
        """A copy of the program with an empty libfmux.so beside it."""
        folder = os.path.join(self.tmp, "bin")
        os.mkdir(folder)
        program = os.path.join(folder, "edgeshow")
        shutil.copy2(program_path(), program)
        with open(os.path.join(folder, "libfmux.so"), "wb"):
            pass
        return program

    def test_entry_point_or_abi_refused_names_the_reason_beside_a_library(self):
        # The layer is kept and loaded, then its entry point is missing or
        # serves no version this program asks for. With a libfmux.so beside
        # the executable, the line says why, as every other load failure
        # there does; without one, the fixed line.
        source = os.path.join(self.tmp, "shim.c")
        shim = os.path.join(self.tmp, "shim.so")
        with open(source, "w") as f:
            f.write(ENTRY_POINT_SHIM)
        subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, source], check=True)
        beside = self.program_with_library_beside()
        reasons = {"missing": r"[^\n]*fmux_get_api[^\n]*", "refused": r"/\S+: does not serve ABI version \d+"}
        for case, reason in reasons.items():
            env = dict(base_env(self.home), LD_PRELOAD=shim, ENTRY_POINT=case)
            with self.subTest(case, beside=True):
                self.assertRegex(self.run_and_check(env, program=beside), "^Error loading libfmux\\.so: " + reason + "$")
            with self.subTest(case, beside=False):
                self.assertEqual(self.run_and_check(env), NO_LIBRARY)

    def test_library_beside_the_executable_names_the_reason(self):
        # A copy of the program with a libfmux.so beside it: the loader's or
        # the file system's reason follows the fixed text.
        program = self.program_with_library_beside()
        status, out, err = run_to_end([program], base_env(None))
        self.assertEqual(status, 217, f"stdout: {out!r} stderr: {err!r}")
        self.assertEqual(out, "Error loading libfmux.so: HOME is not set\n")
        self.assertRegex(err, "^" + RUNTIME_ERROR.pattern + "$")


if __name__ == "__main__":
    unittest.main()
