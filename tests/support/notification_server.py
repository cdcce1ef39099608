"""A private session bus with a mock freedesktop notification server on it:
python3-dbusmock's notification_daemon template, which logs every call it takes. For
the notification tests and the bench. Python standard library only (dbusmock runs in
an interpreter of its own, the one that has it).
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

from harness import session_bus_config, wait_until

TOOLS = ("dbus-daemon", "dbus-send")


def mock_python() -> str | None:
    """An interpreter that has dbusmock: Debian installs it for the system's python3."""
    for python in dict.fromkeys((sys.executable, "/usr/bin/python3")):
        if subprocess.run([python, "-c", "import dbusmock"], capture_output=True).returncode == 0:
            return python
    return None


def notification_problem() -> str | None:
    """Why a mock notification server cannot be started here, or None."""
    for tool in TOOLS:
        if shutil.which(tool) is None:
            return f"{tool} not found"
    if mock_python() is None:
        return "python3-dbusmock not installed"
    return None


@dataclass(frozen=True)
class Call:
    when: float
    method: str
    args: str


class NotificationServer:
    """A private session bus, and on it the mock notification server logging to a file
    in `workdir`. `env` is the process's environment with the bus's address. `stop`
    freezes the server (it owns its name and answers nothing); `close` ends both."""

    def __init__(self, workdir: Path):
        self.log = workdir / "notifications.log"
        self.log.touch()
        python = mock_python()
        if python is None:
            raise RuntimeError("python3-dbusmock not installed")
        self._bus = subprocess.Popen(
            ["dbus-daemon", f"--config-file={session_bus_config(workdir)}", "--nofork",
             "--print-address=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True)
        self._mock: subprocess.Popen[bytes] | None = None
        try:
            self.address = self._bus.stdout.readline().strip()
            if not self.address:
                raise RuntimeError("dbus-daemon gave no address")
            self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
            self._mock = subprocess.Popen(
                [python, "-m", "dbusmock", "--session", "--template", "notification_daemon",
                 "-l", str(self.log)],
                env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            wait_until(self._name_owned, 20, "the notification server on the bus")
        except BaseException:
            self.close()
            raise

    @property
    def pids(self) -> list[int]:
        return [p.pid for p in (self._bus, self._mock) if p is not None]

    def _name_owned(self) -> bool:
        reply = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.freedesktop.Notifications"],
            env=self.env, capture_output=True, text=True, timeout=10)
        return "boolean true" in reply.stdout

    def answer_slowly(self, seconds: float) -> None:
        """From now on Notify answers after `seconds`, as a server that is busy."""
        subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.Notifications",
             "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock.AddMethod",
             "string:org.freedesktop.Notifications", "string:Notify",
             "string:susssasa{sv}i", "string:u",
             f"string:import time; time.sleep({seconds}); ret = 1"],
            env=self.env, check=True, capture_output=True, timeout=10)

    def stop(self) -> None:
        assert self._mock is not None
        os.kill(self._mock.pid, signal.SIGSTOP)

    def calls(self) -> list[Call]:
        found = []
        for line in self.log.read_text().splitlines():
            when, _, rest = line.partition(" ")
            method, _, args = rest.partition(" ")
            if method in ("Notify", "CloseNotification"):
                found.append(Call(float(when), method, args))
        return found

    def close(self) -> None:
        for process in (self._mock, self._bus):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait(timeout=10)
        if self._bus.stdout is not None:
            self._bus.stdout.close()
