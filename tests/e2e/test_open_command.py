"""The "Open..." command: GTK's open-file dialog, then a message box whose
text is the chosen file's path; cancelling in any way shows nothing; every
use starts afresh."""

import os
import shutil
import sys
import tempfile
import unittest

import dialogs
from desktop import Desktop, poll, wm_from_env

APP = "edgeshow"
TITLE = "MainForm"
OPEN_BUTTON = (269 + 40, 48 + 13)  # client coordinates of "Open..."'s centre

DESKTOP = None


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop(wm=wm_from_env()).__enter__()


def tearDownModule():
    DESKTOP.__exit__(None, None, None)


def artifacts_dir():
    """Where pictures go: $E2E_ARTIFACTS, else a directory named in the log."""
    path = os.environ.get("E2E_ARTIFACTS")
    if path:
        os.makedirs(path, exist_ok=True)
    else:
        path = tempfile.mkdtemp(prefix="edgeshow-e2e-open-")
    return path


class OpenCommand(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="edgeshow-open-")
        cls.addClassCleanup(shutil.rmtree, cls.files, ignore_errors=True)

    def setUp(self):
        self.program = DESKTOP.start_program()
        self.wid = DESKTOP.wait_window(TITLE, self.program)
        DESKTOP.wait_accessible_frame(TITLE)

    def tearDown(self):
        if self.program.running():
            DESKTOP.close(self.wid)
            try:
                self.program.wait()
            except Exception:  # a dialog left up by a failure holds it
                self.program.stop()
        self.assertEqual(self.program.proc.returncode, 0, "exit status")

    # -- helpers --------------------------------------------------------------

    def make_file(self, *parts, mode=0o644):
        """Creates a file under the fixture folder (parts may be bytes)."""
        if isinstance(parts[-1], bytes):
            parts = [os.fsencode(p) for p in parts]
        base = os.fsencode(self.files) if isinstance(parts[-1], bytes) else self.files
        path = os.path.join(base, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        fd = os.open(path, os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o644)
        os.write(fd, b"some text\n")
        os.close(fd)
        os.chmod(path, mode)
        return path

    def open_dialog(self):
        dialogs.click(DESKTOP, self.wid, *OPEN_BUTTON)
        return dialogs.wait_dialog(DESKTOP, APP, "file chooser")

    def read_message_box(self):
        """Waits for the message box; returns (top index, its nodes, X id)."""
        top, content = dialogs.wait_dialog(DESKTOP, APP, "alert")
        return top, content, dialogs.wait_transient(DESKTOP, self.wid)

    def dismiss_message_box(self, top):
        dialogs.click_button(DESKTOP, APP, top, "OK")
        dialogs.wait_no_dialog(DESKTOP, APP)

    def assert_nothing_shown(self):
        dialogs.wait_no_dialog(DESKTOP, APP)
        dialogs.stays_absent("a dialog", lambda: dialogs.showing_dialogs(DESKTOP, APP))
        self.assertTrue(self.program.running(), "program ended")

    # -- tests ----------------------------------------------------------------

    def test_chosen_file_is_shown_exactly(self):
        long_dirs = [f"{level}" + "d" * 199 for level in range(8)]
        cases = [
            ("plain", self.make_file("plain", "notes.txt")),
            ("non-ASCII", self.make_file("wide", "été 日本.txt")),
            ("format and markup characters", self.make_file("marks", "100% %s <b>bold<i> &amp; \\n.txt")),
            ("unreadable", self.make_file("locked", "secret.txt", mode=0)),
            ("longer than 1023", self.make_file("long", *long_dirs, "deep.txt")),
        ]
        self.assertGreater(len(cases[-1][1]), 1600)
        for case, path in cases:
            with self.subTest(case=case):
                top, _ = self.open_dialog()
                dialogs.choose_path(DESKTOP, APP, top, path)
                self.check_message_box(path)

        with self.subTest(case="not valid UTF-8"):
            path = self.make_file("bytes", b"caf\xe9.txt")
            top, _ = self.open_dialog()
            dialogs.choose_in_folder(DESKTOP, APP, top, os.path.dirname(os.fsdecode(path)),
                                     "caf\ufffd.txt")
            self.check_message_box(path.decode("utf-8", errors="replace"))

    def check_message_box(self, expected):
        top, content, xid = self.read_message_box()
        self.assertEqual(dialogs.message_text(content), expected)
        self.assertEqual(dialogs.buttons(content), ["OK"])
        self.assertIn(("icon", "Information"),
                      [(n["role"], n["name"]) for n in content if "showing" in n["states"]])
        self.assertEqual(dialogs.window_title(DESKTOP, xid), "")
        self.dismiss_message_box(top)
        self.assertTrue(self.program.running(), "program ended after the box")

    def test_cancel_escape_and_close_control_show_nothing(self):
        path = self.make_file("cancelled", "notes.txt")

        def cancel_button(top):
            dialogs.click_button(DESKTOP, APP, top, "Cancel")

        def escape(top):
            DESKTOP.x(["xdotool", "key", "--clearmodifiers", "Escape"])

        def close_control(top):
            DESKTOP.close(dialogs.wait_transient(DESKTOP, self.wid))

        for way in (cancel_button, escape, close_control):
            with self.subTest(way=way.__name__):
                top, _ = self.open_dialog()
                # A file is chosen but not confirmed: cancelling must drop it.
                dialogs.type_location(DESKTOP, APP, top, path)
                if way is not cancel_button:
                    # The location entry's completion popup holds a grab: while
                    # it shows, the dialog takes neither Escape (the popup
                    # takes it) nor the manager's close request (GTK drops a
                    # delete event outside the grab). Focusing the list hides it.
                    dialogs.act(DESKTOP, APP, top=top, role="table", name="Files",
                                focus=True)
                    poll("the file list focused", lambda: ("table", "Files") in
                         dialogs.focused(DESKTOP, APP))
                way(top)
                self.assert_nothing_shown()
        # The program still works after all that.
        top, _ = self.open_dialog()
        dialogs.choose_path(DESKTOP, APP, top, path)
        self.check_message_box(path)

    def test_each_use_opens_afresh(self):
        path = self.make_file("afresh", "notes.txt")

        def state(top):
            tree = dialogs.nodes(DESKTOP, APP)
            content = dialogs.inside(tree, top)
            place = [n["name"] for n in content if n["role"] == "label"
                     and any(p["role"] == "list item" and "selected" in p["states"]
                             and n["path"][:len(p["path"])] == p["path"] for p in content)]
            entry = dialogs.location_entry(DESKTOP, APP, top)
            open_sensitive = any(n["role"] == "push button" and n["name"] == "Open"
                                 and "sensitive" in n["states"] for n in content)
            return {"place": place, "entry": entry and entry["text"],
                    "open enabled": open_sensitive}

        top, _ = self.open_dialog()
        first = state(top)
        self.assertEqual(first["entry"] or "", "")
        self.assertFalse(first["open enabled"], "a file is chosen at first")
        dialogs.type_location(DESKTOP, APP, top, os.path.dirname(path) + "/")
        dialogs.click_button(DESKTOP, APP, top, "Open")  # enters the folder
        dialogs.type_location(DESKTOP, APP, top, path)
        dialogs.click_button(DESKTOP, APP, top, "Cancel")
        self.assert_nothing_shown()

        top, _ = self.open_dialog()
        second = state(top)
        self.assertEqual(second["place"], first["place"], "folder of the second use")
        self.assertEqual(second["entry"] or "", "", "location entry of the second use")
        self.assertFalse(second["open enabled"], "a file is chosen at the second use")
        dialogs.click_button(DESKTOP, APP, top, "Cancel")
        self.assert_nothing_shown()

    def test_pictures_of_the_dialog_and_the_message_box(self):
        path = self.make_file("pictures", "notes.txt")
        out = artifacts_dir()
        print(f"\npictures of the open-file dialog and the message box: {out}",
              file=sys.stderr)
        top, _ = self.open_dialog()
        chooser = dialogs.wait_transient(DESKTOP, self.wid)
        self.check_picture(chooser, os.path.join(out, "open-file-dialog.png"))
        dialogs.choose_path(DESKTOP, APP, top, path)
        top, _, box = self.read_message_box()
        self.check_picture(box, os.path.join(out, "message-box.png"))
        self.dismiss_message_box(top)

    def check_picture(self, xid, path):
        last = {}

        def settled():
            # Drawing may trail the map: take pictures until two agree.
            image = DESKTOP.screenshot(xid)
            same = last.get("data") == image.data
            last["data"] = image.data
            return image if same else None

        image = poll("the window to finish drawing", settled)
        DESKTOP.screenshot(xid, path=path)
        self.assertEqual((image.width, image.height), DESKTOP.client_geometry(xid)[2:])
        background = image.background()
        ink = sum(1 for lum in image.region(0, 0, image.width, image.height)
                  if lum < background - 100)
        self.assertGreater(ink, 50, "something is drawn")


if __name__ == "__main__":
    unittest.main()
