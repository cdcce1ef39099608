"""battery-monitor.exe as a person sees it under Wine: the Windows build in tmux, over
made-up power supplies, in a Wine prefix made for this run.

Run: python3 tests/e2e/test_wine.py -v --exe build-windows/battery-monitor.exe --work DIR
The prefix is made in a new folder under DIR (the build folder) and removed at the end.
Exit 77 (skipped) when there is no such .exe, no Wine or tmux, or when no private
mount namespace can be made; with BM_NO_SKIP=1 each of those is a failure.

Wine works out GetSystemPowerStatus from /sys/class/power_supply itself: the adapter
from the `online` of a supply of type Mains, the charge from BAT0's charge_now and
charge_full, each weighed by voltage_now. A battery without voltage_now, or with energy
counters only, reads as 100 %. The batteries here are told in those terms.

Wine's console draws the window in the terminal with ANSI colours: the colour found at
start (light grey on black) in the terminal's defaults, bright white as 97, green as 32,
red as 31, so a frame compares with what the Linux build draws. Where Wine's console
cannot do what a Windows console does, the tests say so and check what it does instead.
"""

from __future__ import annotations

import os
import re
import shutil
import statistics
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # nothing of this run is left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from harness import (  # noqa: E402
    BLACK, BRIGHT_WHITE, DEFAULT, Cell, PowerSupplyTree, Screen, Terminal, run_cases, mains,
    WinePrefix, missing, namespace_problem, process_alive, supplies, take_paths, wait_until)
from xterm_shot import Display  # noqa: E402
# The screens the program draws, and the steps both builds are put through.
from test_terminal import CommandLineCases, Expected, ProgramTestCase, answer  # noqa: E402


class WineExpected(Expected):
    """A screen as Wine's console shows it. It draws background 0, black, in the
    terminal's own background, whatever colour the program sets (a Windows console
    would show it black); every other background is expected as it is."""

    def background(self, colour: object) -> object:
        shown = super().background(colour)
        return DEFAULT if shown == BLACK else shown

EXE = ""
WORK = ""
PREFIX: WinePrefix | None = None

# Generous bounds: Wine takes seconds to start a program; a cycle is about 1 s, one
# that sounds the alarm about 6 s here (no sound driver, so each tone is a 1 s beep,
# which Wine's console rings as the terminal bell).
START = 60.0
NEXT_CYCLE = 6.0
AFTER_ALARM = 20.0
# How long the console event handler waits, at most, for the notice to go.
NOTICE_END_WAIT = 2.0
# Within one alarm the bells are 1.6 s apart; the next alarm's first comes 2.6 s later.
BELL_GAP_AT_MOST = 2.1


def wine_battery(status: str, percent: int, name: str = "BAT0") -> dict[str, dict[str, object]]:
    """A battery at `percent` the way Wine reads one: 10 Ah at 12 V."""
    return {name: {"type": "Battery", "present": 1, "status": status,
                   "charge_full": 10_000_000, "charge_now": percent * 100_000,
                   "voltage_now": 12_000_000}}


# Without sound drivers, so that waveOut opens nothing and every tone falls back to
# Beep().
OVERRIDES = "winepulse.drv,winealsa.drv,wineoss.drv=d"


def setUpModule() -> None:
    global PREFIX
    PREFIX = WinePrefix(WORK, overrides=OVERRIDES)
    try:
        # A server that outlives each program, started here rather than inside the first
        # program's mount namespace; then the prefix.
        PREFIX.run("wineserver", "-p")
        PREFIX.create()
    except BaseException:
        tearDownModule()
        raise


def tearDownModule() -> None:
    if PREFIX is not None:
        PREFIX.close()


class WineTestCase(ProgramTestCase):
    """Starts the .exe under Wine in tmux over a made-up power-supply folder."""

    start_s = START
    next_cycle_s = NEXT_CYCLE
    after_alarm_s = AFTER_ALARM
    bell_gap_at_most = BELL_GAP_AT_MOST
    expected = WineExpected

    def launch(self, tree: PowerSupplyTree, **options) -> Terminal:
        return Terminal(["wine", EXE], binds=[tree.bind()], env=PREFIX.env(), **options)


