"""The alarm as a desktop notification: the real binary in tmux, over made-up power
supplies, on a private session bus whose notification server is python3-dbusmock's
notification_daemon template, which logs every call it takes.

Run: python3 tests/e2e/test_notification.py -v --binary build/battery-monitor
Exit 77 (skipped) when something it needs is missing (tmux, dbus-daemon, dbusmock, a
private mount namespace), unless BM_NO_SKIP=1, which makes that a failure.
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from harness import (  # noqa: E402
    BRIGHT_WHITE, SILENCE, PowerSupplyTree, Terminal, battery, mains, namespace_problem,
    run_cases, supplies, take_paths, thread_count, wait_until)
from notification_server import Call, NotificationServer, notification_problem  # noqa: E402
from test_terminal import (  # noqa: E402
    CHARGE_PREFIX, NEXT_CYCLE, OVER_CEILING, START, TONE_GAP_AT_MOST, UNDER_FLOOR, Expected)

BINARY = ""

# Each alarm here is three 1 s bells (no sound device) and the cycle's wait.
ALARM_S = 15.0
# However it ends, the notification is gone this long after the program, at most.
GONE_AFTER_END_S = 3.0
# An alarm's first bell comes one idle cycle (1 s) after the frame before it; a cycle
# held up by a call to the bus would ring it the call's timeout (0.5 s) later.
FIRST_BELL_AFTER_IDLE_FRAME_AT_MOST = 1.3

LOW = supplies(mains(0), battery("Discharging", 12))
NEAR_LOW = supplies(mains(0), battery("Discharging", 17))
HIGH = supplies(mains(1), battery("Charging", 95))


def notify_args(call: Call) -> dict[str, object]:
    """Notify's arguments as the mock logs them: susssasa{sv}i."""
    match = re.fullmatch(r'"(.*?)" (\d+) "(.*?)" "(.*?)" "(.*)" \[(.*?)\] \{(.*)\} (-?\d+)',
                         call.args)
    if match is None:
        raise AssertionError(f"Notify logged as {call.args!r}")
    app, replaces, icon, title, body, _actions, hints, expire = match.groups()
    return {"app": app, "replaces": int(replaces), "icon": icon, "title": title, "body": body,
            "hints": hints, "expire": int(expire)}


def sockets(pid: int) -> int:
    """The sockets `pid` holds open, but for netlink ones: the program listens to the
    kernel's uevents on one for as long as it runs, whatever its notification does."""
    netlink = {f"socket:[{line.split()[-1]}]"
               for line in Path(f"/proc/{pid}/net/netlink").read_text().splitlines()[1:]}
    fds = Path(f"/proc/{pid}/fd")
    count = 0
    for fd in fds.iterdir():
        try:
            target = os.readlink(fd)
        except FileNotFoundError:
            continue
        count += target.startswith("socket:") and target not in netlink
    return count


class NotificationTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="bm-e2e-notice-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.server = NotificationServer(self.dir)
        self.addCleanup(self.server.close)

    def start(self, state, env: dict[str, str]) -> tuple[Terminal, PowerSupplyTree]:
        tree = PowerSupplyTree(state, self.dir)
        work = self.dir / f"terminal-{len(list(self.dir.glob('terminal-*')))}"
        work.mkdir()
        # Only the bus given here: not one the machine running the tests may have.
        env = {name: value for name, value in env.items() if name != "XDG_RUNTIME_DIR"}
        term = Terminal([BINARY], binds=[tree.bind(), *SILENCE], workdir=work, env=env)
        self.addCleanup(term.close)
        return term, tree

    def wait_frame(self, term: Terminal, adapter: int, charge: int, timeout: float) -> float:
        """Waits for the frame drawn in the program's colours; returns when it was seen."""
        term.wait_frame(Expected(adapter, charge, BRIGHT_WHITE, term.cols, term.rows), timeout)
        return time.time()

    def wait_calls(self, count: int, timeout: float = NEXT_CYCLE) -> list[Call]:
        wait_until(lambda: len(self.server.calls()) >= count, timeout,
                   f"{count} calls to the notification server")
        return self.server.calls()

    def assert_notified(self, call: Call, charge: int, low: bool, replaces: int) -> None:
        self.assertEqual(call.method, "Notify")
        args = notify_args(call)
        self.assertEqual(args["app"], "battery-monitor")
        self.assertEqual(args["replaces"], replaces)
        self.assertEqual(args["title"], f"{CHARGE_PREFIX}{charge}%")
        self.assertEqual(args["body"], UNDER_FLOOR if low else OVER_CEILING)
        icon = "battery-caution" if low else "battery-full-charging"
        self.assertEqual(args["icon"], icon)
        self.assertIn(f'"urgency": {2 if low else 1}', args["hints"])
        self.assertIn(f'"image-path": "{icon}"', args["hints"])
        self.assertEqual(args["expire"], 0, "never expires: it goes with the alarm")

    def assert_let_go(self, pid: int) -> None:
        """Back to the idle program: no socket, one thread."""
        wait_until(lambda: sockets(pid) == 0 and thread_count(pid) == 1, 5,
                   "no socket and one thread")


