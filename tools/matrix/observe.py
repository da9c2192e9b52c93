"""Observes the program and the reference program (plain GTK 3, the same
windows) on each desktop: every scenario of tests/scenarios (or the files
given), run by the harness in record mode. Writes one records.Observation
per desktop (FOLDER/DESKTOP.json) and the screenshots the scenarios took
(FOLDER/DESKTOP/). Nothing is scripted here: the scenarios say what is
done and looked at; nothing is judged here but whether to look again.

How the work is spread: each desktop runs on servers of its own (each an X
server or a Wayland session with its manager and its own buses, a process
of its own), as many at a time as the machine's cores take (--cores), each
counted for what one takes (cores_of). The
scenarios of a desktop are shared out among pairs of servers, the program
on one and the reference on the other at the same time, each pair running
its scenarios one after the other in the same order; a scenario that needs
a screen of its own (its `screen` line) gets a pair of its own. A scenario
whose verdict does not pass (judge.needs_second_look) is run once more by
both programs on new servers, and the record keeps both observations.

Each Observation's date is the run's start, and its seconds the time from
the run's start until the desktop's last observation ended.

usage: observe.py --program PATH --reference PATH --out FOLDER [--cores N]
                  [--scenario FILE ...] [DESKTOP ... | --manager CMD | --compositor CMD]
       observe.py --packages [DESKTOP ...]   the Debian packages those desktops need
"""

import argparse
import dataclasses
import datetime
import json
import math
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import judge  # noqa: E402
from harness import managers, procs, records, scenario  # noqa: E402
from harness.desktop import Desktop  # noqa: E402
from harness.records import OURS, REFERENCE  # noqa: E402

PROGRAMS = (OURS, REFERENCE)
# How long a server may take to start, and each scenario on it, before
# its process is stopped.
START_BOUND = 180
SCENARIO_BOUND = 120
# A rough guess of a scenario's seconds, to share scenarios out evenly.
SECONDS_PER_STEP = 0.4


class Stopped(Exception):
    """The server's bound has passed."""


def _stop(signum, frame):
    raise Stopped(f"stopped after its bound ({signal.Signals(signum).name})")


def first_line(e):
    return str(e).splitlines()[0] if str(e) else type(e).__name__


# -- the desktops ---------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Target:
    """A desktop as a server's process makes it: a name of the catalogue
    ("none": no manager), or a manager or compositor by its command line."""
    kind: str  # "catalogue", "manager", "compositor"
    value: str

    def entry(self):
        if self.kind == "manager":
            return managers.from_command(self.value)
        if self.kind == "compositor":
            return managers.from_compositor(self.value)
        return managers.find(self.value)


def name_of(entry):
    return entry.name if entry is not None else "none"


def label(entry):
    """How the report names the desktop: a manager outside the catalogue by
    its command line, a Wayland session with the monitor's scale."""
    if entry is None:
        return "none"
    if entry not in (*managers.WINDOW_MANAGERS.values(), *managers.SESSIONS.values()):
        return shlex.join(entry.command)
    if not isinstance(entry, managers.Session):
        return entry.label or entry.name
    name = entry.label or entry.name.removesuffix("-wayland")
    return f"{name} (Wayland{f', scale {entry.scale:g}' if entry.scale else ''})"


def package_version(entry):
    if entry is None or not entry.packages:
        return ""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", entry.packages[0]],
                         capture_output=True, text=True)
    return out.stdout.strip()


def new_observation(entry, date):
    return records.Observation(
        desktop=name_of(entry), label=label(entry), version=package_version(entry),
        wayland=isinstance(entry, managers.Session), managed=entry is not None, screen=(0, 0),
        date=date, unavailable=entry.unavailable if entry is not None else None)


def packages(names):
    found = []
    for name in names:
        entry = managers.find(name)
        if entry is not None and not entry.unavailable:
            found += [p for p in entry.packages if p not in found]
    return found


# -- one server: a process of its own --------------------------------------------------

def shots_folder(out, desktop):
    """Where a desktop's screenshots go, beside its record."""
    return os.path.join(out, desktop)


def keep_screenshots(run, taken, out, desktop):
    """Moves the pictures a run took (files in the folder taken, or paths)
    beside the desktop's record, named for the run; the record names them
    relative to the report's folder."""
    kept = {}
    for name, path in run.screenshots.items():
        source = path if os.path.isabs(path) else os.path.join(taken, path)
        if not os.path.exists(source):
            kept[name] = path
            continue
        stem = f"{run.scenario}-{run.program}" + (f"-{run.attempt}" if run.attempt > 1 else "")
        file = f"{stem}-{name}{os.path.splitext(source)[1] or '.png'}"
        shutil.move(source, os.path.join(shots_folder(out, desktop), file))
        kept[name] = f"{desktop}/{file}"
    run.screenshots = kept


