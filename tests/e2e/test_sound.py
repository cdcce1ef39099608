"""battery-monitor as a person hears it: the real binary plays into a private sound
server, PulseAudio and then PipeWire as a desktop runs it, and what the server played
is recorded and measured here. Each test class that starts a server runs on
PulseAudio under its own name and again on PipeWire as NameOnPipeWire. The Windows
build's alarm under Wine is heard by test_wine_sound.py.

Run: python3 tests/e2e/test_sound.py -v --binary build/battery-monitor
         [--tone-timing build/tests/tone_timing]
Exit 77 (skipped) when no private mount namespace can be made; with BM_NO_SKIP=1 that
is a failure instead.
"""

from __future__ import annotations

import array
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from typing import Callable, Sequence

sys.dont_write_bytecode = True  # nothing of this run is left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from alarm_timing import (  # noqa: E402
    BETWEEN_ALARMS_MS, PAUSE_MS, STEP_MS, TIME_TOLERANCE_MS, TONE_HZ, TONE_MS, WAIT_MS)
from harness import (  # noqa: E402
    BRIGHT_WHITE, SILENCE, PowerSupplyTree, Terminal, battery, mains, missing,
    namespace_command, namespace_problem, process_state, run_cases, supplies, take_path,
    thread_count, wait_until)
from sound import (  # noqa: E402
    RATE, Burst, LateRecorder, PipeWireServer, PtyProgram, PulseServer, Recorder,
    describe, find_bursts, frequency, group_alarms, half_period_spread, largest_step, loudest,
    pipewire_alsa_plugin, pipewire_problem, pulse_problem, sine_step)
from test_terminal import Expected  # noqa: E402

BINARY = ""
TONE_TIMING = ""

# The alarm's timing (alarm_timing.py) is the bench's too; here, how far off it may be.
HZ_TOLERANCE = 1.0
# The program writes its tones at half of full scale; the sinks play them at their own
# volume, 100 %, so a tone is recorded that loud, give or take a mix's rounding.
TONE_PEAK = 16384
LOUDNESS_TOLERANCE_DB = 1.0
# From the end of an alarm's third tone to the first tone of the next alarm: the
# pause and the wait, then reading the supplies and drawing a frame (a few
# milliseconds at most; 30 ms covers that and the scheduler on a busy machine).
# On top, either edge of the pause may be up to 20 ms late.
NEXT_ALARM_MIN_MS = BETWEEN_ALARMS_MS - TIME_TOLERANCE_MS
NEXT_ALARM_MAX_MS = BETWEEN_ALARMS_MS + TIME_TOLERANCE_MS + 30

# Without a sound device each SOUND(432) is a beep that ends 1000 ms after it was asked
# for (here the terminal bell, rung once the devices have failed to open) and SOUND(0)
# returns at once: bells are 1000 + 500 + 100 ms apart within an alarm, and the next
# alarm's first bell comes 1000 + 500 + 100 + 1000 ms plus the drawing after an alarm's
# third.
BEEP_MS = 1000
BELL_STEP_MS = BEEP_MS + TONE_MS + PAUSE_MS
BELL_NEXT_ALARM_MS = BELL_STEP_MS + WAIT_MS
# The same scheduler allowance as for tones: these are plain sleeps.
BELL_TOLERANCE_MS = 20
BELL_NEXT_ALARM_SLACK_MS = 50
# With every tone a bell, an alarm's whole cycle; the window is drawn once in it, at
# its start.
BELL_CYCLE_MS = 2 * BELL_STEP_MS + BELL_NEXT_ALARM_MS
# tmux notes a bell by starting `date`, a few milliseconds late (15 ms seen): bells
# seen in a tmux pane are given that much more, and some.
TERMINAL_BELL_SLACK_MS = 40
# A tone whose device is found stuck only then falls back to the bell, which still
# belongs to that tone: it may ring late, but within the tone's own time, and the
# bells after it keep the alarm's rhythm.
STUCK_BELL_LATE_MS = TONE_MS

# Longer than any alarm cycle, for waits that must not hang the run.
ALARM_CYCLE_S = 6.0

# A change of the supplies shows at the next frame: within a cycle of bells, with a
# second more for tmux to show it on a busy machine.
FOLLOWS_S = BELL_CYCLE_MS / 1000 + 1.0
# How long a frozen server is left stopped, at least: far past the longest wait the
# program may spend on a server (a second), and several cycles of bells.
FROZEN_S = 20.0

# A tone device lets its stream go after this long of silence; the server may take a
# little longer to drop it from its list.
LET_GO_MS = 2000
LET_GO_SLACK_MS = 500


def battery_at(status: str, percent: int) -> dict:
    """A battery at `percent`, told both ways: as `capacity`, which Linux programs read,
    and as charge and energy, from which Wine works out the Windows figure."""
    return battery(status, percent, charge_full=5_000_000, charge_now=percent * 50_000,
                   energy_full=50_000_000, energy_now=percent * 500_000,
                   voltage_now=12_000_000)


def alarm_state(kind: str) -> dict:
    """Power supplies that call for the alarm: a battery at 15 % on its own, or one at
    90 % on the mains."""
    if kind == "battery":
        return supplies(mains(0), battery_at("Discharging", 15))
    return supplies(mains(1), battery_at("Charging", 90))


def note(text: str) -> None:
    """A measurement, for the log: what was heard, not only whether it passed."""
    print(f"  [measured] {text}", file=sys.stderr, flush=True)


def alsa_config(folder: Path, name: str, default: str) -> Path:
    """An ALSA configuration of one default PCM, and any plugin it names. Not built on
    the system's: its hooks would make the sound server the default whenever one runs."""
    path = folder / name
    path.write_text(default)
    return path


# A default PCM that never opens: a card that does not exist.
NO_DEVICE = "pcm.!default { type hw card 31 }\n"


def through_server(server) -> str:
    """A default PCM to `server` by ALSA's own route to it, the server named outright, so
    that it
    plays there while the PulseAudio clients of the program cannot find the server:
    PipeWire's plugin for PipeWire, the pulse plugin for PulseAudio."""
    if isinstance(server, PipeWireServer):
        plugin = pipewire_alsa_plugin()
        if plugin is None:
            raise missing("PipeWire's ALSA plugin is not unpacked (scripts/install-deps test)")
        return f'pcm_type.pipewire {{ lib "{plugin}" }}\npcm.!default {{ type pipewire }}\n'
    return f'pcm.!default {{ type pulse server "{server.address}" }}\n'


def unreachable_env(base: dict[str, str], folder: Path) -> dict[str, str]:
    """`base` without any way for a PulseAudio client to find a server: no address, a
    runtime folder without a socket, and no server started on demand. PipeWire's own
    clients still find theirs."""
    env = dict(base)
    env.pop("PULSE_SERVER", None)
    env["XDG_RUNTIME_DIR"] = str(folder)
    config = folder / "client.conf"
    config.write_text("autospawn = no\n")
    env["PULSE_CLIENTCONFIG"] = str(config)
    return env


