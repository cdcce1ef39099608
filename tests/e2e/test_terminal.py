"""battery-monitor as a person sees it: the real binary in tmux, over made-up power supplies.

Run: python3 tests/e2e/test_terminal.py -v --binary build/battery-monitor
Exit 77 (skipped) when tmux is missing or no private mount namespace can be made,
unless BM_NO_SKIP=1, which turns that, and every test skipped for something missing,
into a failure.
"""

from __future__ import annotations

import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from pathlib import Path

# No compiled copy of the helper left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

import xterm_shot  # noqa: E402
from harness import (  # noqa: E402
    BLACK, BRIGHT_WHITE, DEFAULT, ENDED_MARK, GREEN, RED, SILENCE, PowerSupplyTree, Screen,
    Terminal, battery, run_cases, mains, missing, namespace_command, namespace_problem,
    process_alive, process_state, supplies, take_paths, usb, wait_until)

BINARY = ""

INFORMATION = [
    "Ciao Zelq. Questo semplice programma genera un ripetuto segnale acustico quando la carica",
    "della batteria e' sotto il 15% ad alimentatore disconnesso. Il segnale acustico si interrompe",
    "solo collegando l'alimentatore.",
    "Inoltre il programma genera un ulteriore segnale acustico quando la carica della "
    "batteria e' sopra",
    "il 90 % ad alimentatore collegato, che si interrompe solo scollegando l'alimentatore.",
    "",
    "Premi il pulsante [-] in alto a destra per rimpicciolire la finestra e lasciar funzionare ",
    "il programma; premi invece il tasto [X] in alto a destra per terminare definitivamente "
    "il programma.",
    "",
]
MAINS_PREFIX = "Alimentatore di rete elettrica "
CHARGE_PREFIX = "Percentuale di carica attuale della batteria: "
OVER_CEILING = ("Percentuale di carica oltre la soglia massima programmata del 90%. "
                "Scollegare l'alimentatore.")
UNDER_FLOOR = ("Percentuale di carica sotto la soglia minima programmata del 15 %. "
               "Collegare l'alimentatore.")

# Generous bounds: a cycle is about 1 s, one that sounds the alarm about 6 s here
# (no sound device, so each tone is a 1 s terminal bell).
NEXT_CYCLE = 4.0
AFTER_ALARM = 15.0
START = 10.0
# Tones of one alarm ring 1.6 s apart; 2.6 s pass from the last one to the next alarm.
TONE_GAP_AT_MOST = 2.1
# How long typed keys may take to reach the terminal, however busy the machine.
KEYS_ARRIVE = 10.0


