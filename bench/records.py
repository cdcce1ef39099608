"""What a run is made of and what it yields: the programs, the runs, their figures,
and the counting tools' summaries read back."""

from __future__ import annotations

from dataclasses import dataclass, field
from pathlib import Path

ROWS, COLS = 25, 80
PEER = ["watch", "-n", "1", "acpi", "-b", "-a"]
# What shows that a program's first frame is on the terminal.
OURS_FRAME = b"Percentuale di carica attuale"
PEER_FRAME = b"Battery 0:"

# The measurements.


@dataclass
class Program:
    label: str
    argv: list[str]
    frame_mark: bytes
    reads_supplies: bool = True  # its cycles can be counted on the class folder
    # Ended with its whole process group, and what its children used counted with it.
    group: bool = False


@dataclass
class Figures:
    cpu_run: float | None = None  # seconds in the whole run, start-up included
    cpu_hour: float | None = None  # seconds: the rate after start-up, over one hour
    cpu_from_rusage: bool = False
    hwm_kib: int | None = None
    threads: int = 0
    timers: int = 0
    libraries: list[str] = field(default_factory=list)
    wakeups_per_s: float | None = None  # the process's own, after start-up
    wakeups_seen: int | None = None
    wakeups_over: float | None = None  # seconds
    switches_run: tuple[float, float] | None = None  # per second: voluntary, involuntary
    rss_kib: int | None = None  # at the end
    # After the last alarm: when it ended (s from the start), then from 3 s after that
    # to the end, the wake-ups, over how many seconds, and the most threads seen.
    last_alarm_end: float | None = None
    settled: tuple[int, float, int] | None = None
    cycle_s: float | None = None
    bytes_per_cycle: float | None = None
    syscalls_per_cycle: float | None = None
    syscalls: dict[str, float] = field(default_factory=dict)
    instructions_per_cycle: float | None = None  # user instructions, by callgrind
    first_frame_ms: list[float] = field(default_factory=list)
    first_frame_cpu_ms: list[float] = field(default_factory=list)


def parse_callgrind_total(path: Path) -> dict[str, int]:
    """The events callgrind counted in the whole run: {"Ir": instructions}."""
    for line in path.read_text().splitlines():
        if line.startswith(("summary:", "totals:")):
            return {"Ir": int(line.split()[1])}
    raise SystemExit(f"{path}: no totals from callgrind")


def parse_strace_summary(path: Path) -> dict[str, int]:
    calls: dict[str, int] = {}
    for line in path.read_text().splitlines():
        parts = line.split()
        # % time, seconds, usecs/call, calls, [errors,] syscall
        if len(parts) in (5, 6) and parts[-1] != "total" and parts[3].isdigit():
            try:
                float(parts[0])
            except ValueError:
                continue
            calls[parts[-1]] = calls.get(parts[-1], 0) + int(parts[3])
    return calls


@dataclass
class Run:
    program: Program
    charge: int
    env: dict[str, str]
    then_charge: int | None = None  # the charge from SWITCH_AT on
    stdout: str | None = None
    size: tuple[int, int] = (ROWS, COLS)


QUIET_OUT = "idle, output to /dev/null: battery-monitor"
LARGE = (100, 320)  # a maximised window on a large screen: rows, columns
LARGE_IDLE = f"idle, {LARGE[1]}×{LARGE[0]} terminal: battery-monitor"
PAPLAY_LOOP = "alarm: paplay loop"
POLLER = "idle: the least poller (floor)"

# When a run's charge changes, and how long after it its figures start: the alarm
# cycle then under way ends (its last tone at most 1.7 s later), the next cycle finds
# nothing to sound for, and the program has had 3 s to settle.
SWITCH_AT = 5.0
AFTER_SWITCH = 5.0

# An alarm cycle is the tones and the 1 s wait, 2.8 s; an idle one 1 s. A cycle longer
# than this sounded the alarm.
ALARM_CYCLE_LONGER_THAN = 2.0
# How soon after the last alarm the program is to be back at one thread and one
# wake-up a second.
SETTLE_S = 3.0