class SoundCase(unittest.TestCase):
    """Starts the program over made-up power supplies, and the sound server `SERVER`;
    everything it starts ends with the test."""

    SERVER: type = PulseServer

    def setUp(self) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="bm-sound-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.recorders: list[Recorder] = []

    def record(self, server) -> Recorder:
        """A recorder of `server`'s sink, whose own losses every failure of the test
        tells of."""
        recorder = Recorder(server)
        self.recorders.append(recorder)
        self.addCleanup(self.note_losses, recorder)
        return recorder

    @staticmethod
    def note_losses(recorder: Recorder) -> None:
        """The recorder's own losses, for the log of a passing test too."""
        told = recorder.losses_note()
        if told:
            note(told.strip())

    def _formatMessage(self, msg, standardMsg):  # noqa: N802 (unittest's name)
        told = super()._formatMessage(msg, standardMsg)
        return told + "".join(recorder.losses_note() for recorder in self.recorders)

    @classmethod
    def server_problem(cls) -> str | None:
        """Why `SERVER` cannot run here, or None."""
        return pipewire_problem() if cls.SERVER is PipeWireServer else pulse_problem()

    def new_server(self):
        """A server of this class's kind, not started yet, closed with the test."""
        problem = self.server_problem()
        if problem is not None:
            raise missing(problem)
        server = self.SERVER()
        self.addCleanup(server.close)
        return server

    def start_program(self, state: dict, env: dict[str, str],
                      command: Sequence[str] | None = None) -> tuple[PtyProgram, PowerSupplyTree]:
        tree = PowerSupplyTree(state, self.dir)
        env = dict(env, TERM="xterm-256color")
        program = PtyProgram(namespace_command([tree.bind()], command or [BINARY]), env,
                             stderr_path=self.dir / "stderr")
        self.addCleanup(program.stop)
        return program, tree

    def assert_tone(self, samples, burst: Burst, what: str) -> None:
        """One tone: its length, no click anywhere inside it, and its pitch."""
        tolerance = TIME_TOLERANCE_MS + self.graph_cycle_ms()
        self.assertGreaterEqual(burst.length_ms, TONE_MS - tolerance,
                                f"{what}: lasts {burst.length_ms:.1f} ms")
        self.assertLessEqual(burst.length_ms, TONE_MS + tolerance,
                             f"{what}: lasts {burst.length_ms:.1f} ms")
        # As loud as the program wrote it: a stream turned down passes everything else.
        amplitude = loudest(samples[burst.start:burst.end])
        level_db = 20 * math.log10(max(amplitude, 1) / TONE_PEAK)
        self.assertLessEqual(abs(level_db), LOUDNESS_TOLERANCE_DB,
                             f"{what}: peaks at {amplitude}, {level_db:+.1f} dB from "
                             f"the {TONE_PEAK} written")
        # A sine's neighbouring samples differ by at most 2 A sin(pi f / rate); a click
        # (a jump of the phase, a lost or repeated buffer) steps further. The first and
        # last samples are the edges of the tone, not inside it.
        allowed = sine_step(amplitude, TONE_HZ) * 1.1 + 2
        step, where = largest_step(samples, burst.start + 1, burst.end - 1)
        self.assertLessEqual(step, allowed, f"{what}: a step of {step} at "
                             f"{(where - burst.start) * 1000 / RATE:.1f} ms into the tone, "
                             f"a {TONE_HZ} Hz sine of amplitude {amplitude} steps {allowed:.0f}")
        # A jump of the phase too small to show as a step still moves a zero crossing.
        spread = half_period_spread(samples, burst)
        self.assertLess(spread, 0.5, f"{what}: a period differs from the others by "
                        f"{spread:.3f} samples: the phase jumped")
        # The tone sets out from silence at a zero crossing: its first samples rise by
        # sine steps, not by a jump.
        start = burst.start
        while start > 0 and samples[start - 1] != 0:
            start -= 1
        step, where = largest_step(samples, max(start - 1, 0), burst.start + RATE // 1000)
        self.assertLessEqual(step, allowed, f"{what}: begins with a step of {step}, "
                             f"{where - start} samples into the sound")
        # Last, as a gap or a lost stretch inside the tone moves it too.
        hz = frequency(samples, burst)
        self.assertAlmostEqual(hz, TONE_HZ, delta=HZ_TOLERANCE, msg=f"{what}: {hz:.3f} Hz")

    def assert_alarm_bells(self, bells: list[float], slack_ms: float = 0,
                           first_short_ms: float | None = None, first_place: int = 0) -> None:
        """Bells each in its place in the alarms, `bells[0]` at place `first_place` of an
        alarm (0 for its first tone, 2 for its third): 1.6 s apart within an alarm,
        2.6 s (and the drawing of a frame) from its third to the next alarm's first, each
        seen up to `slack_ms` late. The first gap may be short by `first_short_ms`
        instead."""
        gaps = [(b - a) * 1000 for a, b in zip(bells, bells[1:])]
        listed = ", ".join(f"{gap:.1f}" for gap in gaps) + " ms"
        note(f"bell to bell: {listed}")
        tolerance = BELL_TOLERANCE_MS + slack_ms
        for index, gap in enumerate(gaps):
            where = f"bell {index + 1} to {index + 2} (bell to bell: {listed})"
            if (first_place + index) % 3 == 2:
                self.assertGreaterEqual(gap, BELL_NEXT_ALARM_MS - tolerance, where)
                self.assertLessEqual(gap, BELL_NEXT_ALARM_MS + BELL_NEXT_ALARM_SLACK_MS
                                     + slack_ms, where)
            else:
                short = first_short_ms if index == 0 and first_short_ms is not None \
                    else tolerance
                self.assertGreaterEqual(gap, BELL_STEP_MS - short, where)
                self.assertLessEqual(gap, BELL_STEP_MS + tolerance, where)

    def fault_mid_tone(self, recorder: Recorder, bells: Callable[[], list[float]],
                       fault: Callable[[], None]) -> float:
        """Brings on `fault` 200 ms into the alarm's second tone, the bell quiet so far;
        returns when, on time.monotonic()."""
        recorder.wait_bursts(lambda found: len(found) >= 1, ALARM_CYCLE_S, "a first tone")
        deadline = time.monotonic() + 1
        while not recorder.sounding():
            self.assertLess(time.monotonic(), deadline, "no second tone")
            time.sleep(0.01)
        time.sleep(0.2)
        self.assertEqual(bells(), [], "the bell rang while the server played")
        at = time.monotonic()
        fault()
        return at

    def start_in_terminal(self, state: dict,
                          env: dict[str, str]) -> tuple[Terminal, PowerSupplyTree]:
        """The program in a tmux pane, where its window can be read; with /dev/input
        hidden, every tone it cannot play is the terminal's bell, which tmux notes."""
        if shutil.which("tmux") is None:
            raise missing("tmux not found")
        tree = PowerSupplyTree(state, self.dir)
        work = Path(tempfile.mkdtemp(prefix="terminal-", dir=self.dir))
        term = Terminal([BINARY], binds=[tree.bind(), *SILENCE], workdir=work, env=env)
        self.addCleanup(term.close)
        return term, tree

    def wait_window(self, term: Terminal, adapter: int, charge: int, since: float) -> float:
        """Waits for the whole frame of `adapter` and `charge`, due within a cycle of bells
        from `since` (time.time()); returns when it was seen."""
        expected = Expected(adapter, charge, BRIGHT_WHITE, term.cols, term.rows)
        term.wait_frame(expected, round(since + FOLLOWS_S - time.time(), 1))
        shown = time.time()
        note(f"{expected!r} shown {shown - since:.2f} s after the change")
        return shown

    def assert_window_follows_on_bells(self, term: Terminal, tree: PowerSupplyTree,
                                       stuck_first: bool = False) -> float:
        """With the program's tones fallen back to bells, its battery at 15 %: the charge
        lowered twice, each shown at the next frame; the alarms from the first of those
        frames on ring in their rhythm, the first bell late by up to a tone where
        `stuck_first` (its tone found a device stuck); the adapter plugged in, the warning
        gone at the next frame. Returns when that frame was seen, on time.time()."""
        pid = term.pid()
        shown = []
        for charge in (14, 13):
            tree.replace(supplies(mains(0), battery_at("Discharging", charge)), pid)
            shown.append(self.wait_window(term, 0, charge, time.time()))
        # The frame opens an alarm: its first bell comes after it, the bell before it
        # 1.6 s before at the least. Two whole alarms and the first bell of a third.
        since = shown[0] - 1.0
        deadline = shown[0] + 2 * BELL_CYCLE_MS / 1000 + FOLLOWS_S
        while len(bells := [at for at in term.bell_times() if at > since]) < 7:
            if time.time() > deadline:
                self.fail(f"{len(bells)} bells in {deadline - shown[0]:.1f} s from the frame "
                          f"of 14 % on, at {[round(at - shown[0], 2) for at in bells]} s")
            time.sleep(0.05)
        self.assert_alarm_bells(bells[:7], TERMINAL_BELL_SLACK_MS,
                                first_short_ms=STUCK_BELL_LATE_MS if stuck_first else None)
        tree.replace(supplies(mains(1), battery_at("Charging", 13)), pid)
        return self.wait_window(term, 1, 13, time.time())

    def graph_cycle_ms(self) -> float:
        """One cycle of the server's graph, where it starts and stops streams only at
        its cycles: every edge of a tone then lands on the cycles' grid, up to one
        cycle from where the program put it, for any client. PulseAudio's sink starts
        and stops a stream within its 2 ms blocks, which the tolerances cover."""
        return PipeWireServer.QUANTUM * 1000 / RATE if self.SERVER is PipeWireServer else 0.0

    def two_alarms(self, kind: str, recorder: Recorder, program: PtyProgram) -> None:
        # Two whole alarms and the first tone of a third, to time the wait twice.
        samples, tones = recorder.wait_bursts(lambda found: len(group_alarms(found)) >= 3,
                                              3 * ALARM_CYCLE_S + 5, "three alarms")
        alarms = group_alarms(tones)
        table = describe(tones)
        for number, alarm in enumerate(alarms[:2], 1):
            self.assertEqual(len(alarm), 3, f"alarm {number} is not three tones:\n{table}")
            for index, burst in enumerate(alarm, 1):
                self.assert_tone(samples, burst, f"alarm {number} tone {index}")
            for first, second in zip(alarm, alarm[1:]):
                self.assertAlmostEqual(second.start_ms - first.start_ms, STEP_MS,
                                       delta=TIME_TOLERANCE_MS + self.graph_cycle_ms(),
                                       msg=table)
            wait = alarms[number][0].start_ms - alarm[-1].end_ms
            self.assertGreaterEqual(wait, NEXT_ALARM_MIN_MS - self.graph_cycle_ms(), table)
            self.assertLessEqual(wait, NEXT_ALARM_MAX_MS + self.graph_cycle_ms(), table)
        # With the device working, the bell stays quiet.
        self.assertEqual(program.bells(), [], "the bell rang though the tones played")
        self.assertTrue(program.running(), program.stderr())
        note(f"{kind}: " + summary(samples, alarms[:2], alarms[2][0]))


def summary(samples, alarms: list[list[Burst]], next_tone: Burst) -> str:
    tones = [burst for alarm in alarms for burst in alarm]
    steps = [b.start_ms - a.start_ms for alarm in alarms for a, b in zip(alarm, alarm[1:])]
    firsts = [alarm[0] for alarm in alarms[1:]] + [next_tone]
    waits = [b.start_ms - alarm[-1].end_ms for alarm, b in zip(alarms, firsts)]

    def listed(values, digits=1):
        return ", ".join(f"{v:.{digits}f}" for v in values)

    return (f"{listed((frequency(samples, b) for b in tones), 3)} Hz; lengths "
            f"{listed(b.length_ms for b in tones)} ms; tone to tone {listed(steps)} ms; "
            f"third tone's end to the next alarm {listed(waits)} ms; last sample of each "
            f"tone {', '.join(str(samples[b.end - 1]) for b in tones)}")


# ---------------------------------------------------------------------------


class SharedServerCase(SoundCase):
    """One sound server for all the tests of a class."""

    server: PulseServer | PipeWireServer

    @classmethod
    def setUpClass(cls) -> None:
        problem = cls.server_problem()
        if problem is not None:
            raise missing(problem)
        cls.server = cls.SERVER()
        try:
            cls.server.start()
        except BaseException:
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls) -> None:
        cls.server.close()


