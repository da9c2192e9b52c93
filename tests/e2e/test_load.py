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

from harness import layout
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.managers import from_env
from harness.procs import rss_kib
from harness.waits import WaitTimeout, eventually

CYCLES = int(os.environ.get("EDGESHOW_LOAD_CYCLES", "300"))  # per demonstration window
RESIZES = int(os.environ.get("EDGESHOW_LOAD_RESIZES", "2000"))  # per resizable window
OPENS = int(os.environ.get("EDGESHOW_LOAD_OPENS", "100"))
WARM_UP = 20
# Resident memory may grow by this much over its value after the warm-up.
# Measured over the full counts: under 100 KiB (about 32 MiB in all).
RSS_BOUND_KIB = 4 * 1024
FINAL_SIZE = (900, 383)

MAIN = layout.form("MainForm")
BUTTONS = {  # window shown -> centre of its button in the main window
    "Form_Sizeable": MAIN.centre("Show the sizeable form"),
    "Form_Non_Sizeable": MAIN.centre("Show the non sizeable form"),
}
OPEN = MAIN.centre("Open...")


class Load(ProgramCase):
    def setUp(self):
        self.desktop = self.enterContext(Desktop(from_env()))
        self.x = self.desktop.x11
        self.program, self.main = self.desktop.launch(MAIN.caption)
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
                return eventually(probe, 1, what, interval=0.005)
            except WaitTimeout:
                if time.monotonic() > deadline:
                    raise
                self.repeated_clicks += 1

    def click(self, point):
        self.x.click(self.main, *point)

    def show_and_close(self, title):
        if title not in self.shown:
            self.click(BUTTONS[title])
            self.shown[title] = self.desktop.wait_window(title, self.program)
        wid = self.shown[title]
        if not self.x.viewable(wid):
            self.click_until(BUTTONS[title], lambda: self.x.viewable(wid), f"{title} shown")
        self.desktop.close(wid)
        self.x.wait_viewable(wid, False, title)

    def open_and_cancel(self):
        dialog = self.click_until(OPEN, lambda: [w for w in self.x.windows(pid=self.program.pid, managed=True)
                                                 if w != self.main], "the open dialog")
        self.assertEqual(len(dialog), 1)
        # The manager gives the new dialog the focus before Escape can reach
        # it; asked of the X server here, which is much quicker than AT-SPI
        # over a hundred rounds.
        eventually(lambda: self.x.focus() in (dialog[0], *self.x.children(dialog[0])),
                   what="the dialog focused")
        self.x.keys("Escape", delay=0)
        self.x.wait_viewable(dialog[0], False, "the open dialog")

    def resize_many(self, wid, count):
        for i in range(count - 1):
            self.x.window(wid).configure(width=200 + (i * 37) % 1500, height=100 + (i * 53) % 800)
            if i % 100 == 0:
                self.x.d.sync()
        self.x.configure(wid, width=FINAL_SIZE[0], height=FINAL_SIZE[1])
        eventually(lambda: self.x.size(wid) == FINAL_SIZE, 60, f"final size {FINAL_SIZE}")

    def assert_markers(self, form):
        self.assert_settles(lambda: self.desktop.atspi().boxes(form.caption, ("label",)),
                            form.labels(FINAL_SIZE), form.caption)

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
        self.assert_markers(MAIN)
        form = self.shown["Form_Sizeable"]
        self.click_until(BUTTONS["Form_Sizeable"], lambda: self.x.viewable(form), "Form_Sizeable shown")
        self.resize_many(form, RESIZES)
        self.assert_markers(layout.form("Form_Sizeable"))
        self.desktop.close(form)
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
        self.assert_closes_cleanly(self.desktop, self.program, self.main)


if __name__ == "__main__":
    unittest.main()