def queued_input(term: Terminal) -> int:
    """The typed bytes that wait unread in the pane's terminal; where it reads by lines,
    only those of whole lines."""
    fd = os.open(term.pane_tty(), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
    finally:
        os.close(fd)


def type_line(term: Terminal, text: str) -> None:
    """Types `text` and Enter into the pane, and waits until the line is in the terminal's
    input, unread: a key still on its way when the test acts next proves nothing."""
    before = queued_input(term)
    term.send_keys(text, literal=True)
    term.send_keys("Enter")
    wait_until(lambda: queued_input(term) >= before + len(text.encode()) + 1, KEYS_ARRIVE,
               f"{text!r} in the terminal's input")


def ctrl_z(term: Terminal, pid: int) -> None:
    """A stop signal, as the suspend key would send (its own Ctrl+Z does nothing), and
    the wait until `pid` has stopped."""
    os.kill(pid, signal.SIGTSTP)
    wait_until(lambda: process_state(pid) == "T", KEYS_ARRIVE, "the program stopped")


def frame_lines(adapter: int, charge: int, text_colour: object) -> list[list[tuple[str, object]]]:
    """The logical lines of one frame, each a list of (text, colour) runs."""
    lines = [[(line, text_colour)] for line in INFORMATION]
    known = charge != 255
    charge_line = [(f"{CHARGE_PREFIX}{charge}%", BRIGHT_WHITE)]
    if adapter == 1:
        lines += [[(MAINS_PREFIX, text_colour), ("CONNESSO", GREEN)], charge_line]
        if known and charge >= 90:
            lines.append([(OVER_CEILING, GREEN)])
    elif adapter == 0:
        lines += [[(MAINS_PREFIX, text_colour), ("DISCONNESSO", RED)], charge_line]
        if known and charge <= 15:
            lines.append([(UNDER_FLOOR, RED)])
    return lines


def lay_out(lines, cols: int, rows: int, cleared_in: object):
    """The window a frame leaves: a line reaching the last column wraps, the last row
    scrolls. Blanks keep the colour they were made in: the clear's, or for a row that
    scrolled in, the colour being written then. Returns the grid of (character, colour)
    and the cursor as (column, row)."""
    grid = [[(" ", cleared_in)] * cols for _ in range(rows)]
    row = col = 0

    def line_feed(colour):
        nonlocal row
        if row + 1 < rows:
            row += 1
        else:
            del grid[0]
            grid.append([(" ", colour)] * cols)

    colour = cleared_in
    for runs in lines:
        for text, colour in runs:
            for ch in text:
                grid[row][col] = (ch, colour)
                col += 1
                if col == cols:
                    col = 0
                    line_feed(colour)
        col = 0
        line_feed(colour)
    return grid, (0, row)


class Expected:
    """A whole expected screen: every row's text and the colours of every cell."""

    # The background a colour set by the program stands on: black from the palette, so
    # that bright white is readable on a light theme too. The colour found at start
    # keeps the terminal's own background.
    palette_background: object = BLACK

    def __init__(self, adapter: int, charge: int, text_colour: object, cols: int, rows: int):
        self.adapter, self.charge, self.text_colour = adapter, charge, text_colour
        self.cols, self.rows = cols, rows
        self.warns = charge != 255 and (
            (adapter == 1 and charge >= 90) or (adapter == 0 and charge <= 15))
        self.grid, self.cursor = lay_out(frame_lines(adapter, charge, text_colour), cols, rows,
                                         text_colour)
        self.text = ["".join(ch for ch, _ in row).rstrip() for row in self.grid]

    def background(self, colour: object) -> object:
        return DEFAULT if colour is DEFAULT else self.palette_background

    def problems(self, screen: Screen) -> list[str]:
        found = []
        if (screen.cols, len(screen.rows)) != (self.cols, self.rows):
            return [f"pane is {screen.cols}x{len(screen.rows)}"]
        for number, (want, got) in enumerate(zip(self.text, screen.text)):
            if want != got:
                found.append(f"row {number}: {got!r} instead of {want!r}")
        if found:
            return found
        for number, (want_row, got_row) in enumerate(zip(self.grid, screen.rows)):
            for column, ((ch, colour), cell) in enumerate(zip(want_row, got_row)):
                # A blank shows only its background.
                want = (colour if ch != " " else cell.fg, self.background(colour))
                if (cell.fg, cell.bg) != want:
                    found.append(f"row {number} column {column} {ch!r}: colours "
                                 f"{cell.fg}/{cell.bg} instead of {want[0]}/{want[1]}")
                    break
        if screen.cursor != self.cursor:
            found.append(f"cursor at {screen.cursor} instead of {self.cursor}")
        return found

    def matches(self, screen: Screen) -> bool:
        return not self.problems(screen)

    def __repr__(self) -> str:
        return (f"Expected(adapter={self.adapter}, charge={self.charge}, "
                f"colour={self.text_colour}, {self.cols}x{self.rows})")


class ProgramTestCase(unittest.TestCase):
    """Starts the program in tmux over a made-up power-supply folder, and the steps
    that the Linux and the Windows build are both put through."""

    # How long to wait for the first frame, for the next cycle and for one that sounds
    # the alarm; how far apart the bells of one alarm are at most.
    start_s = START
    next_cycle_s = NEXT_CYCLE
    after_alarm_s = AFTER_ALARM
    bell_gap_at_most = TONE_GAP_AT_MOST
    # The screens the shared steps expect, as this terminal shows them.
    expected = Expected

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="bm-e2e-test-"))
        self.addCleanup(shutil.rmtree, self.dir, True)

    def launch(self, tree: PowerSupplyTree, command=None, **options) -> Terminal:
        return Terminal(command or [BINARY], binds=[tree.bind(), *SILENCE], **options)

    def start(self, state, cols=100, rows=30, **options) -> tuple[Terminal, PowerSupplyTree]:
        tree = PowerSupplyTree(state, self.dir)
        work = self.dir / f"terminal-{len(list(self.dir.glob('terminal-*')))}"
        work.mkdir()
        term = self.launch(tree, cols=cols, rows=rows, workdir=work, **options)
        self.addCleanup(term.close)
        return term, tree

    def wait_frame(self, term: Terminal, expected: Expected, timeout: float) -> Screen:
        return term.wait_frame(expected, timeout)

    def wait_bells(self, term: Terminal, count: int) -> list[float]:
        """Every bell so far, once there are `count`, within a cycle that sounds the alarm."""
        return term.wait_bells(count, self.after_alarm_s)

    def wait_steady(self, term, adapter, charge) -> Screen:
        """The frame drawn once the first cycle has passed: text in bright white."""
        return self.wait_frame(term, self.expected(adapter, charge, BRIGHT_WHITE, term.cols, term.rows),
                               self.start_s + self.after_alarm_s)

    def go_through_states(self, term: Terminal, tree: PowerSupplyTree, states) -> None:
        """Each (what, supplies, adapter, charge) swapped in whole: its frame, then its
        one alarm of three bells, or no bell at all."""
        pid = term.pid()
        for what, state, adapter, charge in states:
            with self.subTest(what):
                expected = self.expected(adapter, charge, BRIGHT_WHITE, term.cols, term.rows)
                tree.replace(state, pid)
                self.wait_frame(term, expected, self.after_alarm_s)
                # An alarm rings right after its frame is drawn; the previous state's
                # last bell rang at least 2.6 s before that frame.
                since = time.time() - 1.0

                def rung():
                    return [t for t in term.bell_times() if t >= since]

                if expected.warns:
                    deadline = time.monotonic() + self.after_alarm_s
                    while len(rung()) < 3 and time.monotonic() < deadline:
                        time.sleep(0.05)
                    # A fourth bell would follow within 1.6 s, the next alarm after 2.6 s.
                    time.sleep(2.0)
                    bells = rung()
                    self.assertEqual(len(bells), 3, "bells of one alarm")
                    gaps = [later - earlier for earlier, later in zip(bells, bells[1:])]
                    self.assertLess(max(gaps), self.bell_gap_at_most,
                                    f"not one alarm: gaps {gaps}")
                    # Each beep lasts its second, also where the system's returns at once.
                    self.assertGreater(min(gaps), 1.4, f"beeps cut short: gaps {gaps}")
                else:
                    time.sleep(1.0)
                    self.assertEqual(rung(), [], "no alarm expected")
                    self.assertTrue(expected.matches(term.capture()), "the frame did not stay")

    def go_through_changes(self, term: Terminal, tree: PowerSupplyTree, steps) -> None:
        """Each (what, [(supply, attribute, value)], adapter, charge) written into the
        files in place: its frame at the next cycle."""
        for what, writes, adapter, charge in steps:
            with self.subTest(what):
                for supply, attribute, value in writes:
                    tree.set(supply, attribute, value)
                self.wait_frame(term, self.expected(adapter, charge, BRIGHT_WHITE, term.cols,
                                               term.rows), self.next_cycle_s)

    def check_white_after_the_first_cycle(self, full_on_mains) -> None:
        """A warning frame stays up for the whole alarm, long enough to be seen in the
        colour found at start, before the next one turns the text white."""
        term, _ = self.start(full_on_mains)
        self.wait_frame(term, self.expected(1, 100, DEFAULT, term.cols, term.rows), self.start_s)
        self.wait_frame(term, self.expected(1, 100, BRIGHT_WHITE, term.cols, term.rows),
                        self.after_alarm_s)


