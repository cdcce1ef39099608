"""The alarm's cost to the whole machine, on PulseAudio as a desktop runs it and on
PipeWire: `bench/run --alarm-only` prints this table alone."""

from __future__ import annotations

import argparse
import math
import os
import statistics
import time
from dataclasses import dataclass
from pathlib import Path

from support import (ALARM_MS, RATE, PipeWireServer, PulseServer, Recorder, find_bursts,
                         group_alarms, pipewire_alsa_plugin, pipewire_problem, pulse_problem)
from records import AFTER_SWITCH, SETTLE_S, SWITCH_AT, Figures, Program, Run
from report import fmt
from runs import Bench, say
from session import CpuGroup, own_switches, run_loop

# The alarm's cost to the whole machine: the program's process plus what the sound
# server spends above its own idle, each client alone with the server, no recorder.
# One such figure of a server's extra swings several times over on a shared machine,
# so each is taken in rounds, the program, the least client (least_alarm.c) and the
# paplay loop back to back, and the table gives the median of the rounds and their
# spread.

PULSE_PLUGIN = "ALSA's PulseAudio plugin"
PIPEWIRE_PLUGIN = "PipeWire's own ALSA plugin"

# (the column, the server's kind, ALSA's route to it, the server). The program speaks
# to either through libpulse first, so the ALSA route is only its fallback. The
# PulseAudio one runs as a desktop does: its sink rewinds and its clients share memory
# with it; the tests' recorder keeps its own, exact server (tone_to_tone).
# The last: the least client's way on that server, the one that costs least there.
SERVERS = [
    ("PulseAudio, as a desktop runs it", "PulseAudio", PULSE_PLUGIN,
     lambda folder: PulseServer(folder, desktop=True), []),
    ("PipeWire", "PipeWire", PIPEWIRE_PLUGIN, PipeWireServer, ["--cork"]),
]
LEAST = "the least client"

