"""battery-monitor as a person hears it: the real binary plays into a private
PulseAudio server, and what the server played is recorded and measured here. The
Windows build's alarm under Wine is heard by test_wine_sound.py.

Run: python3 tests/e2e/test_sound.py -v --binary build/battery-monitor
         [--tone-timing build/tests/tone_timing]
Exit 77 (skipped) when no private mount namespace can be made; with BM_NO_SKIP=1 that
is a failure instead.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from typing import Sequence

sys.dont_write_bytecode = True  # nothing of this run is left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    PowerSupplyTree, battery, cannot_run, mains, missing, namespace_command, namespace_problem,
    supplies, take_path)
from sound import (  # noqa: E402
    RATE, Burst, PtyProgram, PulseServer, Recorder, describe, find_bursts, frequency,
    group_alarms, half_period_spread, largest_step, loudest, pulse_problem, sine_step)

BINARY = ""
TONE_TIMING = ""

# What the alarm is: three tones of 432 Hz, 500 ms each, each followed by 100 ms of
# silence, then the cycle's one-second wait before the next alarm.
TONE_HZ = 432
HZ_TOLERANCE = 1.0
TONE_MS = 500
STEP_MS = 600  # from the start of one tone to the start of the next
TIME_TOLERANCE_MS = 20  # a tone starts and stops within 20 ms of being asked to
# How far ahead of the clock the null sink renders, at most, for the recorder's 2 ms.
RENDER_AHEAD_MS = 5
# From the end of an alarm's third tone to the first tone of the next alarm: the
# 100 ms pause and the 1000 ms wait, then reading the supplies and drawing a frame
# (a few milliseconds at most; 30 ms covers that and the scheduler on a busy machine).
# On top, either edge of the pause may be up to 20 ms late.
NEXT_ALARM_MIN_MS = 1100 - TIME_TOLERANCE_MS
NEXT_ALARM_MAX_MS = 1100 + TIME_TOLERANCE_MS + 30

# Without a sound device each SOUND(432) is a 1000 ms beep (here the terminal bell,
# rung as it starts) and SOUND(0) returns at once: bells are 1000 + 500 + 100 ms apart
# within an alarm, and the next alarm's first bell comes 1000 + 500 + 100 + 1000 ms
# plus the drawing after an alarm's third.
BELL_STEP_MS = 1600
BELL_NEXT_ALARM_MS = 2600
# The same scheduler allowance as for tones: these are plain sleeps.
BELL_TOLERANCE_MS = 20
BELL_NEXT_ALARM_SLACK_MS = 50

# Longer than any alarm cycle, for waits that must not hang the run.
ALARM_CYCLE_S = 6.0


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
    """An ALSA configuration of one default PCM. Not built on the system's: its hooks
    would make the sound server the default whenever one runs."""
    path = folder / name
    path.write_text(f"pcm.!default {{ {default} }}\n")
    return path


# A default PCM that never opens: a card that does not exist.
NO_DEVICE = "type hw card 31"
THROUGH_PULSE = "type pulse"


class SoundCase(unittest.TestCase):
    """Starts the program over made-up power supplies; everything it starts ends with
    the test."""

    def setUp(self) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="bm-sound-"))
        self.addCleanup(shutil.rmtree, self.dir, True)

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
        self.assertAlmostEqual(burst.length_ms, TONE_MS, delta=TIME_TOLERANCE_MS,
                               msg=f"{what}: lasts {burst.length_ms:.1f} ms")
        # A sine's neighbouring samples differ by at most 2 A sin(pi f / rate); a click
        # (a jump of the phase, a lost or repeated buffer) steps further. The first and
        # last samples are the edges of the tone, not inside it.
        amplitude = loudest(samples[burst.start:burst.end])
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
                                       delta=TIME_TOLERANCE_MS, msg=table)
            wait = alarms[number][0].start_ms - alarm[-1].end_ms
            self.assertGreaterEqual(wait, NEXT_ALARM_MIN_MS, table)
            self.assertLessEqual(wait, NEXT_ALARM_MAX_MS, table)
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

    server: PulseServer

    @classmethod
    def setUpClass(cls) -> None:
        cls.server = PulseServer()
        cls.server.start()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.server.close()


class AlarmSoundTest(SharedServerCase):
    """The alarm through a running sound server, recorded from the sink's monitor."""

    def test_alarm_is_three_432_hz_tones_then_the_cycle_wait(self) -> None:
        for kind in ("battery", "mains"):
            with self.subTest(kind), Recorder(self.server) as recorder:
                program, _ = self.start_program(alarm_state(kind), self.server.client_env())
                with program:
                    self.two_alarms(kind, recorder, program)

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
            with self.subTest(name), Recorder(self.server) as recorder:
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
        note(f"{name}: loudest sample over {len(samples) / RATE:.1f} s: {loudest(samples)}")
        tree.replace(loud, program.pid)
        later, tones = recorder.wait_bursts(lambda found: len(found) >= 1, ALARM_CYCLE_S,
                                            "an alarm after crossing the threshold",
                                            since=len(samples))
        self.assert_tone(later, tones[0], f"{name}: first tone once across the threshold")


