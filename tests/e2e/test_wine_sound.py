"""battery-monitor.exe's alarm as a person hears it under Wine: the Windows build's
waveOut reaches a private PulseAudio server through Wine's PulseAudio driver
(winepulse), and what the server played is recorded and measured.

Run: python3 tests/e2e/test_wine_sound.py -v --exe build-windows/battery-monitor.exe
Exit 77 (skipped) when there is no such .exe, no Wine or no Wine PulseAudio driver, or
when no private mount namespace can be made; with BM_NO_SKIP=1 each of those is a
failure instead.

Wine plays each tone through its own buffers on top of the program's looped one, and
its driver drops out now and then: a tone then comes out bent (broken by a few
milliseconds of silence, a few hertz low, or late). So the bounds here are Wine's, wider
than the Linux build's, and one bent tone is allowed in each recording, though never at
the same place in every run; a missing tone, or a whole alarm missing from its place in
the cycle, is never allowed. Dropouts grow with the machine's load: the test runs alone, waits
for Wine's own processes to settle before the alarm, and Wine's stream is given a
longer queue at the server (see setUpClass).
"""

from __future__ import annotations

import array
import math
import os
import shutil
import sys
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

sys.dont_write_bytecode = True  # nothing of this run is left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from harness import (  # noqa: E402
    WinePrefix, run_cases, mains, missing, namespace_problem, supplies, take_paths)
from sound import (  # noqa: E402
    RATE, SOUND_LEVEL, SPLIT_GAP, Burst, PulseServer, Recorder, describe, find_bursts,
    frequency, group_alarms, pulse_problem, whole)
from test_sound import (  # noqa: E402
    HZ_TOLERANCE, STEP_MS, TIME_TOLERANCE_MS, TONE_HZ, TONE_MS, SoundCase, alarm_state,
    battery_at, note)

EXE = ""

# How many times the program is started and its alarm recorded, and for how long.
RUNS = 3
RECORD_S = 12.0
# Under Wine a tone measures 499-513 ms and the next starts 601-617 ms after it; an
# alarm starts 2.8 s after the one before. The bounds leave room for a busy machine
# (the README gives the same length bound).
LENGTH_MS = (495.0, 525.0)
STEP_TOLERANCE_MS = TIME_TOLERANCE_MS
CYCLE_MS = 2800.0
CYCLE_TOLERANCE_MS = 40.0
# A bent tone moves what follows it: a dropout delays the rest of the stream, and the
# program times each step from the end of the one before. The next step, and the next
# alarm's start, may be off by this much more, whatever the bent tone measured: a tone
# late by more is that tone and its knock-on, each counted as bent.
KNOCK_ON_MS = 60.0
# Bent tones allowed in each recording: those broken by a dropout, or off in pitch,
# length or time. A tone that is not there at all is no dropout: none may be missing.
BENT_ALLOWED = 1
# Tones of one alarm are 100 ms apart, 700 ms where one between them is missing; an
# alarm's last tone ends 1.1 s before the next alarm starts.
ALARM_GAP_MS = 900.0
# How long Wine's own processes may take to settle, and what counts as settled: all
# of them together using at most this much CPU time over a whole second.
SETTLE_S = 60.0
SETTLED_CPU_MS = 50.0


@dataclass
class Measured:
    """One recording: every tone in whole alarms, and what is wrong with each."""
    hz: list[float]
    lengths: list[float]
    steps: list[float]  # tone to tone within an alarm
    cycles: list[float]  # alarm to alarm
    faults: list[str]  # one line per bent tone
    missing: list[str]  # one line per alarm without all three of its tones, or none at all


def longest_quiet_ms(samples, burst: Burst) -> float:
    """The longest stretch inside the burst with no sample louder than SOUND_LEVEL: a
    432 Hz sine is that quiet for about 3 samples at each zero crossing, a dropout for
    its whole length."""
    longest = run = 0
    for sample in samples[burst.start:burst.end]:
        run = run + 1 if -SOUND_LEVEL <= sample <= SOUND_LEVEL else 0
        longest = max(longest, run)
    return longest * 1000 / RATE


