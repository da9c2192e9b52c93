"""The "Open..." command: GTK's open-file dialog, then a message box whose
text is the chosen file's path; cancelling in any way shows nothing; every
use starts afresh."""

import os
import shutil
import tempfile
import unittest

from harness import atspi, image, layout
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.waits import eventually, stays

MAIN = layout.form("MainForm")


def setUpModule():
    global DESKTOP, AGENT, ARTIFACTS
    DESKTOP = unittest.enterModuleContext(Desktop(from_env()))
    AGENT = DESKTOP.atspi()
    ARTIFACTS = image.artifacts("edgeshow-e2e-open-")


class OpenCommand(ProgramCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="edgeshow-open-")
        cls.addClassCleanup(shutil.rmtree, cls.files, ignore_errors=True)

    def setUp(self):
        self.program, self.wid = DESKTOP.launch(MAIN.caption, app="edgeshow")

    def tearDown(self):
        self.assertEqual(self.ended_status(DESKTOP, self.program, self.wid), 0, "exit status")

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
        DESKTOP.x11.click(self.wid, *MAIN.centre("Open..."))
        return AGENT.wait_dialog("file chooser")

    def read_message_box(self):
        """Waits for the message box; returns (top index, its nodes, X id)."""
        top, content = AGENT.wait_dialog("alert")
        return top, content, DESKTOP.x11.wait_transient(self.wid)

    def dismiss_message_box(self, top):
        AGENT.click_button(top, "OK")
        AGENT.wait_no_dialog()

    def assert_nothing_shown(self):
        AGENT.wait_no_dialog()
        self.assertTrue(stays(lambda: not AGENT.dialogs()), f"a dialog appeared: {AGENT.dialogs()}")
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
                AGENT.choose_path(top, path)
                self.check_message_box(path)

        with self.subTest(case="not valid UTF-8"):
            path = self.make_file("bytes", b"caf\xe9.txt")
            top, _ = self.open_dialog()
            AGENT.choose_in_folder(top, os.path.dirname(os.fsdecode(path)), "caf\ufffd.txt")
            self.check_message_box(path.decode("utf-8", errors="replace"))

    def check_message_box(self, expected):
        top, content, xid = self.read_message_box()
        self.assertEqual(atspi.message_text(content), expected)
        self.assertEqual(atspi.buttons(content), ["OK"])
        self.assertIn(("icon", "Information"),
                      [(n["role"], n["name"]) for n in content if atspi.showing(n)])
        self.assertEqual(DESKTOP.x11.title(xid), "")
        self.dismiss_message_box(top)
        self.assertTrue(self.program.running(), "program ended after the box")

    def test_cancel_escape_and_close_control_show_nothing(self):
        path = self.make_file("cancelled", "notes.txt")

        def cancel_button(top):
            AGENT.click_button(top, "Cancel")

        def escape(top):
            DESKTOP.x11.keys("Escape")

        def close_control(top):
            DESKTOP.close(DESKTOP.x11.wait_transient(self.wid))

        for way in (cancel_button, escape, close_control):
            with self.subTest(way=way.__name__):
                top, _ = self.open_dialog()
                # A file is chosen but not confirmed: cancelling must drop it.
                AGENT.type_location(top, path)
                if way is not cancel_button:
                    # The location entry's completion popup holds a grab: while
                    # it shows, the dialog takes neither Escape (the popup
                    # takes it) nor the manager's close request (GTK drops a
                    # delete event outside the grab). Focusing the list hides it.
                    AGENT.act(top=top, role="table", name="Files", focus=True)
                    eventually(lambda: ("table", "Files") in AGENT.focused(),
                               what="the file list focused")
                way(top)
                self.assert_nothing_shown()
        # The program still works after all that.
        top, _ = self.open_dialog()
        AGENT.choose_path(top, path)
        self.check_message_box(path)

    def test_a_typed_name_that_does_not_exist_is_refused(self):
        folder = os.path.dirname(self.make_file("refused", "present.txt"))
        missing = os.path.join(folder, "absent.txt")
        top, _ = self.open_dialog()
        AGENT.type_location(top, missing)
        AGENT.click_button(top, "Open")
        # The dialog stays up, still holding the name, and no box comes.
        self.assertTrue(stays(lambda: [role for _, role, _ in AGENT.dialogs()] == ["file chooser"]),
                        f"the dialogs: {AGENT.dialogs()}")
        self.assertEqual((AGENT.location_entry(top) or {}).get("text"), missing)
        AGENT.click_button(top, "Cancel")
        self.assert_nothing_shown()

    def test_each_use_opens_afresh(self):
        path = self.make_file("afresh", "notes.txt")

        def state(top):
            content = atspi.inside(AGENT.nodes(), top)
            place = [n["name"] for n in content if n["role"] == "label"
                     and any(p["role"] == "list item" and "selected" in p["states"]
                             and n["path"][:len(p["path"])] == p["path"] for p in content)]
            entry = AGENT.location_entry(top)
            open_sensitive = any(n["role"] == "push button" and n["name"] == "Open"
                                 and "sensitive" in n["states"] for n in content)
            return {"place": place, "entry": entry and entry["text"],
                    "open enabled": open_sensitive}

        top, _ = self.open_dialog()
        first = state(top)
        self.assertEqual(first["entry"] or "", "")
        self.assertFalse(first["open enabled"], "a file is chosen at first")
        AGENT.type_location(top, os.path.dirname(path) + "/")
        AGENT.click_button(top, "Open")  # enters the folder
        AGENT.type_location(top, path)
        AGENT.click_button(top, "Cancel")
        self.assert_nothing_shown()

        top, _ = self.open_dialog()
        second = state(top)
        self.assertEqual(second["place"], first["place"], "folder of the second use")
        self.assertEqual(second["entry"] or "", "", "location entry of the second use")
        self.assertFalse(second["open enabled"], "a file is chosen at the second use")
        AGENT.click_button(top, "Cancel")
        self.assert_nothing_shown()

    def test_a_short_path_box_is_the_size_of_a_stock_box(self):
        path = self.make_file("short", "notes.txt")
        top, _ = self.open_dialog()
        AGENT.choose_path(top, path)
        top, _, box = self.read_message_box()
        stock = DESKTOP.start([atspi.PYTHON, "-m", "harness.stock_box", path],
                              dict(DESKTOP.env, PYTHONPATH=atspi.ROOT, PYTHONDONTWRITEBYTECODE="1"))
        self.addCleanup(stock.stop)
        stock_box = eventually(lambda: (DESKTOP.x11.windows(pid=stock.pid, managed=True) or [None])[0],
                               what="the stock message box managed")
        self.assertEqual(DESKTOP.client_size(box), DESKTOP.client_size(stock_box),
                         "the program's box against a stock box with the same text and icon")
        self.dismiss_message_box(top)

    def test_pictures_of_the_dialog_and_the_message_box(self):
        path = self.make_file("pictures", "notes.txt")
        beneath = image.screen(DESKTOP.x11)
        top, _ = self.open_dialog()
        chooser = DESKTOP.x11.wait_transient(self.wid)
        self.check_picture(chooser, os.path.join(ARTIFACTS, "open-file-dialog.png"), beneath)
        beneath = image.screen(DESKTOP.x11)
        AGENT.choose_path(top, path)
        top, _, box = self.read_message_box()
        self.check_picture(box, os.path.join(ARTIFACTS, "message-box.png"), beneath)
        self.dismiss_message_box(top)

    def check_picture(self, xid, path, beneath):
        picture = image.settled_window(DESKTOP.x11, xid, path, beneath=beneath)
        self.assertEqual((picture.width, picture.height), DESKTOP.client_size(xid))
        self.assertGreater(picture.ink((0, 0, picture.width, picture.height)), 50,
                           "something is drawn")


if __name__ == "__main__":
    unittest.main()
