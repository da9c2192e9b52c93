"""The harness's own rules against values worked out by hand: the form
reader, the marker rule (single precision, halves away from zero), desktop
centring, where a label's text goes, the bounded waits, settled pictures,
a manager described by its command line and its own files. And, on a
virtual X server, managers of our own made ready or failing to be."""

import dataclasses
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from Xlib import Xatom

from . import (desktop, expect, image, layout, managers, procs, records, scenario, screen,
               servers, settle, verdict, waits, x11)
from .layout import lround

MAIN = "MainForm"
FORM = "Form_Sizeable"


class Reader(unittest.TestCase):
    def test_values_of_every_kind(self):
        root = layout.parse("""object A: TA
  Caption = 'it''s'#33' x'
  Anchors = [akLeft, akRight]
  Empty = []
  Position.Y = -2.50000000000
  Count = -3
  Kind = Single
  object B: TB
    Text = ''
  end
end
""")
        self.assertEqual((root["name"], root["class"]), ("A", "TA"))
        self.assertEqual(root["props"], {
            "Caption": "it's! x", "Anchors": frozenset({"akLeft", "akRight"}),
            "Empty": frozenset(), "Position.Y": -2.5, "Count": -3, "Kind": "Single"})
        self.assertEqual(root["children"][0]["props"], {"Text": ""})

    def test_bad_descriptions_are_refused(self):
        for text in ("object A: TA\n", "end\n", "object A: TA\n  X = 'open\nend\n",
                     "object A: TA\nend\nobject B: TB\nend\n", "object A: TA\n  X == 1\nend\n"):
            with self.subTest(text=text):
                with self.assertRaises(ValueError):
                    layout.parse(text)

    def test_the_programs_forms_with_the_class_librarys_defaults(self):
        forms = layout.forms()
        self.assertEqual(set(forms), {MAIN, FORM, "Form_Non_Sizeable"})
        main = forms[MAIN]
        self.assertTrue(main.resizable)
        self.assertFalse(forms["Form_Non_Sizeable"].resizable)
        # A label and a button that give no size take their class's own.
        for text, cls, size in (("Left", "TLabel", (120, 17)), ("Open...", "TButton", (80, 27))):
            control = main.control(text)
            self.assertEqual(control.cls, cls)
            self.assertEqual((control.width, control.height), size)
        self.assertEqual(main.control("Open...").align, "Center")
        self.assertEqual(main.control("Left").align, "Leading")
        left = main.control("Left")
        self.assertEqual((left.vert_align, left.word_wrap, left.auto_size), ("Center", True, False))
        self.assertFalse(main.control("Open...").word_wrap)
        self.assertEqual(main.control("Right").align, "Trailing")
        self.assertEqual(main.control("Right").anchors, {"akRight"})
        self.assertEqual(main.control("Top").anchors, set())
        self.assertEqual(main.control("Open...").anchors, {"akLeft", "akTop"})
        self.assertEqual(layout.minimum_client(), (100, 50))


class MarkerRule(unittest.TestCase):
    def unrounded(self, name, client):
        form = layout.form(name)
        return {c.text: layout.anchored(form, c, client) for c in form.of_class("TLabel")}

    def test_positions_worked_out_by_hand(self):
        cases = {
            (FORM, (1226, 600)): {"Top": (572, 8.5), "Bottom": (572, 574.5),
                                  "Left": (60, 296.5), "Right": (1093, 296.5)},
            (FORM, (613, 600)): {"Top": (256, 8.5), "Bottom": (256, 574.5),
                                 "Left": (0, 296.5), "Right": (480, 296.5)},
            (FORM, (100, 50)): {"Top": (-8.450, -7.083), "Bottom": (-8.450, 40.083),
                                "Left": (-50.212, 16.917), "Right": (-33, 16.917)},
            (FORM, (613, 300)): {"Top": (256, 0), "Bottom": (256, 283),
                                 "Left": (0, 144), "Right": (480, 144)},
            (MAIN, (1226, 514)): {"Top": (572, 6.063), "Bottom": (572, 486.5),
                                  "Left": (60, 238.5), "Right": (1093, 238.5)},
        }
        for (name, client), expected in cases.items():
            with self.subTest(form=name, client=client):
                got = self.unrounded(name, client)
                for text, (x, y) in expected.items():
                    self.assertAlmostEqual(got[text][0], x, places=3, msg=text)
                    self.assertAlmostEqual(got[text][1], y, places=3, msg=text)

    def test_drawn_edges_round_halves_away_from_zero(self):
        main = layout.form(MAIN)
        at = main.labels((1226, 514))
        self.assertEqual(at["Left"][:2], (60, 239))     # (60, 238.5)
        self.assertEqual(at["Right"][:2], (1093, 239))  # (1093, 238.5)
        self.assertEqual(at["Bottom"][:2], (572, 487))  # (572, 486.5)
        self.assertEqual(at["Top"][:2], (572, 6))       # (572, 6.063)
        self.assertEqual(main.labels(layout.minimum_client())["Left"][0], -50)  # -50.2
        self.assertEqual([lround(v) for v in (0.5, -0.5, 1.5, 2.5, -2.5, 0.49)],
                         [1, -1, 2, 3, -3, 0])

    def test_single_precision_decides_a_half_pixel(self):
        # At 613 x 600 "Top" of the main window is at 8.5 exactly in single
        # precision (in double it would be 8.4999999 and round down).
        main = layout.form(MAIN)
        top = main.control("Top")
        y = layout.anchored(main, top, (613, 600))[1]
        self.assertEqual(y, 8.5)
        double = (top.y + top.height / 2) * 600 / main.client[1] - top.height / 2
        self.assertLess(double, 8.5)
        self.assertEqual(main.labels((613, 600))["Top"][1], 9)

    def test_the_rule_at_the_reference_size_keeps_the_description(self):
        for form in layout.forms().values():
            for control in form.controls:
                with self.subTest(form=form.name, control=control.name):
                    x, y, w, h = form.box(control.text)
                    self.assertEqual((x, y), (lround(control.x), lround(control.y)))
                    self.assertEqual((x + w, y + h), (lround(control.x + control.width),
                                                     lround(control.y + control.height)))

    def test_buttons_stay_and_a_fixed_form_keeps_its_layout(self):
        main = layout.form(MAIN)
        self.assertEqual(main.buttons((1226, 514)), main.buttons())
        fixed = layout.form("Form_Non_Sizeable")
        self.assertEqual(fixed.labels((900, 500)), fixed.labels())
        self.assertNotEqual(layout.form(FORM).labels((900, 500)), layout.form(FORM).labels())

    def test_where_text_is_drawn_in_a_box(self):
        main = layout.form(MAIN)
        self.assertEqual({text: main.text_spot(text, 40) for text in ("Left", "Right", "Top", "Bottom")},
                         {"Left": (0, 115, 40, 132), "Right": (569, 115, 609, 132),
                          "Top": (296, 0, 336, 16), "Bottom": (296, 239, 336, 256)})


