"""The alarm's cost to the whole machine, on PulseAudio and on PipeWire and on each of
ALSA's routes to them: `bench/run --alarm-only` prints this table alone."""

from __future__ import annotations

import argparse
import math
import os
import time
from dataclasses import dataclass
from pathlib import Path

from support import (ALARM_MS, RATE, PipeWireServer, PulseServer, Recorder, find_bursts,
                         group_alarms, pipewire_alsa_plugin, pipewire_problem, pulse_problem)
from records import AFTER_SWITCH, SETTLE_S, SWITCH_AT, Figures, Program, Run
from report import fmt
from runs import Bench, say
from session import own_switches, process_cpu, run_loop

# The alarm's cost to the whole machine: the program's process plus what the sound
# server spends above its own idle, each client alone with the server, no recorder.

# (server, ALSA's route to it, as the alarm's column names them)
ROUTES = [
    ("PulseAudio", "ALSA's PulseAudio plugin"),
    ("PipeWire", "PipeWire's own ALSA plugin"),
    ("PipeWire", "ALSA's PulseAudio plugin to PipeWire's PulseAudio server"),
]


def server_usage(server) -> tuple[float, int]:
    """CPU seconds and wake-ups (voluntary switches of the live threads) of every
    process of the server so far."""
    cpu, wakeups = 0.0, 0
    for pid in server.pids:
        try:
            cpu += process_cpu(pid)
        except OSError:
            continue
        wakeups += own_switches(pid)[0]
    return cpu, wakeups


@dataclass
class Whole:
    """One client alone with the server for a while: its own cost (from its rusage
    once reaped, every thread and child) and the server's above its idle."""
    seconds: float = 0.0
    cpu: float = 0.0
    wakeups: int = 0
    server_cpu: float = 0.0
    server_wakeups: float = 0.0

    @property
    def total_cpu(self) -> float:
        return self.cpu + self.server_cpu

    def per_s(self, count: float) -> float:
        return count / self.seconds if self.seconds else math.nan


def alone_with(bench: Bench, program: Program, env: dict[str, str], server, seconds: float,
               idle: tuple[float, float]) -> Whole:
    """`program` at 10% beside nothing but `server` for `seconds`; `idle` is the
    server's own CPU seconds and wake-ups per second with no client. Nothing else
    talks to the server meanwhile: a query would count as the server's work."""
    s = bench.session(program, 10, env)
    before = server_usage(server)
    s.start(count_cycles=False)
    end = time.monotonic() + seconds
    run_loop([s], until=lambda: time.monotonic() >= end)
    s.stop(group=program.group)
    after = server_usage(server)
    s.close()
    lived = s.t_end - s.t_fork
    cpu, wakeups, _ = s.rusage or (0.0, 0, 0)
    return Whole(seconds=lived, cpu=cpu, wakeups=wakeups,
                 server_cpu=after[0] - before[0] - idle[0] * lived,
                 server_wakeups=after[1] - before[1] - idle[1] * lived)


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


def idle_server(server, seconds: float) -> tuple[float, float]:
    """The server's CPU seconds and wake-ups per second with no client."""
    before, start = server_usage(server), time.monotonic()
    time.sleep(seconds)
    after, lived = server_usage(server), time.monotonic() - start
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
    if route == ROUTES[1][1]:
        plugin = pipewire_alsa_plugin()
        if plugin is None:
            return None
        config.write_text(f'pcm_type.pipewire {{ lib "{plugin}" }}\n'
                          'pcm.!default { type pipewire }\n')
    else:
        config.write_text("pcm.!default { type pulse }\n")
    env["ALSA_CONFIG_PATH"] = str(config)
    return env


def whole_machine(bench: Bench, args: argparse.Namespace, ours: Program, loop: Program,
                  work: Path) -> str:
    """The alarm's cost on each server and route, beside the paplay loop's, with the
    budgets ticked; then, on each server, the settling after the last alarm."""
    seconds = args.alarm_seconds
    columns: list[tuple[str, Whole, Whole, str, str]] = []
    settled: dict[str, Figures] = {}
    unmeasured: list[str] = []
    for kind, server_class in (("PulseAudio", PulseServer), ("PipeWire", PipeWireServer)):
        problem = pulse_problem() if kind == "PulseAudio" else pipewire_problem()
        if problem is not None:
            unmeasured.append(f"{kind}: not measured, {problem}.")
            continue
        (work / kind).mkdir()
        server = server_class(work / kind).start()
        try:
            time.sleep(2)  # past its start-up
            idle = idle_server(server, min(seconds, 10))
            say(f"{kind}: idle {idle[0] * 1000:.2f} ms of CPU and {idle[1]:.1f} wake-ups a second")
            loop_env = server.client_env({})
            paplay = alone_with(bench, loop, loop_env, server, seconds, idle)
            for server_name, route in ROUTES:
                if server_name != kind:
                    continue
                env = route_env(server, route, work)
                if env is None:
                    unmeasured.append(f"{kind}, {route}: not measured, PipeWire's ALSA "
                                      "plugin is not unpacked (scripts/install-deps bench).")
                    continue
                say(f"{kind}, {route}: the program alone with the server for {seconds:g} s")
                program = alone_with(bench, ours, env, server, seconds, idle)
                columns.append((f"{kind}, {route}", program, paplay,
                                chosen_latency(bench, ours, env, server),
                                tone_to_tone(bench, ours, env, server)))
            # Back to one thread after the last alarm, on the server's usual route.
            saved = args.duration
            args.duration = SWITCH_AT + AFTER_SWITCH + 6
            try:
                settled[kind] = bench.side_by_side(
                    [Run(ours, 10, route_env(server, ROUTES[0][1], work), then_charge=87)])[0]
            finally:
                args.duration = saved
        finally:
            server.close()
    return whole_report(seconds, columns, settled) + "".join(f"- {n}\n" for n in unmeasured)