class StatesTest(WineTestCase):
    # (what, supplies, adapter shown, charge shown). Each frame differs from the one
    # before it, so it shows exactly when the program has read the new state. Wine
    # always knows the adapter's state, so "unknown" (255) has no case here.
    STATES = [
        ("mains, below the ceiling",
         supplies(mains(1), wine_battery("Charging", 89)), 1, 89),
        ("mains, at the ceiling", supplies(mains(1), wine_battery("Charging", 90)), 1, 90),
        ("mains, full", supplies(mains(1), wine_battery("Full", 100)), 1, 100),
        ("mains, no battery: charge unknown, no warning",
         supplies(mains(1)), 1, 255),
        ("adapter unplugged", supplies(mains(0), wine_battery("Discharging", 50)), 0, 50),
        ("battery, above the floor", supplies(mains(0), wine_battery("Discharging", 16)),
         0, 16),
        ("battery, at the floor", supplies(mains(0), wine_battery("Discharging", 15)), 0, 15),
        ("battery, empty", supplies(mains(0), wine_battery("Discharging", 0)), 0, 0),
        ("unplugged, no battery: charge unknown, no warning", supplies(mains(0)), 0, 255),
    ]

    def test_each_state_shows_its_lines_colours_and_alarm(self) -> None:
        term, tree = self.start(supplies(mains(1), wine_battery("Charging", 60)))
        self.wait_steady(term, 1, 60)
        self.go_through_states(term, tree, self.STATES)

    def test_text_turns_white_only_after_the_first_adapter_line(self) -> None:
        self.check_white_after_the_first_cycle(supplies(mains(1), wine_battery("Full", 100)))


class ChangesWhileRunningTest(WineTestCase):
    def test_unplug_charge_and_plug_in_show_at_the_next_cycle(self) -> None:
        term, tree = self.start(supplies(mains(1), wine_battery("Charging", 80)))
        self.wait_steady(term, 1, 80)
        self.go_through_changes(term, tree, [
            ("unplugged", [("AC", "online", 0), ("BAT0", "status", "Discharging")], 0, 80),
            ("charge drops", [("BAT0", "charge_now", 7_900_000)], 0, 79),
            ("plugged in", [("AC", "online", 1), ("BAT0", "status", "Charging")], 1, 79),
            ("charge rises", [("BAT0", "charge_now", 8_100_000)], 1, 81),
        ])


class KeysTest(WineTestCase):
    def test_ctrl_c_and_typing_do_not_end_it(self) -> None:
        term, tree = self.start(supplies(mains(1), wine_battery("Charging", 70)))
        before = self.wait_steady(term, 1, 70)
        pid = term.pid()
        term.send_keys("C-c")
        term.send_keys("ciao", literal=True)
        term.send_keys("Enter", "C-c")
        time.sleep(2.5)  # two cycles: time to end, or to draw again
        self.assertTrue(term.running() and process_alive(pid), "Ctrl+C ended the program")
        # Wine leaves the terminal echoing what is typed, at the cursor below the frame:
        # a Windows console echoes nothing that no one reads. The frame itself stays.
        row = WineExpected(1, 70, BRIGHT_WHITE, term.cols, term.rows).cursor[1]
        after = term.capture()
        self.assertEqual(after.rows[:row], before.rows[:row])
        # Still cycling, not just alive.
        tree.set("BAT0", "charge_now", 7_100_000)
        expected = WineExpected(1, 71, BRIGHT_WHITE, term.cols, term.rows)
        term.wait_for(lambda s: frame_rows(s, row) == frame_rows(expected, row), NEXT_CYCLE,
                      "the next charge, in its colours")


def frame_rows(shown: Screen | WineExpected, rows: int) -> list[list[Cell]]:
    """The first `rows` rows as cells, the colour of blanks not counted."""
    if isinstance(shown, WineExpected):
        grid = [[Cell(ch, colour, shown.background(colour)) for ch, colour in row]
                for row in shown.grid]
    else:
        grid = shown.rows
    return [[cell if cell.ch != " " else Cell(" ") for cell in row] for row in grid[:rows]]


