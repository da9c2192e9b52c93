"""The windows in their users' settings: text direction, theme, text size,
style book, and settings that name nothing installed. In each, judged from
the pixels: the markers' ink stands where it stands in the default
settings, every control's text reads at 4.5:1 or better against the
surface it is drawn on, and no ink leaves the controls' boxes. Also: GTK's
own dialogs follow the locale (direction and GTK's own translations) while
the forms do not; every window carries the program's icon; a start from
the menu ends its startup notification.

The observations (numbers and screenshots) go to $E2E_ARTIFACTS/settings/
as observations.json, which tools/matrix/settings.py renders."""

# e2e: xfwm4

import contextlib
import dataclasses
import gettext
import glob
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import warnings

from harness import image, layout, procs
from harness.atspi import PYTHON
from harness.case import ProgramCase
from harness.desktop import Desktop
from harness.waits import WAIT, eventually
from harness.x11 import StartupWatcher

MAIN = layout.form("MainForm")
DEMO = layout.form("Form_Non_Sizeable")  # shown by the button reading "Show the non sizeable form"
DEMO_BUTTON = "Show the non sizeable form"
STEMS = {MAIN.caption: "main", DEMO.caption: "fixed"}
AA = 4.5  # WCAG 2 AA: the least contrast of text against its surface
# A button's text is measured this far inside its box: its border and the
# theme's highlight lines are not text.
BUTTON_INSET = 2
SOURCE = layout.SOURCE


@dataclasses.dataclass(frozen=True)
class Setting:
    name: str
    direction: str = "left to right"
    theme: str = "Adwaita"
    text: str = "default"
    book: str = "gnomestyle"
    env: tuple = ()  # (variable, value) pairs
    resources: str = None  # X resources, as xrdb takes them
    gtk_settings: str = None  # lines of GTK's settings.ini
    # What GTK must read from the fixture (GtkSettings property: value):
    # the setting reaches GTK, as it would from a desktop.
    gtk_reads: tuple = ()
    # Text drawn at the default size in the default font: the markers'
    # ink boxes equal those of the default settings (with this style book).
    same_text: bool = True
    # Nothing the forms show depends on it: every pixel is the default's.
    same_pixels: bool = False
    # Names something not installed: what GTK says is all that is said,
    # as a plain GTK program started the same way shows.
    bad: bool = False

    def environment(self, base, folder):
        """base with the setting's variables, its settings.ini written into
        folder."""
        env = dict(base, **dict(self.env))
        if self.book == "ubuntustyle":
            env["XDG_SESSION_DESKTOP"] = "ubuntu"
        if self.gtk_settings is not None:
            config = os.path.join(folder, "config")
            os.makedirs(os.path.join(config, "gtk-3.0"))
            with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as f:
                f.write("[Settings]\n" + self.gtk_settings + "\n")
            env["XDG_CONFIG_HOME"] = config
        return env

    @property
    def baseline(self):
        """The default settings with the same style book."""
        return "default" if self.book == "gnomestyle" else "ubuntu"


def _books(name, **values):
    """The setting with each style book."""
    return [Setting(name, **values), Setting("ubuntu-" + name, book="ubuntustyle", **values)]


def _dpi_scale(value, **values):
    return Setting(f"dpi-scale-{value}", text=f"GDK_DPI_SCALE={value}",
                   env=(("GDK_DPI_SCALE", value),), same_text=False, **values)


