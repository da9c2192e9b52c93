"""Summarises bench/session.sh's raw lines: RAW -> table on stdout and in OUT,
with the breakdown of the first frame's instructions from OUT's folder's
profiles/."""
import os
import statistics
import sys

import breakdown

NAMES = {
    "edgeshow_first": "Edgeshow, first start (empty HOME)",
    "edgeshow_later": "Edgeshow, later starts (kept copy)",
    "floor": "Floor (plain GTK 3, C)",
    "qt5": "Qt 5 Widgets",
    "tk": "Tk 8.6 (wish)",
}
ORDER = ["edgeshow_first", "edgeshow_later", "floor", "qt5", "tk"]
INSTRUCTIONS_LIMIT = 1.01  # x the floor's median, to the first frame
RSS_LIMIT = 1.02
FRAME_MS = 16.0


def parse(path):
    runs, kept = [], {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] in ("kept_before", "kept_after", "load_before", "load_after"):
                kept[words[0]] = " ".join(words[1:])
                continue
            rec = {}
            for w in words:
                if "=" in w:
                    k, v = w.split("=", 1)
                    rec[k] = v
            runs.append(rec)
    return runs, kept


def stats(values):
    return statistics.median(values), min(values), max(values)


def main():
    raw, out = sys.argv[1], sys.argv[2]
    runs, kept = parse(raw)
    lines = []
    failures = [r for r in runs if r.get("status") != "ok"]

    starts = {n: [r for r in runs if r.get("program") == n and r.get("phase") == "start" and r.get("status") == "ok"]
              for n in ORDER}
    floor = starts["floor"]
    if not floor:
        sys.exit("bench: no successful floor run; see programs.log")
    floor_ttff = statistics.median(float(r["ttff_ms"]) for r in floor)
    floor_rss = statistics.median(int(r["maxrss_kb"]) for r in floor)

    lines.append("| Program | Runs | First frame, ms: median (min-max) | x floor | Exit after close, ms: median (min-max) "
                 "| Peak RSS, MiB: median (min-max) | x floor | CPU start to exit, ms: median |")
    lines.append("|---|---|---|---|---|---|---|---|")
    verdicts = []
    for n in ORDER:
        rs = starts[n]
        if not rs:
            lines.append(f"| {NAMES[n]} | 0 | - | - | - | - | - | - |")
            continue
        t = stats([float(r["ttff_ms"]) for r in rs])
        e = stats([float(r["exit_ms"]) for r in rs])
        m = stats([int(r["maxrss_kb"]) / 1024 for r in rs])
        c = statistics.median(float(r["utime_ms"]) + float(r["stime_ms"]) for r in rs)
        tr, mr = t[0] / floor_ttff, m[0] * 1024 / floor_rss
        lines.append(f"| {NAMES[n]} | {len(rs)} | {t[0]:.1f} ({t[1]:.1f}-{t[2]:.1f}) | {tr:.2f} "
                     f"| {e[0]:.1f} ({e[1]:.1f}-{e[2]:.1f}) | {m[0]:.1f} ({m[1]:.1f}-{m[2]:.1f}) | {mr:.3f} | {c:.0f} |")
        if n.startswith("edgeshow"):
            verdicts.append(f"{NAMES[n]}: peak RSS {mr:.3f} x floor (target <= {RSS_LIMIT}): "
                            f"{'met' if mr <= RSS_LIMIT else 'MISSED'}")

    first = starts["edgeshow_first"]
    if first:
        written = sum(1 for r in first if r.get("kept") == "written")
        verdicts.append(f"First starts that left a kept copy equal to the carried library: {written} of {len(first)}")
    if kept:
        same = kept.get("kept_before") == kept.get("kept_after") and "missing" not in kept.get("kept_before", "missing")
        verdicts.append(f"Kept library across the later starts: {'not rewritten' if same else 'REWRITTEN OR MISSING'} "
                        f"(before: {kept.get('kept_before')}; after: {kept.get('kept_after')})")

    lines.append("")
    lines.append("| Program | Idle 10 s: CPU ticks (utime+stime) | Idle: run time, ms | Idle: context switches "
                 "| Resize: CPU ms per change | Resize: wall ms per change | Resizes redrawn |")
    lines.append("|---|---|---|---|---|---|---|")
    for n in ORDER:
        idle = [r for r in runs if r.get("program") == n and r.get("phase") == "idle" and r.get("status") == "ok"]
        rez = [r for r in runs if r.get("program") == n and r.get("phase") == "resize" and r.get("status") == "ok"]
        if not idle and not rez:
            continue
        cells = ["-"] * 6
        if idle:
            i = idle[-1]
            cells[0:3] = [i["idle_ticks"], f"{float(i['idle_run_ms']):.2f}", i["idle_switches"]]
            if n.startswith("edgeshow"):
                zero = int(i["idle_ticks"]) == 0
                verdicts.append(f"{NAMES[n]}: idle CPU {i['idle_ticks']} ticks, {float(i['idle_run_ms']):.2f} ms run "
                                f"time, {i['idle_switches']} wake-ups in {i['idle_s']} s (target: zero): "
                                f"{'met' if zero and int(i['idle_switches']) == 0 else 'MISSED'}")
        if rez:
            z = rez[-1]
            count = int(z["resizes"])
            per = float(z["resize_run_ms"]) / count
            cells[3:6] = [f"{per:.3f}", f"{float(z['resize_wall_ms']) / count:.2f}", f"{z['redrawn']}/{count}"]
            if n.startswith("edgeshow"):
                verdicts.append(f"{NAMES[n]}: resize {per:.3f} ms CPU per change (target: well under {FRAME_MS} ms): "
                                f"{'met' if per < FRAME_MS / 4 else 'MISSED'}")
        lines.append(f"| {NAMES[n]} | " + " | ".join(cells) + " |")

    lines.append("")
    lines.append("| Program | Runs | Instructions to the first frame, M: median (min-max) | x floor |")
    lines.append("|---|---|---|---|")
    counted = {n: sorted((int(r["instructions"]), r["round"]) for r in runs
                         if r.get("program") == n and r.get("phase") == "count" and r.get("status") == "ok")
               for n in ("edgeshow_first", "edgeshow_later", "floor")}
    medians = {n: c[(len(c) - 1) // 2] for n, c in counted.items() if c}
    first_verdicts = []
    for n, c in counted.items():
        if not c:
            lines.append(f"| {NAMES[n]} | 0 | - | - |")
            continue
        ratio = medians[n][0] / medians["floor"][0] if "floor" in medians else float("nan")
        lines.append(f"| {NAMES[n]} | {len(c)} | {medians[n][0] / 1e6:.2f} ({c[0][0] / 1e6:.2f}-{c[-1][0] / 1e6:.2f}) "
                     f"| {ratio:.4f} |")
        if n.startswith("edgeshow"):
            first_verdicts.append(f"{NAMES[n]}: {ratio:.4f} x the floor's instructions to the first frame "
                                  f"(target <= {INSTRUCTIONS_LIMIT}): "
                                  f"{'met' if ratio <= INSTRUCTIONS_LIMIT else 'MISSED'}")
    verdicts[:0] = first_verdicts

    # The median runs' profiles, compared.
    profiles = os.path.join(os.path.dirname(os.path.abspath(raw)), "profiles")
    if "floor" in medians and "edgeshow_later" in medians:
        lines.append("")
        lines.append("Later start against the floor, the median run of each:")
        lines.append("")
        lines.append(breakdown.table(os.path.join(profiles, f"floor.{medians['floor'][1]}"),
                                     os.path.join(profiles, f"edgeshow_later.{medians['edgeshow_later'][1]}")))

    lines.append("")
    lines.extend(f"- {v}" for v in verdicts)
    if "load_before" in kept:
        lines.append(f"- Load average (1, 5, 15 min) before: {kept['load_before']}; after: {kept.get('load_after', '?')}")
    if failures:
        lines.append(f"- Failed runs: {len(failures)}")
        lines.extend(f"  - {' '.join(f'{k}={v}' for k, v in r.items())}" for r in failures)
    text = "\n".join(lines) + "\n"
    with open(out, "w") as f:
        f.write(text)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