class DesktopCentre(unittest.TestCase):
    def test_monitor_layouts(self):
        full = lambda *r: (r, r)  # noqa: E731  a monitor whose work area is all of it
        cases = {
            "single": ([full(0, 0, 1920, 1080)], (654, 412)),
            # A tie between the two work-area centres goes to the first listed.
            "side by side, left first": ([full(0, 0, 1920, 1080), full(1920, 0, 1920, 1080)],
                                         (1307, 412)),
            "side by side, right first": ([full(1920, 0, 1920, 1080), full(0, 0, 1920, 1080)],
                                          (1920, 412)),
            "big then small": ([full(0, 0, 1920, 1080), full(1920, 0, 1280, 1024)], (1294, 412)),
            "small then big": ([full(0, 0, 1600, 900), full(1600, 0, 1920, 1080)], (1600, 412)),
            "panel over the centre": ([((1024, 800, 1920, 1080), (1024, 840, 1920, 1040)),
                                       full(0, 0, 1024, 768)], (1166, 840)),
            "taller than the work area": ([((0, 0, 800, 200), (0, 20, 800, 180))], (94, -57)),
            "none": ([], (0, 0)),
        }
        for name, (monitors, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(layout.desktop_centre(monitors, 613, 257), expected)

    def test_centred_on_one_screen_and_scaled(self):
        main = layout.form(MAIN)
        self.assertEqual(layout.centred_on_screen(main, (1920, 1080)), (654, 412))
        # GDK_SCALE=2: a 960 x 540 logical desktop, placed in logical pixels.
        self.assertEqual(layout.centred_on_screen(main, (1920, 1080), scale=2), (348, 284))


class Waits(unittest.TestCase):
    def test_eventually_returns_the_first_truthy_value_or_fails_after_the_bound(self):
        calls = []

        def probe():
            calls.append(1)
            if len(calls) < 3:
                raise waits.NotYet("not yet")
            return "done"

        self.assertEqual(waits.eventually(probe, 5), "done")
        started = time.monotonic()
        with self.assertRaises(waits.WaitTimeout):
            waits.eventually(lambda: 0, 0.3, "nothing")
        self.assertLess(time.monotonic() - started, 2)

    def test_stays_fails_at_the_first_falsy_value(self):
        self.assertTrue(waits.stays(lambda: True, 0.2))
        values = iter([True, True, False])
        self.assertFalse(waits.stays(lambda: next(values, True), 5))

    def test_settles_gives_the_last_value_seen(self):
        values = iter(range(100))
        self.assertEqual(waits.settles(lambda: next(values), 3, 5), 3)
        self.assertEqual(waits.settles(lambda: "other", "wanted", 0.2), "other")


class SettledPictures(unittest.TestCase):
    BENEATH = image.Image(2, 1, b"\x10" * 6)
    FRAME_ONLY = image.Image(2, 1, b"\x80" * 3 + b"\x10" * 3)
    DRAWN = image.Image(2, 1, b"\x80" * 3 + b"\xf0" * 3)

    def settle(self, pictures, beneath, bound=2, own=None):
        """The picture settled() takes from this sequence (the last one
        repeated), and how many it looked at; own: the window's own
        picture, at x 1 of the region."""
        seen = []

        def take():
            seen.append(1)
            picture = pictures[min(len(seen), len(pictures)) - 1]
            return picture, beneath, (own, (1, 0)) if own is not None else None

        return settled_picture(image.settled(take, bound=bound)), len(seen)

    def test_settled_once_it_differs_from_what_lay_beneath_and_stops_changing(self):
        beneath, frame, drawn = self.BENEATH, self.FRAME_ONLY, self.DRAWN
        cases = {
            # A compositor that shows the region unchanged for a while.
            "beneath, steady, then drawn": ([beneath, beneath, beneath, drawn], beneath, (drawn, 5)),
            "drawn in steps": ([beneath, frame, drawn], beneath, (drawn, 4)),
            "drawn at once": ([drawn], beneath, (drawn, 2)),
            # Nothing known of the region: two pictures alike.
            "unknown beneath": ([frame, drawn], None, (drawn, 3)),
        }
        for name, (pictures, below, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.settle(pictures, below),
                                 (settled_picture(expected[0]), expected[1]))

    def test_settled_once_the_region_shows_the_window_itself(self):
        # The region changed (the window beneath lost the focus) before the
        # compositor drew the new window, which holds 0xf0 itself.
        other = image.Image(2, 1, b"\x20" * 6)
        own = image.Image(1, 1, b"\xf0" * 3)
        self.assertEqual(self.settle([other, other, other, self.DRAWN], self.BENEATH, own=own),
                         (settled_picture(self.DRAWN), 5))
        with self.assertRaises(waits.WaitTimeout) as raised:
            self.settle([other], self.BENEATH, bound=0.3, own=own)
        self.assertIn("the window's own picture", str(raised.exception))

    def test_a_compositor_that_keeps_an_earlier_drawing_is_given_a_new_one(self):
        # mutter under load can keep showing a window's first drawing and
        # miss the next, until the window is damaged again: the program is
        # asked to draw it again.
        stale, own = image.Image(2, 1, b"\x80" * 3 + b"\x20" * 3), image.Image(1, 1, b"\xf0" * 3)
        redrawn = []

        def take():
            return (self.DRAWN if redrawn else stale), self.BENEATH, (own, (1, 0))

        picture = image.settled(take, bound=image.REDRAW_AFTER * 3, redraw=lambda: redrawn.append(1))
        self.assertEqual((settled_picture(picture), len(redrawn)), (settled_picture(self.DRAWN), 1))

    def test_what_lay_beneath_never_counts_as_settled(self):
        with self.assertRaises(waits.WaitTimeout) as raised:
            self.settle([self.BENEATH], self.BENEATH, bound=0.3)
        self.assertIn("what it held before the map", str(raised.exception))

    def test_a_region_cut_from_the_screen(self):
        screen = image.Image(3, 2, bytes(range(18)))
        self.assertEqual(settled_picture(screen.crop((1, 0, 2, 2))),
                         (2, 2, bytes([3, 4, 5, 6, 7, 8, 12, 13, 14, 15, 16, 17])))
        # Clipped to the screen, as a grab is.
        self.assertEqual(settled_picture(screen.crop((-1, 1, 2, 5))), (1, 1, bytes([9, 10, 11])))
        self.assertEqual(settled_picture(screen.crop((5, 5, 2, 2))), (0, 0, b""))


INK, PAPER, COVER = (40, 40, 40), (255, 255, 255), (0, 0, 0)


def drawn(*rows):
    """A picture from rows of "#" (ink), "." (paper) and "X" (a cover)."""
    colours = {"#": INK, ".": PAPER, "X": COVER}
    return image.Image(len(rows[0]), len(rows), bytes(
        c for row in rows for ch in row for c in colours[ch]))


class InkOnTheScreen(unittest.TestCase):
    """How much of a spot's ink in a window's own picture a grab of the
    screen shows the same: a 6 x 2 window at (1, 1) of a 8 x 4 screen."""
    OWN = drawn(".##.#.",
                ".##.#.")
    SPOT = (0, 0, 6, 2)

    def seen(self, shot, origin=(1, 1), factor=1, without=()):
        got = screen.ink_seen(self.OWN, screen.Shot(shot, factor, "test"), origin, self.SPOT,
                              without)
        return got.ink, got.shown, got.off_screen, got.lost

    def test_shown_covered_and_off_the_screen(self):
        cases = {
            "shown whole": (drawn("........",
                                  "..##.#..",
                                  "..##.#..",
                                  "........"), (1, 1), (6, 6, 0, [])),
            # A title window over the client area's top row.
            "top row covered": (drawn("........",
                                      "XXXXXXXX",
                                      "..##.#..",
                                      "........"), (1, 1), (6, 3, 0, [(2, 1), (3, 1), (5, 1)])),
            # The same colour as the ink is not the ink: the screen shows a
            # cover there, drawn darker.
            "covered by ink of another colour": (drawn("........",
                                                       "..XX.X..",
                                                       "..XX.X..",
                                                       "........"), (1, 1), (6, 0, 0, [
                (2, 1), (3, 1), (5, 1), (2, 2), (3, 2), (5, 2)])),
            # The window's left columns beyond the screen's left edge.
            "off the left edge": (drawn("#.#.....",
                                        "#.#.....",
                                        "........",
                                        "........"), (-2, 0), (6, 4, 2, [])),
        }
        for name, (shot, origin, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.seen(shot, origin), expected)

    def test_a_scaled_screen_shows_ink_where_it_holds_ink(self):
        # Each of X's pixels shown as 2 x 2; one of the six is blended away.
        shot = drawn("................",
                     "................",
                     "....####..##....",
                     "....####..##....",
                     "....####........",
                     "....####........",
                     "................",
                     "................")
        self.assertEqual(self.seen(shot, factor=2), (6, 5, 0, [(5, 2)]))
        # The top row under a cover as dark as the ink: the paper beside it is dark too.
        covered = drawn("................",
                        "................",
                        "XXXXXXXXXXXXXXXX",
                        "XXXXXXXXXXXXXXXX",
                        "....####..##....",
                        "....####..##....",
                        "................",
                        "................")
        self.assertEqual(self.seen(covered, factor=2), (6, 3, 0, [(2, 1), (3, 1), (5, 1)]))

    def test_ink_of_what_is_left_out_does_not_count(self):
        shot = drawn("........", "..##.#..", "..##.#..", "........")
        self.assertEqual(self.seen(shot, without=[(4, 0, 6, 2)])[:2], (4, 4))

    def test_a_spot_outside_the_window_has_no_ink(self):
        got = screen.ink_seen(self.OWN, screen.Shot(self.OWN, 1, "test"), (0, 0), (0, -5, 6, -1))
        self.assertEqual((got.ink, got.shown), (0, 0))


class ScreenGrabs(unittest.TestCase):
    def test_a_binary_ppm_as_grim_writes_it(self):
        pixels = bytes(range(12))
        self.assertEqual(settled_picture(screen.read_ppm(b"P6\n# grim\n2 2\n255\n" + pixels)),
                         (2, 2, pixels))
        for bad in (b"P5\n2 2\n255\n" + pixels, b"P6\n2 2\n255\n" + pixels[:-1]):
            with self.assertRaises(ValueError):
                screen.read_ppm(bad)


def settled_picture(picture):
    return picture.width, picture.height, picture.data


class Xsettings(unittest.TestCase):
    @staticmethod
    def setting(order, kind, name, value):
        padded = name.encode() + b"\0" * (-len(name) % 4)
        head = struct.pack(order + "BxH", kind, len(name)) + padded + struct.pack(order + "I", 7)
        if kind == 1:
            text = value.encode()
            return head + struct.pack(order + "I", len(text)) + text + b"\0" * (-len(text) % 4)
        if kind == 2:
            return head + struct.pack(order + "4H", *value)
        return head + struct.pack(order + "i", value)

    def test_integers_read_past_strings_and_colours_in_either_byte_order(self):
        for order, first in (("<", 0), (">", 1)):
            with self.subTest(order=order):
                settings = [(1, "Net/ThemeName", "Adwaita"), (2, "Gtk/Color", (1, 2, 3, 4)),
                            (0, "Gdk/WindowScalingFactor", 2), (0, "Xft/DPI", -1)]
                data = bytes([first, 0, 0, 0]) + struct.pack(order + "II", 3, len(settings))
                data += b"".join(self.setting(order, *s) for s in settings)
                self.assertEqual(x11.parse_xsettings(data),
                                 {"Gdk/WindowScalingFactor": 2, "Xft/DPI": -1})


class SignalHandlers(unittest.TestCase):
    def test_a_handler_of_its_own_is_seen_and_a_default_one_is_not(self):
        previous = signal.signal(signal.SIGUSR2, lambda *_: None)
        self.addCleanup(signal.signal, signal.SIGUSR2, previous)
        self.assertTrue(procs.catches(os.getpid(), signal.SIGUSR2))
        signal.signal(signal.SIGUSR2, signal.SIG_DFL)
        self.assertFalse(procs.catches(os.getpid(), signal.SIGUSR2))
        self.assertFalse(procs.catches(2 ** 22 + 1, signal.SIGUSR2))  # no such process


class ManagerByCommand(unittest.TestCase):
    def test_commands_read_as_a_shell_splits_words(self):
        cases = {
            "mywm --replace": ("mywm", ("mywm", "--replace")),
            "  /opt/wm/bin/mywm   --replace --config '/tmp/my config' ":
                ("mywm", ("/opt/wm/bin/mywm", "--replace", "--config", "/tmp/my config")),
            r'mywm --title "a \"b\""': ("mywm", ("mywm", "--title", 'a "b"')),
            # No shell runs it: its operators are words like any other.
            "mywm; rm -rf x": ("mywm;", ("mywm;", "rm", "-rf", "x")),
        }
        for line, (name, command) in cases.items():
            with self.subTest(line):
                manager = managers.from_command(line)
                self.assertEqual((manager.name, manager.command), (name, command))
                # Nothing known of it: ready as any X manager is, nothing else.
                self.assertEqual(manager.ready, ())
                self.assertEqual((manager.quirks, manager.packages, manager.files),
                                 (frozenset(), (), ()))

    def test_a_program_of_the_catalogue_comes_with_its_configuration(self):
        cases = {
            "openbox --replace": ("openbox", ("openbox", "--replace"), "openbox"),
            "/usr/bin/twm -v": ("twm", ("/usr/bin/twm", "-v"), "twm"),
            "kwin_x11": ("kwin_x11", ("kwin_x11",), "kwin"),
            "xfwm4 --replace --compositor=on":
                ("xfwm4", ("xfwm4", "--replace", "--compositor=on"), "xfwm4"),
            # Asked for by its command, a manager the catalogue cannot run is tried.
            "w9wm": ("w9wm", ("w9wm",), "w9wm"),
        }
        for line, (name, command, known) in cases.items():
            with self.subTest(line):
                manager, entry = managers.from_command(line), managers.find(known)
                self.assertEqual((manager.name, manager.command), (name, command))
                for field in ("ready", "quirks", "packages", "files", "env", "settings"):
                    self.assertEqual(getattr(manager, field), getattr(entry, field), field)
                self.assertIsNone(manager.unavailable)
        self.assertIsNotNone(managers.find("w9wm").unavailable)

    def test_commands_that_cannot_be_read_are_refused(self):
        for line in ("", "   ", "mywm 'unclosed", 'mywm "unclosed'):
            with self.subTest(line):
                with self.assertRaises(ValueError):
                    managers.from_command(line)

    def test_names_of_the_catalogue(self):
        self.assertIsInstance(managers.find("openbox"), managers.WindowManager)
        self.assertIsNone(managers.find("none"))
        self.assertIsInstance(managers.find("weston"), managers.Session)
        with self.assertRaises(ValueError):
            managers.find("no-such-manager")


class CompositorByCommand(unittest.TestCase):
    def test_commands_run_as_given_with_the_sessions_fields_filled_in(self):
        fields = dict(socket="s", width="1920", height="1080", log="/f/log", folder="/f")
        cases = {
            "/opt/c/bin/mine --size={width}x{height} --log {log}":
                ("mine", ["/opt/c/bin/mine", "--size=1920x1080", "--log", "/f/log"]),
            # Braces that name no field are the compositor's own.
            "mine --exec 'sh -c \"echo {} ${HOME}\"' {{width}} {Width}":
                ("mine", ["mine", "--exec", 'sh -c "echo {} ${HOME}"', "{1920}", "{Width}"]),
        }
        for line, (name, command) in cases.items():
            with self.subTest(line):
                session = managers.from_compositor(line)
                self.assertIsInstance(session, managers.Session)
                self.assertEqual(session.name, name)
                self.assertEqual([servers.filled(w, fields) for w in session.command], command)
                self.assertEqual((session.user, session.env, session.quirks),
                                 (None, (), frozenset()))
        for line in ("", "mine 'unclosed"):
            with self.subTest(line):
                with self.assertRaises(ValueError):
                    managers.from_compositor(line)

    def test_a_catalogued_program_keeps_what_the_catalogue_knows_of_it(self):
        for line, known in (("weston --backend=headless-backend.so --xwayland", "weston"),
                            ("/usr/local/bin/sway -c {folder}/config", "sway"),
                            ("kwin_wayland --xwayland", "kwin-wayland"),
                            ("wayfire -c /tmp/mine.ini", "wayfire")):
            with self.subTest(line):
                session, entry = managers.from_compositor(line), managers.SESSIONS[known]
                self.assertEqual(session.command, tuple(line.split()))
                self.assertEqual((session.user, session.env, session.config, session.quirks,
                                  session.copy_binary),
                                 (entry.user, entry.env, entry.config, entry.quirks,
                                  entry.copy_binary))
                # Its own command line is tried wherever the catalogue's could not run.
                self.assertIsNone(session.unavailable)


class FindingXwayland(unittest.TestCase):
    def test_the_displays_whose_lock_names_one_of_the_processes(self):
        with tempfile.TemporaryDirectory() as locks:
            for name, text in ((".X0-lock", "       100\n"),   # the X server's own format
                               (".X3-lock", "       200\0"),   # wlroots': a NUL after it
                               (".X1-lock", "       300\n"),   # someone else's
                               (".X2-lock", ""),                # still being written
                               (".X12-lock", "       200\n"),
                               (".X4-lock.tmp", "       100\n"),
                               (".Xa-lock", "       100\n")):
                with open(os.path.join(locks, name), "w") as f:
                    f.write(text)
            self.assertEqual(servers.x_displays_of({100, 200}, locks), [0, 3, 12])
            self.assertEqual(servers.x_displays_of({999}, locks), [])

    def test_displays_held_elsewhere_are_locked_while_a_compositor_chooses(self):
        net_unix = ("Num       RefCount Protocol Flags    Type St Inode Path\n"
                    "0000000000000000: 00000002 00000000 00010000 0001 01 9118263 @/tmp/.X11-unix/X0\n"
                    "0000000000000000: 00000002 00000000 00010000 0001 01 9118262 /tmp/.X11-unix/X0\n"
                    "0000000000000000: 00000002 00000000 00010000 0001 01 9149008 @/tmp/.X11-unix/X1\n"
                    "0000000000000000: 00000002 00000000 00010000 0001 01 9149009 @/tmp/.X11-unix/X12\n"
                    "0000000000000000: 00000002 00000000 00010000 0001 01 9149010 @/tmp/.ICE-unix/5\n"
                    "0000000000000000: 00000003 00000000 00000000 0001 03 9149011\n")
        self.assertEqual(servers.abstract_x_displays(net_unix), [0, 1, 12])
        with tempfile.TemporaryDirectory() as locks:
            listing = os.path.join(locks, "unix")
            with open(listing, "w") as f:
                f.write(net_unix)
            with open(os.path.join(locks, ".X1-lock"), "w") as f:
                f.write("       300\n")  # its own server's
            with servers.displays_held_elsewhere_locked(locks, listing):
                self.assertEqual(sorted(n for n in os.listdir(locks) if n.endswith("-lock")),
                                 [".X0-lock", ".X1-lock", ".X12-lock"])
                with open(os.path.join(locks, ".X0-lock")) as f:
                    self.assertEqual(f.read(), f"{os.getpid():10d}\n")
            # Ours gone again; the other server's kept.
            self.assertEqual(sorted(n for n in os.listdir(locks) if n.endswith("-lock")),
                             [".X1-lock"])

    def test_the_authority_file_on_that_xwaylands_command_line(self):
        mutter = ["/usr/bin/Xwayland", ":1", "-rootless", "-auth", "/run/a", "-listenfd", "4"]
        wlroots = ["Xwayland", ":2", "-rootless", "-core", "-listenfd", "13"]
        other = ["Xvfb", ":3", "-auth", "/run/b"]
        cases = [
            ("mutter's", 1, [wlroots, other, mutter], "/run/a"),
            ("none taken", 2, [mutter, wlroots], None),
            ("another server's", 3, [other], None),
            ("not running yet", 4, [mutter, wlroots, []], None),
            ("-auth last", 5, [["Xwayland", ":5", "-auth"]], None),
        ]
        for name, number, lines, expected in cases:
            with self.subTest(name):
                self.assertEqual(servers.xwayland_authority(number, lines), expected)

    def test_the_wayland_sockets_of_a_runtime_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("wayland-1", "wayland-1.lock", "edgeshow-weston", "edgeshow-weston.lock",
                         "sway-ipc.0.1.sock", "bus", ".mutter-Xwaylandauth.x", "stale.lock"):
                open(os.path.join(folder, name), "w").close()
            self.assertEqual(servers.wayland_sockets(folder), ["edgeshow-weston", "wayland-1"])
        self.assertEqual(servers.wayland_sockets("/nonexistent/folder"), [])


class UnavailableDesktops(unittest.TestCase):
    def test_each_says_why_in_one_line_and_is_refused_before_it_starts(self):
        unavailable = [e for e in (*managers.WINDOW_MANAGERS.values(),
                                   *managers.SESSIONS.values()) if e.unavailable]
        self.assertTrue(unavailable)
        for entry in unavailable:
            with self.subTest(entry.name):
                self.assertNotIn("\n", entry.unavailable)
                with self.assertRaises(managers.Unavailable) as raised:
                    desktop.Desktop(entry.name)
                self.assertIn(entry.unavailable, str(raised.exception))


class ManagersOwnFiles(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, text):
        path = os.path.join(self.folder, "file")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_a_packaged_configuration_with_lines_of_ours_after_it(self):
        self.assertEqual(managers.Amended(self.path("Color red\n\n"), "UsePPosition\n")(),
                         "Color red\nUsePPosition\n")
        home = os.path.join(self.folder, "home")
        procs.with_files({"HOME": home},
                         ((".twmrc", managers.Amended(self.path("A\n"), "B\n")), (".x/y", "C")))
        with open(os.path.join(home, ".twmrc")) as f, open(os.path.join(home, ".x/y")) as g:
            self.assertEqual((f.read(), g.read()), ("A\nB\n", "C"))

    def test_the_last_lines_of_a_log_that_hold_anything(self):
        cases = {
            "a few": ("one\n\n  two  \nthree\n", 2, ["two", "three"]),
            "fewer than asked": ("only\n", 5, ["only"]),
            "nothing": ("\n\n", 5, []),
            "the end of a long one": ("x" * 40000 + "\nlast\n", 1, ["last"]),
        }
        for name, (text, count, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(procs.last_lines(self.path(text), count), expected)
        self.assertEqual(procs.last_lines(os.path.join(self.folder, "none")), [])


class ClientLists(unittest.TestCase):
    def test_a_list_never_emptied_does_not_count_its_last_window(self):
        keeps = {"keeps-last-client-listed"}
        cases = [
            ("listed", [1, 2], 2, set(), True),
            ("alone", [1], 1, set(), True),
            ("not listed", [], 1, set(), False),
            ("alone in a list never emptied", [1], 1, keeps, False),
            ("beside another in a list never emptied", [1, 2], 1, keeps, True),
            ("another alone in a list never emptied", [2], 1, keeps, False),
        ]
        for name, clients, wid, quirks, expected in cases:
            with self.subTest(name):
                self.assertEqual(desktop.listed(clients, wid, quirks), expected)


# A window manager of the fewest words, speaking ICCCM alone: it takes the
# root's substructure redirect and maps each window asked for with WM_STATE
# Normal, listing its clients; with --keeps-last-listed, as cwm and
# spectrwm do, it never writes an empty list.
FAKE_MANAGER = r"""
import sys
from Xlib import X, Xatom, display
d = display.Display()
root = d.screen().root
root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
state, listed = d.intern_atom("WM_STATE"), d.intern_atom("_NET_CLIENT_LIST")
clients = []
print("managing", flush=True)
while True:
    e = d.next_event()
    if e.type == X.MapRequest:
        e.window.map()
        e.window.change_property(state, state, 32, [1, 0])
        clients.append(e.window.id)
    elif e.type == X.DestroyNotify and e.window.id in clients:
        clients.remove(e.window.id)
    else:
        continue
    if clients or "--keeps-last-listed" not in sys.argv:
        root.change_property(listed, Xatom.WINDOW, 32, clients)
    d.flush()
"""


class ManagerReadiness(unittest.TestCase):
    """Managers of our own on a virtual X server: made ready by what every
    X manager does, or failing with what was waited for and their output."""

    def manager(self, name, *command, quirks=(), bound=None):
        return managers.WindowManager(name, command, ready=(), quirks=frozenset(quirks),
                                      ready_bound=bound)

    def fake(self, *args, **kwargs):
        return self.manager("fake", sys.executable, "-c", FAKE_MANAGER, *args, **kwargs)

    def not_ready(self, manager):
        with self.assertRaises(desktop.ManagerNotReady) as raised:
            with desktop.Desktop(manager, accessibility=False):
                pass
        return str(raised.exception)

    def test_a_manager_that_speaks_icccm_alone_is_ready(self):
        with desktop.Desktop(self.fake(), accessibility=False) as d:
            self.assertTrue(d.x11.redirect_taken())
            self.assertEqual(d.x11.client_list(), [])

    def test_a_list_never_emptied_is_waited_for_only_where_not_known(self):
        with desktop.Desktop(self.fake("--keeps-last-listed",
                                       quirks=("keeps-last-client-listed",)),
                             accessibility=False) as d:
            self.assertEqual(len(d.x11.client_list()), 1)
        # Long enough for the manager to start on a busy machine; the wait
        # for the list then runs out.
        why = self.not_ready(self.fake("--keeps-last-listed", bound=3))
        self.assertIn("timed out waiting for fake to let go of our windows", why)
        self.assertIn("still listed in _NET_CLIENT_LIST", why)
        self.assertIn("fake's last output: managing", why)

    def test_the_managers_own_bus_services_come_first(self):
        # Xfce's FileManager1 is Thunar's, where Nemo's and Caja's are installed too.
        with tempfile.TemporaryDirectory() as folder:
            started = os.path.join(folder, "started")
            service = ("[D-BUS Service]\nName=org.freedesktop.FileManager1\n"
                       f"Exec=/bin/sh -c 'echo \"$XDG_DATA_HOME\" > {started}'\n")
            entry = dataclasses.replace(
                self.fake(), bus_services=(("org.freedesktop.FileManager1.service", service),))
            with desktop.Desktop(entry, accessibility=False) as d:
                subprocess.run(["dbus-send", "--session", "--print-reply", "--reply-timeout=500",
                                "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.StartServiceByName",
                                "string:org.freedesktop.FileManager1", "uint32:0"],
                               env=d.env, capture_output=True, timeout=30)
                waits.eventually(lambda: os.path.exists(started), what="the service started")
                with open(started) as f:
                    self.assertEqual(f.read().strip(), d.env["XDG_DATA_HOME"])

    def test_failures_say_what_was_waited_for_and_the_managers_last_lines(self):
        cases = {
            "exits": (self.manager("evil", "sh", "-c", "echo starting; echo 'no font' >&2; exit 1"),
                      "evil exited with 1 while waiting for evil to take the root window's "
                      "substructure redirect; evil's last output: starting | no font"),
            "takes nothing": (self.manager("idle", "sleep", "30", bound=0.5),
                              "timed out waiting for idle to take the root window's "
                              "substructure redirect (last: False); idle's last output: "
                              "(nothing)"),
        }
        for name, (manager, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.not_ready(manager), expected)


# A program of the fewest words: one window with this title and its pid.
TITLED_WINDOW = r"""
import os, sys, time
from Xlib import X, Xatom, display
d = display.Display()
w = d.screen().root.create_window(0, 0, 16, 16, 0, X.CopyFromParent)
w.set_wm_name(sys.argv[1])
w.change_property(d.intern_atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [os.getpid()])
w.map()
d.sync()
time.sleep(60)
"""


class ProgramWindows(unittest.TestCase):
    def test_a_window_left_by_a_program_that_ended_is_not_the_next_ones(self):
        """The X server destroys an ended program's windows only once it has
        seen the connection close: until then a new program's window of the
        same title must not be taken for the old one."""
        with desktop.Desktop(None, accessibility=False) as d:
            ended = d.start(["true"])
            ended.wait()
            left_over = d.x11.map_own_window("MainForm")
            d.x11.window(left_over).change_property(d.x11.atom("_NET_WM_PID"), Xatom.CARDINAL,
                                                     32, [ended.pid])
            d.x11.d.sync()
            program = d.start([sys.executable, "-c", TITLED_WINDOW, "MainForm"])
            wid = d.wait_window("MainForm", program)
            self.assertEqual(d.x11.pid(wid), program.pid)
            program.stop()


class AtomLists(unittest.TestCase):
    def test_the_empty_atom_in_a_managers_list_is_left_out(self):
        # lwm's _NET_SUPPORTED holds two 0s among its atoms.
        with desktop.Desktop(None, accessibility=False) as d:
            x = d.x11
            x.root.change_property(x.atom("_NET_SUPPORTED"), Xatom.ATOM, 32,
                                   [x.atom("_NET_WM_STATE"), 0, x.atom("_NET_MOVERESIZE_WINDOW")])
            x.d.sync()
            self.assertEqual(x.atom_names(x.root.id, "_NET_SUPPORTED"),
                             ["_NET_WM_STATE", "_NET_MOVERESIZE_WINDOW"])
            self.assertTrue(x.supports("_NET_MOVERESIZE_WINDOW"))


class Settling(unittest.TestCase):
    def test_the_heartbeat_for_a_manager_that_misses_events_is_no_movement(self):
        with desktop.Desktop(None, accessibility=False) as d:
            beat = x11.Heartbeat(d.env["DISPLAY"])
            settler = settle.Settler(d.env["DISPLAY"])
            try:
                settler.sync(bound=4 * settle.QUIET)
            finally:
                settler.close()
                beat.close()


class SessionNotes(unittest.TestCase):
    def test_only_gvfs_notes_about_the_session_are_told_apart(self):
        note = ("\n(edgeshow:16164): GVFS-RemoteVolumeMonitor-WARNING **: 20:27:06.919: remote volume "
                "monitor with dbus name org.gtk.vfs.UDisks2VolumeMonitor is not supported\n")
        failed = ("invoking IsSupported() failed for remote volume monitor with dbus name "
                  "org.gtk.vfs.GoaVolumeMonitor:: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: "
                  "The name is not activatable (g-dbus-error-quark, 2)\n")
        ours = ["Exception EPlatformError in module edgeshow at 0000000000401000.\n",
                "\n(edgeshow:7): fmux-CRITICAL **: 20:27:06.919: fmux__window_show: assertion 'w != NULL' failed\n",
                "\n(edgeshow:7): Gtk-WARNING **: 20:27:06.919: remote volume monitor with dbus name x is not supported\n",
                "remote volume monitor with dbus name org.gtk.vfs.UDisks2VolumeMonitor is not supported\n",
                "Runtime error 217 at 0000000000401000\n"]
        cases = [
            ("nothing", "", ""),
            ("a note alone", note, ""),
            ("both notes", note + failed, ""),
            ("the program's own lines around the notes", ours[0] + note + ours[4] + failed, ours[0] + ours[4]),
        ] + [(f"a line of ours: {line.strip()}", line + note, line) for line in ours]
        for name, text, own in cases:
            with self.subTest(name):
                self.assertEqual(procs.own_lines(text), own)


class ScenarioLanguage(unittest.TestCase):
    def test_every_scenario_reads(self):
        found = scenario.catalogue()
        self.assertIn("stacking", found)
        for name, s in found.items():
            with self.subTest(name):
                self.assertTrue(s.title)
                self.assertTrue(scenario.expectations(s), "a scenario that expects nothing")

    def test_steps_repeats_headers_and_expectations(self):
        s = scenario.parse("""# Title line
# more about it

screen 800x600
panel at the bottom 30 px
start
show Form_Sizeable
repeat 2
  move Form_Sizeable to 10 -20
  expect Form_Sizeable on top of MainForm (asked for: modal kept on top)
end
click MainForm on "Open..."
expect the file dialog shown
close MainForm
expect the program ended cleanly
""", "x")
        self.assertEqual((s.title, s.about, s.screen, s.panel),
                         ("Title line", "more about it", (800, 600), ("bottom", 30)))
        flat = list(scenario.flat(s.steps))
        self.assertEqual([getattr(step, "verb", getattr(step, "kind", None)) for step in flat],
                         ["start", "show", "move", "on top of {other}", "move",
                          "on top of {other}", "click", "shown", "close", "ended cleanly"])
        self.assertEqual(flat[2].args, {"window": "Form_Sizeable", "x": "10", "y": "-20"})
        self.assertEqual((flat[3].window, flat[3].other, flat[3].asked),
                         ("Form_Sizeable", "MainForm", ("modal kept on top",)))
        self.assertEqual((flat[7].window, flat[9].window), ("the file dialog", None))

    def test_desktops_inputs_and_named_controls(self):
        s = scenario.parse("""# Title
managers: default none
monitors 1920x1080+0+0 1280x1024+1920+0
primary monitor 2
panel at the top 40 px
scale 2
text scale 1.5
start
click MainForm where "Left" covers "Show the sizeable form"
click MainForm on "Open..." as a screen reader does
resize Form_Sizeable to 900 500 as a pager does
maximize Form_Non_Sizeable as a manager that grants it
expect MainForm focus on "Open..."
expect the program started nothing
""", "x")
        self.assertEqual((s.managers, s.monitors, s.primary, s.panel, s.scale, s.text_scale),
                         (("default", "none"), ((1920, 1080, 0, 0), (1280, 1024, 1920, 0)), 1,
                          ("top", 40), 2, "1.5"))
        self.assertEqual(s.desktop(), {"monitors": [(1920, 1080, 0, 0), (1280, 1024, 1920, 0)],
                                       "primary": 1})
        self.assertEqual(s.env(), {"GDK_SCALE": "2", "GDK_DPI_SCALE": "1.5"})
        self.assertEqual(scenario.parse("# T\nscreen 800x600\nstart\nsync\n").desktop(),
                         {"screen": "800x600x24"})
        flat = list(scenario.flat(s.steps))
        self.assertEqual([(getattr(x, "verb", None), x.args if hasattr(x, "args") else x.control)
                          for x in flat[1:]],
                         [("click_overlap", {"window": "MainForm", "text": "Left",
                                             "under": "Show the sizeable form"}),
                          ("act", {"window": "MainForm", "text": "Open..."}),
                          ("resize_pager", {"window": "Form_Sizeable", "width": "900",
                                            "height": "500"}),
                          ("grant_maximize", {"window": "Form_Non_Sizeable"}),
                          (None, "Open..."), (None, None)])
        self.assertEqual((flat[5].kind, flat[6].kind, flat[6].window),
                         ('focus on "{text}"', "started nothing", None))

    def test_what_does_not_read_is_refused_with_its_line(self):
        head = "# A title\nstart\n"
        cases = {
            "an unknown step": (head + "jump MainForm\n", ":3:"),
            "an unknown window": (head + "show Form_Other\n", ":3:"),
            "an unknown expectation": (head + "expect MainForm purple\n", ":3:"),
            "a program's expectation of a window": (head + "expect MainForm ended cleanly\n", ":3:"),
            "an unknown named difference": (head + "expect MainForm active (asked for: luck)\n", ":3:"),
            "an end too many": (head + "end\n", ":3:"),
            "a repeat never ended": (head + "repeat 2\nsync\n", ":3:"),
            "a header after a step": (head + "screen 10x10\n", ":3:"),
            "an unknown manager": ("# A title\nmanagers: xfwm9\nstart\n", ":2:"),
            "a primary monitor not among them": ("# A title\nmonitors 10x10+0+0\n"
                                                 "primary monitor 2\nstart\n", "primary"),
            "a screen and monitors": ("# A title\nscreen 10x10\nmonitors 10x10+0+0\nstart\n",
                                      "not both"),
            "a focus without its control": (head + "expect MainForm focus on Open...\n", ":3:"),
            "no start": ("# A title\nsync\n", "begins with 'start'"),
            "no title": ("start\n", "begins with a comment"),
        }
        for name, (text, where) in cases.items():
            with self.subTest(name):
                with self.assertRaisesRegex(scenario.ScenarioError, where):
                    scenario.parse(text, "bad")


def seen(kind, value, window="Form_Sizeable", asked=()):
    return records.Seen(line=1, text=f"expect {window} {kind}", kind=kind, window=window,
                        value=value, asked=list(asked))


class Verdicts(unittest.TestCase):
    """The judge of one expectation on small recorded values: the reference
    decides between the manager's policy and a fault of ours."""
    ABOVE = {"other": "MainForm", "above": True, "order": ["MainForm", "Form_Sizeable"],
             "source": "the root's children"}
    BELOW = dict(ABOVE, above=False, order=["Form_Sizeable", "MainForm"])
    RAISED = dict(BELOW, client_raise=True)
    REFUSED = dict(BELOW, client_raise=False)
    ACTIVE = {"want": "Form_Sizeable", "active": "Form_Sizeable", "source": "_NET_ACTIVE_WINDOW"}
    ACTIVATED = dict(ACTIVE, active="MainForm", client_activation=True)
    NOT_ACTIVATED = dict(ACTIVATED, client_activation=False)

    def test_against_the_reference(self):
        on_top = "on top of {other}"
        cases = [
            ("both on top", on_top, self.ABOVE, self.ABOVE, (), verdict.YES),
            ("both buried: the manager's", on_top, self.BELOW, self.BELOW, (), verdict.POLICY),
            ("ours buried alone", on_top, self.BELOW, self.ABOVE, (), verdict.FAULT),
            ("ours on top alone, unnamed", on_top, self.ABOVE, self.BELOW, (), verdict.FAULT),
            ("ours on top alone, as asked", on_top, self.ABOVE, self.BELOW,
             ("modal kept on top",), verdict.ASKED),
            ("ours buried, no reference", on_top, self.BELOW, None, (), verdict.UNPROVEN),
            ("not both shown", on_top, dict(self.ABOVE, above=None), self.ABOVE, (), verdict.NOT_TRIED),
            # The manager's word on a client's raise, asked after the reading.
            ("both buried, a client's raise granted", on_top, self.RAISED, self.RAISED,
             (), verdict.FAULT),
            ("ours buried, a client's raise granted, no reference", on_top, self.RAISED, None,
             (), verdict.FAULT),
            ("both buried, a client's raise refused", on_top, self.REFUSED, self.REFUSED,
             (), verdict.POLICY),
            ("ours buried alone, a client's raise refused", on_top, self.REFUSED, self.ABOVE,
             (), verdict.FAULT),
            ("ours buried, a client's raise refused, no reference", on_top, self.REFUSED, None,
             (), verdict.UNPROVEN),
            ("ours on top alone, the reference's raise granted", on_top, self.ABOVE, self.RAISED,
             ("modal kept on top",), verdict.ASKED),
            ("both inactive, a client's activation granted", "active", self.ACTIVATED,
             self.ACTIVATED, (), verdict.FAULT),
            ("both inactive, a client's activation refused", "active", self.NOT_ACTIVATED,
             self.NOT_ACTIVATED, (), verdict.POLICY),
            ("ours active alone, as asked", "active", self.ACTIVE, self.ACTIVATED,
             ("modal kept on top",), verdict.ASKED),
        ]
        for name, kind, ours, ref, asked, wanted in cases:
            with self.subTest(name):
                c = expect.judge(seen(kind, ours, asked=asked),
                                 None if ref is None else seen(kind, ref))
                self.assertEqual(c.verdict, wanted, c)

    def test_the_managers_word_on_a_clients_request_is_in_the_words(self):
        cases = [("on top of {other}", self.REFUSED,
                  "below MainForm; the manager refuses a client's raise"),
                 ("on top of {other}", self.RAISED,
                  "below MainForm; the manager grants a client's raise"),
                 ("active", self.NOT_ACTIVATED,
                  "MainForm active; the manager refuses a client's activation")]
        for kind, value, words in cases:
            with self.subTest(words):
                self.assertEqual(expect.judge(seen(kind, value), seen(kind, value)).ours, words)

    def test_a_wrong_request_of_the_programs_own_is_ours_whatever_the_reference(self):
        asked = {"want": [613, 300], "given": [613, 300], "form": [613, 300],
                 "first_request": [600, 300], "floating": None}
        c = expect.judge(seen("client size as asked", asked), seen("client size as asked", asked))
        self.assertEqual((c.verdict, c.ours), (verdict.FAULT, "asked 600 x 300"))

    def test_markers_that_follow_the_rule_where_the_references_stay(self):
        layout_boxes = layout.form(FORM).labels()
        wider = layout.form(FORM).labels((900, 300))
        value = {"client": [900, 300], "rule": wider, "layout": layout_boxes}
        c = expect.judge(seen("markers at the rule", dict(value, seen=wider)),
                         seen("markers at the rule", dict(value, seen=layout_boxes)))
        self.assertEqual((c.verdict, c.asked), (verdict.ASKED, ("markers follow their anchors",)))

    def test_what_the_program_alone_decides(self):
        """Expectations of the program's own rules: the reference decides
        nothing where ours meets them, a wrong request of ours is a fault."""
        started = {"before": ["MainForm"], "after": ["MainForm"], "shown": 0}
        focus = {"want": "Open...", "focused": ["push button: Open..."]}
        ended = {"status": 0, "stderr": ""}
        cases = [
            ("started nothing", "started nothing", started, started, (), verdict.YES),
            ("a window shown for a moment", "started nothing", dict(started, shown=1), started,
             (), verdict.FAULT),
            ("a window left shown", "started nothing",
             dict(started, after=["MainForm", "another window of the program"]), None, (),
             verdict.UNPROVEN),
            ("the reference acts, named", "started nothing", started,
             dict(started, after=["Form_Non_Sizeable", "MainForm"]), ("main window blocked",),
             verdict.ASKED),
            ("focus as asked", 'focus on "{text}"', focus,
             dict(focus, focused=["push button: Show the sizeable form"]),
             ("focus in tab order",), verdict.ASKED),
            ("focus elsewhere", 'focus on "{text}"', dict(focus, focused=[]), None, (),
             verdict.UNPROVEN),
            ("nothing focused", "nothing focused", {"want": None, "focused": []}, None, (),
             verdict.YES),
            ("focus kept while the reference's moved", "focus kept",
             {"before": [], "focused": []}, {"before": [], "focused": ["push button: Open..."]},
             ("main window blocked",), verdict.ASKED),
            ("a clean end, whatever the reference's", "ended cleanly", ended,
             {"status": None, "stderr": "warning\n"}, (), verdict.YES),
            ("an end with a warning", "ended cleanly", dict(ended, stderr="warning\n"), ended,
             (), verdict.FAULT),
        ]
        for name, kind, ours, ref, asked, wanted in cases:
            with self.subTest(name):
                c = expect.judge(seen(kind, ours, asked=asked),
                                 None if ref is None else seen(kind, ref))
                self.assertEqual(c.verdict, wanted, c)

    def test_what_the_frame_offers_and_how_a_window_comes_back(self):
        fixed = {"resizable": False, "shown_modally": True, "form": [613, 300],
                 "smallest": [100, 50], "minimum": [613, 300], "maximum": [613, 300],
                 "motif": ["close", "move"], "transient_for_main": True,
                 "allowed": ["move", "close"]}
        resizable = dict(fixed, resizable=True, maximum=None, minimum=[100, 50], motif=None,
                         allowed=["move", "resize", "close", "minimize", "maximize_horz",
                                  "maximize_vert"])
        back = {"then": [10, 20, 613, 300], "now": [10, 20, 613, 300], "same_window": True,
                "shown": True}
        screen = [0, 0, 1920, 1080]
        maximized = {"state": ["maximized_horz", "maximized_vert"], "client": [1920, 1056],
                     "frame": screen, "work": screen}
        kept = {"request": "maximize", "form": [613, 300],
                "sizes": [{"size": [613, 300], "ms": 2000.0}, {"size": [1920, 1080], "ms": 5.0}],
                "end": [613, 300], "put_back_ms": [3.0], "state": ["maximized_horz",
                                                                  "maximized_vert"],
                "markers": {}, "layout": {}, "left_maximized": True}
        cases = [
            ("the fixed window offered moving and closing", "frame offers what its form allows",
             fixed, verdict.YES),
            ("the fixed window offered less", "frame offers what its form allows",
             dict(fixed, allowed=["move"]), verdict.UNPROVEN),
            ("a resizable window offered all", "frame offers what its form allows", resizable,
             verdict.YES),
            ("a resizable window offered no maximize", "frame offers what its form allows",
             dict(resizable, allowed=["move", "resize", "close", "minimize"]), verdict.UNPROVEN),
            ("back", "back where it was closed", back, verdict.YES),
            ("back as another X window", "back where it was closed",
             dict(back, same_window=False), verdict.UNPROVEN),
            ("back, yet not shown", "back where it was minimized", dict(back, shown=False),
             verdict.UNPROVEN),
            ("maximized over the work area", "maximized", maximized, verdict.YES),
            ("maximized short of it", "maximized", dict(maximized, frame=[0, 0, 1900, 1080]),
             verdict.UNPROVEN),
            ("every label's text on the screen", "repainted",
             {"client": [613, 257], "ink": {"Top": 30, "Left": 25}}, verdict.YES),
            ("one label's text missing", "repainted",
             {"client": [613, 257], "ink": {"Top": 30, "Left": 4}}, verdict.UNPROVEN),
            ("a granted maximize left again", "keeps its size", kept, verdict.UNPROVEN),
            ("a granted maximize kept", "keeps its size", dict(kept, left_maximized=False),
             verdict.FAULT),
        ]
        for name, kind, value, wanted in cases:
            with self.subTest(name):
                self.assertEqual(expect.judge(seen(kind, value), None).verdict, wanted)

    def test_markers_on_the_screen(self):
        kind = "markers on the screen"

        def markers(**lost):
            """The form's markers at its size at (100, 50), each with 80 px of
            ink, losing what lost says (a count and what lies over it)."""
            boxes = layout.form(FORM).labels()
            return {text: {"box": [100 + x, 50 + y, w, h], "ink": 80,
                           "shown": 80 - lost.get(text, (0,))[0], "off_screen": 0,
                           "over": list(lost.get(text, (0, ()))[1])}
                    for text, (x, y, w, h) in boxes.items()}

        def value(unavailable=None, **lost):
            return {"client": [100, 50, 613, 300], "size": [613, 300], "form": [613, 300],
                    "markers": markers(**lost), "by": "the root window", "factor": 1.0,
                    "unavailable": unavailable}

        whole, covered = value(), value(Top=(12, ("Panel",)))
        cases = [
            ("both whole", whole, whole, verdict.YES, "every marker seen whole"),
            ("both covered: the desktop's", covered, covered, verdict.POLICY,
             "Top loses 12 of 80 px (under Panel)"),
            ("ours covered alone", covered, whole, verdict.FAULT,
             "Top loses 12 of 80 px (under Panel)"),
            ("no grab of the screen", value("no grabber"), whole, verdict.UNOBSERVED,
             "no grab of the screen (no grabber)"),
        ]
        for name, ours, ref, wanted, words in cases:
            with self.subTest(name):
                c = expect.judge(seen(kind, ours), seen(kind, ref))
                self.assertEqual((c.verdict, c.ours), (wanted, words))
        self.assertNotIn(verdict.UNOBSERVED, verdict.PASSING)
        # A marker whose text is not in the window's own picture loses it all.
        blank = value()
        blank["markers"]["Bottom"].update(ink=0, shown=0)
        c = expect.judge(seen(kind, blank), seen(kind, whole))
        self.assertEqual((c.verdict, c.ours), (verdict.FAULT, "Bottom draws no text"))
        # Tiled larger: the reference's labels stay at the layout, away from the rule's places.
        tiled = dict(whole, size=[1916, 1053])
        away = dict(tiled, markers={text: dict(m, ink=0, shown=0)
                                    for text, m in whole["markers"].items()})
        c = expect.judge(seen(kind, tiled), seen(kind, away))
        self.assertEqual((c.verdict, c.asked), (verdict.ASKED, ("markers follow their anchors",)))

    def test_expectations_are_paired_by_their_line_whatever_a_run_skipped(self):
        def at(line, value):
            return dataclasses.replace(seen("on top of {other}", value), line=line)

        ours = records.ScenarioRun("s", records.OURS, seen=[at(3, self.ABOVE), at(3, self.BELOW)])
        ref = records.ScenarioRun("s", records.REFERENCE,
                                  seen=[at(2, self.BELOW), at(3, self.ABOVE), at(3, self.BELOW)])
        self.assertEqual([c.verdict for _, c in scenario.judged(ours, ref)],
                         [verdict.YES, verdict.POLICY])

    def test_a_scenario_takes_the_worst_of_its_expectations(self):
        def run(*values):
            return records.ScenarioRun("s", records.OURS,
                                       seen=[seen("on top of {other}", v) for v in values])
        c = scenario.cell(run(self.ABOVE, self.BELOW), run(self.ABOVE, self.BELOW))
        self.assertEqual(c.verdict, verdict.POLICY)
        c = scenario.cell(run(self.ABOVE, self.BELOW), run(self.ABOVE, self.ABOVE))
        self.assertEqual(c.verdict, verdict.FAULT)
        self.assertIn("below MainForm", c.ours)
        stopped = records.ScenarioRun("s", records.OURS, error="line 3: show: timed out")
        self.assertEqual(scenario.cell(stopped, None).verdict, verdict.UNOBSERVED)
        self.assertEqual(scenario.failures(run(self.BELOW), run(self.ABOVE)),
                         ["line 1: expect Form_Sizeable on top of {other}: a fault of ours; "
                          "ours: below MainForm; the reference: above MainForm"])


if __name__ == "__main__":
    unittest.main()