def run_server(order):
    """Makes the desktop on a server of its own and runs the scenarios on
    it for one program; writes what was seen (an Observation holding only
    these runs) to order["result"] after each scenario."""
    signal.signal(signal.SIGTERM, _stop)
    procs.become_subreaper()
    found = records.Observation(desktop=order["desktop"], label="", version="", wayland=False,
                                managed=False, screen=(0, 0))

    def save():
        with open(order["result"] + ".new", "w") as f:
            f.write(records.to_json(found))
        os.replace(order["result"] + ".new", order["result"])

    taken = tempfile.mkdtemp(prefix="shots-", dir=order["out"])
    started = False
    try:
        with Desktop(Target(*order["target"]).entry(), **order["setup"]) as d:
            started = True
            found.screen = tuple(d.x11.screen_size())
            for path in order["scenarios"]:
                s = scenario.read(path)
                try:
                    run = scenario.run(d, s, order["program"], order["argv"], out=taken)
                except Stopped:
                    raise
                except Exception as e:  # the harness's own fault: this scenario's record says it
                    run = records.ScenarioRun(s.name, order["program"], s.title, s.about,
                                              error=f"the harness: {type(e).__name__}: "
                                                    f"{first_line(e)}")
                run.attempt = order["attempt"]
                keep_screenshots(run, taken, order["out"], order["desktop"])
                found.runs.append(run)
                save()
    except Exception as e:  # Stopped, or a desktop that did not start
        found.error = (first_line(e) if started or isinstance(e, Stopped)
                       else f"the desktop did not start: {first_line(e)}")
    finally:
        save()
        shutil.rmtree(taken, ignore_errors=True)
    return 0


# -- sharing the work out ---------------------------------------------------------------

def estimate(s):
    return 1.0 + SECONDS_PER_STEP * len(list(scenario.flat(s.steps)))


@dataclasses.dataclass
class Job:
    """Scenarios of one desktop, run on a pair of servers: one program each."""
    desktop: str
    target: Target
    # What its scenarios ask of the desktop (Desktop's arguments), as JSON.
    setup: str
    scenarios: list
    attempt: int = 1

    @property
    def estimate(self):
        return sum(estimate(s) for s in self.scenarios)


def share_out(desktop, target, scenarios, pairs, attempt=1):
    """The jobs of a desktop, about `pairs` of them: its scenarios by the
    screen (or monitors) they need, each screen's shared out among jobs in
    proportion to its part of the work (at least one), the longest first
    into the job with the least to do."""
    by_screen = {}
    for s in scenarios:
        setup = json.dumps(s.desktop(target.entry()), sort_keys=True)
        by_screen.setdefault(setup, []).append(s)
    work = {screen: sum(map(estimate, group)) for screen, group in by_screen.items()}
    counts = {screen: max(1, min(len(by_screen[screen]), round(pairs * w / sum(work.values()))))
              for screen, w in work.items()}
    while sum(counts.values()) > max(pairs, len(counts)):
        most = max((c for c in counts if counts[c] > 1), key=lambda c: counts[c])
        counts[most] -= 1
    jobs = []
    for screen, group in by_screen.items():
        shares = [[] for _ in range(counts[screen])]
        for s in sorted(group, key=estimate, reverse=True):
            min(shares, key=lambda share: sum(map(estimate, share))).append(s)
        jobs += [Job(desktop, target, screen, sorted(share, key=lambda s: s.name), attempt)
                 for share in shares]
    return jobs


class Server:
    """One server's process, running one program's share of a job."""

    def __init__(self, job, program, argv, paths, out, work):
        self.job, self.program = job, program
        self.result = os.path.join(work, f"{job.desktop}-{id(job)}-{program}.json")
        order = dict(desktop=job.desktop, target=dataclasses.astuple(job.target),
                     setup=json.loads(job.setup), program=program, argv=argv,
                     scenarios=[paths[s.name] for s in job.scenarios], attempt=job.attempt,
                     out=out, result=self.result)
        self.bound = START_BOUND + SCENARIO_BOUND * len(job.scenarios)
        self.started = time.monotonic()
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__),
                                      "--server", json.dumps(order)])

    def done(self):
        if self.proc.poll() is None and time.monotonic() - self.started > self.bound:
            self.stop()
        return self.proc.poll() is not None

    def stop(self):
        """Stops the process; it saves what it saw and says it was stopped."""
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def seen(self):
        """The runs, one per scenario of the job: what the server saw, or a
        run that says why there is none."""
        try:
            found = records.load(self.result)
        except (OSError, ValueError):
            found = None
        why = (found.error if found is not None and found.error
               else f"the observer ended with status {self.proc.returncode}"
               if found is None else None)
        runs = {r.scenario: r for r in found.runs} if found is not None else {}
        for s in self.job.scenarios:
            if s.name not in runs:
                runs[s.name] = records.ScenarioRun(
                    s.name, self.program, s.title, s.about, attempt=self.job.attempt,
                    error=why or f"the server stopped after {self.bound} s")
        screen = found.screen if found is not None else (0, 0)
        started = found is not None and not (found.error or "").startswith(
            "the desktop did not start")
        return [runs[s.name] for s in self.job.scenarios], tuple(screen), started, why