class StatesTest(ProgramTestCase):
    # (what, supplies, adapter state shown, charge shown). Each frame differs from the
    # one before it, so it shows exactly when the program has read the new state.
    STATES = [
        ("mains, below the ceiling",
         supplies(mains(1), battery("Charging", 89)), 1, 89),
        ("mains, at the ceiling", supplies(mains(1), battery("Charging", 90)), 1, 90),
        ("mains, full", supplies(mains(1), battery("Full", 100)), 1, 100),
        ("mains, charge unknown: no warning at 255",
         supplies(mains(1), battery("Charging")), 1, 255),
        # The adapter, not the battery's own word, tells whether it is plugged in.
        ("USB-C adapter, battery status unknown",
         supplies(usb(1), battery("Unknown", 60)), 1, 60),
        ("adapter unplugged", supplies(mains(0), battery("Discharging", 50)), 0, 50),
        ("battery only, above the floor", supplies(battery("Discharging", 16)), 0, 16),
        ("battery only, at the floor", supplies(battery("Discharging", 15)), 0, 15),
        ("battery only, empty", supplies(battery("Discharging", 0)), 0, 0),
        ("a mouse's empty battery does not count",
         supplies(mains(0), battery("Discharging", 50),
                  battery("Discharging", 5, name="hidpp_battery_0", scope="Device")), 0, 50),
        ("charge from energy counters",
         supplies(mains(1), battery("Charging", energy_now=30000000, energy_full=60000000)),
         1, 50),
        # Two batteries told in different units, as the kernel may: one in energy (µWh),
        # one in charge (µAh), which its rated voltage turns into energy. Together by
        # energy: 10 + 30 Wh of 60 + 40 Wh. Each alone says 17 % and 75 %, their mean 46 %;
        # the charge taken for energy, or weighed by the present voltage, gives 20 % or 43 %.
        ("two batteries, one in energy and one in charge",
         supplies(mains(0), battery("Discharging", name="BAT0", energy_now=10_000_000,
                                    energy_full=60_000_000),
                  battery("Discharging", name="BAT1", charge_now=3_000_000,
                          charge_full=4_000_000, voltage_min_design=10_000_000,
                          voltage_now=12_000_000)), 0, 40),
        # The same, lower: the alarm is the machine's, though the second battery is well
        # above the floor.
        ("two batteries in different units, together at the floor",
         supplies(mains(0), battery("Discharging", name="BAT0", energy_now=1_000_000,
                                    energy_full=60_000_000),
                  battery("Discharging", name="BAT1", charge_now=1_400_000,
                          charge_full=4_000_000, voltage_min_design=10_000_000,
                          voltage_now=12_000_000)), 0, 15),
        ("adapter unplugged, charge unknown", supplies(mains(0)), 0, 255),
        ("no supplies at all: a desktop on mains", {}, 1, 255),
        ("adapter state unknown: information only",
         supplies(battery("Unknown", 50)), 255, 50),
    ]

    def test_each_state_shows_its_lines_colours_and_alarm(self):
        # Starts where the adapter is unknown: the text keeps the terminal's colour.
        unknown = supplies(battery("Unknown", 50))
        term, tree = self.start(unknown)
        first = Expected(255, 50, DEFAULT, term.cols, term.rows)
        self.wait_frame(term, first, START)
        # Two cycles later still the terminal's own colour: nothing set another one.
        time.sleep(2.2)
        self.assertTrue(first.matches(term.capture()), "the information text changed colour")
        self.go_through_states(term, tree, self.STATES)

    def test_text_turns_white_only_after_the_first_adapter_line(self):
        self.check_white_after_the_first_cycle(supplies(mains(1), battery("Full", 100)))


class ChangesWhileRunningTest(ProgramTestCase):
    def test_unplug_charge_and_plug_in_show_at_the_next_cycle(self):
        term, tree = self.start(supplies(mains(1), battery("Charging", 80)))
        self.wait_steady(term, 1, 80)
        self.go_through_changes(term, tree, [
            ("unplugged", [("AC", "online", 0), ("BAT0", "status", "Discharging")], 0, 80),
            ("charge drops", [("BAT0", "capacity", 79)], 0, 79),
            ("plugged in", [("AC", "online", 1), ("BAT0", "status", "Charging")], 1, 79),
            ("charge rises", [("BAT0", "capacity", 81)], 1, 81),
        ])