class AlarmNotificationTest(NotificationTestCase):
    def test_low_alarm_shown_once_updated_in_place_and_withdrawn(self):
        term, tree = self.start(supplies(mains(0), battery("Discharging", 50)), self.server.env)
        self.wait_frame(term, 0, 50, START)
        pid = term.pid()
        time.sleep(2.5)
        # Idle, the program holds no connection and no thread besides its own.
        self.assertEqual((sockets(pid), thread_count(pid)), (0, 1))
        self.assertEqual(self.server.calls(), [])

        tree.set("BAT0", "capacity", 12)
        seen = self.wait_frame(term, 0, 12, NEXT_CYCLE)
        first, = self.wait_calls(1)
        self.assert_notified(first, 12, low=True, replaces=0)
        self.assertLess(first.when - seen, NEXT_CYCLE, "Notify within the alarm's first cycle")

        # Three more alarms at the same charge: nothing more to say.
        term.wait_bells(9, ALARM_S * 2)
        self.assertEqual(self.server.calls(), [first])

        tree.set("BAT0", "capacity", 11)
        self.wait_frame(term, 0, 11, ALARM_S)
        _, update = self.wait_calls(2)
        self.assert_notified(update, 11, low=True, replaces=1)

        tree.set("AC", "online", 1)
        tree.set("BAT0", "status", "Charging")
        plugged = self.wait_frame(term, 1, 11, ALARM_S)
        *_, close = self.wait_calls(3)
        self.assertEqual((close.method, close.args), ("CloseNotification", "1"))
        self.assertLess(close.when - plugged, NEXT_CYCLE, "closed within a cycle of plugging in")
        self.assert_let_go(pid)
        # The next alarm is a new notification.
        tree.set("AC", "online", 0)
        tree.set("BAT0", "status", "Discharging")
        self.wait_frame(term, 0, 11, ALARM_S)
        *_, again = self.wait_calls(4)
        self.assert_notified(again, 11, low=True, replaces=0)

    def test_high_alarm_is_not_urgent_and_goes_when_unplugged(self):
        term, tree = self.start(HIGH, self.server.env)
        self.wait_frame(term, 1, 95, START + ALARM_S)
        first, = self.wait_calls(1)
        self.assert_notified(first, 95, low=False, replaces=0)
        tree.set("AC", "online", 0)
        tree.set("BAT0", "status", "Discharging")
        self.wait_frame(term, 0, 95, ALARM_S)
        _, close = self.wait_calls(2)
        self.assertEqual((close.method, close.args), ("CloseNotification", "1"))
        self.assert_let_go(term.pid())