class AlarmSoundTest(SharedServerCase):
    """The alarm through a running sound server, recorded from the sink's monitor."""

    def test_alarm_is_three_432_hz_tones_then_the_cycle_wait(self) -> None:
        for kind in ("battery", "mains"):
            with self.subTest(kind), self.record(self.server) as recorder:
                program, _ = self.start_program(alarm_state(kind), self.server.client_env())
                with program:
                    self.two_alarms(f"{self.server.name}, {kind}", recorder, program)

    def test_no_sound_just_short_of_the_thresholds(self) -> None:
        # Each quiet state is followed by its neighbour across the threshold: the alarm
        # that then sounds shows that the program was running and would have been heard.
        cases = [
            ("mains at 89 %", supplies(mains(1), battery_at("Charging", 89)),
             alarm_state("mains")),
            ("battery at 16 %", supplies(mains(0), battery_at("Discharging", 16)),
             alarm_state("battery")),
        ]
        for name, quiet, loud in cases:
            with self.subTest(name), self.record(self.server) as recorder:
                program, tree = self.start_program(quiet, self.server.client_env())
                with program:
                    self.quiet_then_loud(name, recorder, program, tree, loud)

    def quiet_then_loud(self, name: str, recorder: Recorder, program: PtyProgram,
                        tree: PowerSupplyTree, loud: dict) -> None:
        # Over three cycles of about a second each.
        samples = recorder.wait_seconds(3.5)
        heard = find_bursts(samples)
        self.assertEqual(heard, [], f"{name}: sound where none belongs:\n{describe(heard)}")
        self.assertTrue(program.running(), program.stderr())
        note(f"{self.server.name}, {name}: loudest sample over {len(samples) / RATE:.1f} s: "
             f"{loudest(samples)}")
        tree.replace(loud, program.pid)
        later, tones = recorder.wait_bursts(lambda found: len(found) >= 1, ALARM_CYCLE_S,
                                            "an alarm after crossing the threshold",
                                            since=len(samples))
        self.assert_tone(later, tones[0], f"{name}: first tone once across the threshold")