SETTINGS = [
    Setting("default"),
    Setting("ubuntu", book="ubuntustyle"),
    Setting("arabic", direction="right to left (ar_EG.UTF-8)", env=(("LANG", "ar_EG.UTF-8"),),
            same_pixels=True),
    *_books("dark", theme="Adwaita:dark", env=(("GTK_THEME", "Adwaita:dark"),)),
    *_books("high-contrast", theme="HighContrast", env=(("GTK_THEME", "HighContrast"),)),
    *_books("high-contrast-inverse", theme="HighContrastInverse",
            env=(("GTK_THEME", "HighContrastInverse"),)),
    _dpi_scale("1.25"),
    _dpi_scale("1.5"),
    _dpi_scale("2"),
    Setting("ubuntu-dpi-scale-2", book="ubuntustyle", text="GDK_DPI_SCALE=2",
            env=(("GDK_DPI_SCALE", "2"),), same_text=False),
    Setting("xft-dpi-144", text="Xft.dpi: 144", resources="Xft.dpi:\t144\n", same_text=False,
            gtk_reads=(("gtk-xft-dpi", 144 * 1024),)),
    # The forms keep the style book's size: only the family is the
    # desktop's, and "Sans" is DejaVu Sans here.
    Setting("large-font", text="gtk-font-name DejaVu Sans 20",
            gtk_settings="gtk-font-name = DejaVu Sans 20", same_pixels=True,
            gtk_reads=(("gtk-font-name", "DejaVu Sans 20"),)),
    Setting("unknown-theme", theme="NoSuchTheme (unknown)", env=(("GTK_THEME", "NoSuchTheme"),),
            same_pixels=True, bad=True),
    Setting("locale-not-installed", direction="he_IL.UTF-8 (not installed)",
            env=(("LANG", "he_IL.UTF-8"),), same_pixels=True, bad=True),
    Setting("dpi-scale-0", text="GDK_DPI_SCALE=0", env=(("GDK_DPI_SCALE", "0"),),
            same_pixels=True, bad=True),
    Setting("dpi-scale-garbage", text="GDK_DPI_SCALE=large", env=(("GDK_DPI_SCALE", "large"),),
            same_pixels=True, bad=True),
]
BY_NAME = {s.name: s for s in SETTINGS}


# A GTK 3 program that prints the GtkSettings values asked for, as GTK read
# them once its window has been mapped.
READ_SETTINGS = """
import json, sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
window = Gtk.Window(title="Reference")
window.add(Gtk.Label(label="Left"))
window.connect("map-event", lambda *_: GLib.idle_add(Gtk.main_quit) and False)
window.show_all()
Gtk.main()
settings = Gtk.Settings.get_default()
print(json.dumps({name: settings.get_property(name) for name in sys.argv[1:]}))
"""


def glib_messages(text):
    """Standard error's GLib log lines without the program's name, its
    process id and the time, which differ from run to run."""
    text = re.sub(r"(?m)^\([^()]*:\d+\): ", "", text)
    return re.sub(r"\*\*: \d\d:\d\d:\d\d\.\d{3}: ", "**: ", text)


def setUpModule():
    global DESKTOP, ARTIFACTS, FOLDER
    DESKTOP = unittest.enterModuleContext(Desktop("xfwm4"))
    ARTIFACTS = os.path.join(image.artifacts("edgeshow-e2e-settings-"), "settings")
    os.makedirs(ARTIFACTS, exist_ok=True)
    FOLDER = tempfile.mkdtemp(prefix="edgeshow-settings-")
    unittest.addModuleCleanup(shutil.rmtree, FOLDER, ignore_errors=True)
    unittest.addModuleCleanup(record_observations)


# -- observing a setting ----------------------------------------------------------

@dataclasses.dataclass
class Measures:
    """What one window's picture shows."""
    picture: image.Image
    contrast: dict  # text -> (ratio, surface, ink)
    marker_ink: dict  # marker text -> ink bounds, or None
    ink_outside: list  # (x, y)
    overdrawn: list  # buttons with something drawn on an edge

    @classmethod
    def of(cls, form, picture):
        return cls(picture, contrasts(form, picture), marker_ink(form, picture),
                   ink_outside(form, picture), edges_overdrawn(form, picture))


@dataclasses.dataclass
class Observation:
    windows: dict  # window title -> Measures
    status: int
    stdout: str
    stderr: str
    seconds: float


OBSERVED = {}