class FaultsDuringAlarmTest(SharedServerCase):
    """What stops an alarm: plugging the adapter in lets it finish, a hang-up cuts it."""

    def test_plugged_in_during_an_alarm_its_tones_end_and_no_more_come(self) -> None:
        with Recorder(self.server) as recorder:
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
                note(f"plugged in during the first tone: three tones, then {quiet_s:.1f} s "
                     "of silence")
                self.assertTrue(program.running(), program.stderr())

    def test_a_hang_up_during_a_tone_silences_it_at_once(self) -> None:
        with Recorder(self.server) as recorder:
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
        silent_ms = (recorder.arrival(heard[0].end) - hung_up) * 1000
        note(f"hang-up 200 ms into a tone: the program gone {ended_ms:.1f} ms and the tone "
             f"silent {silent_ms:.1f} ms after it; the tone lasted {heard[0].length_ms:.1f} ms")
        self.assertLess(heard[0].length_ms, TONE_MS - 200, "the tone played on")
        self.assertLessEqual(silent_ms, TIME_TOLERANCE_MS, "the tone stopped late")


class ServerCrashTest(SoundCase):
    """The sound server dies during an alarm and comes back."""

    def test_bell_while_the_server_is_gone_then_tones_again(self) -> None:
        server = PulseServer()
        self.addCleanup(server.close)
        server.start()
        with Recorder(server) as recorder:
            program, _ = self.start_program(alarm_state("battery"), server.client_env())
            recorder.wait_bursts(lambda found: len(found) >= 1, ALARM_CYCLE_S, "a first tone")
            # Into the second tone.
            deadline = time.monotonic() + 1
            while not recorder.sounding():
                self.assertLess(time.monotonic(), deadline, "no second tone")
                time.sleep(0.01)
            time.sleep(0.2)
            self.assertEqual(program.bells(), [], "the bell rang while the server played")
            killed = time.monotonic()
            server.kill()
        # From the next tone on, each is the fixed-length beep: the bell, and the
        # program goes on with its alarm.
        bells = program.wait_bells(3, 2 * ALARM_CYCLE_S, since=killed)
        note("bells after the server died, from its death: "
             + ", ".join(f"{(at - killed) * 1000:.0f}" for at in bells) + " ms")
        for first, second in zip(bells, bells[1:]):
            gap_ms = (second - first) * 1000
            self.assertTrue(abs(gap_ms - BELL_STEP_MS) <= BELL_TOLERANCE_MS
                            or BELL_NEXT_ALARM_MS - BELL_TOLERANCE_MS <= gap_ms
                            <= BELL_NEXT_ALARM_MS + BELL_NEXT_ALARM_SLACK_MS,
                            f"bells {gap_ms:.0f} ms apart")
        server.start()
        restarted = time.monotonic()
        with Recorder(server) as recorder:
            samples, tones = recorder.wait_bursts(lambda found: len(found) >= 3,
                                                  2 * ALARM_CYCLE_S, "three tones after the restart")
            for index, burst in enumerate(tones, 1):
                self.assert_tone(samples, burst, f"tone {index} after the restart")
            back = recorder.arrival(tones[0].start)
        note(f"first tone after the restart arrived {(back - restarted) * 1000:.0f} ms after it")
        self.assertEqual([at for at in program.bells() if at > back], [],
                         "the bell still rang once the tones were back")
        self.assertTrue(program.running(), program.stderr())