class FaultsWhileRunningTest(ProgramTestCase):
    """What a run of days meets: a battery pulled out and put back, files that hold
    nonsense, the adapter plugged in while the alarm sounds."""

    def test_battery_pulled_out_and_put_back(self):
        term, tree = self.start(supplies(mains(0), battery("Discharging", 50)))
        self.wait_steady(term, 0, 50)

        def shows(adapter, charge, timeout=NEXT_CYCLE):
            self.wait_frame(term, Expected(adapter, charge, BRIGHT_WHITE, term.cols, term.rows),
                            timeout)

        tree.remove("BAT0")
        shows(0, 255)  # no charge to tell, and so no warning
        tree.add("BAT0", battery("Discharging", 12)["BAT0"])
        shows(0, 12)
        # Out again in the middle of its alarm: the alarm ends, the next cycle shows it.
        self.wait_bells(term, 1)
        tree.remove("BAT0")
        shows(0, 255, AFTER_ALARM)
        time.sleep(3.0)  # past when a next alarm would have rung
        self.assertEqual(term.bell_count(), 3, "bells after the battery was gone")
        tree.add("BAT0", battery("Discharging", 51)["BAT0"])
        shows(0, 51)
        self.assertTrue(term.running())

    # Each case starts from the adapter on line and a battery at 60 %, then changes the
    # files in place: (what, [(supply, attribute, value or None to delete it)],
    # adapter and charge then shown). A value that is no plain count counts as missing.
    ESCAPE = "\x1b[31m\x1b[2J"
    NONSENSE = [
        ("capacity in words", [("BAT0", "capacity", "sixty")], 1, 255),
        ("negative capacity", [("BAT0", "capacity", -60)], 1, 255),
        ("capacity past 64 bits", [("BAT0", "capacity", "9" * 30)], 1, 255),
        ("capacity a fraction", [("BAT0", "capacity", "60.5")], 1, 255),
        ("empty capacity file", [("BAT0", "capacity", b"")], 1, 255),
        ("blank capacity file", [("BAT0", "capacity", "  ")], 1, 255),
        ("escape sequence for a capacity", [("BAT0", "capacity", ESCAPE + "42")], 1, 255),
        ("capacity file gone", [("BAT0", "capacity", None)], 1, 255),
        ("huge capacity, on battery", [("AC", "online", 0), ("BAT0", "capacity", 123_456_789)],
         0, 100),
        ("energy past full, on battery",
         [("AC", "online", 0), ("BAT0", "capacity", None), ("BAT0", "energy_now", 80_000_000),
          ("BAT0", "energy_full", 40_000_000)], 0, 100),
        ("energy of a battery with no size",
         [("BAT0", "capacity", None), ("BAT0", "energy_now", 1), ("BAT0", "energy_full", 0)],
         1, 255),
        # An adapter whose online tells nothing is left out: the battery's status decides.
        # (The charge changes too, so that the frame shows the files were read again.)
        ("online in words", [("AC", "online", "yes"), ("BAT0", "capacity", 59)], 1, 59),
        ("negative online", [("AC", "online", -1), ("BAT0", "capacity", 58)], 1, 58),
        # A supply's type is read once, when it appears: the adapter stays one.
        ("escape sequences in the type and the status",
         [("AC", "type", ESCAPE + "Mains"), ("BAT0", "status", ESCAPE + "Charging\x1b[0m"),
          ("BAT0", "capacity", 57)], 1, 57),
        ("binary bytes for online and the status",
         [("AC", "online", b"\x00\x01"), ("BAT0", "status", b"\xff\xfe\x00Discharging\n")],
         255, 60),
    ]

    def test_nonsense_in_the_files_shows_only_what_may_be_shown(self):
        good = supplies(mains(1), battery("Charging", 60))
        term, tree = self.start(good)
        self.wait_steady(term, 1, 60)
        pid = term.pid()
        for what, changes, adapter, charge in self.NONSENSE:
            with self.subTest(what):
                tree.replace(good, pid)
                self.wait_frame(term, Expected(1, 60, BRIGHT_WHITE, term.cols, term.rows),
                                NEXT_CYCLE)
                for supply, attribute, value in changes:
                    if value is None:
                        tree.remove(supply, attribute)
                    else:
                        tree.set(supply, attribute, value)
                # Whole rows compared, and the colour of every character: nothing of an
                # escape sequence reaches the terminal.
                self.wait_frame(term, Expected(adapter, charge, BRIGHT_WHITE, term.cols,
                                               term.rows), NEXT_CYCLE)
        self.assertTrue(term.running())
        self.assertEqual(term.bell_count(), 0)

    def test_plugged_in_during_the_alarm_shows_after_it_and_the_bells_stop(self):
        term, tree = self.start(supplies(mains(0), battery("Discharging", 10)))
        self.wait_frame(term, Expected(0, 10, DEFAULT, term.cols, term.rows), START)
        self.wait_bells(term, 1)
        tree.set("AC", "online", 1)
        tree.set("BAT0", "status", "Charging")
        self.wait_frame(term, Expected(1, 10, BRIGHT_WHITE, term.cols, term.rows), AFTER_ALARM)
        shown = time.time()
        bells = term.bell_times()
        # The alarm under way runs to its end; the frame comes with the next cycle,
        # 2.6 s after the third bell (its 1 s beep, the pauses of 500 and 100 ms, the
        # cycle's 1 s wait), well before the cycle after that.
        self.assertEqual(len(bells), 3, "bells of the alarm under way")
        after = shown - bells[-1]
        self.assertGreaterEqual(after, 2.0, f"shown {after:.2f} s after the third bell")
        self.assertLessEqual(after, 3.5, f"shown {after:.2f} s after the third bell")
        time.sleep(3.0)  # past when the next alarm's first bell would ring
        self.assertEqual(term.bell_count(), 3, "bells once the adapter was plugged in")
        self.assertTrue(Expected(1, 10, BRIGHT_WHITE, term.cols, term.rows).matches(
            term.capture()))


class KeysTest(ProgramTestCase):
    def test_ctrl_c_and_typing_change_nothing(self):
        term, tree = self.start(supplies(mains(1), battery("Charging", 70)))
        before = self.wait_steady(term, 1, 70)
        modes = subprocess.run(["stty", "-a", "-F", term.pane_tty()], capture_output=True,
                               text=True, check=True).stdout
        self.assertIn("intr = <undef>;", modes)
        self.assertIn("-echo", modes.split())
        for keys in ("ciao", ""):
            term.send_keys("C-c")
            type_line(term, keys)
        # A next cycle after the keys arrived: time to end, or to echo them.
        tree.set("BAT0", "capacity", 71)
        after = term.wait_for(lambda s: s.find(f"{CHARGE_PREFIX}71%") is not None, NEXT_CYCLE,
                              "the next charge")
        self.assertTrue(term.running(), "Ctrl+C ended the program")
        expected = Expected(1, 71, BRIGHT_WHITE, term.cols, term.rows)
        self.assertEqual(expected.problems(after), [], "the keys changed the screen:\n"
                         + after.dump())
        self.assertEqual(after.cursor, before.cursor)

    def test_ctrl_s_stops_nothing(self):
        # A stray Ctrl+S with flow control on would hold every write from then on: no
        # new frame, and no bell either, until Ctrl+Q.
        term, tree = self.start(supplies(mains(0), battery("Discharging", 16)))
        self.wait_steady(term, 0, 16)
        modes = subprocess.run(["stty", "-a", "-F", term.pane_tty()], capture_output=True,
                               text=True, check=True).stdout.split()
        self.assertIn("-ixon", modes)
        self.assertIn("-ixoff", modes)
        # Once the Enter after it has reached the terminal, so has Ctrl+S.
        term.send_keys("C-s")
        type_line(term, "")
        tree.set("BAT0", "capacity", 12)
        self.wait_frame(term, Expected(0, 12, BRIGHT_WHITE, term.cols, term.rows), NEXT_CYCLE)
        deadline = time.monotonic() + AFTER_ALARM
        while term.bell_count() == 0:
            self.assertLess(time.monotonic(), deadline, "no bell after Ctrl+S")
            time.sleep(0.05)


class ColoursTest(ProgramTestCase):
    def test_from_the_second_cycle_the_whole_window_stands_on_black(self):
        # Bright white on the terminal's own background is unreadable on a light theme.
        term, _ = self.start(supplies(mains(0), battery("Discharging", 12)))
        screen = self.wait_steady(term, 0, 12)
        on_default = [(row, column) for row, cells in enumerate(screen.rows)
                      for column, cell in enumerate(cells)
                      if cell.fg == BRIGHT_WHITE and cell.bg is DEFAULT]
        self.assertEqual(on_default, [], "bright white on the terminal's own background")
        # The clear in white painted every cell, blanks included.
        self.assertEqual({cell.bg for cells in screen.rows for cell in cells}, {BLACK})