class NotAConsoleTest(WineTestCase):
    ALARM = supplies(mains(1), wine_battery("Full", 100))

    def test_stdout_to_a_file_writes_nothing_and_keeps_running(self) -> None:
        out = self.dir / "out"
        term, _ = self.start(self.ALARM, stdout=str(out))
        pid = term.pid()
        time.sleep(8.0)  # long enough for Wine to start and for a frame and an alarm
        self.assertTrue(term.running() and process_alive(pid), "it did not run on")
        self.assertEqual(out.read_bytes(), b"")
        self.assertEqual(term.capture().text, [""] * term.rows, "wrote to the terminal")
        # Input is still the console: Ctrl+C is a key there too.
        term.send_keys("C-c")
        time.sleep(2.5)
        self.assertTrue(term.running(), "Ctrl+C ended it")


class EndingTest(WineTestCase):
    def test_closing_the_terminal_ends_it(self) -> None:
        term, _ = self.start(supplies(mains(1), wine_battery("Charging", 60)))
        self.wait_steady(term, 1, 60)
        pid = term.pid()
        term.close_pane()
        term.wait_ended(NEXT_CYCLE)
        self.assertFalse(process_alive(pid))

    def test_ctrl_c_ends_it_when_input_is_not_the_console(self) -> None:
        term, _ = self.start(supplies(mains(1), wine_battery("Charging", 60)),
                             stdin="/dev/null")
        self.wait_steady(term, 1, 60)
        pid = term.pid()
        term.send_keys("C-c")
        term.wait_ended(NEXT_CYCLE)
        self.assertFalse(process_alive(pid))


class CommandLineTest(CommandLineCases, unittest.TestCase):
    """The same answers as the Linux build's, in the console it was started from."""

    how_to_end = "Ctrl+Break"
    manual = "README.txt"

    def ask(self, args):
        # Wine takes seconds to start a program.
        return answer(["wine", EXE, *args], env=PREFIX.env(), timeout=START)


# The calls behind the alarm's notice, and the power query that marks each cycle, as
# Wine's relay trace shows them: each call, then its return with its value. Some of
# kernel32's are kernelbase's under another name.
TRACED = ["shell32.Shell_NotifyIconW", "user32.FlashWindowEx", "user32.CreateWindowExW",
          "user32.DestroyWindow", "kernel32.GetConsoleWindow", "kernelbase.GetConsoleWindow",
          "kernel32.GetSystemPowerStatus", "kernelbase.GetSystemPowerStatus"]
RELAY_LINE = re.compile(r"^(?P<time>\d+\.\d+):(?P<process>[0-9a-f]+):(?P<thread>[0-9a-f]+):"
                        r"(?P<kind>Call|Ret)\s+"
                        r"(?P<dll>\w+)\.(?P<name>\w+)\((?P<args>[^)]*)\)"
                        r"(?: retval=(?P<value>[0-9a-f]+))?")


class Traced:
    """One call, as the trace shows it: its thread, start time, arguments and answer."""

    def __init__(self, process: str, thread: str, time_s: float, name: str, args: list[int]):
        self.process = process
        self.thread = thread
        self.time_s = time_s
        self.name = name
        self.args = args
        self.value: int | None = None  # None: it never returned

    def __repr__(self) -> str:
        args = ",".join(f"{a:x}" for a in self.args)
        answer = "never returned" if self.value is None else f"-> {self.value:x}"
        return f"{self.thread} {self.time_s:.3f} {self.name}({args}) {answer}"


def read_trace(path: Path) -> list[Traced]:
    calls: list[Traced] = []
    open_calls: dict[tuple[str, str], list[Traced]] = {}
    for line in path.read_text(errors="replace").splitlines():
        match = RELAY_LINE.match(line)
        if match is None:
            continue
        key = (match["thread"], match["name"])
        if match["kind"] == "Call":
            # Each argument's value; a string's address comes with its text, after a blank.
            args = [int(a.split()[0], 16) for a in match["args"].split(",") if a.strip()]
            call = Traced(match["process"], match["thread"], float(match["time"]), match["name"],
                          args)
            calls.append(call)
            open_calls.setdefault(key, []).append(call)
        elif open_calls.get(key):
            open_calls[key].pop().value = int(match["value"] or "0", 16)
    return calls


def trace_calls(prefix: WinePrefix) -> None:
    """Has Wine's relay trace in `prefix` show the calls TRACED."""
    prefix.run("wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude",
               "/t", "REG_SZ", "/d", ";".join(TRACED), "/f")


