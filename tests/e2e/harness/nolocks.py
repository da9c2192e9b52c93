"""Runs a command as on a file system without file locks (a network file
system with no lock service): flock fails with ENOLCK, through a seccomp
filter, so that no tracer sits between (LeakSanitizer cannot run traced).

    python3 -B harness/nolocks.py COMMAND [ARG...]
"""

import ctypes
import errno
import os
import struct
import sys

PR_SET_NO_NEW_PRIVS = 38
SYS_SECCOMP = 317
SYS_FLOCK = 73
SECCOMP_SET_MODE_FILTER = 1
AUDIT_ARCH_X86_64 = 0xC000003E
SECCOMP_RET_ALLOW = 0x7FFF0000
SECCOMP_RET_ERRNO = 0x00050000
LOAD_WORD, JUMP_IF_EQUAL, RETURN = 0x20, 0x15, 0x06
ARCH_OFFSET, NR_OFFSET = 4, 0


def command(args):
    """args, to be run without file locks."""
    return [sys.executable, "-B", os.path.abspath(__file__), *args]


class _Program(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_char_p)]


def _without_locks():
    steps = [(LOAD_WORD, 0, 0, ARCH_OFFSET),
             (JUMP_IF_EQUAL, 1, 0, AUDIT_ARCH_X86_64),
             (RETURN, 0, 0, SECCOMP_RET_ALLOW),
             (LOAD_WORD, 0, 0, NR_OFFSET),
             (JUMP_IF_EQUAL, 0, 1, SYS_FLOCK),
             (RETURN, 0, 0, SECCOMP_RET_ERRNO | errno.ENOLCK),
             (RETURN, 0, 0, SECCOMP_RET_ALLOW)]
    code = b"".join(struct.pack("HBBI", *step) for step in steps)
    program = _Program(len(steps), code)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 or \
            libc.syscall(SYS_SECCOMP, SECCOMP_SET_MODE_FILTER, 0, ctypes.byref(program)) != 0:
        raise OSError(ctypes.get_errno(), "cannot take file locks away")


if __name__ == "__main__":
    _without_locks()
    os.execvp(sys.argv[1], sys.argv[1:])