def cores_of(entry):
    """How much of the machine's cores one server of the desktop is counted
    for while it runs scenarios: a Wayland session or a full desktop (a
    shell with its panel, settings daemon or companions) 0.6 of a core, a
    bare manager or none 0.3 (about one and a half times what each took,
    measured with fourteen at a time: 0.2 of a core for openbox's and MATE's,
    0.4 for GNOME Shell's on Wayland; some 70 MB of memory for openbox's)."""
    if entry is None:
        return 0.3
    full = isinstance(entry, managers.Session) or entry.panel or entry.xsettings \
        or entry.companions
    return 0.6 if full else 0.3


class Observing:
    """One desktop's observation while its jobs run."""

    def __init__(self, entry, target, scenarios, date):
        self.observation = new_observation(entry, date)
        self.target = target
        self.cores = cores_of(entry)
        self.scenarios = {s.name: s for s in scenarios if s.observed_on(target.value)}
        self.pending = 0
        self.started_any = False
        self.start_failure = None

    @property
    def name(self):
        return self.observation.desktop

    def take(self, job, servers):
        """What the job's servers saw."""
        for server in servers:
            runs, screen, started, why = server.seen()
            self.observation.runs += runs
            if started:
                self.started_any = True
                # The desktop's own screen, not one a scenario asked for.
                asked = job.scenarios[0].screen or job.scenarios[0].monitors
                if screen != (0, 0) and (not asked or self.observation.screen == (0, 0)):
                    self.observation.screen = screen
            elif self.start_failure is None:
                self.start_failure = why
        self.pending -= 1

    def not_tried(self, jobs):
        """Jobs left out: their runs say why."""
        self.pending -= len(jobs)
        self.observation.runs += [
            records.ScenarioRun(s.name, p, s.title, s.about, attempt=j.attempt,
                                error=self.start_failure)
            for j in jobs for s in j.scenarios for p in PROGRAMS]

    def finish(self, run_start, out):
        o = self.observation
        if not self.started_any:
            o.error = self.start_failure or "the desktop did not start"
        order = list(self.scenarios)
        o.runs.sort(key=lambda r: (order.index(r.scenario), r.attempt, PROGRAMS.index(r.program)))
        o.seconds = round(time.monotonic() - run_start, 1)
        records.save(o, out)
        folder = shots_folder(out, o.desktop)
        if os.path.isdir(folder) and not os.listdir(folder):
            os.rmdir(folder)


