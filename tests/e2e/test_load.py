"""Load: one program instance shows and closes each demonstration window
hundreds of times, cancels "Open..." a hundred times and is resized
thousands of times. Afterwards its memory has not grown past a stated
bound, the markers are exactly where the rule puts them, nothing was
written to standard error and closing ends it with status 0.

The counts are the defaults below (CI runs them through CTest, about a
minute); the environment can change them (see scripts/stress)."""

# e2e: once

import os
import time
import unittest

from Xlib import X

from desktop import Desktop, WaitTimeout, poll, wm_from_env
from reliability import (FORM_MARKERS, FORM_REFERENCE, MAIN_MARKERS, MAIN_REFERENCE,
                         XConnection, marker_boxes, rss_kib, seen_markers)

CYCLES = int(os.environ.get("EDGESHOW_LOAD_CYCLES", "300"))  # per demonstration window
RESIZES = int(os.environ.get("EDGESHOW_LOAD_RESIZES", "2000"))  # per resizable window
OPENS = int(os.environ.get("EDGESHOW_LOAD_OPENS", "100"))
WARM_UP = 20
# Resident memory may grow by this much over its value after the warm-up.
# Measured over the full counts: under 100 KiB (about 32 MiB in all).
RSS_BOUND_KIB = 4 * 1024
FINAL_SIZE = (900, 383)  # no marker edge on a half pixel at this size

MAIN = "MainForm"
BUTTONS = {  # window shown -> centre of its button in the main window
    "Form_Sizeable": (160, 123),
    "Form_Non_Sizeable": (448, 123),
}
OPEN = (309, 61)


class Load(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop(wm=wm_from_env()).__enter__()
        self.addCleanup(self.desktop.__exit__, None, None, None)
        self.x = XConnection(self.desktop.env)
        self.addCleanup(self.x.close)
        self.program = self.desktop.start_program()
        self.main = self.desktop.wait_window(MAIN, self.program)
        self.shown = {}  # title -> X window id, learnt on first showing
        self.repeated_clicks = 0

    def click_until(self, point, probe, what):
        """Clicks until probe() holds. Right after a modal window goes, the
        main window may not take input yet (it is given back once the modal
        loop has ended): a click in that moment is dropped, so click again
        if nothing came of it within a second."""
        deadline = time.monotonic() + 30
        while True:
            self.click(point)
            try:
                return poll(what, probe, timeout=1, interval=0.005)
            except WaitTimeout:
                if time.monotonic() > deadline:
                    raise
                self.repeated_clicks += 1

    def click(self, point):
        ox, oy = self.x.origin(self.main)
        self.x.click(ox + point[0], oy + point[1])

    def show_and_close(self, title):
        if title not in self.shown:
            self.click(BUTTONS[title])
            self.shown[title] = self.desktop.wait_window(title, self.program)
        wid = self.shown[title]
        if not self.x.viewable(wid):
            self.click_until(BUTTONS[title], lambda: self.x.viewable(wid), f"{title} shown")
        self.x.net_close(wid)
        self.x.wait_viewable(wid, False, title)

    def program_windows(self):
        """Viewable top-levels of the program that the manager lists."""
        prop = self.x.root.get_full_property(self.x.atom("_NET_CLIENT_LIST"), X.AnyPropertyType)
        found = []
        for wid in (prop.value if prop else []):
            w = self.x.d.create_resource_object("window", wid)
            try:
                pid = w.get_full_property(self.x.atom("_NET_WM_PID"), X.AnyPropertyType)
            except Exception:  # gone meanwhile
                continue
            if pid and pid.value[0] == self.program.pid and self.x.viewable(wid):
                found.append(wid)
        return found

    def open_and_cancel(self):
        dialog = self.click_until(OPEN, lambda: [w for w in self.program_windows() if w != self.main],
                                  "the open dialog")
        self.assertEqual(len(dialog), 1)
        # The manager gives the new dialog the focus before Escape can reach it.
        poll("the dialog focused", lambda: self.x.focus_id() in
             (dialog[0], *self.children(dialog[0])))
        self.x.key("Escape")
        self.x.wait_viewable(dialog[0], False, "the open dialog")

    def children(self, wid):
        try:
            return [c.id for c in self.x.d.create_resource_object("window", wid).query_tree().children]
        except Exception:
            return []

    def resize_many(self, wid, count):
        window = self.x.d.create_resource_object("window", wid)
        for i in range(count - 1):
            window.configure(width=200 + (i * 37) % 1500, height=100 + (i * 53) % 800)
            if i % 100 == 0:
                self.x.d.sync()
        window.configure(width=FINAL_SIZE[0], height=FINAL_SIZE[1])
        self.x.d.sync()
        poll(f"final size {FINAL_SIZE}", lambda: self.x.size(wid) == FINAL_SIZE, timeout=60)

    def assert_markers(self, frame, markers, reference):
        expected = marker_boxes(markers, reference, FINAL_SIZE)
        last = {}

        def placed():
            last["seen"] = seen_markers(self.desktop, frame)
            return last["seen"] == expected

        try:
            poll(f"markers of {frame} placed", placed)
        except AssertionError:
            self.assertEqual(last.get("seen"), expected, frame)

    def test_many_showings_cancellations_and_resizes(self):
        started = time.monotonic()
        for _ in range(WARM_UP):
            for title in BUTTONS:
                self.show_and_close(title)
            self.open_and_cancel()
        baseline = rss_kib(self.program.pid)

        for title in BUTTONS:
            for _ in range(CYCLES - WARM_UP):
                self.show_and_close(title)
        after_cycles = rss_kib(self.program.pid)
        for _ in range(OPENS - WARM_UP):
            self.open_and_cancel()
        after_opens = rss_kib(self.program.pid)

        self.resize_many(self.main, RESIZES)
        self.assert_markers(MAIN, MAIN_MARKERS, MAIN_REFERENCE)
        form = self.shown["Form_Sizeable"]
        self.click_until(BUTTONS["Form_Sizeable"], lambda: self.x.viewable(form), "Form_Sizeable shown")
        self.resize_many(form, RESIZES)
        self.assert_markers("Form_Sizeable", FORM_MARKERS, FORM_REFERENCE)
        self.x.net_close(form)
        self.x.wait_viewable(form, False, "Form_Sizeable")
        final = rss_kib(self.program.pid)

        print(f"\nload: {CYCLES} showings of each window, {OPENS} cancellations, "
              f"{RESIZES} resizes of each resizable window in {time.monotonic() - started:.0f} s; "
              f"VmRSS KiB after warm-up {baseline}, after showings {after_cycles}, "
              f"after cancellations {after_opens}, at the end {final}; "
              f"{self.repeated_clicks} clicks repeated")
        self.assertLessEqual(final - baseline, RSS_BOUND_KIB, "resident memory growth")
        self.assertLessEqual(after_cycles - baseline, RSS_BOUND_KIB, "growth over the showings")
        self.assertTrue(self.program.running())
        self.desktop.close(self.main)
        self.assertEqual(self.program.wait(), 0)
        self.assertEqual(self.program.stderr, "")


if __name__ == "__main__":
    unittest.main()