class FaultsDuringAlarmTest(SharedServerCase):
    """What stops an alarm: plugging the adapter in lets it finish, a hang-up cuts it;
    and the stream the alarm played on is let go once it is over."""

    def test_plugged_in_during_an_alarm_its_tones_end_and_no_more_come(self) -> None:
        with self.record(self.server) as recorder:
            program, tree = self.start_program(alarm_state("battery"), self.server.client_env())
            with program:
                recorder.wait_bursts(lambda found: len(found) >= 1, ALARM_CYCLE_S,
                                     "a first tone")
                tree.replace(supplies(mains(1), battery_at("Charging", 15)), program.pid)
                # Long past when the next alarm would have begun; every sound counts,
                # also one still going at the end of the recording.
                samples = recorder.wait_seconds(ALARM_CYCLE_S)
                heard = find_bursts(samples)
                self.assertEqual(len(heard), 3, f"not the one alarm:\n{describe(heard)}")
                for index, burst in enumerate(heard, 1):
                    self.assert_tone(samples, burst, f"tone {index}")
                quiet_s = (len(samples) - heard[-1].end) / RATE
                note(f"{self.server.name}: plugged in during the first tone: three tones, "
                     f"then {quiet_s:.1f} s of silence")
                self.assertTrue(program.running(), program.stderr())

    def test_a_hang_up_during_a_tone_silences_it_at_once(self) -> None:
        with self.record(self.server) as recorder:
            program, _ = self.start_program(alarm_state("mains"), self.server.client_env())
            with program:
                deadline = time.monotonic() + ALARM_CYCLE_S
                while not recorder.sounding():
                    self.assertLess(time.monotonic(), deadline, "no tone")
                    time.sleep(0.01)
                time.sleep(0.2)
                hung_up = time.monotonic()
                os.kill(program.pid, signal.SIGHUP)
                self.assertEqual(program.process.wait(timeout=2), -signal.SIGHUP)
                ended_ms = (time.monotonic() - hung_up) * 1000
                samples = recorder.wait_seconds(1.0)
        heard = find_bursts(samples)
        self.assertEqual(len(heard), 1, describe(heard))
        silent_ms = (recorder.time_of(heard[0].end) - hung_up) * 1000
        note(f"{self.server.name}: hang-up 200 ms into a tone: the program gone "
             f"{ended_ms:.1f} ms and the tone silent {silent_ms:.1f} ms after it; the tone "
             f"lasted {heard[0].length_ms:.1f} ms")
        self.assertLess(heard[0].length_ms, TONE_MS - 200, "the tone played on")
        self.assertLessEqual(silent_ms, TIME_TOLERANCE_MS + self.graph_cycle_ms(),
                             "the tone stopped late")

    def test_the_stream_stays_through_the_alarms_and_goes_after_2_s_of_silence(self) -> None:
        with self.record(self.server) as recorder:
            program, tree = self.start_program(alarm_state("battery"), self.server.client_env())
            with program:
                # Into the wait between two alarms, the longest silence of a series: halfway
                # through it by the recording's clock, however late the alarm was seen.
                _, found = recorder.wait_bursts(lambda found: len(found) >= 3,
                                                2 * ALARM_CYCLE_S, "a whole alarm")
                ended = recorder.time_of(found[2].end)
                time.sleep(max(0.0, ended + BETWEEN_ALARMS_MS / 2 / 1000 - time.monotonic()))
                self.assertTrue(self.streams_of(program), "no stream between two alarms: "
                                "the series does not keep its stream")
                # Asked before the next alarm began, or the stream seen may be its.
                asked_ms = (time.monotonic() - ended) * 1000
                self.assertLess(asked_ms, NEXT_ALARM_MIN_MS - 200,
                                "the streams were asked for too late to tell the wait")
                threads = thread_count(program.pid)
                # Plugged in before the next cycle reads the supplies: the alarm heard is
                # the last.
                tree.replace(supplies(mains(1), battery_at("Charging", 15)), program.pid)
                plugged_ms = (time.monotonic() - ended) * 1000
                self.assertLess(plugged_ms, NEXT_ALARM_MIN_MS - 100,
                                "plugged in too late to come before the next alarm")
                deadline = time.monotonic() + ALARM_CYCLE_S + (LET_GO_MS + LET_GO_SLACK_MS) / 1000
                while self.streams_of(program):
                    self.assertLess(time.monotonic(), deadline, "the stream was never let go")
                    time.sleep(0.05)
                gone = time.monotonic()
                # Back to the one thread the program had before its first tone.
                wait_until(lambda: thread_count(program.pid) == 1, 1.5, "one thread again")
                samples = recorder.samples()
                self.assertTrue(program.running(), program.stderr())
        # Tones counted whole: a dropout inside one is the tone tests' to find, not this.
        heard = find_bursts(samples, split_gap=RATE // 20)
        self.assertEqual(len(heard), 3, f"not the one alarm:\n{describe(heard)}")
        self.assertFalse(recorder.sounding(), "sound after the stream was let go")
        gone_ms = (gone - recorder.time_of(heard[-1].end)) * 1000
        note(f"{self.server.name}: {threads} threads during the alarms; the stream gone "
             f"{gone_ms:.0f} ms after the last tone's end")
        self.assertGreaterEqual(gone_ms, LET_GO_MS - TIME_TOLERANCE_MS, "let go too soon")
        self.assertLessEqual(gone_ms, LET_GO_MS + LET_GO_SLACK_MS, "let go late")

    def streams_of(self, program: PtyProgram) -> list[dict[str, str]]:
        return [stream for stream in self.server.streams()
                if stream.get("application.process.id") == str(program.pid)]


class ServerCrashTest(SoundCase):
    """The sound server dies during an alarm and comes back."""

    def test_bell_while_the_server_is_gone_then_tones_again(self) -> None:
        server = self.new_server()
        server.start()
        with self.record(server) as recorder:
            program, _ = self.start_program(alarm_state("battery"), server.client_env())
            killed = self.fault_mid_tone(recorder, program.bells, server.kill)
        # From the next tone on, each is the fixed-length beep: the bell, and the
        # program goes on with its alarm.
        bells = program.wait_bells(7, 4 * ALARM_CYCLE_S, since=killed)
        note(f"{server.name}: bells after the server died, from its death: "
             + ", ".join(f"{(at - killed) * 1000:.0f}" for at in bells) + " ms")
        # The server died in an alarm's second tone: the first bell is its third's.
        self.assert_alarm_bells(bells, first_place=2)
        server.start()
        restarted = time.monotonic()
        with self.record(server) as recorder:
            samples, tones = recorder.wait_bursts(lambda found: len(found) >= 3,
                                                  2 * ALARM_CYCLE_S, "three tones after the restart")
            for index, burst in enumerate(tones, 1):
                self.assert_tone(samples, burst, f"tone {index} after the restart")
            back = recorder.time_of(tones[0].start)
        note(f"{server.name}: first tone after the restart arrived "
             f"{(back - restarted) * 1000:.0f} ms after it")
        self.assertEqual([at for at in program.bells() if at > back], [],
                         "the bell still rang once the tones were back")
        self.assertTrue(program.running(), program.stderr())


class FrozenServerTest(SoundCase):
    """The sound server stops answering in the middle of a tone, as a server stuck on a
    Bluetooth device does: its sockets still take connections, nothing answers. ALSA's
    default device is ALSA's route to the same server, as on a desktop, so it is stuck
    too: the tones fall back to the bell, the window goes on, and once the server goes
    on, the tones come back."""

    def test_frozen_mid_tone_the_window_follows_the_bells_keep_time_then_tones(self) -> None:
        server = self.new_server()
        server.start()
        env = server.client_env()
        env["ALSA_CONFIG_PATH"] = str(alsa_config(self.dir, "alsa.conf", through_server(server)))
        with self.record(server) as before:
            term, tree = self.start_in_terminal(alarm_state("battery"), env)
            frozen = self.fault_mid_tone(before, term.bell_times, server.freeze)
            try:
                # A route to the frozen server is found stuck at the next alarm's first
                # tone, whose bell then rings late.
                plugged = self.assert_window_follows_on_bells(term, tree, stuck_first=True)
                # Frozen for as long as it takes, whatever the above took.
                time.sleep(max(0.0, frozen + FROZEN_S - time.monotonic()))
                self.assertEqual([at for at in term.bell_times() if at > plugged], [],
                                 "bells once the adapter was plugged in")
            finally:
                server.thaw()
        thawed = time.monotonic()
        # Unplugged again: a later alarm plays through the server, whole.
        wall = time.time() - time.monotonic()
        with self.record(server) as recorder:
            tree.replace(supplies(mains(0), battery_at("Discharging", 13)), term.pid())
            samples, tones = recorder.wait_bursts(
                lambda found: any(len(alarm) == 3 for alarm in group_alarms(found)[:-1]),
                3 * ALARM_CYCLE_S, "a whole alarm once the server went on")
            alarm = next(alarm for alarm in group_alarms(tones) if len(alarm) == 3)
            for index, burst in enumerate(alarm, 1):
                self.assert_tone(samples, burst, f"tone {index} once the server went on")
            back = recorder.time_of(alarm[0].start)
        note(f"{server.name}: a whole alarm {back - thawed:.1f} s after the server went on")
        self.assertEqual([at for at in term.bell_times() if at > back + wall], [],
                         "the bell still rang once the tones were back")
        self.assertTrue(term.running())


class SilentServer:
    """A Unix socket that takes every connection and never reads from it: what a client
    meets at a server stuck for good, or at whatever else holds the server's address."""

    def __init__(self, path: Path):
        self.address = f"unix:{path}"
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(str(path))
        self._listener.listen()
        self._listener.settimeout(0.1)
        # Held open, so that a client waits for an answer rather than sees a hang-up.
        self._held: list[socket.socket] = []
        self._closing = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self) -> None:
        while not self._closing.is_set():
            try:
                connection, _ = self._listener.accept()
            except TimeoutError:
                continue
            self._held.append(connection)

    def close(self) -> None:
        self._closing.set()
        self._thread.join(timeout=5)
        for held in [self._listener, *self._held]:
            held.close()