def picture(wid, setting, title):
    """The window's client area, once the window has the focus (an
    unfocused window is drawn in the theme's muted backdrop colours) and
    its drawing has settled; saved for the report."""
    eventually(lambda: DESKTOP.x11.active_window() == wid, what=f"{title} active")
    return image.settled_window(DESKTOP.x11, wid,
                                os.path.join(ARTIFACTS, f"{setting.name}-{STEMS[title]}.png"))


def observe(setting):
    """Runs the program in the setting once: its main window, then the
    demonstration window over it; every test reads the same run."""
    if setting.name in OBSERVED:
        return OBSERVED[setting.name]
    started = time.monotonic()
    with environment(setting) as env:
        program, wid = DESKTOP.launch(MAIN.caption, env=env)
    try:
        # Away from the buttons: a hovered button is drawn lighter.
        DESKTOP.x11.point(DESKTOP.x11.root.id, 0, 0)
        pictures = {MAIN.caption: picture(wid, setting, MAIN.caption)}
        DESKTOP.x11.click(wid, *MAIN.centre(DEMO_BUTTON))
        DESKTOP.x11.point(DESKTOP.x11.root.id, 0, 0)
        demo = DESKTOP.wait_window(DEMO.caption, program)
        pictures[DEMO.caption] = picture(demo, setting, DEMO.caption)
        DESKTOP.close(demo)
        DESKTOP.wait_hidden(demo, DEMO.caption)
        DESKTOP.close(wid)
        status = program.wait()
        stdout, stderr = program.stdout, program.stderr
    finally:
        program.stop()
    windows = {form.caption: Measures.of(form, pictures[form.caption]) for form in FORMS}
    OBSERVED[setting.name] = Observation(windows, status, stdout, stderr,
                                         time.monotonic() - started)
    return OBSERVED[setting.name]


def environment(setting):
    """The program's environment in the setting; the X resources it names
    are on the display while the context lasts (they are read when a
    client connects)."""
    env = setting.environment(DESKTOP.env, tempfile.mkdtemp(dir=FOLDER))
    if setting.resources is None:
        return contextlib.nullcontext(env)

    @contextlib.contextmanager
    def resources():
        DESKTOP.x11.set_resources(setting.resources)
        try:
            yield env
        finally:
            DESKTOP.x11.set_resources(None)

    return resources()


def reference_stderr(setting):
    """What the plain GTK 3 reference program, started the same way, says
    on standard error."""
    with environment(setting) as env:
        program, wid = DESKTOP.launch(
            MAIN.caption, [procs.from_env("REFERENCE", "the reference program")], env)
    try:
        DESKTOP.close(wid)
        program.wait()
        return program.stderr
    finally:
        program.stop()


def gtk_reads(setting, names):
    """The GtkSettings values a GTK program reads in the setting."""
    with environment(setting) as env:
        out = subprocess.run([PYTHON, "-c", READ_SETTINGS, *names], env=env, capture_output=True,
                             text=True, timeout=WAIT, check=True)
    return json.loads(out.stdout)


# -- what the pictures show -------------------------------------------------------

def spot(box):
    """(x0, y0, x1, y1) of a layout box (x, y, w, h)."""
    x, y, w, h = box
    return x, y, x + w, y + h


def text_spots(form):
    """Where each control's text may be drawn and what is not its own:
    (spot, spots left out). A label shares its box with the buttons it
    overlaps, whose part is theirs; a button's text lies inside its border."""
    buttons = {text: spot(box) for text, box in form.buttons().items()}
    found = {}
    for text, box in form.boxes().items():
        x0, y0, x1, y1 = spot(box)
        if text in buttons:
            found[text] = ((x0 + BUTTON_INSET, y0 + BUTTON_INSET,
                            x1 - BUTTON_INSET, y1 - BUTTON_INSET), ())
        else:
            found[text] = ((x0, y0, x1, y1), tuple(buttons.values()))
    return found


def contrasts(form, picture):
    """text -> (ratio, surface, ink) of every control."""
    return {text: picture.text_contrast(where, without)
            for text, (where, without) in text_spots(form).items()}


def marker_ink(form, picture):
    """text -> ink bounds (x0, y0, x1, y1) of every marker."""
    return {text: picture.ink_bounds(where, without)
            for text, (where, without) in text_spots(form).items()
            if text in form.labels()}


