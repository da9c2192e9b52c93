"""What a run leaves in the user's home once a file has been chosen in
"Open...", with GSettings as a user's session has it (dconf, not the
memory store the other tests give the program): the kept native layer, and
what GTK's file chooser writes by itself: the recently used files, now
listing the chosen file, its own settings in dconf's database, and the
folder of GTK's bookmarks. The manual page's FILES section names exactly
what is found.

No window manager: one would start services of its own on the session bus
(xfwm4 its settings daemon), which write into the same home whenever they
choose."""

# e2e: none

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET
from urllib.parse import unquote, urlparse

from harness import layout
from harness.atspi import PYTHON
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import WAIT

MAIN = layout.form("MainForm")
MANUAL = os.path.join(os.path.dirname(__file__), "..", "..", "packaging", "edgeshow.1")
# GTK's file chooser settings a user's session holds, as GSettings reads them.
CHOOSER_SETTINGS = """
import json, gi
from gi.repository import Gio
settings = Gio.Settings.new("org.gtk.Settings.FileChooser")
written = {key: settings.get_user_value(key) for key in settings.props.settings_schema.list_keys()}
print(json.dumps({key: str(value) for key, value in written.items() if value is not None}))
"""


def manual_files():
    """The paths the manual page's FILES section names, "~/" for the home."""
    with open(MANUAL) as f:
        text = f.read()
    section = re.search(r"^\.SH FILES\n(.*?)^\.SH ", text, re.M | re.S).group(1)
    return {line[3:].strip().replace("\\-", "-")
            for line in section.splitlines() if line.startswith(".I ~/")}


def left_behind(home, before):
    """What is new in home since the listing before: every new file, and
    every new folder left empty; as "~/" paths."""
    found = set()
    for top, dirs, files in os.walk(home):
        for name in files:
            found.add(os.path.relpath(os.path.join(top, name), home))
        if not dirs and not files and top != home:
            found.add(os.path.relpath(top, home) + "/")
    return {"~/" + path for path in found if path.rstrip("/") not in before}


class LeftBehind(ProgramCase):
    def test_a_chosen_file_leaves_the_kept_file_and_what_gtk_keeps(self):
        with Desktop(from_env()) as desktop:
            env = dict(desktop.env)
            del env["GSETTINGS_BACKEND"]  # GSettings' own choice, as in a session
            home = env["HOME"]
            files = tempfile.mkdtemp(prefix="edgeshow-left-")
            self.addCleanup(shutil.rmtree, files, ignore_errors=True)
            chosen = os.path.join(files, "chosen file.txt")
            with open(chosen, "w") as f:
                f.write("some text\n")
            before = {os.path.relpath(os.path.join(top, name), home)
                      for top, dirs, names in os.walk(home) for name in dirs + names}

            program, main = desktop.launch(MAIN.caption, env=env)
            agent = desktop.atspi()
            agent.wait_frame(MAIN.caption)
            desktop.x11.click(main, *MAIN.centre("Open..."))
            top, _ = agent.wait_dialog("file chooser")
            agent.choose_path(top, chosen)
            box, _ = agent.wait_dialog("alert")
            agent.click_button(box, "OK")
            agent.wait_no_dialog()
            self.assert_closes_cleanly(desktop, program, main)

            found = left_behind(home, before)
            recent = os.path.join(home, ".local", "share", "recently-used.xbel")
            listed = [unquote(urlparse(b.get("href")).path)
                      for b in ET.parse(recent).getroot().iter("bookmark")] \
                if os.path.exists(recent) else None
            settings = json.loads(subprocess.run(
                [PYTHON, "-c", CHOOSER_SETTINGS], env=env, capture_output=True, text=True,
                timeout=WAIT, check=True).stdout)

        self.assertEqual(found, manual_files(), "left behind in the home, against the manual page")
        self.assertEqual(listed, [chosen], "the recently used files")
        # The chooser's size, place and location mode, among others.
        self.assertLessEqual({"window-size", "window-position", "location-mode"}, set(settings),
                             f"the file chooser's settings in dconf: {settings}")


if __name__ == "__main__":
    unittest.main()