class ThemesTest(unittest.TestCase):
    """In a real xterm, looked at: with xterm's own defaults (black on white) and with a
    dark theme, the charge line of the second cycle is readable."""

    def test_charge_line_contrast_on_a_light_and_a_dark_theme(self):
        absent = xterm_shot.missing_tools()
        if absent:
            raise missing(f"{', '.join(absent)} not found")
        for theme in ("light", "dark"):
            with self.subTest(theme):
                _, measured = xterm_shot.shoot(BINARY, theme)
                print(f"\n{theme} theme: charge line glyphs {measured.glyphs} on "
                      f"{measured.background}: contrast {measured.ratio:.2f}:1",
                      file=sys.stderr)
                # WCAG's least contrast for normal text.
                self.assertGreaterEqual(measured.ratio, 4.5)
                self.assertGreater(measured.glyph_pixels, 0, "no glyphs at all")


class IgnoredHangUpTest(ProgramTestCase):
    def test_started_with_sighup_ignored_a_hang_up_leaves_it_running(self):
        # As nohup, or a shell's `trap '' HUP`, starts it.
        term, tree = self.start(supplies(mains(1), battery("Charging", 70)),
                                command=["sh", "-c", "trap '' HUP; exec \"$0\"", BINARY])
        self.wait_steady(term, 1, 70)
        os.kill(term.pid(), signal.SIGHUP)
        # Two cycles drawn after the hang-up: the first could still be under way.
        for charge in (71, 72):
            tree.set("BAT0", "capacity", charge)
            self.wait_frame(term, Expected(1, charge, BRIGHT_WHITE, term.cols, term.rows),
                            NEXT_CYCLE)
        self.assertTrue(term.running(), "a hang-up ended it")


class TypedIntoItTest(ProgramTestCase):
    """Started from an interactive shell in the pane, as a user starts it: what is typed
    while it runs is never run by the shell afterwards, however the program ends."""

    STATE = supplies(mains(0), battery("Discharging", 50))

    def stop_fg_and_type(self, term: Terminal, pid: int, typed: str) -> None:
        """Ctrl+Z, then fg: the program takes the terminal again, draws its frame in
        full over the shell's lines, and what is typed from then on is its own again."""
        ctrl_z(term, pid)
        term.send_keys("fg", literal=True)
        term.send_keys("Enter")
        self.wait_frame(term, Expected(0, 50, BRIGHT_WHITE, term.cols, term.rows), NEXT_CYCLE)
        type_line(term, typed)
        os.kill(pid, signal.SIGTERM)

    # (how, what ends it, given the terminal, the program's pid, its supplies and a
    # command to type). The command is typed while it runs, before it is ended.
    ENDS = [
        ("SIGTERM", lambda self, term, pid, tree, typed: os.kill(pid, signal.SIGTERM)),
        ("SIGHUP", lambda self, term, pid, tree, typed: os.kill(pid, signal.SIGHUP)),
        ("Ctrl+Z, then kill %1", lambda self, term, pid, tree, typed: _stop_and_kill(term, pid)),
        ("Ctrl+Z, fg, more typed, then SIGTERM",
         lambda self, term, pid, tree, typed: self.stop_fg_and_type(term, pid, typed)),
        # Its window goes away: the next frame it writes meets an output error.
        ("output error, status 217",
         lambda self, term, pid, tree, typed: (term.close_window("output"),
                                               tree.set("BAT0", "capacity", 51))),
    ]

    def test_what_was_typed_is_discarded_at_every_end(self):
        for how, end in self.ENDS:
            with self.subTest(how):
                tree = PowerSupplyTree(self.STATE, self.dir)
                work = Path(tempfile.mkdtemp(prefix="shell-", dir=self.dir))
                env = dict(os.environ, PS1="$ ", HISTFILE="/dev/null")
                term = Terminal(["bash", "--norc", "--noprofile", "-i"],
                                binds=[tree.bind(), *SILENCE], workdir=work, env=env)
                self.addCleanup(term.close)
                pid_file, ran, after = work / "pid", work / "ran", work / "after"
                output = ""
                if how.startswith("output error"):
                    output = (" >" + term.open_window("output", "sleep 600")
                              + f"; echo $? >{work / 'status'}")
                # The other window's closing is a hang-up of the terminal it draws on:
                # ignored, so that its next frame meets the output error.
                ignore = 'trap \"\" HUP; ' if output else ""
                term.send_keys(f"sh -c '{ignore}echo $$ >{pid_file}; exec \"$0\"' {BINARY}{output}",
                               literal=True)
                term.send_keys("Enter")
                wait_until(lambda: pid_file.exists() and pid_file.read_text().strip() != "",
                           START, "the program's pid")
                pid = int(pid_file.read_text())
                if not output:
                    self.wait_steady(term, 0, 50)
                else:
                    term.wait_for(lambda s: s.find(f"{CHARGE_PREFIX}50%") is not None,
                                  START + AFTER_ALARM, "its frame in the other window",
                                  window="output")
                type_line(term, f"touch {ran}")
                self.assertTrue(process_alive(pid), "it ended by itself")
                end(self, term, pid, tree, f"touch {ran}")
                wait_until(lambda: not process_alive(pid), AFTER_ALARM, "the end of the program")
                # Whatever the shell still had to read, it reads before this.
                term.send_keys(f"touch {after}", literal=True)
                term.send_keys("Enter")
                wait_until(after.exists, 10, "the shell running what is typed after the end")
                self.assertFalse(ran.exists(), "the shell ran what was typed into the program")
                if output:
                    self.assertEqual((work / "status").read_text().strip(), "217")
                term.close()


def _stop_and_kill(term: Terminal, pid: int) -> None:
    ctrl_z(term, pid)
    # The shell sends SIGTERM, then SIGCONT to the stopped job.
    term.send_keys("kill %1", literal=True)
    term.send_keys("Enter")