class NoticeCase(WineTestCase):
    """The alarm's notice in the taskbar, under Wine, seen in Wine's relay trace."""

    # Whether the desktop has a tray, so that adding the icon succeeds.
    TRAY = False

    @classmethod
    def setUpClass(cls) -> None:
        trace_calls(cls.prefix())

    @classmethod
    def prefix(cls) -> WinePrefix:
        return PREFIX

    def launch(self, tree: PowerSupplyTree, **options) -> Terminal:
        # Every Wine process of the run writes here, each line with its process.
        env = dict(self.prefix().env(), WINEDEBUG="-all,+relay,+timestamp,+pid")
        return Terminal(["wine", EXE], binds=[tree.bind()], env=env,
                        stderr=str(self.trace), **options)

    def setUp(self) -> None:
        super().setUp()
        self.trace = self.dir / "relay"

    def program_calls(self) -> tuple[list[Traced], Traced]:
        """The program's traced calls, and its first power query, on its main thread."""
        calls = read_trace(self.trace)
        queries = [call for call in calls if call.name == "GetSystemPowerStatus"]
        self.assertTrue(queries, "no power query traced: is the relay trace on?")
        main = queries[0]
        return [call for call in calls if call.process == main.process], main

    def wait_notice_shown(self, number: int) -> None:
        """Waits until the `number`th alarm's notice is up, as the trace shows it: its
        icon added and, where the console has a window, the flashing begun."""
        def shown() -> bool:
            calls = read_trace(self.trace)
            queries = [call for call in calls if call.name == "GetSystemPowerStatus"]
            if not queries:
                return False
            threads = self.notice_threads(calls, queries[0])
            if len(threads) < number:
                return False
            notice = threads[number - 1]
            console = [call for call in notice
                       if call.name == "GetConsoleWindow" and call.value is not None]
            last = "FlashWindowEx" if console and console[0].value else "Shell_NotifyIconW"
            return bool(console) and any(call.name == last and call.value is not None
                                         for call in notice)
        try:
            wait_until(shown, 2 * NEXT_CYCLE, f"notice of alarm {number} in the trace")
        except AssertionError as error:
            calls = read_trace(self.trace)
            notice = [call for call in calls if call.name not in ("GetSystemPowerStatus",)]
            raise AssertionError(f"{error}; the notice's calls so far:\n  "
                                 + "\n  ".join(map(repr, notice))) from None

    def notice_threads(self, calls: list[Traced], main: Traced) -> list[list[Traced]]:
        """Each notice's calls, in the order the notices began. A notice begins with its
        window, on a thread of its own or on the one still taking the last notice away."""
        notices: list[list[Traced]] = []
        current: dict[str, list[Traced]] = {}
        for call in calls:
            if call.process != main.process or call.thread == main.thread:
                continue
            if call.name == "CreateWindowExW" or call.thread not in current:
                current[call.thread] = []
                notices.append(current[call.thread])
            current[call.thread].append(call)
        return notices

    def check_alarm_thread(self, calls: list[Traced], what: str, taken_away=True) -> None:
        """One alarm's notice thread: a message-only window, NIM_ADD and the flashing;
        with `taken_away`, the icon deleted if it was added, the flashing stopped and
        the window destroyed, last."""
        names = [call.name for call in calls]
        self.assertEqual(names.count("CreateWindowExW"), 1, f"{what}: {calls}")
        window = next(call for call in calls if call.name == "CreateWindowExW")
        # A message-only window: HWND_MESSAGE, (HWND)-3, is its parent (the 9th argument).
        self.assertEqual(window.args[8], 2**64 - 3, f"{what}: {window}")
        icon = [call for call in calls if call.name == "Shell_NotifyIconW"]
        self.assertTrue(icon and icon[0].args[0] == 0, f"{what}: no NIM_ADD first: {calls}")
        # The desktop decides whether the icon is added: each way is driven, not found.
        added = any(call.value == 1 for call in icon if call.args[0] == 0)
        self.assertEqual(added, self.TRAY, f"{what}: NIM_ADD "
                         f"{'failed with' if self.TRAY else 'succeeded without'} a tray: {calls}")
        flashes = [call for call in calls if call.name == "FlashWindowEx"]
        console = [call for call in calls if call.name == "GetConsoleWindow"]
        self.assertTrue(console, f"{what}: {calls}")
        if console[0].value:
            self.assertTrue(flashes, f"{what}: {calls}")
        if not taken_away:
            return
        if added:
            self.assertEqual(icon[-1].args[0], 2, f"{what}: the icon was not deleted: {calls}")
        else:
            self.assertNotIn(2, [call.args[0] for call in icon], f"{what}: {calls}")
        if window.value:
            self.assertEqual(names[-1], "DestroyWindow", f"{what}: {calls}")
        self.assertEqual(len(flashes), 0 if console[0].value == 0 else 2, f"{what}: {calls}")

    def two_alarms_then_end(self, end: str, handled: bool, **options) -> None:
        """An alarm, its end, idle cycles, a second alarm, and during it `end`, which
        the console event handler sees if `handled`."""
        alarm = supplies(mains(0), wine_battery("Discharging", 12))
        term, tree = self.start(alarm, **options)
        self.wait_steady(term, 0, 12)
        tree.set("AC", "online", 1)
        tree.set("BAT0", "status", "Charging")
        self.wait_steady(term, 1, 12)
        time.sleep(4.0)  # idle cycles, with the notice gone
        tree.set("AC", "online", 0)
        tree.set("BAT0", "status", "Discharging")
        self.wait_steady(term, 0, 12)
        self.wait_notice_shown(2)
        if end == "Ctrl+C":
            term.send_keys("C-c")
        else:
            term.close_pane()
        term.wait_ended(NEXT_CYCLE + NOTICE_END_WAIT)

        calls, main = self.program_calls()
        queries = [call for call in calls if call.name == "GetSystemPowerStatus"]
        threads = self.notice_threads(calls, main)
        print(f"\nended by {end}; the notice's calls:", file=sys.stderr)
        for thread in threads:
            for call in thread:
                print(f"  {call}", file=sys.stderr)
        self.assertEqual([call for call in calls if call.value is None], [],
                         "calls that never returned")
        self.assertEqual(len(threads), 2, "one notice thread for each of the two alarms")
        self.check_alarm_thread(threads[0], "the first alarm")
        self.check_alarm_thread(threads[1], f"the second alarm, ended by {end}", handled)
        # The first alarm's thread was done before the second began.
        self.assertLess(threads[0][-1].time_s, threads[1][0].time_s)
        # The cycle kept its pace while idle between the alarms: once a second.
        idle = [b.time_s - a.time_s for a, b in zip(queries, queries[1:])
                if threads[0][-1].time_s < a.time_s and b.time_s < threads[1][0].time_s]
        self.assertGreaterEqual(len(idle), 2, f"idle cycles: {idle}")
        self.assertTrue(0.9 <= statistics.median(idle) <= 1.5, f"idle cycles: {idle}")