def ink_outside(form, picture):
    """(x, y) of the ink that lies in no control's box."""
    boxes = tuple(spot(box) for box in form.boxes().values())
    return picture.ink_points((0, 0, picture.width, picture.height), boxes)


def edges_overdrawn(form, picture):
    """Buttons whose two side edges do not mirror each other: a theme draws
    them alike, so a difference is something drawn over one of them (a
    label's text spilling onto the button). Three columns each side."""
    found = []
    for text, (x, y, w, h) in form.buttons().items():
        for i in range(3):
            left = [picture.pixel(x + i, row) for row in range(y, y + h)]
            right = [picture.pixel(x + w - 1 - i, row) for row in range(y, y + h)]
            if max(image.contrast(a, b) for a, b in zip(left, right)) > 1.2:
                found.append(text)
                break
    return found


FORMS = (MAIN, DEMO)


def marked_edge(form, text):
    """The client edge a marker marks: the one its box lies nearest to."""
    x, y, w, h = form.box(text)
    cw, ch = form.client
    gaps = {"left": abs(x), "top": abs(y), "right": abs(cw - x - w), "bottom": abs(ch - y - h)}
    return min(gaps, key=gaps.get)


def edge_gap(form, edge, bounds):
    """Pixels between a client edge and ink bounds (x0, y0, x1, y1)."""
    x0, y0, x1, y1 = bounds
    cw, ch = form.client
    return {"left": x0, "top": y0, "right": cw - x1, "bottom": ch - y1}[edge]


def controls_drawn_differently(form, here, there):
    """Texts of the controls whose boxes differ in two windows' Measures."""
    return [text for text, box in form.boxes().items()
            if here.picture.crop(box).data != there.picture.crop(box).data]


class Settings(ProgramCase):
    """The table of settings, each run once and judged by every test."""

    def test_program_runs_and_ends_cleanly(self):
        for setting in SETTINGS:
            with self.subTest(setting=setting.name):
                seen = observe(setting)
                self.assertEqual(seen.status, 0, "exit status")
                self.assertEqual(seen.stdout, "", "standard output")
                expected = reference_stderr(setting) if setting.bad else ""
                self.assertEqual(glib_messages(seen.stderr), glib_messages(expected),
                                 "standard error beyond GTK's own")

    def test_settings_reach_gtk(self):
        """The fixtures work: a plain GTK program reads each setting."""
        for setting in SETTINGS:
            if setting.gtk_reads:
                with self.subTest(setting=setting.name):
                    names = [name for name, _ in setting.gtk_reads]
                    self.assertEqual(gtk_reads(setting, names), dict(setting.gtk_reads))

    def test_every_text_reads_at_aa_contrast(self):
        for setting in SETTINGS:
            with self.subTest(setting=setting.name):
                seen = observe(setting)
                low = {f"{form.caption}: {text}": f"{ratio:.2f}: ink {ink} on {surface}"
                       for form in FORMS
                       for text, (ratio, surface, ink) in
                       seen.windows[form.caption].contrast.items()
                       if round(ratio, 2) < AA}
                self.assertEqual(low, {}, f"texts below {AA}:1")

    def test_no_ink_outside_the_controls(self):
        for setting in SETTINGS:
            with self.subTest(setting=setting.name):
                seen = observe(setting)
                for form in FORMS:
                    window = seen.windows[form.caption]
                    self.assertEqual(window.ink_outside[:10], [],
                                     f"{form.caption}: {len(window.ink_outside)} pixels of ink")
                    self.assertEqual(window.overdrawn, [],
                                     f"{form.caption}: buttons with something drawn on an edge")

    def test_markers_stay_where_the_default_settings_put_them(self):
        for setting in SETTINGS:
            with self.subTest(setting=setting.name):
                seen = observe(setting)
                default = observe(BY_NAME[setting.baseline])
                for form in FORMS:
                    here, there = seen.windows[form.caption], default.windows[form.caption]
                    if setting.same_pixels:
                        self.assertEqual(controls_drawn_differently(form, here, there), [],
                                         form.caption)
                        self.assertTrue(here.picture.data == there.picture.data,
                                        f"{form.caption}: pixels differ")
                    elif setting.same_text:
                        self.assertEqual(here.marker_ink, there.marker_ink, form.caption)
                    else:
                        self.assert_at_their_edges(form, here.marker_ink, there.marker_ink)

    def assert_at_their_edges(self, form, ink, default):
        """Larger text: each marker's ink is as close to the client edge it
        marks as in the default settings, give or take a pixel (glyphs'
        side bearings grow with them)."""
        for text, bounds in ink.items():
            self.assertIsNotNone(bounds, f"{form.caption}: no ink of {text!r}")
            edge = marked_edge(form, text)
            gap, default_gap = edge_gap(form, edge, bounds), edge_gap(form, edge, default[text])
            self.assertLessEqual(gap, default_gap + 1,
                                 f"{form.caption}: {text!r} at {bounds} off the {edge} edge; "
                                 f"default {default[text]}")

    def test_style_books_keep_their_own_look(self):
        """In the default theme each book draws the buttons its own way (the
        markers take the theme's colours in both)."""
        gnome, ubuntu = observe(BY_NAME["default"]), observe(BY_NAME["ubuntu"])
        here, there = gnome.windows[MAIN.caption], ubuntu.windows[MAIN.caption]
        self.assertEqual(set(controls_drawn_differently(MAIN, here, there)) & set(MAIN.buttons()),
                         set(MAIN.buttons()))