class FallbackTest(SoundCase):
    """No sound device: the fixed-length beep, here the terminal bell, keeps the alarm's
    rhythm; once a device opens, the tones are back."""

    def bell_env(self, config: Path | None) -> dict[str, str]:
        env = dict(os.environ, XDG_RUNTIME_DIR=str(self.dir))
        env.pop("PULSE_SERVER", None)
        env.pop("ALSA_CONFIG_PATH", None)
        if config is not None:
            env["ALSA_CONFIG_PATH"] = str(config)
        return env

    def test_without_a_device_the_bells_keep_the_cycle(self) -> None:
        config = alsa_config(self.dir, "alsa.conf", NO_DEVICE)
        program, _ = self.start_program(alarm_state("battery"), self.bell_env(config))
        # Two whole alarms and the first bell of a third.
        bells = program.wait_bells(7, 3 * ALARM_CYCLE_S + 5)
        gaps = [(b - a) * 1000 for a, b in zip(bells, bells[1:])][:6]
        note("bell to bell: " + ", ".join(f"{gap:.1f}" for gap in gaps) + " ms")
        for index, gap in enumerate(gaps):
            if index % 3 == 2:
                self.assertGreaterEqual(gap, BELL_NEXT_ALARM_MS - BELL_TOLERANCE_MS, gaps)
                self.assertLessEqual(gap, BELL_NEXT_ALARM_MS + BELL_NEXT_ALARM_SLACK_MS, gaps)
            else:
                self.assertAlmostEqual(gap, BELL_STEP_MS, delta=BELL_TOLERANCE_MS, msg=gaps)
        self.assertTrue(program.running(), program.stderr())

    def test_tones_return_once_the_device_opens(self) -> None:
        server = PulseServer()
        self.addCleanup(server.close)
        server.start()
        config = alsa_config(self.dir, "alsa.conf", NO_DEVICE)
        env = server.client_env(self.bell_env(config))
        with Recorder(server) as recorder:
            program, _ = self.start_program(alarm_state("battery"), env)
            program.wait_bells(2, ALARM_CYCLE_S)
            quiet = recorder.samples()
            self.assertEqual(find_bursts(quiet), [], "sound though the default device cannot open")
            # ALSA looks at its configuration files again at each open; a new file in
            # the old one's place makes the default PCM the server.
            os.rename(alsa_config(self.dir, "alsa.conf.new", THROUGH_PULSE), config)
            switched = time.monotonic()
            samples, tones = recorder.wait_bursts(lambda found: len(found) >= 2,
                                                  ALARM_CYCLE_S + 2, "tones once the device opens",
                                                  since=len(quiet))
            for index, burst in enumerate(tones, 1):
                self.assert_tone(samples, burst, f"tone {index} once the device opened")
            back = recorder.arrival(len(quiet) + tones[0].start)
        note(f"first tone {(back - switched) * 1000:.0f} ms after the device could open")
        # The tone that opened the device did not also ring the bell.
        self.assertEqual([at for at in program.bells() if at > back - 0.05], [])
        self.assertTrue(program.running(), program.stderr())

    def test_a_server_that_starts_late_is_found(self) -> None:
        # Debian's ALSA configuration makes the server the default PCM only if it runs
        # when ALSA first reads its configuration; ALSA keeps what it read, so a
        # program that started before the server would keep opening the card it chose
        # then, unless it has ALSA read its configuration again before each try.
        server = PulseServer()
        self.addCleanup(server.close)
        program, _ = self.start_program(alarm_state("battery"),
                                        server.client_env(self.bell_env(None)))
        program.wait_bells(1, ALARM_CYCLE_S)
        server.start()
        with Recorder(server) as recorder:
            recorder.wait_bursts(lambda found: len(found) >= 1, 2 * ALARM_CYCLE_S,
                                 "a tone once the server runs")


class ToneTimingTest(SoundCase):
    """How soon a tone starts and stops after play(), by the program's own ALSA tone
    device driven from a small program that notes when it called."""

    def test_onset_and_offset_within_20_ms(self) -> None:
        if not TONE_TIMING:
            raise missing("no --tone-timing program given")
        server = PulseServer()
        self.addCleanup(server.close)
        server.start()
        script = ["432:500", "0:300"] * 6
        with Recorder(server) as recorder:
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
            starts = [at for hz, at, _ in calls if hz]
            stops = [at for hz, at, _ in calls if not hz]
            # When the recorder had the first sample of sound, and the first of silence:
            # the server had played them by then.
            onsets = [(recorder.arrival(t.start) - at) * 1000 for t, at in zip(tones, starts)]
            offsets = [(recorder.arrival(t.end) - at) * 1000 for t, at in zip(tones, stops)]
        note("onset " + ", ".join(f"{ms:.1f}" for ms in onsets) + " ms; offset "
             + ", ".join(f"{ms:.1f}" for ms in offsets) + " ms")
        for index, (onset, offset) in enumerate(zip(onsets, offsets), 1):
            # Sound before the call would mean the recording is not lined up with it.
            self.assertGreater(onset, 0, f"tone {index}")
            self.assertLessEqual(onset, TIME_TOLERANCE_MS, f"tone {index} started late")
            # The sink renders a block ahead of the clock (2 ms, the recorder's latency),
            # and a stop that drops the queue lands within a millisecond of the call: the
            # last block of a tone can reach the recorder just before the call.
            self.assertGreater(offset, -RENDER_AHEAD_MS, f"tone {index}")
            self.assertLessEqual(offset, TIME_TOLERANCE_MS, f"tone {index} stopped late")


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
    problem = namespace_problem()
    if problem is not None:
        return cannot_run("the sound tests", problem)
    problem = pulse_problem()
    if problem is not None:
        print(f"sound tests cannot run: {problem}", file=sys.stderr)
        return 1
    # The tolerances are real-time ones: the log says how busy the machine was.
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs", file=sys.stderr)
    program = unittest.main(argv=[sys.argv[0], *args], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
