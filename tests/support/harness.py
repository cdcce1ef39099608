"""Drive a console program in a real terminal emulator, over made-up power supplies.

Reusable pieces for whole-program tests:

* ``Terminal``: a private tmux server with one pane of a fixed size running a
  command through this file's launcher. Like a job-control shell, the launcher
  gives the command the foreground and passes a hang-up on to it; it records
  ``stty -g`` before and after, the command's wait status, and then prints
  ``ENDED_MARK`` where the cursor was left (where a shell prompt would appear).
  tmux notes the time of every bell the pane rings.
* ``Screen``: a pane captured with colours, parsed into cells.
* ``PowerSupplyTree``: a made-up ``/sys/class/power_supply`` bound into a private
  mount namespace; a whole new state can be swapped in at once. ``EMPTY`` as a
  bind source covers a folder (say /dev/snd) with an empty one.
* ``namespace_problem``: why private mount namespaces cannot be used here, if so.
* ``WinePrefix``: a Wine prefix of a test run's own, made fresh and removed after.
* ``session_bus_config``: a private D-Bus session whose socket stays in a folder
  of the test's own.
* ``missing`` and ``cannot_run``: a test, or a whole test file, that cannot run for
  want of something (a tool, a package, root, a build) is skipped; with
  ``BM_NO_SKIP=1``, as in CI, it fails instead.

Python standard library only. Run as ``python3 harness.py --launch ...`` it is the
launcher that tmux starts in the pane.
"""

from __future__ import annotations

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Iterable, Mapping, Sequence

POWER_SUPPLY_ROOT = "/sys/class/power_supply"

# What the launcher prints once the command has ended: it marks where the cursor
# was left and, in its colours, whether the command reset them.
ENDED_MARK = "[ended]$"

# How long the launcher keeps the pane open after the command ended, at most.
_LINGER_SECONDS = 600

# Colour values in a Cell: None is the terminal's default, otherwise an SGR number
# (30-37 and 90-97 for the foreground, 40-47 and 100-107 for the background).
DEFAULT = None
BLACK = 40  # as a background
RED = 31
GREEN = 32
BRIGHT_WHITE = 97


# ---------------------------------------------------------------------------
# Tests that cannot run

# Set to 1 where nothing may be missing (CI): what would be skipped fails instead.
NO_SKIP = "BM_NO_SKIP"


def skips_fail() -> bool:
    return os.environ.get(NO_SKIP) == "1"


def missing(reason: str) -> Exception:
    """What to raise in a test, or a class's set-up, that cannot run for `reason`: a
    skip, or with BM_NO_SKIP=1 a failure."""
    if skips_fail():
        return AssertionError(f"cannot run ({NO_SKIP}=1): {reason}")
    return unittest.SkipTest(reason)


def take_path(args: list[str], option: str) -> str | None:
    """Takes `option PATH` out of `args`, the rest left for unittest: the absolute path,
    or None when the option is not there."""
    if option not in args or args.index(option) + 1 >= len(args):
        return None
    at = args.index(option)
    path = os.path.abspath(args[at + 1])
    del args[at:at + 2]
    return path


def take_paths(args: list[str], *options: str) -> list[str] | None:
    """Takes each `option PATH` out of `args`: the absolute paths in the order asked,
    or None when one is missing."""
    paths = []
    for option in options:
        path = take_path(args, option)
        if path is None:
            return None
        paths.append(path)
    return paths


def cannot_run(what: str, reason: str) -> int:
    """Says why the tests of `what` cannot run at all, and gives the exit status for it:
    77 (skipped), or with BM_NO_SKIP=1 1 (failed)."""
    if skips_fail():
        print(f"{what} cannot run ({NO_SKIP}=1): {reason}", file=sys.stderr)
        return 1
    print(f"skipping {what}: {reason}")
    return 77