# -- GTK's own dialogs, the icon, the start from the menu ---------------------------

GTK_DOMAIN, GTK_LOCALES = "gtk30", "/usr/share/locale"  # GTK 3's catalogue, as installed


def gtk_text(language, text):
    """GTK's own translation of one of its texts (its catalogue, as GTK's
    own dialogs use it), without the mnemonic mark."""
    catalogue = gettext.translation(GTK_DOMAIN, GTK_LOCALES, languages=[language], fallback=True)
    return catalogue.gettext(text).replace("_", "", 1)


def build_data_folder():
    """The build tree's share/ beside the program, laid out as installed."""
    return os.path.join(os.path.dirname(procs.program_path()), "share")


def icon_images(wid):
    """{(width, height): ARGB values} of the window's _NET_WM_ICON."""
    values, images = list(DESKTOP.x11.prop(wid, "_NET_WM_ICON") or ()), {}
    while len(values) >= 2:
        w, h = values[:2]
        images[(w, h)] = values[2:2 + w * h]
        values = values[2 + w * h:]
    return images


def rendered(path, width, height):
    """The SVG drawn at that size as GTK's icon loader draws it, as
    _NET_WM_ICON's ARGB values."""
    with warnings.catch_warnings():
        # gi's importer still uses load_module(), which unittest reports.
        warnings.simplefilter("ignore", ImportWarning)
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(path, width, height)
    data, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    values = []
    for y in range(pixbuf.get_height()):
        for x in range(pixbuf.get_width()):
            r, g, b = data[y * stride + x * n:y * stride + x * n + 3]
            a = data[y * stride + x * n + 3] if n == 4 else 255
            values.append(a << 24 | r << 16 | g << 8 | b)
    return values


ICON = os.path.join(SOURCE, "packaging", "edgeshow.svg")


def with_icon_theme(env):
    """env with the build tree's data folder first, as installed: the icon
    theme finds the program's icon there."""
    return dict(env, XDG_DATA_DIRS=build_data_folder() + ":/usr/local/share:/usr/share")


def icon_sizes():
    """The sizes of the program's icon in the build tree's data folder, as
    installed in the hicolor theme: what every window carries."""
    found = glob.glob(os.path.join(build_data_folder(), "icons", "hicolor", "*", "apps", "edgeshow.png"))
    return {tuple(int(v) for v in os.path.basename(os.path.dirname(os.path.dirname(p))).split("x"))
            for p in found}