def threads_cpu(pid: int) -> float:
    """CPU seconds of the process's live threads, to the nanosecond: a server's extra
    over a run is tens of milliseconds, which the clock ticks of /proc/PID/stat (10 ms)
    would round away."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(Path(f"/proc/{pid}/task/{task}/schedstat").read_text().split()[0])
        except FileNotFoundError:
            continue  # a thread that ended meanwhile
    return total / 1e9


# How quiet a server must be, over a second, to count as settled, and how long the bench
# waits for that. The idle was measured as soon as the last client had gone; once here
# it came out at 3.2 ms of CPU and 57 wake-ups a second, ten times the server's own, and
# took that much out of both clients' figures. So the server is waited for before its
# idle is measured, and what it does once a client has gone, until then, is the
# client's.
QUIET_WAKEUPS = 10
QUIET_CPU_S = 0.001
SETTLE_MOST_S = 20.0


class Meter:
    """A server's CPU and wake-ups. Its processes are moved into a cgroup of their own
    once started, so its CPU counts every thread and process that ran in it, those that
    ended too, to the microsecond: summed over the live threads alone, a thread that
    ended during a run (WirePlumber ends its pool's threads after a few idle seconds)
    took its whole life's CPU out of that run. Wake-ups are the voluntary switches of
    the live threads."""

    def __init__(self, server, group: CpuGroup | None):
        self.server = server
        self.group = group
        self.settles: list[float | None] = []  # each wait: seconds, or None if never quiet
        if group is not None:
            for pid in server.pids:
                group.take(pid)

    def usage(self) -> tuple[float, int]:
        """CPU seconds and wake-ups of every process of the server so far."""
        cpu, wakeups = 0.0, 0
        for pid in self.server.pids:
            if self.group is None:
                try:
                    cpu += threads_cpu(pid)
                except OSError:
                    continue
            wakeups += own_switches(pid)[0]
        if self.group is not None:
            cpu = self.group.usage() or 0.0
        return cpu, wakeups

    def settle(self) -> None:
        """Waits until the server spends a second at most QUIET_WAKEUPS wake-ups and
        QUIET_CPU_S of CPU, or SETTLE_MOST_S have passed."""
        start = time.monotonic()
        last = self.usage()
        while time.monotonic() - start < SETTLE_MOST_S:
            time.sleep(1)
            now = self.usage()
            if now[1] - last[1] <= QUIET_WAKEUPS and now[0] - last[0] <= QUIET_CPU_S:
                self.settles.append(time.monotonic() - start)
                return
            last = now
        self.settles.append(None)


@dataclass
class Whole:
    """One client alone with the server for a while: its own cost (from its rusage
    once reaped, every thread and child) and the server's above its idle."""
    seconds: float = 0.0
    cpu: float = 0.0
    wakeups: int = 0
    server_cpu: float = 0.0
    server_wakeups: float = 0.0
    from_cgroup: bool = True  # its CPU from its cgroup; else from its rusage, set-up too

    @property
    def total_cpu(self) -> float:
        return self.cpu + self.server_cpu

    def per_s(self, count: float) -> float:
        return count / self.seconds if self.seconds else math.nan


def alone_with(bench: Bench, program: Program, env: dict[str, str], meter: Meter,
               seconds: float, idle: tuple[float, float]) -> Whole:
    """`program` at 10% beside nothing but the server for `seconds`; `idle` is the
    server's own CPU seconds and wake-ups per second with no client. Nothing else
    talks to the server meanwhile: a query would count as the server's work. What the
    server does once the program has gone, until it settles, counts as the program's."""
    s = bench.session(program, 10, env, cpu=True)
    before, since = meter.usage(), time.monotonic()
    s.start(count_cycles=False)
    end = time.monotonic() + seconds
    run_loop([s], until=lambda: time.monotonic() >= end)
    s.stop(group=program.group)
    meter.settle()
    after, counted_for = meter.usage(), time.monotonic() - since
    s.close()
    lived = s.t_end - s.t_fork
    cpu, wakeups, _ = s.rusage or (0.0, 0, 0)
    # The CPU from its cgroup, joined as it starts: the namespace's set-up (unshare,
    # mount and two shells, some 40 ms here) is the bench's, not the client's.
    counted = s.cgroup.usage() if s.cgroup is not None else None
    return Whole(seconds=lived, cpu=cpu if counted is None else counted, wakeups=wakeups,
                 from_cgroup=counted is not None,
                 server_cpu=after[0] - before[0] - idle[0] * counted_for,
                 server_wakeups=after[1] - before[1] - idle[1] * counted_for)


def chosen_latency(bench: Bench, program: Program, env: dict[str, str], server) -> str:
    """The latency the server chose for the program's stream over two alarms, no
    recorder attached: the sink's, as PulseAudio reports it; PipeWire reports none
    there, so what the stream's node asked for, which sets the graph's quantum."""
    s = bench.session(program, 10, env)
    s.start(count_cycles=False)
    end = time.monotonic() + 2 * (ALARM_MS + 1000) / 1000
    sink: list[float] = []
    asked: set[str] = set()
    binary = os.path.basename(program.argv[0])

    def look() -> None:
        # PipeWire's ALSA plugin names its stream after the program, not its process.
        for stream in server.streams():
            if (stream.get("application.process.id") == str(s.pid) or
                    stream.get("application.name", "").endswith(f"[{binary}]")):
                usec = stream.get("Sink Latency", "").split()
                if usec and usec[0] != "0":
                    sink.append(int(usec[0]) / 1000)
                if "node.latency" in stream:
                    asked.add(stream["node.latency"])

    run_loop([s], until=lambda: time.monotonic() >= end, tick=look, tick_every=0.3)
    s.stop()
    s.close()
    return "; ".join(([f"sink {min(sink):.1f}–{max(sink):.1f} ms"] if sink else []) +
                     [f"node asked {value}" for value in sorted(asked)])


def idle_server(meter: Meter, seconds: float) -> tuple[float, float]:
    """The server's CPU seconds and wake-ups per second with no client."""
    before, start = meter.usage(), time.monotonic()
    time.sleep(seconds)
    after, lived = meter.usage(), time.monotonic() - start
    return (after[0] - before[0]) / lived, (after[1] - before[1]) / lived


def tone_to_tone(bench: Bench, program: Program, env: dict[str, str], server) -> str:
    """Tone to tone in ms over two alarms, and each tone's pitch, with the tests'
    recorder on the sink."""
    with Recorder(server) as recorder:
        s = bench.session(program, 10, env)
        s.start(count_cycles=False)
        end = time.monotonic() + 2 * (ALARM_MS + 1000) / 1000 + 1.5
        run_loop([s], until=lambda: time.monotonic() >= end)
        s.stop()
        s.close()
        time.sleep(0.1)
        samples = recorder.samples()
    # A dropout inside a tone splits it; a tone is what is left with gaps under 50 ms.
    bursts = find_bursts(samples)
    tones = [b for b in find_bursts(samples, split_gap=RATE // 20) if b.start > 0]
    alarms = group_alarms(tones)[:2]
    steps = [b.start_ms - a.start_ms for alarm in alarms for a, b in zip(alarm, alarm[1:])]
    if not steps:
        return "no tones heard"
    heard = [b for b in bursts if b.start > 0 and b.end <= alarms[-1][-1].end]
    dropouts = len(heard) - sum(len(alarm) for alarm in alarms)
    return f"{min(steps):.0f}–{max(steps):.0f} ms" + (
        f" ({dropouts} dropouts)" if dropouts else "")


def route_env(server, route: str, work: Path) -> dict[str, str] | None:
    """What the program runs with for `route`: the server's client environment, and
    an ALSA configuration that sends the default device the route's way; None when
    the route's plugin is missing."""
    env = server.client_env({})
    config = work / f"alsa-{len(list(work.glob('alsa-*')))}.conf"
    if route == PIPEWIRE_PLUGIN:
        plugin = pipewire_alsa_plugin()
        if plugin is None:
            return None
        config.write_text(f'pcm_type.pipewire {{ lib "{plugin}" }}\n'
                          'pcm.!default { type pipewire }\n')
    else:
        config.write_text("pcm.!default { type pulse }\n")
    env["ALSA_CONFIG_PATH"] = str(config)
    return env


def over(a: Whole | None, b: Whole | None) -> float:
    """a's CPU, server included, over b's."""
    if a is None or b is None:
        return math.nan
    return a.total_cpu / b.total_cpu if b.total_cpu > 0 else math.inf


@dataclass
class Pair:
    """A round: the program, the least client and the paplay loop, each alone with the
    server, one after the other, and the server's idle measured just before them."""
    program: Whole
    loop: Whole
    idle: tuple[float, float]
    least: Whole | None = None  # when least_alarm.c built

    @property
    def ratio(self) -> float:
        return over(self.program, self.loop)

    @property
    def to_least(self) -> float:
        return over(self.program, self.least)

    @property
    def least_to_loop(self) -> float:
        return over(self.least, self.loop)


@dataclass
class Column:
    name: str
    pairs: list[Pair]
    latency: str
    tones: str
    settles: list[float | None]  # the waits for the server to settle, seconds
    server_in_cgroup: bool
    way: str  # the least client's options on this server


def pairs_on(bench: Bench, clients: list[tuple[Program, dict[str, str]]], meter: Meter,
             seconds: float, count: int, name: str) -> list[Pair]:
    """`count` rounds of `clients` (the program, the paplay loop and, when built, the
    least client), the one that goes first taking turns, so that a drift in what else
    runs on the machine weighs on all alike."""
    pairs = []
    for index in range(count):
        idle = idle_server(meter, min(seconds / 2, 5))
        say(f"{name}, round {index + 1} of {count}: idle {idle[0] * 1000:.2f} ms of CPU and "
            f"{idle[1]:.1f} wake-ups a second; then {len(clients)} clients, "
            f"{seconds:g} s each")
        turn = index % len(clients)
        order = clients[turn:] + clients[:turn]
        got = {program.label: alone_with(bench, program, env, meter, seconds, idle)
               for program, env in order}
        program, loop = clients[0][0], clients[1][0]
        pairs.append(Pair(got[program.label], got[loop.label], idle, got.get(LEAST)))
    return pairs


def whole_machine(bench: Bench, args: argparse.Namespace, ours: Program, loop: Program,
                  least_alarm: Path | None, work: Path) -> str:
    """The alarm's cost on each server, in pairs beside the paplay loop's, with the
    budgets ticked; then, on each server, the settling after the last alarm."""
    seconds = args.alarm_seconds
    columns: list[Column] = []
    settled: dict[str, Figures] = {}
    unmeasured: list[str] = []
    for name, kind, route, make, way in SERVERS:
        problem = pulse_problem() if kind == "PulseAudio" else pipewire_problem()
        if problem is not None:
            unmeasured.append(f"{name}: not measured, {problem}.")
            continue
        (work / kind).mkdir()
        server = make(work / kind).start()
        group = CpuGroup.create(f"bm-bench-{os.getpid()}-{kind}")
        try:
            meter = Meter(server, group)
            time.sleep(2)  # past its start-up
            meter.settle()
            env = route_env(server, route, work)
            if env is None:
                say(f"{name}: PipeWire's ALSA plugin is not unpacked; ALSA's PulseAudio "
                    "plugin instead")
                route = PULSE_PLUGIN
                env = route_env(server, route, work)
            client_env = meter.server.client_env({})
            clients = [(ours, env), (loop, client_env)]
            if least_alarm is not None:
                clients.append((Program(LEAST, [str(least_alarm), *way], b"", group=True,
                                        reads_supplies=False), client_env))
            pairs = pairs_on(bench, clients, meter, seconds, args.pairs, name)
            latency = chosen_latency(bench, ours, env, server)
            if kind == "PulseAudio":
                # The recorder needs a sink that plays exactly what it mixed: the tests'.
                (work / "recorded").mkdir()
                with PulseServer(work / "recorded") as exact:
                    tones = tone_to_tone(bench, ours, route_env(exact, route, work), exact)
            else:
                tones = tone_to_tone(bench, ours, env, server)
            columns.append(Column(f"{name}, {route}", pairs, latency, tones, meter.settles,
                                  group is not None, " ".join(way) or "as it is"))
            # Back to one thread after the last alarm.
            saved = args.duration
            args.duration = SWITCH_AT + AFTER_SWITCH + 6
            try:
                settled[kind] = bench.side_by_side(
                    [Run(ours, 10, env, then_charge=87)])[0]
            finally:
                args.duration = saved
        finally:
            server.close()
            if group is not None:
                group.remove()
    return whole_report(seconds, columns, settled) + "".join(f"- {n}\n" for n in unmeasured)


def spread(values: list[float], digits: int = 0, scale: float = 1.0) -> str:
    """The median, and the least and most, of `values`."""
    if not values:
        return "–"
    median = statistics.median(values)
    if len(values) == 1:
        return f"{median * scale:.{digits}f}"
    return (f"{median * scale:.{digits}f} ({min(values) * scale:.{digits}f}–"
            f"{max(values) * scale:.{digits}f})")


def settled_cell(c: Column) -> str:
    waits = [w for w in c.settles if w is not None]
    never = len(c.settles) - len(waits)
    cell = spread(waits, digits=0) if waits else "–"
    return cell + (f"; {never} of {len(c.settles)} never quiet in {SETTLE_MOST_S:g} s"
                   if never else "")


def whole_report(seconds: float, columns: list[Column], settled: dict[str, Figures]) -> str:
    counts = sorted({len(c.pairs) for c in columns})
    lines = ["", f"The alarm on the whole machine: on each server, "
             f"{' or '.join(map(str, counts)) or 'no'} round(s) of runs, the program, the "
             f"least client and the paplay loop each alone with the server for {seconds:g} s, "
             "no recorder attached, the one that goes first taking turns; the server's share "
             "is what it spent above its own idle, measured just before each round, from the "
             "client's start until the server had settled after it. Each cell: the median of "
             "the rounds (the least–the most).", "",
             "| | " + " | ".join(c.name for c in columns) + " |",
             "|---|" + "---:|" * len(columns)]

    def row(label: str, cell) -> None:
        lines.append(f"| {label} | " + " | ".join(cell(c) for c in columns) + " |")

    def each(c: Column, value) -> list[float]:
        return [value(pair) for pair in c.pairs]

    row("battery-monitor: CPU, its process (ms)",
        lambda c: spread(each(c, lambda x: x.program.cpu), scale=1000))
    row("battery-monitor: the server's extra CPU (ms)",
        lambda c: spread(each(c, lambda x: x.program.server_cpu), scale=1000))
    row("the least client (bench/least_alarm.c): its options",
        lambda c: c.way if any(x.least for x in c.pairs) else "not built")
    row("the least client: CPU, its process (ms)",
        lambda c: spread([x.least.cpu for x in c.pairs if x.least], scale=1000))
    row("the least client: the server's extra CPU (ms)",
        lambda c: spread([x.least.server_cpu for x in c.pairs if x.least], scale=1000))
    row("paplay loop: CPU, its processes (ms)",
        lambda c: spread(each(c, lambda x: x.loop.cpu), scale=1000))
    row("paplay loop: the server's extra CPU (ms)",
        lambda c: spread(each(c, lambda x: x.loop.server_cpu), scale=1000))
    row("battery-monitor against the least client, server included (×)",
        lambda c: spread([x.to_least for x in c.pairs if x.least], digits=2))
    row("Each round's, in the order run",
        lambda c: ", ".join(f"{x.to_least:.2f}" for x in c.pairs if x.least))
    row("battery-monitor against the paplay loop, server included (×)",
        lambda c: spread(each(c, lambda x: x.ratio), digits=2))
    row("Each round's, in the order run",
        lambda c: ", ".join(f"{x.ratio:.2f}" for x in c.pairs))
    row("the least client against the paplay loop, server included (×)",
        lambda c: spread([x.least_to_loop for x in c.pairs if x.least], digits=2))
    row("battery-monitor: wake-ups/s, all threads",
        lambda c: spread(each(c, lambda x: x.program.per_s(x.program.wakeups)), digits=1))
    row("battery-monitor: the server's extra wake-ups/s",
        lambda c: spread(each(c, lambda x: x.program.per_s(x.program.server_wakeups)),
                         digits=1))
    row("the least client: wake-ups/s",
        lambda c: spread([x.least.per_s(x.least.wakeups) for x in c.pairs if x.least],
                         digits=1))
    row("the least client: the server's extra wake-ups/s",
        lambda c: spread([x.least.per_s(x.least.server_wakeups) for x in c.pairs if x.least],
                         digits=1))
    row("paplay loop: wake-ups/s, with children",
        lambda c: spread(each(c, lambda x: x.loop.per_s(x.loop.wakeups)), digits=1))
    row("paplay loop: the server's extra wake-ups/s",
        lambda c: spread(each(c, lambda x: x.loop.per_s(x.loop.server_wakeups)), digits=1))
    row("The server idle: CPU (ms/s) / wake-ups/s",
        lambda c: f"{spread(each(c, lambda x: x.idle[0]), digits=2, scale=1000)} / "
        f"{spread(each(c, lambda x: x.idle[1]), digits=1)}")
    row("The server settled after each client, within (s)", settled_cell)
    row("Latency the server chose for the stream, no recorder attached",
        lambda c: c.latency or "no stream seen")
    row("Tone to tone, with the tests' recorder", lambda c: c.tones)
    checks = []
    for c in columns:
        rounds = len(c.pairs)
        least = [x.to_least for x in c.pairs if x.least]
        if least:
            ratio = statistics.median(least)
            checks.append((ratio <= 1.1, f"{c.name}: at most 1.1× the least client's CPU, "
                           f"server included ({ratio:.2f}×, the median of {len(least)} "
                           "round(s))"))
        else:
            checks.append((False, f"{c.name}: at most 1.1× the least client's CPU: not "
                           "measured, as least_alarm.c did not build"))
        ratio = statistics.median(each(c, lambda x: x.ratio)) if c.pairs else math.inf
        checks.append((ratio < 1, f"{c.name}: less CPU than the paplay loop, server included "
                       f"({ratio:.2f}×, the median of {rounds} round(s))"))
        own = statistics.median(each(c, lambda x: x.program.per_s(x.program.wakeups))) \
            if c.pairs else math.inf
        checks.append((own <= 15, f"{c.name}: the program at most 15 wake-ups a second, all "
                       f"its threads ({own:.1f})"))
    for kind, f in settled.items():
        if f.settled is None:
            checks.append((False, f"{kind}: back to one thread and one wake-up a second "
                           f"within {SETTLE_S:g} s of the last alarm: not seen"))
            continue
        wakeups, over, threads = f.settled
        checks.append((threads == 1 and wakeups <= int(over) + 1,
                       f"{kind}: back to one thread and one wake-up a second within "
                       f"{SETTLE_S:g} s of the last alarm: {wakeups} wake-ups in {over:.1f} s, "
                       f"at most {threads} thread(s)"))
    lines += ["", "The clients' CPU is counted in a cgroup of their own from the program's "
              "start, so the namespace's set-up is not; their wake-ups are those of their "
              "resource usage once ended. On PulseAudio the recorder's row comes from a server "
              "of the tests' own, started for it alone: its sink does not rewind, so that what "
              "it plays can be recorded exactly.", "",
              "The server's CPU is counted in a cgroup its processes are moved into, so "
              "threads that ended count too. After each client the bench waits for the server "
              f"to settle (a second with at most {QUIET_WAKEUPS} wake-ups and "
              f"{QUIET_CPU_S * 1000:g} ms of CPU, for at most {SETTLE_MOST_S:g} s), and what it "
              "spends meanwhile counts as that client's."]
    if any(not c.server_in_cgroup for c in columns):
        lines += ["", "No cgroup for the server: its CPU from its live threads alone."]
    if any(not w.from_cgroup for c in columns for x in c.pairs
           for w in (x.program, x.loop, x.least) if w is not None):
        lines += ["", "No cgroup to count CPU in: the clients' CPU from their rusage, the "
                  "namespace's set-up included."]
    lines += ["", "Budgets on the whole machine:", ""]
    lines += [f"- [{'x' if ok else ' '}] {text}" for ok, text in checks]
    lines += [""] + [f"- Resident memory after an alarm, {kind}: {fmt(f.rss_kib, 0)} KiB "
                     f"(peak {fmt(f.hwm_kib, 0)} KiB); shared libraries still mapped: "
                     f"{', '.join(f.libraries) or 'none'}." for kind, f in settled.items()]
    return "\n".join(lines) + "\n"
