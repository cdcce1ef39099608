"""The runs: programs side by side, counted per cycle by strace and callgrind, timed to
their first frame; and what they run beside (the paplay loop, the sound and
notification servers, a loop that only sleeps)."""

from __future__ import annotations

import argparse
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import wave
from pathlib import Path

from support import (ALARM_MS, ALARM_TONES, PAUSE_MS, TONE_HZ, TONE_MS, NotificationServer,
                         PowerSupplyTree, PulseServer, notification_problem, pulse_problem)
from records import (AFTER_SWITCH, ALARM_CYCLE_LONGER_THAN, COLS, PAPLAY_LOOP, ROWS, SETTLE_S,
                     SWITCH_AT, Figures, Program, Run, parse_callgrind_total,
                     parse_strace_summary)
from session import CpuGroup, Session, add_usage, kib, run_loop
from supplies import make_supplies, set_battery


def say(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


def write_alarm_wav(path: Path, rate: int = 48000) -> None:
    """The alarm as a WAV file, 16-bit mono: each tone starts and ends at a zero crossing."""
    tone = int(rate * TONE_MS / 1000)
    pause = int(rate * PAUSE_MS / 1000)
    one = [int(round(16384 * math.sin(2 * math.pi * TONE_HZ * i / rate))) for i in range(tone)]
    data = struct.pack(f"<{tone}h", *one) + bytes(2 * pause)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(data * ALARM_TONES)


class Bench:
    def __init__(self, args: argparse.Namespace, work: Path):
        self.args = args
        self.work = work
        self.counter = 0
        self.groups: list[CpuGroup] = []
        self.sessions: list[Session] = []
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"),
            "TERM": "xterm",
            "LANG": "C.UTF-8",
            "HOME": str(work),
        }

    def fresh_supplies(self, charge: int) -> PowerSupplyTree:
        self.counter += 1
        return make_supplies(self.work / f"supplies-{self.counter}", charge, self.args.uevent,
                             self.args.links)

    def session(self, program: Program, charge: int, env: dict[str, str], *,
                cpu: bool = False, prefix: tuple[str, ...] = (),
                stdout: str | None = None, size: tuple[int, int] = (ROWS, COLS)) -> Session:
        supplies = self.fresh_supplies(charge)
        group = None
        if cpu:
            group = CpuGroup.create(f"bm-bench-{os.getpid()}-{self.counter}")
            if group is not None:
                self.groups.append(group)
        s = Session(name=program.label, argv=[*prefix, *program.argv], supplies=supplies,
                    frame_mark=program.frame_mark, env={**self.env, **env}, cgroup=group,
                    stdout=stdout, size=size)
        self.sessions.append(s)
        return s

    def end_leftovers(self) -> None:
        """Ends whatever a failed run left behind: each session is a process group."""
        for s in self.sessions:
            if s.pid > 0 and not s.exited:
                try:
                    os.killpg(s.pid, signal.SIGKILL)
                    os.waitpid(s.pid, 0)
                except (ProcessLookupError, ChildProcessError):
                    pass
            s.close()

    def side_by_side(self, runs: list[Run]) -> list[Figures]:
        """All of `runs` at once for the set duration."""
        sessions = [self.session(r.program, r.charge, r.env, cpu=True, stdout=r.stdout,
                                 size=r.size) for r in runs]
        for s, r in zip(sessions, runs):
            if r.then_charge is not None:
                s.trace = []
            s.start(count_cycles=r.program.reads_supplies)
        start = time.monotonic()
        duration = self.args.duration
        warm = start + min(3.0, duration / 4)
        end = start + duration
        # Figures are taken from here on: for a run whose charge changes, once the last
        # alarm cycle is over.
        mark_at = [warm if r.then_charge is None else start + SWITCH_AT + AFTER_SWITCH
                   for r in runs]
        switched = [r.then_charge is None for r in runs]

        def tick() -> None:
            now = time.monotonic()
            for index, (s, run) in enumerate(zip(sessions, runs)):
                if not switched[index] and now >= start + SWITCH_AT:
                    # What the bench reads and writes there is no cycle of the program's.
                    if s.opens is not None:
                        s.opens.drain()
                    set_battery(s.supplies, run.charge, run.then_charge)
                    if s.opens is not None:
                        s.opens.discard()
                    switched[index] = True
                if not s.cpu_marks and not s.switch_marks and now >= mark_at[index]:
                    s.mark_cpu()
                    s.since = now
                if s.switch_marks or s.trace is not None:
                    s.sample()

        run_loop(sessions, until=lambda: time.monotonic() >= end, tick=tick)
        for s in sessions:
            s.mark_cpu()
            if s.opens is not None:
                s.opens.drain()
            s.note_end_state()
        for s, r in zip(sessions, runs):
            s.stop(group=r.program.group)
            s.close()
        return [self.figures(s, r.program) for s, r in zip(sessions, runs)]

    @staticmethod
    def figures(s: Session, program: Program) -> Figures:
        f = Figures()
        lifetime = s.t_end - s.t_fork
        if len(s.cpu_marks) >= 2:
            (t0, u0), (t1, u1) = s.cpu_marks[0], s.cpu_marks[-1]
            f.cpu_run = u1
            f.cpu_hour = (u1 - u0) / (t1 - t0) * 3600
        elif s.rusage is not None:
            f.cpu_from_rusage = True
            f.cpu_run = s.rusage[0]
            f.cpu_hour = f.cpu_run / lifetime * 3600
        f.hwm_kib = kib(s.status_end.get("VmHWM"))
        f.rss_kib = kib(s.status_end.get("VmRSS"))
        f.threads = max(s.threads_max, int(s.status_end.get("Threads", "0")))
        f.timers = s.timers_end
        f.libraries = s.libraries_end
        if len(s.switch_marks) >= 2:
            (t0, v0), (t1, v1) = s.switch_marks[0], s.switch_marks[-1]
            f.wakeups_seen, f.wakeups_over = v1 - v0, t1 - t0
            f.wakeups_per_s = (v1 - v0) / (t1 - t0)
        if s.rusage is not None and lifetime > 0:
            f.switches_run = (s.rusage[1] / lifetime, s.rusage[2] / lifetime)
        if s.trace is not None and s.opens is not None:
            f.last_alarm_end, f.settled = Bench.settling(s)
        # Whole cycles from the third on: the first draws the window and the second
        # may still change it (the colour the first one left).
        starts = [t for t in s.opens.times if t >= s.since][2:] if s.opens is not None else []
        if len(starts) >= 2:
            cycles = len(starts) - 1
            written = sum(n for t, n in s.writes if starts[0] <= t < starts[-1])
            f.cycle_s = (starts[-1] - starts[0]) / cycles
            f.bytes_per_cycle = written / cycles
        return f

    @staticmethod
    def settling(s: Session) -> tuple[float | None, tuple[int, float, int] | None]:
        """When the last alarm's last tone ended, and from SETTLE_S after that to the end
        of the run: the wake-ups of the live threads, over how long, and the most threads
        seen (a thread that ends in there shows in that count)."""
        starts = s.opens.times
        alarms = [a for a, b in zip(starts, starts[1:]) if b - a > ALARM_CYCLE_LONGER_THAN]
        if not alarms:
            return None, None
        # Its cycle started with reading the supplies; then the three tones and pauses.
        ended = alarms[-1] + ALARM_MS / 1000
        window = [sample for sample in (s.trace or []) if sample[0] >= ended + SETTLE_S]
        if len(window) < 2:
            return ended - s.t_fork, None
        (t0, _, v0), (t1, _, v1) = window[0], window[-1]
        return ended - s.t_fork, (v1 - v0, t1 - t0, max(threads for _, threads, _ in window))

    def syscalls(self, runs: list[tuple[Run, tuple[int, int]]]) -> list[dict[str, float]]:
        """System calls per cycle, by `strace -f -c`."""
        return self.per_cycle(runs, lambda out: ("strace", "-f", "-c", "-o", str(out)),
                              parse_strace_summary)

    def instructions(self, runs: list[tuple[Run, tuple[int, int]]]) -> list[float]:
        """User instructions per cycle, by callgrind (the whole process, every thread)."""
        counts = self.per_cycle(
            runs, lambda out: ("valgrind", "--tool=callgrind", "--quiet",
                               f"--callgrind-out-file={out}"), parse_callgrind_total)
        return [c.get("Ir", 0.0) for c in counts]

    def per_cycle(self, runs: list[tuple[Run, tuple[int, int]]], prefix,
                  parse) -> list[dict[str, float]]:
        """What a counting tool (`prefix(out)`, read back with `parse(out)`) counts per
        cycle: a run of k1 cycles and one of k2, each ended at the same quiet point of a
        cycle, so that the difference holds whole cycles only and no start-up."""
        sessions: list[tuple[Session, Program, Path, int]] = []
        for run, lengths in runs:
            for cycles in lengths:
                out = self.work / f"count-{self.counter}-{len(sessions)}.txt"
                s = self.session(run.program, run.charge, run.env, prefix=prefix(out),
                                 stdout=run.stdout, size=run.size)
                sessions.append((s, run.program, out, cycles))
        for s, *_ in sessions:
            s.start()
        stop_at: dict[int, float] = {}
        stopping: set[int] = set()
        # Halfway into the wait that follows a cycle's read, the program is asleep.
        quiet = 0.5

        def due() -> bool:
            # Never blocks: the others' cycles are told apart by when they are seen.
            now = time.monotonic()
            for index, (s, _program, _out, cycles) in enumerate(sessions):
                s.opens.drain()
                wanted = cycles + 1
                if index not in stop_at and len(s.opens.times) >= wanted:
                    stop_at[index] = s.opens.times[wanted - 1] + quiet
                if index in stop_at and stop_at[index] <= now and index not in stopping:
                    stopping.add(index)
                    target = s.child_pid()
                    try:
                        os.kill(target if target is not None else s.pid, signal.SIGTERM)
                    except ProcessLookupError:
                        pass
                if index in stopping and not s.exited:
                    reaped, _status, usage = os.wait4(s.pid, os.WNOHANG)
                    if reaped == s.pid:
                        s.rusage, s.exited, s.t_end = add_usage(None, usage), True, now
            return all(s.exited for s, *_ in sessions)

        run_loop([s for s, *_ in sessions], until=due)
        counts = []
        for s, _program, out, _cycles in sessions:
            s.close()
            counts.append(parse(out))
        result = []
        for index, (_run, (k1, k2)) in enumerate(runs):
            short, long = counts[2 * index], counts[2 * index + 1]
            per_cycle = {name: (long.get(name, 0) - short.get(name, 0)) / (k2 - k1)
                         for name in set(short) | set(long)}
            result.append({k: v for k, v in per_cycle.items() if abs(v) > 1e-9})
        return result

    def first_frames(self, program: Program, charge: int, env: dict[str, str]
                     ) -> tuple[list[float], list[float]]:
        """Milliseconds from the program's exec to its first frame on the terminal, and
        the CPU time it (with its children) had used by then."""
        times, cpu = [], []
        for _ in range(self.args.starts):
            s = self.session(program, charge, env, cpu=True)
            s.start(count_cycles=False)
            deadline = time.monotonic() + 10
            run_loop([s], until=lambda: s.t_frame is not None or time.monotonic() > deadline)
            s.stop()
            s.close()
            if s.t_frame is None or s.t_exec is None:
                raise SystemExit(f"{program.label}: no first frame within 10 s")
            times.append((s.t_frame - s.t_exec) * 1000)
            if s.cpu_at_frame is not None:
                cpu.append(s.cpu_at_frame * 1000)
        return times, cpu