def icon_problems(wid):
    """What is wrong with the window's icon: [] when it is the program's,
    at each installed size the SVG drawn at that size. Set once the first
    window has been drawn."""
    images = eventually(lambda: icon_images(wid), what=f"the icon of {wid:#x}")
    problems = [f"the {w}x{h} icon" for (w, h), argb in images.items() if argb != rendered(ICON, w, h)]
    if set(images) != icon_sizes():
        problems.append(f"sizes {sorted(images)}, installed {sorted(icon_sizes())}")
    return problems


class GtkOwnDialogs(ProgramCase):
    """The open-file dialog as in any GTK program: GTK's own texts in the
    locale's language and its buttons in the locale's direction; the
    program's own texts stay as the forms give them. It carries the
    program's icon too."""

    LOCALES = [("C.UTF-8", "C", False), ("de_DE.UTF-8", "de", False), ("ar_EG.UTF-8", "ar", True)]

    def test_file_chooser_in_the_locale(self):
        for locale, language, right_to_left in self.LOCALES:
            with self.subTest(locale=locale):
                env = with_icon_theme(dict(DESKTOP.env, LANG=locale))
                program, wid = DESKTOP.launch(MAIN.caption, env=env, app="edgeshow")
                self.addCleanup(program.stop)
                agent = DESKTOP.atspi()
                self.assertEqual(set(agent.boxes(MAIN.caption)), {c.text for c in MAIN.controls})
                DESKTOP.x11.click(wid, *MAIN.centre("Open..."))
                top, content = agent.wait_dialog("file chooser")
                buttons = {n["name"]: n["screen"] for n in content
                           if n["role"] == "push button" and "showing" in n["states"]}
                cancel, open_ = gtk_text(language, "_Cancel"), gtk_text(language, "_Open")
                self.assertLessEqual({cancel, open_}, set(buttons), "GTK's own texts")
                first, second = (open_, cancel) if right_to_left else (cancel, open_)
                self.assertLess(buttons[first][0], buttons[second][0],
                                f"{first!r} left of {second!r}")
                self.assertEqual(icon_problems(DESKTOP.x11.wait_transient(wid)), [])
                agent.click_button(top, cancel)
                agent.wait_no_dialog()
                # What the chooser's GIO modules say (gvfs, where installed) is
                # not judged here.
                self.assertEqual(self.ended_status(DESKTOP, program, wid), 0, "exit status")


class Icon(ProgramCase):
    def test_every_window_carries_the_programs_icon(self):
        program, wid = DESKTOP.launch(MAIN.caption, env=with_icon_theme(DESKTOP.env))
        self.addCleanup(program.stop)
        DESKTOP.x11.click(wid, *MAIN.centre(DEMO_BUTTON))
        demo = DESKTOP.wait_window(DEMO.caption, program)
        for title, window in ((MAIN.caption, wid), (DEMO.caption, demo)):
            with self.subTest(window=title):
                self.assertEqual(icon_problems(window), [])
        DESKTOP.close(demo)
        DESKTOP.wait_hidden(demo, DEMO.caption)
        self.assert_closes_cleanly(DESKTOP, program, wid)