def measure(samples, bursts: list[Burst]) -> Measured:
    """Each alarm's tones in their places (0, 600 and 1200 ms from its first), every
    stretch of sound in a tone's place counted as that tone: a tone broken by dropouts
    is one bent tone, not several. An alarm whose tones the recording's end may have
    cut off is left out. An alarm that is not there at all, where the alarm's cycle
    puts one (from the recording's start on, which is when the supplies turn to an
    alarm), is three missing tones, not one late alarm."""
    m = Measured([], [], [], [], [], [])
    previous_first: Burst | None = None
    # A bent tone widens the bounds of the step and the cycle after it by KNOCK_ON_MS.
    bent_last_alarm = False
    # Where whole() stops taking bursts: one still sounding there was left out.
    ends_ms = (len(samples) - SPLIT_GAP) * 1000 / RATE

    def alarms_missing(where: str, count: int) -> None:
        if count > 0:
            m.missing.append(f"{where}: {count} whole alarm(s) missing, "
                             f"{count * 3} tones")

    # Where the next alarm is due, at the latest: the first within a cycle of the start.
    due_ms = CYCLE_MS
    heard = False
    for number, alarm in enumerate(group_alarms(bursts, ALARM_GAP_MS), 1):
        first_start = alarm[0].start_ms
        if not heard:
            heard = True
            alarms_missing("before alarm 1", int((first_start - CYCLE_TOLERANCE_MS) // CYCLE_MS))
        else:
            cycles = round((first_start - previous_first.start_ms) / CYCLE_MS)
            alarms_missing(f"between alarms {number - 1} and {number}", cycles - 1)
            if cycles > 1:
                previous_first = None  # its cycle is measured from no alarm of its own
        due_ms = first_start + CYCLE_MS + CYCLE_TOLERANCE_MS
        if first_start + 2 * STEP_MS + LENGTH_MS[1] >= ends_ms:
            break
        places: dict[int, list[Burst]] = {}
        for burst in alarm:
            # A piece belongs to the tone whose place it starts in: up to 100 ms early
            # (the pause before it), or anywhere in the 500 ms it lasts.
            place = int((burst.start_ms - first_start + (STEP_MS - TONE_MS)) // STEP_MS)
            places.setdefault(place, []).append(burst)
        absent = [place + 1 for place in range(3) if place not in places]
        if absent:
            m.missing.append(f"alarm {number}: {len(absent)} of its 3 tones missing (sound "
                             f"only at {', '.join(str(p * STEP_MS) for p in sorted(places))} ms "
                             "from its first)")
        if any(place > 2 for place in places):
            m.faults.append(f"alarm {number}: sound at {sorted(places)[-1] * STEP_MS} ms from "
                            "its first, after its third tone")
        previous: Burst | None = None
        bent_previous = bent_in_alarm = False
        for place in sorted(places):
            pieces = places[place]
            tone = Burst(pieces[0].start, pieces[-1].end)
            wrong = []
            if len(pieces) > 1:
                gaps = [b.start_ms - a.end_ms for a, b in zip(pieces, pieces[1:])]
                wrong.append(f"broken by {len(gaps)} dropout(s), the longest {max(gaps):.1f} ms")
            else:
                hz = frequency(samples, tone)
                m.hz.append(hz)
                m.lengths.append(tone.length_ms)
                if abs(hz - TONE_HZ) > HZ_TOLERANCE:
                    wrong.append(f"{hz:.2f} Hz (quiet for {longest_quiet_ms(samples, tone):.1f} "
                                 "ms inside)")
                if not LENGTH_MS[0] <= tone.length_ms <= LENGTH_MS[1]:
                    wrong.append(f"{tone.length_ms:.1f} ms long")
            bent_itself = bool(wrong)
            if place > 0 and previous is not None:
                step = tone.start_ms - previous.start_ms
                m.steps.append(step)
                allowed = STEP_TOLERANCE_MS + (KNOCK_ON_MS if bent_previous else 0.0)
                if abs(step - STEP_MS) > allowed:
                    wrong.append(f"{step:.1f} ms after the tone before")
            elif place == 0 and previous_first is not None:
                cycle = tone.start_ms - previous_first.start_ms
                m.cycles.append(cycle)
                allowed = CYCLE_TOLERANCE_MS + (KNOCK_ON_MS if bent_last_alarm else 0.0)
                if abs(cycle - CYCLE_MS) > allowed:
                    wrong.append(f"{cycle:.1f} ms after the alarm before")
            if wrong:
                m.faults.append(f"alarm {number} tone {place + 1}: " + ", ".join(wrong))
            if place == 0:
                previous_first = tone
            previous = tone
            # Only a tone bent in itself moves what follows it; one merely late does not.
            bent_previous = bent_itself
            bent_in_alarm = bent_in_alarm or bent_itself
        bent_last_alarm = bent_in_alarm
        due_ms += KNOCK_ON_MS if bent_in_alarm else 0.0
    else:
        # No alarm after the last one, though the first tone of the next would have ended
        # within the recording.
        due = 0
        while due_ms + due * CYCLE_MS + LENGTH_MS[1] < ends_ms:
            due += 1
        alarms_missing("after the last alarm" if heard else "in the recording", due)
    return m


def bent_in_every_run(runs: list[Measured]) -> list[str]:
    """The tones bent at the same place in every run: a fault tied to that place (the
    first tone after the device opens, say), not one of Wine's dropouts, which fall
    anywhere."""
    places = [{fault.split(":")[0] for fault in m.faults} for m in runs]
    return sorted(set.intersection(*places)) if len(places) > 1 else []


def wine_has_pulse_driver(prefix: Path) -> bool:
    """Whether this Wine has its PulseAudio driver: a placeholder of it in the prefix
    (system32, or syswow64 where 32-bit Wine keeps it), or the driver itself in Wine's
    library folders (WINEDLLPATH, or lib*/[*/]wine/ beside the installed wine)."""
    if any((prefix / "drive_c" / "windows").rglob("winepulse.drv")):
        return True
    folders = [Path(p) for p in os.environ.get("WINEDLLPATH", "").split(":") if p]
    wine = shutil.which("wine")
    if wine is not None:
        root = Path(wine).resolve().parents[1]
        folders += [*root.glob("lib*/wine"), *root.glob("lib*/*/wine")]
    return any(next(folder.rglob("winepulse.drv*"), None) for folder in folders)


def wine_processes(prefix: Path) -> dict[int, int]:
    """Every process of this Wine prefix (the program, its server and Wine's own
    services), each with the CPU time it has used, in clock ticks."""
    marker = f"WINEPREFIX={prefix}".encode()
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as environ:
                if marker not in environ.read().split(b"\0"):
                    continue
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:  # gone, or gone half-way through
            continue
        found[int(name)] = int(fields[11]) + int(fields[12])  # utime + stime
    return found


def wait_wine_settled(prefix: Path) -> float:
    """Waits until Wine's processes of `prefix` have all started and, together, used at
    most SETTLED_CPU_MS of CPU time over a whole second; returns how long that took.
    Wine may still be starting its services behind the program's first frame, and an
    alarm run into that has gaps. Measured in CPU time, the wait is as long as Wine needs on a busy machine."""
    tick_ms = 1000 / os.sysconf("SC_CLK_TCK")
    started = time.monotonic()
    before = wine_processes(prefix)
    while True:
        time.sleep(1.0)
        now = wine_processes(prefix)
        used_ms = sum(ticks - before.get(pid, 0) for pid, ticks in now.items()) * tick_ms
        if now.keys() == before.keys() and used_ms <= SETTLED_CPU_MS:
            return time.monotonic() - started
        if time.monotonic() - started > SETTLE_S:
            raise AssertionError(f"Wine did not settle within {SETTLE_S} s: its {len(now)} "
                                 f"processes used {used_ms:.0f} ms of CPU in the last second")
        before = now


def spread(values: list[float], digits: int = 1) -> str:
    return f"{min(values):.{digits}f}-{max(values):.{digits}f}" if values else "none"


class WindowsAlarmUnderWineTest(SoundCase):
    """The Windows build's alarm, started afresh and recorded RUNS times."""

    server: PulseServer
    prefix: WinePrefix | None = None

    @classmethod
    def setUpClass(cls) -> None:
        if not os.path.isfile(EXE):
            raise missing(f"no Windows build at {EXE}")
        absent = [tool for tool in ("wine", "wineboot", "wineserver") if shutil.which(tool) is None]
        if absent:
            raise missing(f"{', '.join(absent)} not found (package wine)")
        cls.server = PulseServer()
        try:
            cls.server.start()
            env = cls.server.client_env()
            # 60 ms of Wine's stream queued at the server rather than the few its driver
            # asks for: then a pause of Wine's feeding thread on a busy machine is not
            # heard as a dropout. Here, under a load of 4-5 on 2 cores, that took the bent
            # tones from 2-3 per three recordings to 0-2 per twelve. It changes nothing
            # the program does.
            env["PULSE_LATENCY_MSEC"] = "60"
            cls.prefix = WinePrefix(env=env)
            # A fresh prefix, the sound driver pinned to PulseAudio.
            cls.prefix.create()
            cls.prefix.run("wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio",
                           "/d", "pulse", "/f")
            cls.prefix.run("wineserver", "-w")
            if not wine_has_pulse_driver(cls.prefix.path):
                raise missing("Wine has no PulseAudio driver (winepulse.drv)")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls) -> None:
        # Ends every Wine process of this prefix, then the sound server they played on.
        if cls.prefix is not None:
            cls.prefix.close()
        cls.server.close()

    def record_once(self, kind: str) -> tuple[object, list[Burst]]:
        """Starts the .exe, waits for Wine to settle, turns the supplies to an alarm and
        records RECORD_S seconds of it: the recording and its whole bursts."""
        program, tree = self.start_program(supplies(mains(1), battery_at("Charging", 50)),
                                           self.prefix.env(), command=["wine", EXE])
        with program:
            deadline = time.monotonic() + 60
            while b"50%" not in program.output():
                self.assertLess(time.monotonic(), deadline, "no first frame under Wine")
                self.assertTrue(program.running(), program.stderr())
                time.sleep(0.1)
            settled = wait_wine_settled(self.prefix.path)
            note(f"Wine settled {settled:.1f} s after the first frame")
            with Recorder(self.server) as recorder:
                tree.replace(alarm_state(kind), program.pid)
                samples = recorder.wait_seconds(RECORD_S)
            self.assertEqual(program.bells(), [], "the bell rang: waveOut did not play")
            self.assertTrue(program.running(), program.stderr())
        return samples, whole(find_bursts(samples), len(samples))

    def test_alarm_pitch_length_and_rhythm_over_several_runs(self) -> None:
        all_hz: list[float] = []
        all_lengths: list[float] = []
        all_steps: list[float] = []
        all_cycles: list[float] = []
        bent_total = 0
        runs: list[Measured] = []
        for run in range(1, RUNS + 1):
            kind = ("battery", "mains")[run % 2]
            with self.subTest(run=run, kind=kind):
                samples, bursts = self.record_once(kind)
                m = measure(samples, bursts)
                runs.append(m)
                table = describe(bursts)
                # Three whole alarms at least fit in the recording, whatever was cut off.
                self.assertGreaterEqual(len(group_alarms(bursts)), 3, table)
                note(f"run {run} ({kind}): {len(m.hz)} tones at {spread(m.hz, 2)} Hz, "
                     f"{spread(m.lengths)} ms long, {spread(m.steps)} ms apart; alarms "
                     f"{spread(m.cycles)} ms apart; bent: {'; '.join(m.faults) or 'none'}; "
                     f"missing: {'; '.join(m.missing) or 'none'}")
                all_hz += m.hz
                all_lengths += m.lengths
                all_steps += m.steps
                all_cycles += m.cycles
                bent_total += len(m.faults)
                self.assertEqual(m.missing, [], "tones missing:\n" + "\n".join(m.missing)
                                 + "\n" + table)
                self.assertLessEqual(len(m.faults), BENT_ALLOWED,
                                     "more than one bent burst:\n" + "\n".join(m.faults)
                                     + "\n" + table)
        note(f"all {RUNS} runs: {len(all_hz)} tones at {spread(all_hz, 2)} Hz, "
             f"{spread(all_lengths)} ms long, {spread(all_steps)} ms apart; alarms "
             f"{spread(all_cycles)} ms apart; {bent_total} bent")
        self.assertEqual(bent_in_every_run(runs), [], "bent at the same place in every run")


def made_up_recording(lengths_ms: list[float], pause_ms: float = 100, wait_ms: float = 1100,
                      unheard: frozenset[int] = frozenset(), first_ms: float = 1000.0):
    """Alarms of 432 Hz tones as the server would record them: tones of the lengths
    given, `pause_ms` apart within an alarm and `wait_ms` from one alarm to the next,
    the first at `first_ms`, cut off at the recording's end; the alarms numbered in
    `unheard` (from 1) in their places but silent."""
    samples = array.array("h", bytes(2 * int(RECORD_S * RATE)))
    at_ms = first_ms
    for index, length_ms in enumerate(lengths_ms):
        start = int(at_ms * RATE / 1000)
        if index // 3 + 1 not in unheard:
            for i in range(min(int(length_ms * RATE / 1000), len(samples) - start)):
                samples[start + i] = round(8000 * math.sin(2 * math.pi * TONE_HZ * i / RATE))
        at_ms += length_ms + (wait_ms if index % 3 == 2 else pause_ms)
    return samples


class MeasureTest(unittest.TestCase):
    """What the recording's measure counts as bent, on made-up recordings."""

    def test_bent_tones_are_counted_once_and_a_wrong_rhythm_everywhere(self) -> None:
        well = [501.0] * 12
        cases = [
            ("all well", well, {}, []),
            # A stop that comes late moves every tone after it: still one bent tone.
            ("one tone 53 ms long", well[:3] + [553.0] + well[4:], {}, ["alarm 2 tone 1"]),
            ("one tone 50 ms short", well[:4] + [450.0] + well[5:], {}, ["alarm 2 tone 2"]),
            ("two long tones", well[:3] + [553.0] + well[4:7] + [553.0] + well[8:], {},
             ["alarm 2 tone 1", "alarm 3 tone 2"]),
            # Late by more than a bent tone may move what follows: its knock-on counts too.
            ("one tone 150 ms long", well[:3] + [650.0] + well[4:], {},
             ["alarm 2 tone 1", "alarm 2 tone 2", "alarm 3 tone 1"]),
            ("an alarm's last tone 150 ms long", well[:5] + [650.0] + well[6:], {},
             ["alarm 2 tone 3", "alarm 3 tone 1"]),
            ("every pause 150 ms", well, {"pause_ms": 150},
             [f"alarm {a} tone {t}" for a in range(1, 5) for t in (1, 2, 3)][1:]),
            ("every wait 1200 ms", well, {"wait_ms": 1200},
             [f"alarm {a} tone 1" for a in (2, 3, 4)]),
        ]
        for name, lengths, spacing, bent in cases:
            with self.subTest(name):
                samples = made_up_recording(lengths, **spacing)
                m = measure(samples, whole(find_bursts(samples), len(samples)))
                self.assertEqual([fault.split(":")[0] for fault in m.faults], bent, m.faults)
                self.assertEqual(m.missing, [])

    def test_an_alarm_not_there_at_all_is_three_missing_tones(self) -> None:
        well = [501.0] * 12
        cases = [
            ("the second", {"unheard": frozenset({2})},
             ["between alarms 1 and 2: 1 whole alarm(s) missing, 3 tones"]),
            ("the second and third", {"unheard": frozenset({2, 3})},
             ["between alarms 1 and 2: 2 whole alarm(s) missing, 6 tones"]),
            ("the first", {"unheard": frozenset({1})},
             ["before alarm 1: 1 whole alarm(s) missing, 3 tones"]),
            # The last whose first tone ends in the recording; the recording is 12 s.
            ("the fourth", {"unheard": frozenset({4})},
             ["after the last alarm: 1 whole alarm(s) missing, 3 tones"]),
            ("all", {"unheard": frozenset({1, 2, 3, 4})},
             ["in the recording: 4 whole alarm(s) missing, 12 tones"]),
            # An alarm late by less than half a cycle is there, and late.
            ("none, the first late", {"first_ms": 2700.0}, []),
        ]
        for name, recording, missing_alarms in cases:
            with self.subTest(name):
                samples = made_up_recording(well, **recording)
                m = measure(samples, whole(find_bursts(samples), len(samples)))
                self.assertEqual(m.missing, missing_alarms)
                self.assertEqual(m.faults, [])

    def test_a_tone_bent_at_the_same_place_in_every_run_fails(self) -> None:
        well = [501.0] * 12
        first_long = [553.0] + well[1:]
        second_long = well[:1] + [553.0] + well[2:]
        cases = [
            ("the first tone in every run", [first_long] * 3, ["alarm 1 tone 1"]),
            ("the first tone in two runs of three", [first_long, first_long, well], []),
            ("a different tone in each run", [first_long, second_long, first_long[::-1]], []),
            ("one run", [first_long], []),
        ]
        for name, runs, bent in cases:
            with self.subTest(name):
                measured = []
                for lengths in runs:
                    samples = made_up_recording(lengths)
                    measured.append(measure(samples, whole(find_bursts(samples), len(samples))))
                self.assertEqual(bent_in_every_run(measured), bent)

    def test_a_dropout_moves_what_follows_and_is_one_bent_tone(self) -> None:
        # As a Wine run recorded it: the third tone broken by dropouts 8 and 22 ms long,
        # which moved the rest of the recording 41 ms on.
        lengths = [501.0, 501.0, 541.0] + [501.0] * 9
        samples = made_up_recording(lengths)
        third_ms = 1000.0 + 2 * (501.0 + 100)
        for start_ms, length_ms in ((third_ms + 125, 8), (third_ms + 226, 22)):
            start, count = int(start_ms * RATE / 1000), int(length_ms * RATE / 1000)
            samples[start:start + count] = array.array("h", bytes(2 * count))
        m = measure(samples, whole(find_bursts(samples), len(samples)))
        self.assertEqual([fault.split(":")[0] for fault in m.faults], ["alarm 1 tone 3"], m.faults)
        self.assertEqual(m.missing, [])


def main() -> int:
    global EXE
    args = sys.argv[1:]
    paths = take_paths(args, "--exe")
    if paths is None:
        print("usage: test_wine_sound.py [unittest options] --exe PATH", file=sys.stderr)
        return 2
    EXE, = paths
    return run_cases("the Wine sound test", args, namespace_problem() or pulse_problem(),
                     real_time=True)


if __name__ == "__main__":
    sys.exit(main())
