"""Renders the users' settings section of the matrix report from what the
settings end-to-end module (tests/e2e/test_settings.py) observed: its
observations.json and the screenshots beside it. Writes settings.md and a
settings/ folder of the screenshots into the output folder.

usage: settings.py OBSERVATIONS.json OUTPUT_FOLDER

The observations come from one run of the module, for example
    ctest --test-dir build -R '^e2e.xfwm4.settings$'
which leaves build/e2e-artifacts/settings/observations.json; then
    /usr/bin/python3 tools/matrix/settings.py build/e2e-artifacts/settings/observations.json docs/matrix

Only the JSON and the pictures it names are read: the section comes out the
same from the same observations.
"""

import json
import os
import shutil
import sys

PICTURES = "settings"  # the screenshots' folder, beside settings.md


def cell(text):
    return str(text).replace("|", "\\|").replace("\n", " ")


def least(window):
    """'4.61 (Open...)': the least contrast in a window and whose it is."""
    text, ratio = min(window["contrast"].items(), key=lambda item: item[1])
    return f"{ratio:.2f} ({text})"


def markers_against_default(record, window):
    """How the window's markers compare with the default settings'."""
    same = window["as in the default settings"]
    if same is None:
        return "(no default run)"
    if record["name"] == record["baseline"]:
        return "(the default)"
    if same["pixels"]:
        return "every pixel equal"
    if same["markers' pixels"]:
        return "markers' pixels equal"
    if same["markers' ink"]:
        return "markers' ink equal"
    moved = [f"{text} {m['default gap']}→{m['gap']} px from {m['edge']}"
             for text, m in window["markers"].items() if m["gap"] != m["default gap"]]
    return "ink to the edge: " + ("; ".join(moved) if moved else "equal")


def render(observations, source, folder):
    """The Markdown of the section; copies the screenshots from source to
    folder as it goes (where they are not there already)."""
    least_allowed = observations["least contrast"]
    records = observations["settings"]
    titles = list(records[0]["windows"]) if records else []
    lines = [
        "# Users' settings",
        "",
        f"Observed by `tests/e2e/test_settings.py` on {observations['date']}: the program "
        f"on a {observations['screen'][0]}x{observations['screen'][1]} Xvfb under "
        f"{observations['desktop']}, GTK {observations['gtk']}, its main window and the "
        "fixed-size window shown from it, in each setting below. Judged from the pixels of "
        "each window's client area, taken while the window is active: the contrast (WCAG 2) "
        "of every control's text, its strongest ink against the surface around it (at least "
        f"{least_allowed}:1); the ink outside every control's box (none allowed); the "
        "markers against the default settings with the same style book (every pixel equal "
        "where the setting changes nothing the forms show; the same ink boxes where the text "
        "keeps its size; otherwise the gap between each marker's ink and the edge it marks).",
        "",
        "| setting | direction | theme | text | style book | "
        + " | ".join(f"least contrast, {t}" for t in titles) + " | "
        + " | ".join(f"markers, {t}" for t in titles)
        + " | ink outside the boxes | exit status | run time |",
        "| " + " | ".join(["---"] * (5 + 2 * len(titles) + 3)) + " |",
    ]
    for r in records:
        windows = [r["windows"][t] for t in titles]
        lines.append("| " + " | ".join(cell(v) for v in [
            r["name"], r["direction"], r["theme"], r["text"], r["style book"],
            *(least(w) for w in windows),
            *(markers_against_default(r, w) for w in windows),
            sum(w["ink outside the boxes"] for w in windows),
            r["exit status"], f"{r['seconds']} s"]) + " |")

    for title in titles:
        controls = list(records[0]["windows"][title]["contrast"])
        lines += ["", f"## Contrast of each text, {title}", "",
                  "| setting | " + " | ".join(cell(c) for c in controls) + " |",
                  "| " + " | ".join(["---"] * (len(controls) + 1)) + " |"]
        for r in records:
            w = r["windows"][title]
            lines.append("| " + " | ".join(
                [cell(r["name"])] + [f"{w['contrast'][c]:.2f} ({w['ink'][c]} on {w['surface'][c]})"
                                     for c in controls]) + " |")

    lines += ["", "## Screenshots", ""]
    os.makedirs(os.path.join(folder, PICTURES), exist_ok=True)
    for r in records:
        how = ", ".join(f"{k}={v}" for k, v in r["environment"].items())
        if r["x resources"]:
            how += (", " if how else "") + "X resources: " + r["x resources"].strip()
        if r["gtk settings.ini"]:
            how += (", " if how else "") + "settings.ini: " + r["gtk settings.ini"].strip()
        lines += [f"### {r['name']}", "", f"{r['direction']}; {r['theme']}; text {r['text']}; "
                  f"{r['style book']}" + (f" ({how})" if how else ""), ""]
        shots = []
        for title in titles:
            name = r["windows"][title]["screenshot"]
            if os.path.abspath(source) != os.path.abspath(os.path.join(folder, PICTURES)):
                shutil.copyfile(os.path.join(source, name), os.path.join(folder, PICTURES, name))
            shots.append(f"![{r['name']} {title}]({PICTURES}/{name})")
        lines += [" ".join(shots), ""]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    path, folder = sys.argv[1], sys.argv[2]
    with open(path) as f:
        observations = json.load(f)
    pictures = os.path.join(folder, PICTURES)
    if os.path.isdir(pictures):  # no screenshot of a setting no longer run
        shutil.rmtree(pictures)
    text = render(observations, os.path.dirname(os.path.abspath(path)), folder)
    with open(os.path.join(folder, "settings.md"), "w") as f:
        f.write(text)
    print(f"settings section: {os.path.join(folder, 'settings.md')}")


if __name__ == "__main__":
    main()