class Observer:
    """Runs the jobs of every desktop, as many servers at a time as the
    cores allow (cores_of each), the jobs that take longest first and a
    desktop's second looks before anything new."""

    def __init__(self, targets, paths, argv, out, cores, echo=print):
        self.scenarios = [scenario.read(p) for p in paths]
        self.paths = {s.name: p for s, p in zip(self.scenarios, paths)}
        self.argv, self.out, self.cores, self.echo = argv, out, cores, echo
        self.date = datetime.datetime.now().isoformat(timespec="seconds")
        self.desktops = {}
        for target in targets:
            o = Observing(target.entry(), target, self.scenarios, self.date)
            self.desktops[o.name] = o
        self.queue, self.running = [], []  # jobs; (job, [Server, Server])

    def plan(self):
        runnable = []
        for o in self.desktops.values():
            shutil.rmtree(shots_folder(self.out, o.name), ignore_errors=True)
            if o.observation.unavailable:
                records.save(o.observation, self.out)
                self.echo(f"matrix: {o.name}: cannot run here: {o.observation.unavailable}")
            else:
                os.makedirs(shots_folder(self.out, o.name))
                runnable.append(o)
        # A desktop's scenarios over several pairs where the desktops are few.
        pairs_each = self.cores / max(1.0, sum(2 * o.cores for o in runnable))
        self.shares = max(1, math.floor(pairs_each))
        for o in runnable:
            jobs = share_out(o.name, o.target, list(o.scenarios.values()), self.shares)
            o.pending = len(jobs)
            self.queue += jobs
        self.queue.sort(key=lambda j: (self.desktops[j.desktop].cores * j.estimate),
                        reverse=True)

    def busy(self):
        return sum(2 * self.desktops[job.desktop].cores for job, _ in self.running)

    def start_what_fits(self, work):
        while self.queue:
            job = self.queue[0]
            if self.running and self.busy() + 2 * self.desktops[job.desktop].cores > self.cores:
                return
            self.queue.pop(0)
            self.running.append((job, [Server(job, p, self.argv[p], self.paths, self.out, work)
                                       for p in PROGRAMS]))

    def ended(self, job, servers, run_start):
        o = self.desktops[job.desktop]
        o.take(job, servers)
        if not o.started_any and o.start_failure:
            # A desktop that cannot be made ready is not tried again and again.
            left = [j for j in self.queue if j.desktop == o.name]
            self.queue = [j for j in self.queue if j.desktop != o.name]
            o.not_tried(left)
        if o.pending:
            return
        second = [] if not o.started_any or job.attempt > 1 else [
            o.scenarios[n] for n in judge.needs_second_look(o.observation)]
        if second:
            self.echo(f"matrix: {o.name}: looking again at {', '.join(s.name for s in second)}")
            # One scenario a pair: by then the run waits for little else.
            more = share_out(o.name, o.target, second, len(second), attempt=2)
            o.pending = len(more)
            self.queue[:0] = more
            return
        o.finish(run_start, self.out)
        self.echo(f"matrix: {o.name}: done after {o.observation.seconds:.0f} s")

    def run(self):
        """Observes every desktop; saves and returns the Observations, by desktop."""
        procs.become_subreaper()
        run_start = time.monotonic()
        work = tempfile.mkdtemp(prefix="matrix-", dir=self.out)
        self.plan()
        try:
            while self.queue or self.running:
                self.start_what_fits(work)
                time.sleep(0.05)
                for job, servers in list(self.running):
                    if all(server.done() for server in servers):
                        self.running.remove((job, servers))
                        _stop_orphans(self.running)
                        self.ended(job, servers, run_start)
        finally:
            servers = [server for _, pair in self.running for server in pair]
            for server in servers:
                if server.proc.poll() is None:
                    server.proc.terminate()
            for server in servers:
                server.stop()
            _stop_orphans([])
            shutil.rmtree(work, ignore_errors=True)
        return {name: o.observation for name, o in self.desktops.items()}


def _stop_orphans(running):
    """Stops what a server's process left behind when it was killed: those
    re-parented to us (a subreaper) that no running server owns."""
    own = {server.proc.pid for _, servers in running for server in servers}
    orphans = [p for p in procs.children_of(os.getpid()) if p not in own]
    if orphans:
        procs.stop_pids([d for p in orphans for d in procs.descendants(p)] + orphans)
    procs.reap_orphans(own)


def scenario_files(given):
    """The scenario files to run: those given (each read here, so that one
    that does not read stops the run before any desktop starts), else every
    one of tests/scenarios."""
    files = [os.path.abspath(f) for f in given] or [
        os.path.join(scenario.SCENARIOS, name + scenario.SUFFIX) for name in scenario.catalogue()]
    names = [scenario.read(f).name for f in files]
    if len(set(names)) != len(names):
        raise scenario.ScenarioError(f"two scenarios are called the same: {', '.join(names)}")
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--packages", action="store_true")
    parser.add_argument("--program")
    parser.add_argument("--reference")
    parser.add_argument("--out")
    parser.add_argument("--manager", help="a window manager's command line, outside the catalogue")
    parser.add_argument("--compositor",
                        help="a Wayland compositor's command line (with XWayland), outside the "
                             "catalogue")
    parser.add_argument("--scenario", action="append", default=[], metavar="FILE",
                        help="a scenario file to run instead of tests/scenarios' (repeatable)")
    parser.add_argument("--cores", type=int, default=os.cpu_count(),
                        help="the cores the servers may take at a time (default: the "
                             "machine's)")
    parser.add_argument("--server", help=argparse.SUPPRESS)
    parser.add_argument("desktops", nargs="*")
    args = parser.parse_args()
    if args.server:
        return run_server(json.loads(args.server))
    if args.packages:
        print(" ".join(packages(args.desktops or managers.NAMES)))
        return 0
    if not (args.program and args.reference and args.out):
        parser.error("--program, --reference and --out are needed")
    own = [(kind, getattr(args, kind)) for kind in ("manager", "compositor") if getattr(args, kind)]
    if len(own) + bool(args.desktops) > 1:
        parser.error("--manager, --compositor and desktop names go one at a time")
    try:
        targets = [Target(*own[0])] if own else [
            Target("catalogue", n) for n in args.desktops or managers.NAMES]
        for target in targets:
            target.entry()
        files = scenario_files(args.scenario)
    except (ValueError, OSError) as e:
        parser.error(str(e))
    os.makedirs(args.out, exist_ok=True)
    argv = {OURS: [os.path.abspath(args.program)], REFERENCE: [os.path.abspath(args.reference)]}
    found = Observer(targets, files, argv, args.out, args.cores).run()
    return judge.status([judge.judge(o) for o in found.values()])


if __name__ == "__main__":
    sys.exit(main())