class EndTest(NotificationTestCase):
    # How each end is given, and how the program must end: as without a notification.
    ENDS = [
        ("SIGTERM", lambda term: os.kill(term.pid(), signal.SIGTERM), None, signal.SIGTERM),
        ("SIGHUP", lambda term: os.kill(term.pid(), signal.SIGHUP), None, signal.SIGHUP),
        ("Ctrl+\\", lambda term: term.send_keys("C-\\"), 128 + signal.SIGQUIT, None),
    ]

    def test_no_notification_outlives_the_program(self):
        for how, end, exited, signalled in self.ENDS:
            with self.subTest(how):
                before = len(self.server.calls())
                term, _ = self.start(LOW, self.server.env)
                self.wait_frame(term, 0, 12, START + ALARM_S)
                notify = self.wait_calls(before + 1)[-1]
                self.assertEqual(notify.method, "Notify")
                end(term)
                ending = term.wait_ended(NEXT_CYCLE)
                ended = time.time()
                self.assertEqual((ending.exited, ending.signalled, ending.core),
                                 (exited, signalled, False))
                self.assertEqual(ending.stty_after, ending.stty_before)
                close = self.wait_calls(before + 2, GONE_AFTER_END_S)[-1]
                self.assertEqual(close.method, "CloseNotification")
                # The server numbers its notifications from 1, one for each run here.
                shown = sum(call.method == "Notify" for call in self.server.calls())
                self.assertEqual(close.args, str(shown))
                self.assertLess(close.when, ended + GONE_AFTER_END_S)
                term.close()


class NoServerTest(NotificationTestCase):
    def alarm_keeps_its_time(self, env: dict[str, str]) -> Terminal:
        """Starts the program idle and brings on an alarm: its first bell is due one cycle
        after the frame before it (output waits for the next wait or tone, so the alarm's
        own frame and first bell come together), the next ones in their rhythm."""
        term, tree = self.start(NEAR_LOW, env)
        self.wait_frame(term, 0, 17, START)
        tree.set("BAT0", "capacity", 16)
        # Seen at most a poll after it was drawn: the cycle's start, or a little later.
        cycle = self.wait_frame(term, 0, 16, NEXT_CYCLE)
        tree.set("BAT0", "capacity", 12)
        bells = term.wait_bells(3, ALARM_S * 2)
        self.assertLess(bells[0] - cycle, FIRST_BELL_AFTER_IDLE_FRAME_AT_MOST,
                        f"first bell {bells[0] - cycle:.2f} s after the idle frame was seen")
        gaps = [b - a for a, b in zip(bells, bells[1:3])]
        self.assertTrue(all(gap <= TONE_GAP_AT_MOST for gap in gaps), f"bells {gaps} apart")
        return term

    def test_no_bus_the_alarm_as_without(self):
        for what, address in [("no address", None),
                              ("no bus at the address", f"unix:path={self.dir}/nothing")]:
            with self.subTest(what):
                env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
                if address is not None:
                    env["DBUS_SESSION_BUS_ADDRESS"] = address
                term = self.alarm_keeps_its_time(env)
                # Nothing on the screen but the window (checked whole), no connection left.
                self.wait_frame(term, 0, 12, 1)
                self.assertEqual(sockets(term.pid()), 0)
                self.assertEqual(self.server.calls(), [])
                term.close()

    def test_a_server_that_never_answers_holds_nothing_up(self):
        self.server.stop()
        term = self.alarm_keeps_its_time(self.server.env)
        # The end waits a bounded time for the notification to go, then ends as always.
        os.kill(term.pid(), signal.SIGTERM)
        ending = term.wait_ended(GONE_AFTER_END_S)
        self.assertEqual(ending.signalled, signal.SIGTERM)

    def test_a_server_that_answers_slowly_holds_nothing_up(self):
        self.server.answer_slowly(2)
        self.alarm_keeps_its_time(self.server.env)
        notify, = self.wait_calls(1)
        self.assert_notified(notify, 12, low=True, replaces=0)


def main() -> int:
    global BINARY
    args = sys.argv[1:]
    paths = take_paths(args, "--binary")
    if paths is None:
        print("usage: test_notification.py [unittest options] --binary PATH", file=sys.stderr)
        return 2
    BINARY, = paths
    problem = namespace_problem() or notification_problem()
    if problem is None and shutil.which("tmux") is None:
        problem = "tmux not found"
    return run_cases("the notification tests", args, problem)


if __name__ == "__main__":
    sys.exit(main())