class StartupNotification(ProgramCase):
    def test_a_start_from_the_menu_ends_its_notification(self):
        """gtk-launch starts the program from its desktop entry, as a menu
        does, and announces the start; the program's first window ends the
        announcement (the panel's busy cursor and the launch feedback)."""
        applications = os.path.join(FOLDER, "menu", "applications")
        os.makedirs(applications)
        shutil.copy(os.path.join(SOURCE, "packaging", "edgeshow.desktop"), applications)
        env = dict(DESKTOP.env, XDG_DATA_HOME=os.path.dirname(applications),
                   PATH=os.path.dirname(procs.program_path()) + ":" + DESKTOP.env["PATH"])
        watcher = StartupWatcher(DESKTOP.env["DISPLAY"])
        self.addCleanup(watcher.close)
        # Not captured: the program inherits gtk-launch's output and would
        # hold a pipe open; gtk-launch exits at once and the program is
        # then the test process's (a subreaper) to wait for.
        subprocess.run(["gtk-launch", "edgeshow"], env=env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT)
        wid = DESKTOP.wait_window(MAIN.caption)
        pid = DESKTOP.x11.pid(wid)
        self.addCleanup(procs.stop_pids, [pid])
        announced = eventually(lambda: [v["ID"] for k, v, _ in watcher.poll() if k == "new"],
                               what="the launcher's announcement")
        self.assertEqual(len(announced), 1, announced)
        ended = eventually(lambda: [client for k, v, client in watcher.poll()
                                    if k == "remove" and v.get("ID") == announced[0]],
                           what=f"the end of start {announced[0]!r}")
        self.assertEqual(ended, [watcher.client(wid)], "ended by the program itself")
        # The window manager learns the start it belongs to (its time
        # counts for focus-stealing prevention) from the client leader.
        leader = DESKTOP.x11.prop(wid, "WM_CLIENT_LEADER")[0]
        self.assertEqual(DESKTOP.x11.prop(leader, "_NET_STARTUP_ID"), announced[0].encode())
        DESKTOP.close(wid)
        self.assertEqual(procs.wait_exit(pid), 0)


# -- the report's record ------------------------------------------------------------

def package_version(name):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True,
                         text=True)
    return out.stdout if out.returncode == 0 else "(version unknown)"


def record_observations():
    """observations.json beside the screenshots: what tools/matrix/settings.py
    renders (plain data; the renderer reads nothing else)."""
    if not OBSERVED:
        return
    records = []
    for setting in SETTINGS:
        seen = OBSERVED.get(setting.name)
        if seen is None:
            continue
        default = OBSERVED.get(setting.baseline)
        windows = {}
        for form in FORMS:
            here = seen.windows[form.caption]
            there = default.windows[form.caption] if default else None
            markers = {}
            for text, bounds in here.marker_ink.items():
                edge = marked_edge(form, text)
                markers[text] = {
                    "edge": edge, "ink": list(bounds) if bounds else None,
                    "gap": edge_gap(form, edge, bounds) if bounds else None,
                    "default gap": (edge_gap(form, edge, there.marker_ink[text])
                                    if there and there.marker_ink[text] else None)}
            windows[form.caption] = {
                "screenshot": f"{setting.name}-{STEMS[form.caption]}.png",
                "contrast": {t: round(r, 2) for t, (r, _, _) in here.contrast.items()},
                "surface": {t: "#%02x%02x%02x" % c for t, (_, c, _) in here.contrast.items()},
                "ink": {t: "#%02x%02x%02x" % c for t, (_, _, c) in here.contrast.items()},
                "markers": markers,
                "ink outside the boxes": len(here.ink_outside),
                "buttons drawn over": here.overdrawn,
                "as in the default settings": None if there is None else {
                    "pixels": here.picture.data == there.picture.data,
                    "markers' pixels": not set(controls_drawn_differently(
                        form, here, there)) & set(form.labels()),
                    "markers' ink": here.marker_ink == there.marker_ink},
            }
        records.append({"name": setting.name, "direction": setting.direction,
                        "theme": setting.theme, "text": setting.text, "style book": setting.book,
                        "environment": dict(setting.env), "x resources": setting.resources,
                        "gtk settings.ini": setting.gtk_settings,
                        "baseline": setting.baseline, "exit status": seen.status,
                        "standard error": seen.stderr, "seconds": round(seen.seconds, 1),
                        "windows": windows})
    with open(os.path.join(ARTIFACTS, "observations.json"), "w") as f:
        json.dump({"date": time.strftime("%Y-%m-%d", time.gmtime()),
                   "desktop": "xfwm4 " + package_version("xfwm4"),
                   "gtk": package_version("libgtk-3-0"),
                   "screen": list(DESKTOP.x11.screen_size()),
                   "least contrast": AA, "settings": records}, f, indent=1)


if __name__ == "__main__":
    unittest.main()