class ResizeTest(ProgramTestCase):
    def test_next_frame_is_laid_out_for_the_new_size(self):
        term, _ = self.start(supplies(mains(1), battery("Charging", 75)))
        self.wait_steady(term, 1, 75)
        # 70 columns wrap the first line; 12 rows are too few, so the top scrolls away.
        for cols, rows in [(70, 30), (70, 12), (120, 30)]:
            with self.subTest(f"{cols}x{rows}"):
                term.resize(cols, rows)
                self.wait_frame(term, Expected(1, 75, BRIGHT_WHITE, cols, rows), NEXT_CYCLE)

    def test_resized_during_the_alarm_it_runs_whole_and_the_next_frame_fits(self):
        term, _ = self.start(supplies(mains(0), battery("Discharging", 10)))
        self.wait_frame(term, Expected(0, 10, DEFAULT, term.cols, term.rows), START)
        # Once during the first beep, once in the wait after the second: a resize that
        # cut a wait short, or drew a frame in the middle of the alarm, shows in the
        # bells' rhythm and in when the new size is drawn.
        first = term.wait_bells(1, AFTER_ALARM)[0]
        term.resize(70, 12)
        second = term.wait_bells(2, AFTER_ALARM)[1]
        time.sleep(max(0.0, second + 1.1 - time.time()))
        term.resize(120, 30)
        self.wait_frame(term, Expected(0, 10, BRIGHT_WHITE, 120, 30), AFTER_ALARM)
        shown = time.time()
        # The first alarm's three bells; the next alarm's first may follow its frame.
        rung = [at for at in term.bell_times() if at >= first]
        self.assertGreaterEqual(len(rung), 3, f"bells of the first alarm: {rung}")
        bells = rung[:3]
        gaps = [later - earlier for earlier, later in zip(bells, bells[1:])]
        self.assertGreater(min(gaps), 1.4, f"the alarm cut short: gaps {gaps}")
        self.assertLess(max(gaps), TONE_GAP_AT_MOST, f"not one alarm: gaps {gaps}")
        # Drawn at the next cycle: after the alarm's last beep and the cycle's wait, with
        # no bell between.
        self.assertGreaterEqual(shown - bells[-1], 2.0, "drawn before the alarm was over")
        self.assertEqual([at for at in rung[3:] if at < shown - 1.0], [],
                         "a bell between the alarm and the next frame")
        self.assertTrue(term.running())


class EndingTest(ProgramTestCase):
    # (how, supplies, frame shown when it acts: adapter, charge and text colour, stdin,
    #  action, exit status, signal). A warning frame is acted on in its first alarm.
    ENDINGS = [
        ("Ctrl+\\", supplies(mains(1), battery("Charging", 60)),
         (1, 60, BRIGHT_WHITE), None,
         lambda term: term.send_keys("C-\\"), 128 + signal.SIGQUIT, None),
        ("SIGHUP", supplies(mains(0), battery("Discharging", 40)),
         (0, 40, BRIGHT_WHITE), None,
         lambda term: os.kill(term.pid(), signal.SIGHUP), None, signal.SIGHUP),
        ("SIGHUP during the alarm", supplies(mains(0), battery("Discharging", 10)),
         (0, 10, DEFAULT), None,
         lambda term: os.kill(term.pid(), signal.SIGHUP), None, signal.SIGHUP),
        ("SIGTERM during the alarm", supplies(mains(1), battery("Full", 100)),
         (1, 100, DEFAULT), None,
         lambda term: os.kill(term.pid(), signal.SIGTERM), None, signal.SIGTERM),
        ("Ctrl+C when stdin is not a terminal", supplies(mains(1), battery("Charging", 60)),
         (1, 60, BRIGHT_WHITE), "/dev/null",
         lambda term: term.send_keys("C-c"), None, signal.SIGINT),
    ]

    def test_ends_restore_the_terminal_and_leave_the_cursor_below(self):
        for how, state, frame, stdin, act, exited, signalled in self.ENDINGS:
            with self.subTest(how):
                term, _ = self.start(state, cols=80, rows=24, stdin=stdin)
                expected = Expected(*frame, 80, 24)
                shown = self.wait_frame(term, expected, START)
                act(term)
                ending = term.wait_ended(NEXT_CYCLE)
                self.assertEqual((ending.exited, ending.signalled, ending.core),
                                 (exited, signalled, False))
                self.assertTrue(ending.stty_before.count(":") > 10, ending.stty_before)
                self.assertEqual(ending.stty_after, ending.stty_before)
                screen = term.wait_for(lambda s: s.find(ENDED_MARK) is not None, 5,
                                       "the launcher's mark")
                # The frame stays; the prompt starts on the row below its last line.
                row = expected.cursor[1]
                self.assertEqual(screen.find(ENDED_MARK), (row, 0), screen.dump())
                self.assertEqual(screen.text[:row], shown.text[:row])
                mark = screen.cells(row, 0, len(ENDED_MARK))
                self.assertEqual({(c.fg, c.bg) for c in mark}, {(DEFAULT, DEFAULT)},
                                 "colours not reset")
                # Below its last line the window is the terminal's own background again.
                self.assertEqual({c.bg for cells in screen.rows[row:] for c in cells}, {DEFAULT},
                                 screen.dump())
                term.close()

    def test_closing_the_terminal_ends_it(self):
        # Under a shell, which passes the hang-up on; and as `make run` started as a
        # terminal's own command, where make keeps it to itself and the program, whose
        # idle cycles write nothing, has only its terminal to learn it from.
        for passed in (True, False):
            with self.subTest("hang-up passed on" if passed else "hang-up kept by the leader"):
                term, _ = self.start(supplies(mains(1), battery("Charging", 60)),
                                     pass_hang_up=passed)
                self.wait_steady(term, 1, 60)
                pid = term.pid()
                term.close_pane()
                ending = term.wait_ended(NEXT_CYCLE)
                self.assertEqual(ending.signalled, signal.SIGHUP)
                self.assertFalse(process_alive(pid))
                term.close()


