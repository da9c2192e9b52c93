"""Runs the program on a private desktop, saves a PNG of its main window
(frame included) and closes it through the window manager.

usage: screenshot.py PROGRAM OUTPUT.png [MANAGER]   (a name of harness/managers.py)
"""

import os
import sys

from harness import image, layout
from harness.desktop import Desktop
from harness.waits import WaitTimeout


def main():
    program_path, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    manager = sys.argv[3] if len(sys.argv) > 3 else "xfwm4"
    os.environ["EDGESHOW"] = program_path
    os.makedirs(os.path.dirname(out), exist_ok=True)
    title = layout.form("MainForm").caption
    with Desktop(manager) as d:
        beneath = image.screen(d.x11)
        program, wid = d.launch(title, app="edgeshow")
        image.settled_window(d.x11, wid, out, frame=True, beneath=beneath)
        d.close(wid)
        status = program.wait()
        sys.stderr.write(program.stderr)
    print(f"screenshot of the main window: {out}")
    if status != 0:
        print(f"the program ended with status {status}", file=sys.stderr)
    return status


if __name__ == "__main__":
    try:
        sys.exit(main())
    except WaitTimeout as e:
        sys.exit(f"screenshot.py: {e}")