def whole_report(seconds: float, columns: list[tuple[str, Whole, Whole, str, str]],
                 settled: dict[str, Figures]) -> str:
    lines = ["", f"The alarm on the whole machine: each client alone with the server for "
             f"{seconds:g} s, no recorder attached; the server's share is what it spent "
             "above its own idle.", "",
             "| | " + " | ".join(name for name, *_ in columns) + " |",
             "|---|" + "---:|" * len(columns)]

    def row(label: str, cell) -> None:
        lines.append(f"| {label} | " + " | ".join(cell(*c[1:]) for c in columns) + " |")

    row("battery-monitor: CPU, its process / the server's extra / both (ms)",
        lambda p, _l, _a, _t: f"{p.cpu * 1000:.0f} / {p.server_cpu * 1000:.0f} / "
        f"{p.total_cpu * 1000:.0f}")
    row("paplay loop: CPU, its processes / the server's extra / both (ms)",
        lambda _p, l, _a, _t: f"{l.cpu * 1000:.0f} / {l.server_cpu * 1000:.0f} / "
        f"{l.total_cpu * 1000:.0f}")
    row("CPU, both, against the paplay loop's (×)",
        lambda p, l, _a, _t: f"{p.total_cpu / l.total_cpu:.2f}" if l.total_cpu > 0 else "–")
    row("battery-monitor: wake-ups/s, all threads / the server's extra / both",
        lambda p, _l, _a, _t: f"{p.per_s(p.wakeups):.1f} / {p.per_s(p.server_wakeups):.1f} / "
        f"{p.per_s(p.wakeups + p.server_wakeups):.1f}")
    row("paplay loop: wake-ups/s, with children / the server's extra / both",
        lambda _p, l, _a, _t: f"{l.per_s(l.wakeups):.1f} / {l.per_s(l.server_wakeups):.1f} / "
        f"{l.per_s(l.wakeups + l.server_wakeups):.1f}")
    row("Latency the server chose for the stream, no recorder attached",
        lambda _p, _l, latency, _t: latency or "no stream seen")
    row("Tone to tone, with the tests' recorder", lambda _p, _l, _a, t: t)
    checks = []
    for name, p, l, *_ in columns:
        ratio = p.total_cpu / l.total_cpu if l.total_cpu > 0 else math.inf
        both = p.per_s(p.wakeups + p.server_wakeups)
        if name.startswith("PulseAudio"):
            checks.append((ratio <= 0.5 and both <= 15,
                           f"{name}: at most 0.5× the paplay loop's CPU, server included "
                           f"({ratio:.2f}×), and at most 15 wake-ups a second, program and "
                           f"server ({both:.1f})"))
        else:
            own = p.per_s(p.wakeups)
            extra = p.per_s(p.server_wakeups) / l.per_s(l.server_wakeups) \
                if l.server_wakeups > 0 else math.inf
            checks.append((ratio <= 0.5 and own <= 10 and extra <= 0.6,
                           f"{name}: at most 0.5× the paplay loop's CPU, server included "
                           f"({ratio:.2f}×); the program at most 10 wake-ups a second "
                           f"({own:.1f}); the server's extra wake-ups at most 0.6× the "
                           f"paplay loop's ({extra:.2f}×)"))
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
    lines += ["", "Budgets on the whole machine:", ""]
    lines += [f"- [{'x' if ok else ' '}] {text}" for ok, text in checks]
    lines += [""] + [f"- Resident memory after an alarm, {kind}: {fmt(f.rss_kib, 0)} KiB "
                     f"(peak {fmt(f.hwm_kib, 0)} KiB); shared libraries still mapped: "
                     f"{', '.join(f.libraries) or 'none'}." for kind, f in settled.items()]
    return "\n".join(lines) + "\n"


