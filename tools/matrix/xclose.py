"""Asks a client to close one of its windows the way a window manager does:
a WM_PROTOCOLS / WM_DELETE_WINDOW client message sent straight to it. Needed
where there is no window manager to turn _NET_CLOSE_WINDOW into that."""

import ctypes
import ctypes.util

_x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                            ctypes.c_long, ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

CLIENT_MESSAGE = 33


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_delete(display_name, wid):
    display = _x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open display {display_name}")
    try:
        event = _Event()
        msg = event.xclient
        msg.type = CLIENT_MESSAGE
        msg.window = wid
        msg.message_type = _x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        msg.format = 32
        msg.data[0] = _x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        msg.data[1] = 0  # CurrentTime
        if not _x11.XSendEvent(display, wid, 0, 0, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        _x11.XSync(display, 0)
    finally:
        _x11.XCloseDisplay(display)