class SilentServerTest(SoundCase):
    """A server that takes the connection and never answers, on each route the program
    has to a server: its own libpulse, and ALSA's default device through ALSA's pulse
    plugin. Whatever waits there, the window goes on and the bells keep the alarm's
    time. Neither route reaches a real server, so this runs once."""

    ROUTES = ("libpulse", "ALSA's pulse plugin")

    def test_the_window_follows_and_the_bells_keep_time(self) -> None:
        for route in self.ROUTES:
            with self.subTest(route):
                folder = Path(tempfile.mkdtemp(prefix="route-", dir=self.dir))
                silent = SilentServer(folder / "pulse.sock")
                self.addCleanup(silent.close)
                env = unreachable_env(dict(os.environ), folder)
                if route == "libpulse":
                    env["PULSE_SERVER"] = silent.address
                    default = NO_DEVICE
                else:
                    default = through_server(silent)
                env["ALSA_CONFIG_PATH"] = str(alsa_config(folder, "alsa.conf", default))
                term, tree = self.start_in_terminal(alarm_state("battery"), env)
                with term:
                    # The first bell: the program has given the devices up.
                    wait_until(lambda: term.bell_count() >= 1, FOLLOWS_S, "first bell")
                    self.assert_window_follows_on_bells(term, tree)
                    self.assertTrue(term.running())


class BellTest(SoundCase):
    """No sound device at all: the fixed-length beep, here the terminal bell, keeps the
    alarm's rhythm. No server is involved, so this runs once."""

    def test_without_a_device_the_bells_keep_the_cycle(self) -> None:
        config = alsa_config(self.dir, "alsa.conf", NO_DEVICE)
        env = unreachable_env(dict(os.environ, ALSA_CONFIG_PATH=str(config)), self.dir)
        program, _ = self.start_program(alarm_state("battery"), env)
        # Two whole alarms and the first bell of a third.
        bells = program.wait_bells(7, 3 * ALARM_CYCLE_S + 5)
        # The first bell too, rung after the program's first try of the devices, keeps
        # the rhythm.
        self.assert_alarm_bells(bells[:7])
        self.assertTrue(program.running(), program.stderr())