def run_cases(what: str, args: list[str], problem: str | None = None, *,
              real_time: bool = False) -> int:
    """The end of every whole-program test script: the cases of `__main__` run with
    `args`, unless `problem` keeps them all from running. The exit status: 0 when every
    case passed, 1 when one failed, 77 (skipped) when one or more skipped, or with
    BM_NO_SKIP=1 1 for any skip, named. `real_time` notes the load: the bounds of such
    tests are real-time ones."""
    if problem is not None:
        return cannot_run(what, problem)
    # The programs started here get the end signals at their defaults, as from a shell
    # in a terminal, whatever this run was started with: the program keeps a signal
    # that its starter ignored (nohup ignores SIGHUP), and the cases that send one
    # would then see it ignored.
    for end in (signal.SIGHUP, signal.SIGQUIT, signal.SIGTERM):
        signal.signal(end, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    if real_time:
        print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs", file=sys.stderr)
    result = unittest.main(argv=[sys.argv[0], *args], exit=False).result
    if not result.wasSuccessful():
        return 1
    if result.skipped:
        if skips_fail():
            for case, reason in result.skipped:
                print(f"{case.id()} skipped ({NO_SKIP}=1): {reason}", file=sys.stderr)
            return 1
        return 77
    return 0


# ---------------------------------------------------------------------------
# Private mount namespaces


# As the source of a bind: an empty folder instead, e.g. to hide the sound devices.
EMPTY = ""
# Sound devices hidden from a program, so that every tone is a bell: tmux counts them.
SILENCE = [(EMPTY, folder) for folder in ("/dev/snd", "/dev/input") if os.path.isdir(folder)]


def namespace_command(binds: Sequence[tuple[str, str]], command: Sequence[str]) -> list[str]:
    """`command` in a new private mount namespace with each (source, target) bound."""
    script = (
        'while [ "$1" != -- ]; do '
        'if [ -z "$1" ]; then mount -t tmpfs empty "$2" || exit 126; '
        'else mount --bind "$1" "$2" || exit 126; fi; shift 2; done; '
        'shift; exec "$@"'
    )
    flat = [part for pair in binds for part in pair]
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
            *flat, "--", *command]