class NoticeTest(NoticeCase):
    """The notice where the console in a terminal has no window and the desktop has no
    tray: every call must return, and each one that fails must leave the program as it
    was."""

    def test_an_alarm_in_the_cycle_after_the_last_has_its_notice(self) -> None:
        # The adapter plugged in and pulled out again at once: the second alarm starts
        # in the cycle after the first one's notice was withdrawn, however far its
        # taking away has got, and has a notice of its own.
        alarm = supplies(mains(0), wine_battery("Discharging", 12))
        term, tree = self.start(alarm, stdin="/dev/null")
        self.wait_steady(term, 0, 12)
        tree.set("AC", "online", 1)
        tree.set("BAT0", "status", "Charging")
        self.wait_steady(term, 1, 12)
        tree.set("AC", "online", 0)
        tree.set("BAT0", "status", "Discharging")
        self.wait_steady(term, 0, 12)
        self.wait_notice_shown(2)
        term.send_keys("C-c")
        term.wait_ended(NEXT_CYCLE + NOTICE_END_WAIT)

        calls, main = self.program_calls()
        notice = [call for call in calls if call.thread != main.thread
                  and call.name in ("CreateWindowExW", "Shell_NotifyIconW", "DestroyWindow")]
        print("\nthe notice's calls:", *notice, sep="\n  ", file=sys.stderr)
        self.assertEqual([call for call in calls if call.value is None], [],
                         "calls that never returned")
        windows = [call for call in notice if call.name == "CreateWindowExW"]
        self.assertEqual(len(windows), 2, "a window for each alarm's notice")
        first_gone = [call for call in notice if call.name == "DestroyWindow"]
        self.assertTrue(first_gone and first_gone[0].time_s < windows[1].time_s,
                        "the first alarm's window was not gone before the second's")
        # The trace tells the time to the millisecond: the icon may share its window's.
        added = [call for call in notice if call.name == "Shell_NotifyIconW"
                 and call.args[0] == 0 and call.time_s >= windows[1].time_s]
        self.assertTrue(added, "no NIM_ADD for the second alarm")
        # The end took the second alarm's notice away too.
        self.assertEqual(notice[-1].name, "DestroyWindow")

    def test_ctrl_c_as_a_console_event_takes_the_notice_away(self) -> None:
        # Input is not the console: Ctrl+C comes as a console event, which ends it.
        self.two_alarms_then_end("Ctrl+C", True, stdin="/dev/null")

    def test_closing_the_terminal_during_an_alarm_ends_it(self) -> None:
        # Wine makes no console event of the terminal's hang-up, so the handler does not
        # run: the process ends with the notice as it was. Here that is no icon (Wine
        # has no tray without a display); on Windows, closing the window is an event.
        self.two_alarms_then_end("closing the terminal", False)


