"""A client of i3's IPC (sway speaks it too): where a tiling manager says
which windows it floats."""

import json
import socket
import struct

from .waits import WAIT

GET_TREE = 4


def request(path, message_type, payload=b""):
    """One request over the socket at path; the reply's JSON."""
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


def floating_in_tree(node, wid, floating=False):
    """Whether the tree holds the X window as a floating one (None: not in it)."""
    if node.get("window") == wid:
        return floating or node.get("type") == "floating_con"
    for key in ("nodes", "floating_nodes"):
        for child in node.get(key, ()):
            found = floating_in_tree(child, wid, floating or key == "floating_nodes")
            if found is not None:
                return found
    return None


def floating(path, wid):
    """Whether the manager behind the socket floats the X window (else it
    tiles it); None while the window is not in its tree."""
    return floating_in_tree(request(path, GET_TREE), wid)