def namespace_problem() -> str | None:
    """Why a private mount namespace over the power-supply folder cannot be made, or None."""
    if os.geteuid() != 0:
        return "not root: private mount namespaces need root"
    for tool in ("unshare", "nsenter", "mount", "stty"):
        if shutil.which(tool) is None:
            return f"{tool} not found"
    if not os.path.isdir(POWER_SUPPLY_ROOT):
        return f"{POWER_SUPPLY_ROOT} does not exist to mount over"
    probe = subprocess.run(
        ["unshare", "-m", "--propagation", "private", "sh", "-c",
         f"mount -t tmpfs bm-probe {POWER_SUPPLY_ROOT}"],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
    if probe.returncode != 0:
        return ("cannot mount in a private mount namespace: "
                + (probe.stderr.strip() or f"exit status {probe.returncode}"))
    return None


# ---------------------------------------------------------------------------
# Made-up power supplies

Supplies = Mapping[str, Mapping[str, object]]


def _write_atomically(path: Path, value: object) -> None:
    # Renamed into place so that a reader never sees a half-written value. Bytes are
    # written as they are (an empty file, a value without its newline); anything else
    # as the kernel writes it, with a newline.
    temp = path.with_name(f".{path.name}.tmp")
    temp.write_bytes(value if isinstance(value, bytes) else f"{value}\n".encode())
    os.rename(temp, path)


# A uevent file's length here: its lines, then blank lines up to this many bytes.
UEVENT_BYTES = 1024


def _write_uevent(supply: Path) -> None:
    """The supply's uevent file, from its attribute files, as the kernel lays it out.

    The kernel makes the text anew at each read of the same file, which a reader may
    keep open; so a change is written into the file in place, never by putting a new
    file in its stead. Blank lines, which a reader skips, keep the length the same, so
    that one write replaces the whole text and no read sees part of an older one."""
    lines = [f"POWER_SUPPLY_NAME={supply.name}"]
    for path in sorted(supply.iterdir()):
        if path.is_file() and path.name != "uevent" and not path.name.startswith("."):
            lines.append(f"POWER_SUPPLY_{path.name.upper()}={path.read_text().strip()}")
    text = "".join(f"{line}\n" for line in lines).encode()
    if len(text) > UEVENT_BYTES:
        raise ValueError(f"a uevent of {len(text)} bytes is over {UEVENT_BYTES}")
    text = text.ljust(UEVENT_BYTES, b"\n")
    path = supply / "uevent"
    if not path.exists():
        _write_atomically(path, text)
        return
    fd = os.open(path, os.O_WRONLY)
    try:
        os.pwrite(fd, text, 0)
    finally:
        os.close(fd)


class PowerSupplyTree:
    """A made-up power-supply folder: {supply name: {attribute: value}}.

    Each state is built in a fresh folder. `replace` stacks it over the mount point
    inside the running program's namespace in one step, so the program never reads
    a mix of two states; `set` changes one attribute of the current state, `remove`
    and `add` take away and bring back a file or a whole supply.

    With `uevent`, each supply also has the uevent file that holds all its attributes,
    kept up to date by `set`. With `links`, each supply is an absolute symlink to its
    folder elsewhere, as sysfs has it.
    """

    def __init__(self, supplies: Supplies, parent: str | os.PathLike[str], *,
                 uevent: bool = False, links: bool = False):
        self._parent = Path(parent)
        self._uevent = uevent
        self._links = links
        self.path = self._build(supplies)

    def _build(self, supplies: Supplies) -> Path:
        folder = Path(tempfile.mkdtemp(prefix="supplies-", dir=self._parent))
        devices = Path(tempfile.mkdtemp(prefix="devices-", dir=self._parent)) if self._links else folder
        for name, attributes in supplies.items():
            (devices / name).mkdir()
            for attribute, value in attributes.items():
                _write_atomically(devices / name / attribute, value)
            if self._uevent:
                _write_uevent(devices / name)
            if self._links:
                (folder / name).symlink_to(devices / name)
        return folder

    def bind(self) -> tuple[str, str]:
        """The (source, target) pair that shows this tree to a namespaced program."""
        return (str(self.path), POWER_SUPPLY_ROOT)

    def replace(self, supplies: Supplies, pid: int) -> None:
        """Show `supplies` to the program `pid` (already in its namespace) from now on."""
        folder = self._build(supplies)
        subprocess.run(["nsenter", "-t", str(pid), "-m", "mount", "--bind", str(folder),
                        POWER_SUPPLY_ROOT], check=True, capture_output=True, timeout=30)
        self.path = folder

    def set(self, supply: str, attribute: str, value: object) -> None:
        _write_atomically(self.path / supply / attribute, value)
        if self._uevent:
            _write_uevent(self.path / supply)

    def remove(self, supply: str, attribute: str | None = None) -> None:
        """Takes away one attribute file, or with none named the whole supply, as the
        kernel does when a battery is pulled out."""
        if attribute is None:
            shutil.rmtree(self.path / supply)
        else:
            (self.path / supply / attribute).unlink()

    def add(self, supply: str, attributes: Mapping[str, object]) -> None:
        """A supply that turns up, all its files at once: built outside the tree, then
        renamed into place."""
        aside = Path(tempfile.mkdtemp(prefix="supply-", dir=self._parent))
        for attribute, value in attributes.items():
            _write_atomically(aside / attribute, value)
        os.rename(aside, self.path / supply)


def mains(online: int, name: str = "AC") -> dict[str, dict[str, object]]:
    return {name: {"type": "Mains", "online": online}}


def usb(online: int, name: str = "ucsi-source-psy-USBC000:001") -> dict[str, dict[str, object]]:
    return {name: {"type": "USB", "online": online}}


def battery(status: str, capacity: int | None = None, name: str = "BAT0",
            **extra: object) -> dict[str, dict[str, object]]:
    attributes: dict[str, object] = {"type": "Battery", "status": status, "present": 1}
    if capacity is not None:
        attributes["capacity"] = capacity
    attributes.update(extra)
    return {name: attributes}


def supplies(*parts: Mapping[str, Mapping[str, object]]) -> dict[str, Mapping[str, object]]:
    merged: dict[str, Mapping[str, object]] = {}
    for part in parts:
        merged.update(part)
    return merged


# ---------------------------------------------------------------------------
# Screens

_ESCAPE = re.compile(r"\x1b\[([0-9;:?]*)([@-~])|\x1b[()][0-9A-Za-z]|\x1b[@-_]")


@dataclass(frozen=True)
class Cell:
    ch: str
    fg: object = DEFAULT
    bg: object = DEFAULT


def _palette(n: int, base: int, bright: int) -> object:
    if n < 8:
        return base + n
    if n < 16:
        return bright + n - 8
    return ("256", n)


def _apply_sgr(params: str, fg: object, bg: object) -> tuple[object, object]:
    codes = [int(p) if p else 0 for p in params.replace(":", ";").split(";")] if params else [0]
    i = 0
    while i < len(codes):
        code = codes[i]
        if code == 0:
            fg = bg = DEFAULT
        elif 30 <= code <= 37 or 90 <= code <= 97:
            fg = code
        elif code == 39:
            fg = DEFAULT
        elif 40 <= code <= 47 or 100 <= code <= 107:
            bg = code
        elif code == 49:
            bg = DEFAULT
        elif code in (38, 48) and i + 1 < len(codes):
            if codes[i + 1] == 5 and i + 2 < len(codes):
                value = (_palette(codes[i + 2], 30, 90) if code == 38
                         else _palette(codes[i + 2], 40, 100))
                i += 2
            elif codes[i + 1] == 2 and i + 4 < len(codes):
                value = ("rgb", *codes[i + 2:i + 5])
                i += 4
            else:
                value = ("?", codes[i + 1])
                i += 1
            if code == 38:
                fg = value
            else:
                bg = value
        i += 1
    return fg, bg


class Screen:
    """A captured pane: `rows` lists of Cells, all `cols` wide, and the cursor."""

    def __init__(self, escaped: str, cols: int, rows: int, cursor: tuple[int, int]):
        self.cols = cols
        self.cursor = cursor  # (column, row), both from 0
        self.rows: list[list[Cell]] = []
        fg: object = DEFAULT
        bg: object = DEFAULT
        # tmux carries the attributes of one line over to the next.
        for line in escaped.split("\n")[:rows]:
            cells: list[Cell] = []
            at = 0
            for match in _ESCAPE.finditer(line):
                cells.extend(Cell(ch, fg, bg) for ch in line[at:match.start()])
                if match.group(2) == "m":
                    fg, bg = _apply_sgr(match.group(1), fg, bg)
                at = match.end()
            cells.extend(Cell(ch, fg, bg) for ch in line[at:])
            cells = cells[:cols]
            cells.extend(Cell(" ") for _ in range(cols - len(cells)))
            self.rows.append(cells)
        while len(self.rows) < rows:
            self.rows.append([Cell(" ") for _ in range(cols)])

    @property
    def text(self) -> list[str]:
        """Each row's characters, trailing blanks removed."""
        return ["".join(cell.ch for cell in row).rstrip() for row in self.rows]

    def find(self, needle: str) -> tuple[int, int] | None:
        """(row, column) of the first place `needle` appears."""
        for number, line in enumerate(self.text):
            column = line.find(needle)
            if column >= 0:
                return number, column
        return None

    def cells(self, row: int, column: int, length: int) -> list[Cell]:
        return self.rows[row][column:column + length]

    def dump(self) -> str:
        return "\n".join(f"{n:2}|{line}" for n, line in enumerate(self.text))


# ---------------------------------------------------------------------------
# The terminal


@dataclass(frozen=True)
class Ending:
    """How the launched command ended, as its parent saw it."""
    exited: int | None     # exit status, when it exited
    signalled: int | None  # signal number, when a signal ended it
    core: bool
    stty_before: str
    stty_after: str


class Terminal:
    """One program in one tmux pane of `cols` x `rows`, on a private tmux server.

    Use as a context manager: leaving it kills the server and every process the
    launcher started, and removes the temporary folder, whatever happened.
    """

    def __init__(self, command: Sequence[str], *, cols: int = 100, rows: int = 30,
                 binds: Iterable[tuple[str, str]] = (), stdin: str | None = None,
                 stdout: str | None = None, stderr: str | None = None,
                 workdir: str | os.PathLike[str] | None = None,
                 env: Mapping[str, str] | None = None, pass_hang_up: bool = True):
        self.cols = cols
        self.rows = rows
        self._own_dir = workdir is None
        self.dir = (Path(workdir) if workdir is not None
                    else Path(tempfile.mkdtemp(prefix="bm-e2e-")))
        self.state = self.dir / "launcher"
        self.state.mkdir(exist_ok=True)
        self.socket = str(self.dir / "tmux.sock")
        self._bells = self.dir / "bells"
        self._bells.touch()
        config = self.dir / "tmux.conf"
        # No status line, so the pane is the whole window; each bell's time is noted.
        note_bell = "run-shell " + shlex.quote(f"date +%s.%N >> {shlex.quote(str(self._bells))}")
        config.write_text(
            "set -g status off\n"
            "set -g monitor-bell on\n"
            "set -g bell-action any\n"
            f"set-hook -g alert-bell {_tmux_quote(note_bell)}\n")
        launcher = [sys.executable, str(Path(__file__).resolve()), "--launch", str(self.state)]
        for source, target in binds:
            launcher += ["--bind", source, target]
        if stdin is not None:
            launcher += ["--stdin", stdin]
        if stdout is not None:
            launcher += ["--stdout", stdout]
        if stderr is not None:
            launcher += ["--stderr", stderr]
        if not pass_hang_up:
            launcher += ["--keep-hang-up"]
        launcher += ["--", *command]
        server_env = dict(os.environ if env is None else env)
        server_env.pop("TMUX", None)
        self._env = server_env
        self._started = False
        self._closed = False
        try:
            self._tmux("-f", str(config), "new-session", "-d", "-s", "main", "-x", str(cols),
                       "-y", str(rows), "exec " + shlex.join(launcher))
            self._started = True
        except BaseException:
            self.close()
            raise

    # -- tmux --------------------------------------------------------------

    def _tmux(self, *args: str, check: bool = True) -> subprocess.CompletedProcess[str]:
        return subprocess.run(["tmux", "-S", self.socket, *args], env=self._env, check=check,
                              capture_output=True, text=True, timeout=30)

    def send_keys(self, *keys: str, literal: bool = False) -> None:
        self._tmux("send-keys", "-t", "main", *(["-l"] if literal else []), *keys)

    def resize(self, cols: int, rows: int) -> None:
        self._tmux("resize-window", "-t", "main", "-x", str(cols), "-y", str(rows))
        self.cols, self.rows = cols, rows

    def open_window(self, name: str, command: str) -> str:
        """A second window, in the background, running `command`; returns its terminal."""
        self._tmux("new-window", "-d", "-n", name, command)
        return self._tmux("display-message", "-p", "-t", name, "#{pane_tty}").stdout.strip()

    def close_window(self, name: str) -> None:
        self._tmux("kill-window", "-t", name)

    def close_pane(self) -> None:
        self._tmux("kill-pane", "-t", "main", check=False)

    def pane_tty(self) -> str:
        return self._tmux("display-message", "-p", "-t", "main", "#{pane_tty}").stdout.strip()

    def capture(self, window: str = "main") -> Screen:
        shown = self._tmux("display-message", "-p", "-t", window,
                           "#{pane_width} #{pane_height} #{cursor_x} #{cursor_y}").stdout.split()
        # Trailing blanks kept (-N): their background is part of what is shown.
        escaped = self._tmux("capture-pane", "-p", "-e", "-N", "-t", window).stdout
        cols, rows, x, y = (int(v) for v in shown)
        return Screen(escaped, cols, rows, (x, y))

    def wait_for(self, condition: Callable[[Screen], bool], timeout: float,
                 what: str = "the expected screen", window: str = "main") -> Screen:
        """The first captured screen for which `condition` holds; fails after `timeout` s."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.capture(window)
            if condition(screen):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError(f"no {what} within {timeout} s; last screen:\n{screen.dump()}")
            time.sleep(0.05)

    def wait_frame(self, expected: Any, timeout: float) -> Screen:
        """The first screen that `expected` (with matches() and problems()) matches; fails
        after `timeout` s telling what differs on the last screen, and showing it."""
        try:
            return self.wait_for(expected.matches, timeout, repr(expected))
        except AssertionError:
            screen = self.capture()
            raise AssertionError(f"{expected} not shown within {timeout} s: "
                                 f"{expected.problems(screen)}\n{screen.dump()}") from None

    def bell_times(self) -> list[float]:
        """When each bell rang in the pane, as time.time() values, oldest first."""
        return [float(line) for line in self._bells.read_text().split()]

    def bell_count(self) -> int:
        return len(self.bell_times())

    def wait_bells(self, count: int, timeout: float, since: float = 0.0) -> list[float]:
        """The bells after `since` (time.time()), once there are `count` of them."""
        return wait_bells(self.bell_times, count, timeout, since,
                          lambda: None if self.running() else "the program ended")

    # -- the launched command ----------------------------------------------

    def pid(self, timeout: float = 10) -> int:
        """The launched command's process id (it keeps it through its execs)."""
        path = self.state / "pid"
        wait_until(path.exists, timeout, "the launcher's pid file")
        return int(path.read_text().split()[0])

    def running(self) -> bool:
        return not (self.state / "done").exists()

    def wait_ended(self, timeout: float) -> Ending:
        wait_until((self.state / "done").exists, timeout, "the end of the program")
        words = (self.state / "status").read_text().split()
        return Ending(
            exited=int(words[1]) if words[0] == "exited" else None,
            signalled=int(words[1]) if words[0] == "signalled" else None,
            core="core" in words,
            stty_before=(self.state / "stty_before").read_text().strip(),
            stty_after=(self.state / "stty_after").read_text().strip())

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        if self._started:
            self._tmux("kill-server", check=False)
        # Anything still alive that the launcher started: the command, then the launcher.
        # Each was recorded with its start time, so a reused process id is left alone.
        for name in ("pid", "launcher_pid"):
            path = self.state / name
            if path.exists():
                pid, started = (int(word) for word in path.read_text().split())
                _kill_if_same(pid, started)
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self) -> "Terminal":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def _tmux_quote(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$") + '"'


def wait_until(condition: Callable[[], bool], timeout: float, what: str) -> None:
    """Polls `condition` until it holds; fails naming `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout} s")
        time.sleep(0.05)


def wait_bells(rung: Callable[[], list[float]], count: int, timeout: float, since: float = 0.0,
               ended: Callable[[], str | None] = lambda: None) -> list[float]:
    """The times `rung()` gives after `since`, once there are `count` of them; fails after
    `timeout` s, or as soon as `ended()` tells why no more can come."""
    deadline = time.monotonic() + timeout
    while True:
        bells = [at for at in rung() if at > since]
        if len(bells) >= count:
            return bells
        why = ended()
        if why is not None:
            raise AssertionError(f"{why} after {len(bells)} bells of the {count} waited for")
        if time.monotonic() > deadline:
            raise AssertionError(f"{len(bells)} bells within {timeout} s, not {count}")
        time.sleep(0.02)


def _start_time(pid: int) -> int | None:
    """When `pid` started, in clock ticks since boot; None when there is no such process."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[19])
    except (FileNotFoundError, ProcessLookupError):
        return None


def _kill_if_same(pid: int, started: int) -> None:
    if _start_time(pid) != started:
        return
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def process_state(pid: int) -> str:
    """The state letter of `pid` ("R", "S", "T", "Z"...), or "" once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    # A process reaped between the open and the read answers ESRCH.
    except (FileNotFoundError, ProcessLookupError):
        return ""


def process_alive(pid: int) -> bool:
    """True while `pid` exists and is not a zombie."""
    return process_state(pid) not in ("", "Z")


def thread_count(pid: int) -> int:
    """The threads of `pid`; 0 once it is gone."""
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


# ---------------------------------------------------------------------------
# D-Bus

_SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def session_bus_config(folder: Path) -> Path:
    """A session bus configuration, written into `folder`, for dbus-daemon's or
    dbus-run-session's ``--config-file``. The stock one listens in /tmp, where a bus
    that is killed leaves its socket; this one listens in `folder`, which goes with
    the test."""
    config = folder / "session-bus.conf"
    config.write_text(_SESSION_BUS_CONFIG.format(folder=folder))
    return config


# ---------------------------------------------------------------------------
# Wine


class WinePrefix:
    """A Wine prefix of this run's own in a new folder under `parent`: Wine in it runs
    quiet and without a display (or on X display `display`), with `env` (the process's
    own by default) and the DLL overrides `overrides`. `create` makes it, without the .NET and browser add-ons
    Wine would offer to fetch; `close` ends every Wine process of it, its server
    included, and removes it."""

    def __init__(self, parent: str | os.PathLike[str] | None = None, *,
                 env: Mapping[str, str] | None = None, overrides: str = "",
                 display: str | None = None):
        self.path = Path(tempfile.mkdtemp(prefix="wineprefix-", dir=parent))
        self._env = dict(os.environ if env is None else env)
        self._overrides = overrides
        self._display = display

    def env(self, overrides: str = "") -> dict[str, str]:
        """What a Wine command in this prefix runs with; `overrides` are added."""
        env = dict(self._env, WINEPREFIX=str(self.path), WINEDEBUG="-all")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        if self._display is not None:
            env["DISPLAY"] = self._display
        all_overrides = ";".join(o for o in (self._overrides, overrides) if o)
        if all_overrides:
            env["WINEDLLOVERRIDES"] = all_overrides
        return env

    def run(self, *command: str, overrides: str = "") -> None:
        """Runs a Wine command in the prefix to its end; fails when it fails."""
        # Not captured: a server started here stays, and would hold a pipe open.
        subprocess.run(command, env=self.env(overrides), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                       check=True)

    def create(self) -> None:
        self.run("wineboot", "--init", overrides="mscoree,mshtml=")

    def close(self) -> None:
        # Ends every Wine process of this prefix and the server, and waits for it to go.
        for option in ("-k", "-w"):
            subprocess.run(["wineserver", option], env=self.env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self._remove_server_folder()
        shutil.rmtree(self.path, ignore_errors=True)

    def _remove_server_folder(self) -> None:
        # Debian's Wine keeps the server's socket in a folder of the temporary folder
        # (made there by mkdtemp, named in the prefix's file "wineserver"), and leaves
        # it behind when the server ends.
        try:
            name = (self.path / "wineserver").read_text().strip()
        except FileNotFoundError:
            return
        if not re.fullmatch(r"wine-[A-Za-z0-9]{6}", name):
            raise AssertionError(f"unexpected Wine server folder {name!r} in {self.path}")
        for temp in {self._env.get("TMPDIR") or "/tmp", "/tmp"}:
            shutil.rmtree(Path(temp) / name, ignore_errors=True)


# ---------------------------------------------------------------------------
# The launcher, run by tmux in the pane


def _stty_g(tty: int) -> str:
    result = subprocess.run(["stty", "-g"], stdin=tty, capture_output=True, text=True)
    if result.returncode != 0:
        return f"(stty failed: {result.stderr.strip()})"
    return result.stdout.strip()


def _put(path: Path, text: str) -> None:
    temp = path.with_name(path.name + ".tmp")
    temp.write_text(text)
    os.rename(temp, path)


def _launch(argv: list[str]) -> int:
    state = Path(argv[0])
    binds: list[tuple[str, str]] = []
    stdin = stdout = stderr = None
    pass_hang_up = True
    i = 1
    while argv[i] != "--":
        if argv[i] == "--bind":
            binds.append((argv[i + 1], argv[i + 2]))
            i += 3
        elif argv[i] == "--stdin":
            stdin, i = argv[i + 1], i + 2
        elif argv[i] == "--stdout":
            stdout, i = argv[i + 1], i + 2
        elif argv[i] == "--stderr":
            stderr, i = argv[i + 1], i + 2
        elif argv[i] == "--keep-hang-up":
            pass_hang_up, i = False, i + 1
        else:
            raise SystemExit(f"launcher: unknown option {argv[i]}")
    command = argv[i + 1:]
    if binds:
        command = namespace_command(binds, command)

    tty = 0
    _put(state / "launcher_pid", f"{os.getpid()} {_start_time(os.getpid())}")
    _put(state / "stty_before", _stty_g(tty))
    # Like a job-control shell: the command gets its own process group, in the
    # foreground, so keys like Ctrl+\ reach it and not this launcher.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    pid = os.fork()
    if pid == 0:
        try:
            os.setpgid(0, 0)
            try:
                os.tcsetpgrp(tty, os.getpid())
            except OSError:
                pass
            # Python ignores SIGPIPE for itself; the command gets the usual dispositions.
            for number in (signal.SIGTTOU, signal.SIGPIPE, signal.SIGXFSZ):
                signal.signal(number, signal.SIG_DFL)
            if stdin is not None:
                os.dup2(os.open(stdin, os.O_RDONLY), 0)
            if stdout is not None:
                os.dup2(os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)
            if stderr is not None:
                os.dup2(os.open(stderr, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 2)
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    # A closed pane hangs up only the session leader, this launcher. Like a shell,
    # it passes the hang-up on to the command and stays to record how that ended; or,
    # like make as a terminal's own command, it keeps the hang-up to itself.
    def hang_up(_signal: int, _frame: object) -> None:
        if not pass_hang_up:
            return
        try:
            os.killpg(pid, signal.SIGHUP)
        except OSError:
            pass

    signal.signal(signal.SIGHUP, hang_up)
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass
    try:
        os.tcsetpgrp(tty, pid)
    except OSError:
        pass
    _put(state / "pid", f"{pid} {_start_time(pid)}")
    _, status = os.waitpid(pid, 0)
    try:
        os.tcsetpgrp(tty, os.getpgrp())
    except OSError:
        pass
    _put(state / "stty_after", _stty_g(tty))
    if os.WIFEXITED(status):
        ending = f"exited {os.WEXITSTATUS(status)}"
    else:
        ending = f"signalled {os.WTERMSIG(status)}" + (" core" if os.WCOREDUMP(status) else "")
    _put(state / "status", ending)
    try:
        os.write(1, ENDED_MARK.encode())
        hung_up = False
    except OSError:
        hung_up = True
    _put(state / "done", "")
    signal.signal(signal.SIGHUP, signal.SIG_DFL)
    if hung_up:
        return 0
    # The pane stays for the screen to be read; killing the server ends this.
    time.sleep(_LINGER_SECONDS)
    return 0


if __name__ == "__main__" and len(sys.argv) > 2 and sys.argv[1] == "--launch":
    sys.exit(_launch(sys.argv[2:]))