class NoticeWithTrayTest(NoticeCase):
    """The notice on a desktop with a tray, which Wine keeps on an X display: there the
    icon is added, and must be deleted when the notice is taken away. Wine's tray may
    take seconds to answer a deletion, longer than the program waits for its notice as
    it ends, so the icon is taken away here by plugging in."""

    TRAY = True
    work: Path | None = None
    display: Display | None = None
    tray_prefix: WinePrefix | None = None

    @classmethod
    def setUpClass(cls) -> None:
        if shutil.which("Xvfb") is None:
            raise missing("Xvfb not found")
        try:
            cls.work = Path(tempfile.mkdtemp(prefix="display-", dir=WORK))
            cls.display = Display(cls.work)
            name = cls.display.__enter__()
            cls.tray_prefix = WinePrefix(WORK, overrides=OVERRIDES, display=name)
            cls.tray_prefix.run("wineserver", "-p")
            cls.tray_prefix.create()
            trace_calls(cls.tray_prefix)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls) -> None:
        if cls.tray_prefix is not None:
            cls.tray_prefix.close()
        if cls.display is not None:
            cls.display.__exit__(None, None, None)
        if cls.work is not None:
            shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def prefix(cls) -> WinePrefix:
        return cls.tray_prefix

    def test_plugged_in_the_icon_added_is_deleted(self) -> None:
        term, tree = self.start(supplies(mains(0), wine_battery("Discharging", 12)))
        self.wait_steady(term, 0, 12)
        self.wait_notice_shown(1)
        tree.set("AC", "online", 1)
        tree.set("BAT0", "status", "Charging")
        self.wait_steady(term, 1, 12)

        def taken_away() -> bool:
            notices = self.notice_threads(*self.program_calls())
            return bool(notices) and any(call.name == "DestroyWindow" and call.value is not None
                                         for call in notices[0])
        wait_until(taken_away, 2 * NEXT_CYCLE, "the notice's window destroyed in the trace")
        term.close_pane()
        term.wait_ended(NEXT_CYCLE)
        notices = self.notice_threads(*self.program_calls())
        print("\nthe notice's calls:", *[call for notice in notices for call in notice],
              sep="\n  ", file=sys.stderr)
        self.assertEqual(len(notices), 1, "one notice for the one alarm")
        self.assertEqual([call for call in notices[0] if call.value is None], [],
                         "calls that never returned")
        self.check_alarm_thread(notices[0], "the alarm, plugged in")


def main() -> int:
    global EXE, WORK
    args = sys.argv[1:]
    paths = take_paths(args, "--exe", "--work")
    if paths is None:
        print("usage: test_wine.py [unittest options] --exe PATH --work DIR", file=sys.stderr)
        return 2
    EXE, WORK = paths
    absent = [tool for tool in ("wine", "wineboot", "wineserver", "tmux")
              if shutil.which(tool) is None]
    if not os.path.isfile(EXE):
        problem = f"no Windows build at {EXE}"
    elif absent:
        problem = f"{', '.join(absent)} not found"
    else:
        problem = namespace_problem()
    os.makedirs(WORK, exist_ok=True)
    return run_cases("the Wine tests", args, problem)


if __name__ == "__main__":
    sys.exit(main())