class FallbackTest(SoundCase):
    """Where the program's PulseAudio clients find no server: ALSA's default device
    serves (here routed to the server by name, as a card would play), and without it
    the bell; once a device opens, the tones are back."""

    def test_without_a_server_alsa_plays_and_without_alsa_the_bell(self) -> None:
        server = self.new_server()
        server.start()
        config = alsa_config(self.dir, "alsa.conf", through_server(server))
        env = unreachable_env(server.client_env(), self.dir)
        env["ALSA_CONFIG_PATH"] = str(config)
        with self.record(server) as recorder:
            program, _ = self.start_program(alarm_state("battery"), env)
            samples, tones = recorder.wait_bursts(lambda found: len(found) >= 3,
                                                  2 * ALARM_CYCLE_S, "three tones through ALSA")
            for index, burst in enumerate(tones[:3], 1):
                self.assert_tone(samples, burst, f"tone {index} through ALSA")
            tolerance = TIME_TOLERANCE_MS + self.graph_cycle_ms()
            for first, second in zip(tones, tones[1:3]):
                step = second.start_ms - first.start_ms
                self.assertGreaterEqual(step, STEP_MS - tolerance, describe(tones))
                self.assertLessEqual(step, STEP_MS + tolerance, describe(tones))
            self.assertEqual(program.bells(), [], "the bell rang though ALSA played")
            # Killed in the middle of a tone, so that the recording tells which of its
            # alarm's tones the first bell stands for.
            deadline = time.monotonic() + ALARM_CYCLE_S
            while not recorder.sounding():
                self.assertLess(time.monotonic(), deadline, "no tone after the first three")
                time.sleep(0.01)
            time.sleep(0.2)
            alarms = group_alarms(find_bursts(recorder.samples(), split_gap=RATE // 20))
            killed = time.monotonic()
            server.kill()
        bells = program.wait_bells(7, 4 * ALARM_CYCLE_S, since=killed)
        note(f"{server.name}: through ALSA, tones "
             + ", ".join(f"{t.length_ms:.1f}" for t in tones[:3]) + " ms long, tone to tone "
             + ", ".join(f"{b.start_ms - a.start_ms:.1f}" for a, b in zip(tones, tones[1:3]))
             + " ms; then bells from the server's death: "
             + ", ".join(f"{(at - killed) * 1000:.0f}" for at in bells) + " ms")
        self.assert_alarm_bells(bells, first_place=len(alarms[-1]) % 3)
        self.assertTrue(program.running(), program.stderr())

    def test_tones_return_once_the_device_opens(self) -> None:
        server = self.new_server()
        server.start()
        config = alsa_config(self.dir, "alsa.conf", NO_DEVICE)
        env = unreachable_env(server.client_env(), self.dir)
        env["ALSA_CONFIG_PATH"] = str(config)
        with self.record(server) as recorder:
            program, _ = self.start_program(alarm_state("battery"), env)
            program.wait_bells(2, ALARM_CYCLE_S)
            quiet = recorder.samples()
            self.assertEqual(find_bursts(quiet), [], "sound though the default device cannot open")
            # ALSA looks at its configuration files again at each open; a new file in
            # the old one's place makes the default PCM the server.
            os.rename(alsa_config(self.dir, "alsa.conf.new", through_server(server)), config)
            switched = time.monotonic()
            samples, tones = recorder.wait_bursts(lambda found: len(found) >= 2,
                                                  ALARM_CYCLE_S + 2, "tones once the device opens",
                                                  since=len(quiet))
            for index, burst in enumerate(tones, 1):
                self.assert_tone(samples, burst, f"tone {index} once the device opened")
            back = recorder.time_of(len(quiet) + tones[0].start)
        note(f"{server.name}: first tone {(back - switched) * 1000:.0f} ms after the device "
             "could open; tones " + ", ".join(f"{t.length_ms:.1f}" for t in tones) + " ms long")
        # The tone that opened the device did not also ring the bell.
        self.assertEqual([at for at in program.bells() if at > back - 0.05], [])
        self.assertTrue(program.running(), program.stderr())

    def test_a_server_that_starts_late_is_found(self) -> None:
        # The program starts before the server, rings its bells, and finds the server at
        # a later tone: libpulse, tried first, reaches it where the session names it.
        # (ALSA's own reading of its configuration afresh at each opening, which finds a
        # server Debian's configuration makes the default only while it runs, is held by
        # the ALSA device's unit tests: the library is unloaded with each device.)
        server = self.new_server()
        env = dict(os.environ, XDG_RUNTIME_DIR=str(self.dir))
        env.pop("ALSA_CONFIG_PATH", None)
        program, _ = self.start_program(alarm_state("battery"), server.client_env(env))
        program.wait_bells(1, ALARM_CYCLE_S)
        server.start()
        with self.record(server) as recorder:
            recorder.wait_bursts(lambda found: len(found) >= 1, 2 * ALARM_CYCLE_S,
                                 "a tone once the server runs")


class ToneTimingTest(SoundCase):
    """How soon a tone starts and stops after play(), by the program's own tone device
    driven from a small program that notes when it called."""

    def test_onset_and_offset_within_20_ms_and_a_cycle_of_the_graph(self) -> None:
        if not TONE_TIMING:
            raise missing("no --tone-timing program given")
        server = self.new_server()
        server.start()
        script = [f"{TONE_HZ}:{TONE_MS}", "0:300"] * 6
        with self.record(server) as recorder:
            run = subprocess.run([TONE_TIMING, *script], env=server.client_env(),
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            calls = [(int(hz), int(called) / 1e9, ok == "1")
                     for hz, called, _, ok in (line.split() for line in run.stdout.splitlines())]
            self.assertTrue(all(ok for _, _, ok in calls), run.stdout)
            recorder.wait_seconds(0.2)
            samples, tones = recorder.bursts()
            self.assertEqual(len(tones), 6, describe(tones))
            for index, burst in enumerate(tones, 1):
                self.assert_tone(samples, burst, f"tone {index}")
            # Called 800 ms apart, on the clock: as far apart in the recording.
            for first, second in zip(tones, tones[1:]):
                self.assertAlmostEqual(second.start_ms - first.start_ms, TONE_MS + 300,
                                       delta=TIME_TOLERANCE_MS + self.graph_cycle_ms(),
                                       msg=describe(tones))
            starts = [at for hz, at, _ in calls if hz]
            stops = [at for hz, at, _ in calls if not hz]
            # By the recording's sample clock: a block's last sample played when the
            # block came at the earliest, each before it 1/48000 s earlier.
            onsets = [(recorder.time_of(t.start) - at) * 1000 for t, at in zip(tones, starts)]
            offsets = [(recorder.time_of(t.end) - at) * 1000 for t, at in zip(tones, stops)]
            block_ms = recorder.block_ms()
        note(f"{server.name}: onset " + ", ".join(f"{ms:.1f}" for ms in onsets)
             + " ms; offset " + ", ".join(f"{ms:.1f}" for ms in offsets)
             + f" ms; the sink's block as the recorder got it {block_ms:.1f} ms"
             + recorder.losses_note())
        # PipeWire's PulseAudio server starts and stops a stream at a cycle of the graph,
        # the one after the request reaches it: at a desktop's 1024 frames that is up
        # to 21.3 ms on top of the program's own time, for any client.
        cycle_ms = self.graph_cycle_ms()
        for index, (onset, offset) in enumerate(zip(onsets, offsets), 1):
            # The sink renders a block at a time, and the clock places the block's
            # samples as if they had played one by one up to its arrival: a tone that
            # starts or ends at a block's start is placed up to a block before the
            # block was rendered. Earlier than that, the recording is not lined up with
            # the calls, or the tone went silent before it was told to.
            self.assertGreater(onset, -block_ms, f"tone {index} started before its call")
            self.assertLessEqual(onset, TIME_TOLERANCE_MS + cycle_ms, f"tone {index} started late")
            self.assertGreater(offset, -block_ms, f"tone {index} ended before its stop")
            self.assertLessEqual(offset, TIME_TOLERANCE_MS + cycle_ms,
                                 f"tone {index} stopped late")


class RenderAheadSinkTest(SoundCase):
    """The alarm on a sink that renders ahead and does not take back what it rendered:
    PulseAudio's null sink as a desktop runs it (it rewinds), recorded at a second's
    latency (LateRecorder), as a screen recorder records it. A tone ends there where the
    sink had rendered to when the program stopped it, so a program that lets the sink
    render far ahead runs the three tones into one. On PipeWire, the tests' server
    recorded so."""

    # Each tone at most this much longer or shorter than the alarm's, and each silence
    # between them at least this long.
    TONE_SLACK_MS = 50
    LEAST_PAUSE_MS = 50

    def program_env(self, server) -> dict[str, str]:
        """The program's environment: here its own client of the server serves."""
        return server.client_env()

    def test_the_three_tones_stay_apart(self) -> None:
        if self.SERVER is PulseServer:
            problem = pulse_problem()
            if problem is not None:
                raise missing(problem)
            server = PulseServer(desktop=True)
            self.addCleanup(server.close)
        else:
            server = self.new_server()
        server.start()
        with LateRecorder(server) as recorder:
            program, _ = self.start_program(alarm_state("battery"), self.program_env(server))
            with program:
                # The first alarm may have begun before the recording: the next two are
                # judged, once a fourth has begun.
                _, tones = recorder.wait_bursts(lambda found: len(group_alarms(found)) >= 4,
                                                5 * ALARM_CYCLE_S, "four alarms")
                self.assertTrue(program.running(), program.stderr())
        table = describe(tones)
        alarms = group_alarms(tones)[1:3]
        note(f"{server.name}, the sink recorded at {LateRecorder.LATENCY_MS} ms: "
             + "; ".join(", ".join(f"{t.length_ms:.1f}" for t in alarm) for alarm in alarms)
             + " ms long")
        for number, alarm in enumerate(alarms, 2):
            self.assertEqual(len(alarm), 3, f"alarm {number} is not three tones:\n{table}")
            for index, tone in enumerate(alarm, 1):
                self.assertLessEqual(abs(tone.length_ms - TONE_MS), self.TONE_SLACK_MS,
                                     f"alarm {number} tone {index}:\n{table}")
            for index, (first, second) in enumerate(zip(alarm, alarm[1:]), 1):
                self.assertGreaterEqual(second.start_ms - first.end_ms, self.LEAST_PAUSE_MS,
                                        f"alarm {number}, after tone {index}:\n{table}")


class RenderAheadSinkTestOnPipeWire(RenderAheadSinkTest):
    SERVER = PipeWireServer


class RenderAheadSinkThroughAlsaTest(RenderAheadSinkTest):
    """The same sink, played through ALSA's default device, ALSA's route to the server (the
    pulse plugin), as where the program's own client finds no server."""

    # A tone that goes on from a pause may lose its first stretch in this recording, as
    # the sink had rendered that far ahead of the paused stream: more slack for short.
    TONE_SLACK_MS = 75

    def program_env(self, server) -> dict[str, str]:
        env = unreachable_env(server.client_env(), self.dir)
        env["ALSA_CONFIG_PATH"] = str(alsa_config(self.dir, "alsa.conf", through_server(server)))
        return env


class _MadeUpPipe:
    """A recorder's output as `Recorder` reads it, made up: its samples, and chunks of
    `block` samples each arriving when its last sample was played, from `start` on."""

    def __init__(self, samples: Sequence[int], start: float, block: int = 1024):
        self.lock = threading.Lock()
        self._samples = array.array("h", samples)
        self.arrivals = [(start + count / RATE, count)
                         for count in range(block, len(self._samples) + 1, block)]

    def samples(self) -> array.array:
        return array.array("h", self._samples)


def _made_up_recorder(parec: Sequence[int], native: Sequence[int] | None,
                      native_ahead: int = 0) -> Recorder:
    """A Recorder over made-up recordings, no server: `native` (pw-record's) started
    `native_ahead` samples before `parec`."""
    recorder = Recorder.__new__(Recorder)
    recorder._finders, recorder._mends, recorder._kept = {}, [], {}  # pylint: disable=protected-access
    recorder._parec = _MadeUpPipe(parec, 10.0)  # pylint: disable=protected-access
    recorder._native = (None if native is None  # pylint: disable=protected-access
                        else _MadeUpPipe(native, 10.0 - native_ahead / RATE))
    return recorder


def _tones(count: int = 2) -> array.array:
    """`count` tones of the alarm, 500 ms each, with 300 ms of silence around each."""
    silence = [0] * (RATE * 3 // 10)
    tone = [round(8000 * math.sin(2 * math.pi * TONE_HZ * i / RATE))
            for i in range(RATE * TONE_MS // 1000)]
    return array.array("h", (silence + tone) * count + silence)


class RecordingTest(unittest.TestCase):
    """What the recorder counts as its own loss, mended from pw-record, and what counts
    against what the sink played: on made-up recordings."""

    GAP_AT = RATE * 3 // 10 + RATE // 5  # 200 ms into the first tone
    GAP = RATE * 5 // 1000  # one graph cycle of 256 frames, about

    def silenced(self, samples: array.array) -> array.array:
        cut = array.array("h", samples)
        cut[self.GAP_AT:self.GAP_AT + self.GAP] = array.array("h", bytes(2 * self.GAP))
        return cut

    def test_a_gap_is_mended_only_where_pw_record_holds_the_tone_whole(self) -> None:
        whole_tones = _tones()
        lead = array.array("h", bytes(2 * 700))  # pw-record started 700 samples sooner
        other_tone = array.array("h", (round(s * 0.5) for s in whole_tones))
        cases = [
            ("parec alone lost it", self.silenced(whole_tones), lead + whole_tones, 1, None),
            ("the sink played it", self.silenced(whole_tones),
             lead + self.silenced(whole_tones), 0, "the sink played it"),
            ("pw-record holds another sound", self.silenced(whole_tones), lead + other_tone, 0,
             "does not hold the same tone"),
            ("no pw-record (PulseAudio)", self.silenced(whole_tones), None, 0, None),
        ]
        for name, parec, native, mends, kept in cases:
            with self.subTest(name):
                recorder = _made_up_recorder(parec, native, len(lead))
                recorded, bursts = recorder.bursts()
                self.assertEqual(len(recorder.mends), mends)
                if mends:
                    self.assertEqual(recorded, whole_tones)
                    self.assertEqual(len(bursts), 2)
                    for burst in bursts:
                        self.assertAlmostEqual(burst.length_ms, TONE_MS, delta=1)
                else:
                    self.assertEqual(len(bursts), 3, "the gap was hidden")
                if kept is None:
                    self.assertNotIn("counts:", recorder.losses_note())
                else:
                    self.assertIn(kept, recorder.losses_note())

    def test_a_recorder_that_falls_behind_the_clock_for_good_lost_samples(self) -> None:
        recorder = _made_up_recorder(_tones(), None)
        pipe = recorder._parec  # pylint: disable=protected-access
        self.assertEqual(recorder.losses(), [])
        # Late now and then, caught up after: no loss.
        at, count = pipe.arrivals[5]
        pipe.arrivals[5] = (at + 0.008, count)
        self.assertEqual(recorder.losses(), [])
        # 25 ms of samples never given: every chunk after the tenth comes that much late.
        pipe.arrivals[10:] = [(at + 0.025, count) for at, count in pipe.arrivals[10:]]
        losses = recorder.losses()
        self.assertEqual([count for count, _ in losses], [pipe.arrivals[9][1]])
        self.assertAlmostEqual(losses[0][1], 25.0, delta=0.1)
        # Before the loss the sample clock tells the time; each chunk's last sample was
        # played as it arrived.
        first_at, first_count = pipe.arrivals[0]
        self.assertAlmostEqual(recorder.time_of(first_count - 1), first_at - 1 / RATE, delta=1e-6)


class StopKeysDuringAlarmTest(SharedServerCase):
    """Ctrl+Z in the window is a key like any other: the alarm goes on in its rhythm. A
    stop signal sent from elsewhere still stops it, silent; continued, it shows what
    changed meanwhile and sounds on."""

    def alarm_in_terminal(self, recorder: Recorder) -> tuple[Terminal, PowerSupplyTree]:
        term, tree = self.start_in_terminal(alarm_state("battery"), self.server.client_env())
        recorder.wait_bursts(lambda found: len(found) >= 1, ALARM_CYCLE_S + 5, "a first tone")
        return term, tree

    def test_ctrl_z_mid_tone_and_mid_silence_the_alarm_goes_on_in_rhythm(self) -> None:
        # (where the key comes: once this many of an alarm's tones have ended, with one
        # sounding or not, and this long after).
        moments = [("mid-tone", 1, True, 0.2), ("mid-silence", 3, False, 0.3)]
        for where, ended, sounding, after_s in moments:
            with self.subTest(where), self.record(self.server) as recorder:
                term, _ = self.alarm_in_terminal(recorder)
                recorder.wait_bursts(
                    lambda found: len(group_alarms(found)[-1]) == ended
                    and recorder.sounding() == sounding, 2 * ALARM_CYCLE_S, where)
                time.sleep(after_s)
                pressed = len(recorder.samples())
                term.send_keys("C-z")
                # Two whole alarms after the key and the first tone of a third.
                samples, tones = recorder.wait_bursts(
                    lambda found: len(group_alarms([b for b in found if b.start > pressed]))
                    >= 3, 3 * ALARM_CYCLE_S, "the alarms going on after Ctrl+Z")
                self.assertNotEqual(process_state(term.pid()), "T", "Ctrl+Z stopped it")
                after = [b for b in tones if b.end > pressed]
                table = describe(after)
                for first, second in zip(after, after[1:]):
                    step = second.start_ms - first.start_ms
                    # Within an alarm a tone every 600 ms; from an alarm's third to the
                    # next's first, the tone and the wait between alarms.
                    expected = (STEP_MS if step < STEP_MS + 300
                                else TONE_MS + NEXT_ALARM_MIN_MS + TIME_TOLERANCE_MS)
                    self.assertAlmostEqual(step, expected, delta=TIME_TOLERANCE_MS + 30
                                           + self.graph_cycle_ms(), msg=f"{where}:\n{table}")
                for index, burst in enumerate(after[1:], 2):
                    self.assert_tone(samples, burst, f"{where}: tone {index} after the key")
                note(f"{self.server.name}, Ctrl+Z {where}: {len(after)} tones after it, "
                     "in rhythm")
                term.close()

    def test_a_stop_signal_mid_tone_silences_it_until_continued(self) -> None:
        with self.record(self.server) as recorder:
            term, tree = self.alarm_in_terminal(recorder)
            pid = term.pid()
            # Into the alarm's second tone.
            recorder.wait_bursts(lambda found: len(found) == 1 and recorder.sounding()
                                 and len(recorder.samples()) > found[0].end + RATE // 5,
                                 ALARM_CYCLE_S, "a second tone")
            time.sleep(0.2)
            stopped = time.monotonic()
            os.kill(pid, signal.SIGTSTP)
            wait_until(lambda: process_state(pid) == "T", 2, "the program stopped")
            tree.replace(supplies(mains(0), battery_at("Discharging", 12)), pid)
            # Past the two seconds a sound server may hold queued.
            time.sleep(3.0)
            self.assertEqual(process_state(pid), "T", "it did not stay stopped")
            samples, heard = recorder.bursts()
            continued = time.monotonic()
            # The tone sounding when the signal came: the second, cut short.
            cut = [b for b in heard if recorder.time_of(b.start) < stopped]
            self.assertEqual(len(cut), 2, describe(heard))
            silent_ms = (recorder.time_of(cut[-1].end) - stopped) * 1000
            note(f"{self.server.name}: SIGTSTP during the second tone: silent {silent_ms:.1f} ms "
                 f"after it; the tone lasted {cut[-1].length_ms:.1f} ms")
            # Cut short: a whole tone is never this short. When it was cut is the next
            # check's, from the signal: how far into the tone the signal came depends on
            # how late the recording told the test of the tone's start.
            self.assertLess(cut[-1].length_ms, TONE_MS - 2 * TIME_TOLERANCE_MS,
                            "the tone played on:\n" + describe(heard))
            self.assertLessEqual(silent_ms, 100 + self.graph_cycle_ms(), "the tone played on")
            os.kill(pid, signal.SIGCONT)
            since = time.time()
            # The rest of the alarm that was stopped, then the frame of the new charge.
            expected = Expected(0, 12, BRIGHT_WHITE, term.cols, term.rows)
            term.wait_for(expected.matches, ALARM_CYCLE_S, repr(expected))
            note(f"{self.server.name}: continued: {expected!r} shown "
                 f"{time.time() - since:.2f} s later")
            samples, heard = recorder.wait_bursts(
                lambda found: any(recorder.time_of(b.start) > continued for b in found),
                ALARM_CYCLE_S, "tones once continued")
            quiet = [b for b in heard if stopped + 0.1 < recorder.time_of(b.start) < continued]
            self.assertEqual(quiet, [], "a tone while it was stopped:\n" + describe(quiet))
            term.close()


# Each class that starts a server of its own runs again on PipeWire.
for _case in (AlarmSoundTest, FaultsDuringAlarmTest, ServerCrashTest, FrozenServerTest,
              FallbackTest, ToneTimingTest):
    _variant = type(f"{_case.__name__}OnPipeWire", (_case,), {"SERVER": PipeWireServer})
    globals()[_variant.__name__] = _variant
# Each class once under its own name only.
del _case, _variant
StopKeysDuringAlarmTestOnPipeWire = type(
    "StopKeysDuringAlarmTestOnPipeWire", (StopKeysDuringAlarmTest,), {"SERVER": PipeWireServer})

# ---------------------------------------------------------------------------


def main() -> int:
    global BINARY, TONE_TIMING
    args = sys.argv[1:]
    binary = take_path(args, "--binary")
    if binary is None:
        print("usage: test_sound.py [-v] --binary BINARY [--tone-timing PROGRAM]",
              file=sys.stderr)
        return 2
    BINARY, TONE_TIMING = binary, take_path(args, "--tone-timing") or ""
    return run_cases("the sound tests", args, namespace_problem() or pulse_problem(),
                     real_time=True)


if __name__ == "__main__":
    sys.exit(main())