class NotATerminalTest(ProgramTestCase):
    ALARM = supplies(mains(1), battery("Full", 100))

    def test_stdout_to_a_file_writes_nothing_and_keys_still_count(self):
        out = self.dir / "out"
        term, _ = self.start(self.ALARM, stdout=str(out))
        pid = term.pid()
        time.sleep(2.5)  # long enough for a frame and the alarm's first bell
        self.assertTrue(term.running() and process_alive(pid), "it did not run on")
        self.assertEqual(out.read_bytes(), b"")
        self.assertEqual(term.capture().text, [""] * term.rows, "wrote to the terminal")
        self.assertEqual(term.bell_count(), 0)
        term.send_keys("C-c")
        time.sleep(1.0)
        self.assertTrue(term.running(), "Ctrl+C ended it")
        term.send_keys("C-\\")
        ending = term.wait_ended(NEXT_CYCLE)
        self.assertEqual(ending.exited, 128 + signal.SIGQUIT)
        self.assertEqual(ending.stty_after, ending.stty_before)
        self.assertEqual(term.wait_for(lambda s: s.find(ENDED_MARK) is not None, 5,
                                       "the launcher's mark").find(ENDED_MARK), (0, 0))

    def test_no_terminal_at_all_runs_silently_until_sigint(self):
        tree = PowerSupplyTree(self.ALARM, self.dir)
        out, err = self.dir / "out", self.dir / "err"
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            process = subprocess.Popen(namespace_command([tree.bind(), *SILENCE], [BINARY]),
                                       stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                       start_new_session=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        time.sleep(2.5)  # long enough for a frame and the alarm's first bell
        self.assertIsNone(process.poll(), "it did not run on")
        self.assertEqual((out.read_bytes(), err.read_bytes()), (b"", b""))
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=NEXT_CYCLE), -signal.SIGINT)
        self.assertEqual((out.read_bytes(), err.read_bytes()), (b"", b""))


class UnreadableSuppliesTest(ProgramTestCase):
    """A user who may not read the power-supply folder: nothing known is shown, and the
    cycle still waits its second between queries instead of asking again at once."""

    NOBODY = 65534
    WATCH_S = 4.0
    # The CPU the program may take over those seconds: many times what its cycles take,
    # a quarter of what a query asked again and again takes (a whole core).
    CPU_AT_MOST_S = 1.0

    @staticmethod
    def cpu_seconds(pid: int) -> float:
        # User and system time, the 14th and 15th fields; the name before them may hold
        # blanks, so the count starts after it.
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    @staticmethod
    def real_uid(pid: int) -> int:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("Uid:"):
                return int(line.split()[1])
        raise AssertionError(f"no Uid line for {pid}")

    def test_shows_nothing_known_and_takes_little_cpu(self):
        tree = PowerSupplyTree(supplies(mains(0), battery("Discharging", 10)), self.dir)
        tree.path.chmod(0)
        self.addCleanup(tree.path.chmod, 0o755)
        # A copy the unprivileged user can reach, wherever the build is.
        exe_dir = Path(tempfile.mkdtemp(prefix="bm-e2e-exe-"))
        self.addCleanup(shutil.rmtree, exe_dir, True)
        exe_dir.chmod(0o755)
        exe = shutil.copy2(BINARY, exe_dir / "battery-monitor")
        work = self.dir / "terminal-unprivileged"
        work.mkdir()
        term = self.launch(tree, ["setpriv", f"--reuid={self.NOBODY}", f"--regid={self.NOBODY}",
                                  "--clear-groups", str(exe)], workdir=work)
        self.addCleanup(term.close)
        pid = term.pid()
        wait_until(lambda: self.real_uid(pid) == self.NOBODY, START, "the program as nobody")
        before = self.cpu_seconds(pid)
        time.sleep(self.WATCH_S)
        used = self.cpu_seconds(pid) - before
        self.assertTrue(term.running() and process_alive(pid), "it did not run on")
        self.assertLess(used, self.CPU_AT_MOST_S,
                        f"{used:.2f} s of CPU in {self.WATCH_S} s: the query is asked again")
        # Neither adapter line nor charge: the information text alone, in the colour found.
        self.wait_frame(term, Expected(255, 255, DEFAULT, term.cols, term.rows), NEXT_CYCLE)
        self.assertEqual(term.bell_count(), 0, "an alarm over a charge not known")


# The version the build was given, from the one place it is set.
VERSION = re.search(r"^project\(battery-monitor VERSION ([0-9.]+)",
                    (Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text(),
                    re.MULTILINE).group(1)
# Long enough for a command that answers, far short of a monitor left running.
ANSWERS_WITHIN = 10.0


def answer(command: list[str], env=None, timeout: float = ANSWERS_WITHIN):
    """The command's exit status, standard output and standard error; fails when it is
    still running after `timeout` s, as the monitor would be."""
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{command[1:]} still running after {timeout} s: it did not "
                             "answer and end") from None
    return done.returncode, done.stdout, done.stderr


class CommandLineCases:
    """--help and --version answer on standard output and end with 0; anything else says
    that it takes no options, on standard error, and ends with 2. `ask(args)` gives the
    answer; `how_to_end` and `manual` are what the platform's help names."""

    how_to_end = ""
    manual = ""

    def ask(self, args):
        raise NotImplementedError

    def test_help_version_and_anything_else(self):
        status, out, err = self.ask(["--help"])
        self.assertEqual((status, err), (0, ""), out)
        lines = out.splitlines()
        self.assertLessEqual(len(lines), 10, out)
        self.assertTrue(lines[0].startswith(f"battery-monitor {VERSION}: "), out)
        for said in ("no options", self.how_to_end, self.manual):
            self.assertIn(said, out)
        self.assertEqual(self.ask(["--version"]), (0, f"battery-monitor {VERSION}\n", ""))
        for args in (["foo"], ["-h"], ["--help", "foo"], ["--versio"], [""]):
            with self.subTest(args):
                status, out, err = self.ask(args)
                self.assertEqual((status, out), (2, ""), err)
                self.assertIn("no options", err)
                self.assertEqual(len(err.splitlines()), 1, err)


class CommandLineTest(CommandLineCases, unittest.TestCase):
    how_to_end = "Ctrl+\\"
    manual = "man battery-monitor"

    def ask(self, args):
        return answer([BINARY, *args])

    def test_an_answer_that_cannot_be_written_fails(self):
        with open("/dev/full", "w") as full:
            for args, status in ((["--help"], 1), (["--version"], 1), (["foo"], 2)):
                with self.subTest(args):
                    done = subprocess.run([BINARY, *args], stdin=subprocess.DEVNULL,
                                          stdout=full, stderr=full, timeout=ANSWERS_WITHIN)
                    self.assertEqual(done.returncode, status)