# ---------------------------------------------------------------------------
# A sound server with nowhere to play: the alarm then runs its real tone path.


def paplay_loop(work: Path) -> Program:
    """`while :; do paplay alarm.wav; sleep 1; done`, the alarm from a WAV file."""
    wav = work / "alarm.wav"
    if not wav.exists():
        write_alarm_wav(wav)
    return Program(PAPLAY_LOOP, ["sh", "-c", 'while :; do paplay "$1"; sleep 1; done', "sh",
                                 str(wav)], b"", reads_supplies=False, group=True)


def start_pulse(work: Path) -> PulseServer | None:
    """The whole-program tests' private PulseAudio server, run as a desktop runs it (its
    sink rewinds, clients share memory with it), or None if it cannot start."""
    if pulse_problem() is not None:
        return None
    (work / "pulse").mkdir()
    server = PulseServer(work / "pulse", desktop=True)
    try:
        return server.start()
    except RuntimeError as problem:
        say(f"no sound server: {problem}")
        server.close()
        return None


def start_notifications(work: Path) -> NotificationServer | None:
    """The notification tests' private bus and mock server, or None if it cannot start."""
    problem = notification_problem()
    if problem is not None:
        say(f"no notification server: {problem}")
        return None
    (work / "notices").mkdir()
    try:
        return NotificationServer(work / "notices")
    except (RuntimeError, AssertionError) as problem:
        say(f"no notification server: {problem}")
        return None




# The floors, from the C files beside this one: a loop that only sleeps (sleeper.c),
# the least poller of the supplies (least_poller.c) and the least client that plays the
# alarm (least_alarm.c). Each is built with the machine's C compiler, into `work`.
FLOORS = {"sleeper": [], "least_poller": [], "least_alarm": ["-lpulse", "-lm"]}


def build_floors(work: Path) -> dict[str, Path]:
    """The floors that could be built, by name; a failed build is said and left out."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        say("no C compiler (gcc): no floors to measure against")
        return {}
    built = {}
    for name, libraries in FLOORS.items():
        binary = work / name
        run = subprocess.run([compiler, "-O2", "-o", str(binary),
                              str(Path(__file__).parent / f"{name}.c"), *libraries],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             check=False)
        if run.returncode == 0:
            built[name] = binary
        else:
            say(f"{name}.c did not build: {run.stderr.strip()}")
    return built
