"""The report: the side-by-side table in Markdown, and each budget ticked or not."""

from __future__ import annotations

import argparse
import statistics

from records import COLS, LARGE, ROWS, SETTLE_S, Figures

def fmt(value: float | None, digits: int = 1) -> str:
    if value is None:
        return "–"
    return f"{value:,.{digits}f}"


def fmt_frames(times: list[float]) -> str:
    if not times:
        return "–"
    return f"{statistics.median(times):.1f} (max {max(times):.1f})"


def report(args: argparse.Namespace, columns: list[tuple[str, Figures]], notes: list[str],
           ours_idle: Figures, peer_idle: Figures, floor: Figures | None,
           after_alarm: Figures | None, quiet_out: Figures, twin: Figures,
           ours_alarm: Figures, loop: Figures | None, ours_large: Figures,
           poller: Figures | None) -> str:
    lines = [
        f"Over {args.duration:g} s, side by side; system calls from separate `strace -f -c` "
        f"runs; first frame over {args.starts} starts each.",
        "",
        "| | " + " | ".join(name for name, _ in columns) + " |",
        "|---|" + "---:|" * len(columns),
    ]

    def row(label: str, cell) -> None:
        lines.append(f"| {label} | " + " | ".join(cell(f) for _, f in columns) + " |")

    def median(values: list[float]) -> str:
        return fmt(statistics.median(values), 1) if values else "–"

    row("CPU time in the run, with children (ms)",
        lambda f: fmt(f.cpu_run * 1000 if f.cpu_run is not None else None, 2))
    row("CPU time per hour, with children (s)", lambda f: fmt(f.cpu_hour, 3))
    for name, base in (("the least poller's", poller), ("the 1 s sleep loop's", floor)):
        if base is not None and base.cpu_hour:
            row(f"CPU per hour against {name} (×)",
                lambda f, base=base: fmt(f.cpu_hour / base.cpu_hour
                                         if f.cpu_hour is not None else None, 2))
    row("Peak memory, VmHWM (KiB)", lambda f: fmt(f.hwm_kib, 0))
    row("Resident memory at the end, VmRSS (KiB)", lambda f: fmt(f.rss_kib, 0))
    row("Shared libraries mapped at the end",
        lambda f: ", ".join(f.libraries) if len(f.libraries) <= 3 else str(len(f.libraries)))
    row("Threads (most seen)", lambda f: str(f.threads))
    row("Timers besides the sleep", lambda f: str(f.timers))
    row("Wake-ups per second after start-up (voluntary switches of the live threads)",
        lambda f: fmt(f.wakeups_per_s, 2))
    row("Context switches per second, whole run, all threads (ended ones too) and children: "
        "voluntary (wake-ups) / involuntary",
        lambda f: "–" if f.switches_run is None else
        f"{f.switches_run[0]:.2f} / {f.switches_run[1]:.2f}")
    row("Cycle (s)", lambda f: fmt(f.cycle_s, 2))
    row("Bytes to the terminal per cycle, from the third", lambda f: fmt(f.bytes_per_cycle, 1))
    row("System calls per cycle, with children", lambda f: fmt(f.syscalls_per_cycle, 1))
    row("User instructions per idle cycle (callgrind)",
        lambda f: fmt(f.instructions_per_cycle, 0))
    row("First frame after exec (ms): median (max)", lambda f: fmt_frames(f.first_frame_ms))
    row("CPU time to the first frame, with children (ms): median",
        lambda f: median(f.first_frame_cpu_ms))
    lines.append("")

    def top(f: Figures) -> str:
        ranked = sorted(f.syscalls.items(), key=lambda kv: (-kv[1], kv[0]))
        return ", ".join(f"{name} {count:g}" for name, count in ranked)

    if ours_idle.syscalls:
        lines.append(f"System calls in one idle cycle of battery-monitor: {top(ours_idle)}.")
    lines += [""] + [f"- {note}" for note in notes]

    checks = []
    for window, idle in ((f"{COLS}×{ROWS}", ours_idle), (f"{LARGE[1]}×{LARGE[0]}", ours_large)):
        if idle.cpu_hour is not None and poller is not None and poller.cpu_hour:
            ratio = idle.cpu_hour / poller.cpu_hour
            checks.append((ratio <= 1.2, f"idle in {window}, CPU at most 1.2 times the least "
                           f"poller's: {ratio:.2f}× ({idle.cpu_hour:.3f} against "
                           f"{poller.cpu_hour:.3f} s an hour)"))
        if idle.cpu_hour and peer_idle.cpu_hour:
            ratio = idle.cpu_hour / peer_idle.cpu_hour
            checks.append((ratio < 1, f"idle in {window}, CPU less than the peer's: {ratio:.3f}× "
                           f"({peer_idle.cpu_hour / idle.cpu_hour:,.0f} times less)"))
    if poller is None:
        checks.append((False, "idle, CPU at most 1.2 times the least poller's: not measured, "
                       "as least_poller.c did not build"))
    if loop is not None and ours_alarm.cpu_run is not None and loop.cpu_run:
        ratio = ours_alarm.cpu_run / loop.cpu_run
        checks.append((ratio <= 0.5, "during an alarm, at most half the CPU of the paplay "
                       f"loop: {ratio:.2f}× ({ours_alarm.cpu_run * 1000:.0f} against "
                       f"{loop.cpu_run * 1000:.0f} ms in the run)"))
    if loop is None:
        checks.append((False, "during an alarm, at most half the CPU of the paplay loop and "
                       "at most 40 wake-ups a second: not measured, as no tone played (no "
                       "sound server, or no paplay)"))
    elif ours_alarm.switches_run is not None:
        per_second = ours_alarm.switches_run[0]
        text = (f"during an alarm, at most 40 wake-ups a second across all threads: "
                f"{per_second:.1f}")
        if loop.switches_run is not None:
            text += f" (the paplay loop, with its children: {loop.switches_run[0]:.1f})"
        checks.append((per_second <= 40, text))
    checks.append((ours_idle.bytes_per_cycle == 0,
                   f"no bytes in a cycle that changes nothing: {fmt(ours_idle.bytes_per_cycle)}"))
    if ours_idle.wakeups_seen is not None and ours_idle.wakeups_over:
        # As many as whole seconds passed, or one more: the window need not start on a beat.
        seconds = ours_idle.wakeups_over
        checks.append((ours_idle.threads == 1 and ours_idle.timers == 0 and
                       ours_idle.wakeups_seen <= int(seconds) + 1,
                       f"one wake-up per idle second, one thread, no other timer: "
                       f"{ours_idle.wakeups_seen} wake-ups in {seconds:.1f} s, "
                       f"{ours_idle.threads} thread(s), {ours_idle.timers} timer(s)"))
    if after_alarm is not None:
        settled = after_alarm.settled
        if settled is None:
            checks.append((False, "back to one wake-up a second and one thread within "
                           f"{SETTLE_S:g} s of the last alarm: no last alarm seen, or no time "
                           "left after it (a longer --duration)"))
        else:
            wakeups, seconds, threads = settled
            checks.append((threads == 1 and after_alarm.timers == 0 and
                           wakeups <= int(seconds) + 1,
                           f"back to one wake-up a second and one thread within {SETTLE_S:g} s "
                           f"of the last alarm (its last tone ended "
                           f"{after_alarm.last_alarm_end:.1f} s into the run): {wakeups} "
                           f"wake-ups in the {seconds:.1f} s after that, at most {threads} "
                           f"thread(s), {after_alarm.timers} timer(s)"))
    if quiet_out.cpu_hour is not None and twin.cpu_hour:
        # Against its twin on a terminal, run at the same time and alone with it: two
        # such runs of the same idle cycle differ by some tens of per cent.
        checks.append((quiet_out.cpu_hour <= twin.cpu_hour * 1.3 and
                       quiet_out.wakeups_seen is not None and twin.wakeups_seen is not None
                       and quiet_out.wakeups_seen <= twin.wakeups_seen + 1 and
                       quiet_out.syscalls_per_cycle is not None and
                       quiet_out.syscalls_per_cycle <= (ours_idle.syscalls_per_cycle or 0),
                       "output not a terminal costs no more than idle on a terminal (CPU "
                       "within 30 %, as many wake-ups and system calls): "
                       f"{quiet_out.cpu_hour:.3f} against {twin.cpu_hour:.3f} s an hour, "
                       f"{quiet_out.wakeups_seen} against {twin.wakeups_seen} wake-ups, "
                       f"{fmt(quiet_out.syscalls_per_cycle)} system calls per cycle"))
    if ours_idle.hwm_kib is not None:
        checks.append((ours_idle.hwm_kib <= 2048,
                       f"peak memory at most 2 MiB while idle: {ours_idle.hwm_kib} KiB"))
    if ours_idle.syscalls_per_cycle is not None and poller is not None and \
            poller.syscalls_per_cycle is not None:
        checks.append((ours_idle.syscalls_per_cycle <= poller.syscalls_per_cycle,
                       "no more system calls per idle cycle than the least poller: "
                       f"{fmt(ours_idle.syscalls_per_cycle)} against "
                       f"{fmt(poller.syscalls_per_cycle)}"))
    if ours_idle.first_frame_ms:
        worst = max(ours_idle.first_frame_ms)
        checks.append((worst <= 20, f"first frame within 20 ms: at most {worst:.1f} ms"))
    lines += ["", "Budgets:", ""]
    lines += [f"- [{'x' if ok else ' '}] {text}" for ok, text in checks]
    if after_alarm is not None and after_alarm.rss_kib is not None:
        lines += ["", f"Resident memory after an alarm: {after_alarm.rss_kib:,} KiB at the end "
                  f"of the run (idle, never alarmed: {fmt(ours_idle.rss_kib, 0)} KiB)."]
    return "\n".join(lines) + "\n"