def pid_written(path: Path, timeout: float = START) -> int:
    wait_until(lambda: path.exists() and path.read_text().strip() != "", timeout,
               f"a process id in {path}")
    return int(path.read_text())


# Runs the program with its input /dev/null, writing its process id into $1 and, once
# it has ended, its exit status into $2 as a shell tells it (128 + a signal's number).
RECORDING_SCRIPT = """\
sh -c 'echo $$ >"$1"; exec "$2"' sh "$1" "$3" </dev/null
echo $? >"$2"
"""


class ClosedTerminalTest(ProgramTestCase):
    """Its terminal closed where no hang-up signal reaches it: it draws on the terminal
    but does not have it as its input, and nothing changes on the supplies, so it writes
    nothing that could fail. It ends all the same, as a hang-up ends it."""

    # How long after the terminal closed the program is gone at the latest.
    GONE_WITHIN = 2.0

    # (how it is started, the command in the pane, given the recording script).
    STARTS = [
        # Its script has ended: the job belongs to no shell that would pass a hang-up on.
        ("a background job of a script that has gone",
         lambda script: ["sh", "-c", '"$0" "$@" & exit 0', "sh", *script]),
        ("setsid", lambda script: ["setsid", "-f", "sh", *script]),
    ]
    STATES = [
        ("nothing changing", supplies(mains(1), battery("Charging", 60)), (1, 60)),
        ("during an alarm", supplies(mains(0), battery("Discharging", 10)), (0, 10)),
    ]

    def test_gone_within_two_seconds_of_the_terminal_closing(self):
        script = self.dir / "record.sh"
        script.write_text(RECORDING_SCRIPT)
        for how, command in self.STARTS:
            for what, state, (adapter, charge) in self.STATES:
                with self.subTest(f"{how}, {what}"):
                    work = Path(tempfile.mkdtemp(prefix="closed-", dir=self.dir))
                    pid_file, status_file = work / "pid", work / "status"
                    term, _ = self.start(state, command=command(
                        [str(script), str(pid_file), str(status_file), BINARY]))
                    pid = pid_written(pid_file)
                    if adapter == 0:
                        wait_until(lambda: term.bell_count() > 0, START + AFTER_ALARM,
                                   "the alarm")
                    else:
                        # The second cycle's frame, in white: from then on nothing is
                        # written while nothing changes.
                        term.wait_for(lambda s: s.find(f"{CHARGE_PREFIX}{charge}%") is not None
                                      and s.rows[0][0].fg == BRIGHT_WHITE, START,
                                      "its frame of the second cycle")
                        time.sleep(0.5)
                    term.close_pane()
                    closed = time.monotonic()
                    while process_alive(pid):
                        self.assertLess(time.monotonic() - closed, self.GONE_WITHIN,
                                        "still running after its terminal closed")
                        time.sleep(0.02)
                    # As the hang-up signal ends it, not as a failed write would (217).
                    wait_until(status_file.exists, 5, "its exit status")
                    self.assertEqual(status_file.read_text().strip(),
                                     str(128 + signal.SIGHUP))
                    term.close()

    # Whoever ignores the hang-up asks for it to run on. nohup also takes the terminal
    # away from it (its output to nohup.out), so there is none that could hang up.
    IGNORING = [
        ("nohup", 'cd "$1" && echo $$ >pid && exec nohup "$0"'),
        ("trap '' HUP", "trap '' HUP; cd \"$1\" && echo $$ >pid && exec \"$0\""),
    ]

    def test_started_ignoring_the_hang_up_it_runs_on(self):
        for how, line in self.IGNORING:
            with self.subTest(how):
                work = Path(tempfile.mkdtemp(prefix="ignoring-", dir=self.dir))
                term, tree = self.start(supplies(mains(1), battery("Charging", 60)),
                                        command=["sh", "-c", line, BINARY, str(work)])
                pid = pid_written(work / "pid")
                # A cycle or two, so that it watches whatever it would watch.
                time.sleep(2.5)
                self.assertTrue(process_alive(pid), "it did not start")
                term.close_pane()
                time.sleep(3.0)
                self.assertTrue(process_alive(pid), "its terminal closing ended it")
                if how == "nohup":
                    self.assertEqual((work / "nohup.out").read_bytes(), b"")
                os.kill(pid, signal.SIGTERM)
                wait_until(lambda: not process_alive(pid), NEXT_CYCLE, "its end on SIGTERM")
                term.close()


class StrayStopKeyTest(ProgramTestCase):
    def test_ctrl_z_neither_stops_it_nor_the_alarm(self):
        term, _ = self.start(supplies(mains(0), battery("Discharging", 10)))
        pid = term.pid()
        wait_until(lambda: term.bell_count() > 0, START + AFTER_ALARM, "the alarm")
        modes = subprocess.run(["stty", "-a", "-F", term.pane_tty()], capture_output=True,
                               text=True, check=True).stdout
        self.assertIn("susp = <undef>;", modes)
        term.send_keys("C-z")
        type_line(term, "")
        pressed = time.time()
        # Long enough for a whole alarm after the key.
        deadline = time.monotonic() + AFTER_ALARM
        while len([t for t in term.bell_times() if t > pressed]) < 3:
            self.assertNotEqual(process_state(pid), "T", "Ctrl+Z stopped it")
            self.assertLess(time.monotonic(), deadline, "the alarm stopped after Ctrl+Z")
            time.sleep(0.05)
        term.send_keys("C-\\")
        ending = term.wait_ended(NEXT_CYCLE)
        self.assertEqual(ending.exited, 128 + signal.SIGQUIT)
        self.assertEqual(ending.stty_after, ending.stty_before)


def main() -> int:
    global BINARY
    args = sys.argv[1:]
    paths = take_paths(args, "--binary")
    if paths is None:
        print("usage: test_terminal.py [unittest options] --binary PATH", file=sys.stderr)
        return 2
    BINARY, = paths
    if not os.access(BINARY, os.X_OK):
        print(f"not an executable: {BINARY}", file=sys.stderr)
        return 1
    problem = namespace_problem()
    if problem is None and shutil.which("tmux") is None:
        problem = "tmux not found"
    return run_cases("the whole-program tests", args, problem)


if __name__ == "__main__":
    sys.exit(main())
