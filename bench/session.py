"""A program in its own pseudo-terminal and namespace, its CPU counted in a cgroup of its
own, and the loop that serves the terminals while they run."""

from __future__ import annotations

import errno
import fcntl
import os
import re
import selectors
import signal
import struct
import termios
import time
from dataclasses import dataclass, field
from pathlib import Path

from support import PowerSupplyTree, namespace_command
from records import COLS, ROWS
from supplies import CycleCounter

# CPU time of a process and everything it starts: a cgroup of its own.


class CpuGroup:
    def __init__(self, path: Path, usage_file: str, scale: float):
        self.path = path
        self._usage_file = usage_file
        self._scale = scale

    @staticmethod
    def create(name: str) -> "CpuGroup | None":
        mounts = Path("/proc/mounts").read_text().splitlines()
        for line in mounts:
            _dev, where, kind, options = line.split()[:4]
            if kind == "cgroup2":
                candidate = (Path(where) / name, "cpu.stat", 1e-6)
            elif kind == "cgroup" and "cpuacct" in options.split(","):
                candidate = (Path(where) / name, "cpuacct.usage", 1e-9)
            else:
                continue
            try:
                candidate[0].mkdir()
            except OSError:
                continue
            group = CpuGroup(*candidate)
            if group.usage() is not None:
                return group
            group.remove()
        return None

    def usage(self) -> float | None:
        """Seconds of CPU used by every process that was ever in the group."""
        try:
            text = (self.path / self._usage_file).read_text()
        except OSError:
            return None
        if self._usage_file == "cpu.stat":
            found = re.search(r"^usage_usec (\d+)", text, re.M)
            return int(found.group(1)) * self._scale if found else None
        return int(text.split()[0]) * self._scale

    def take(self, pid: int) -> None:
        """Moves the process `pid`, every thread of it, into the group; what it starts
        afterwards is born there."""
        (self.path / "cgroup.procs").write_text(f"{pid}\n")

    def remove(self) -> None:
        for _ in range(50):
            try:
                self.path.rmdir()
                return
            except FileNotFoundError:
                return
            except OSError:
                time.sleep(0.05)


# ---------------------------------------------------------------------------
# A program in its own terminal and namespace.


def proc_status(pid: int | str) -> dict[str, str]:
    try:
        text = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return {}
    return dict(line.split(":", 1) for line in text.splitlines() if ":" in line)


def own_switches(pid: int) -> tuple[int, int]:
    """Voluntary and involuntary context switches of the process's live threads."""
    voluntary = involuntary = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0, 0
    for task in tasks:
        status = proc_status(f"{pid}/task/{task}")
        voluntary += int(status.get("voluntary_ctxt_switches", "0"))
        involuntary += int(status.get("nonvoluntary_ctxt_switches", "0"))
    return voluntary, involuntary


def add_usage(total: tuple[float, int, int] | None, usage) -> tuple[float, int, int]:
    """CPU seconds, voluntary and involuntary switches of `usage`, added to `total`."""
    cpu, voluntary, involuntary = total or (0.0, 0, 0)
    return (cpu + usage.ru_utime + usage.ru_stime, voluntary + usage.ru_nvcsw,
            involuntary + usage.ru_nivcsw)


def shared_libraries(pid: int) -> list[str]:
    """The shared libraries mapped, by short name (libc, libm...), loader aside."""
    names = set()
    try:
        for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
            path = line.split(maxsplit=5)[-1]
            base = os.path.basename(path)
            if ".so" in base and not base.startswith("ld-linux"):
                names.add(base.split(".so")[0])
    except OSError:
        pass
    return sorted(names)


def kib(value: str | None) -> int | None:
    return int(value.split()[0]) if value else None


def other_timers(pid: int) -> int:
    """POSIX timers and timerfds the process holds: wake-up sources besides its sleep."""
    count = 0
    try:
        count += Path(f"/proc/{pid}/timers").read_text().count("ID:")
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if "timerfd" in os.readlink(f"/proc/{pid}/fd/{fd}"):
                    count += 1
            except OSError:
                pass
    except OSError:
        pass
    return count


@dataclass
class Session:
    name: str
    argv: list[str]
    supplies: PowerSupplyTree
    frame_mark: bytes
    env: dict[str, str]
    cgroup: CpuGroup | None = None
    stdout: str | None = None  # a file for standard output instead of the terminal
    size: tuple[int, int] = (ROWS, COLS)  # the terminal's rows and columns
    pid: int = -1
    master: int = -1
    exec_pipe: int = -1
    t_fork: float = 0.0
    t_exec: float | None = None
    t_frame: float | None = None
    cpu_at_frame: float | None = None
    since: float = 0.0  # cycles are counted from here on
    t_end: float = 0.0
    failure: str = ""
    output: bytearray = field(default_factory=bytearray)
    writes: list[tuple[float, int]] = field(default_factory=list)
    opens: CycleCounter | None = None
    threads_max: int = 0
    # (time, threads, voluntary switches of the live threads), at each tick when asked.
    trace: list[tuple[float, int, int]] | None = None
    cpu_marks: list[tuple[float, float]] = field(default_factory=list)
    switch_marks: list[tuple[float, int]] = field(default_factory=list)
    status_end: dict[str, str] = field(default_factory=dict)
    timers_end: int = 0
    libraries_end: list[str] = field(default_factory=list)
    # From wait4 once reaped, for the process and every thread it had, ended ones too,
    # and the children it reaped, plus any descendant reaped here (the bench is their
    # subreaper): CPU seconds, voluntary and involuntary context switches.
    rusage: tuple[float, int, int] | None = None
    exited: bool = False

    def start(self, count_cycles: bool = True) -> None:
        if count_cycles:
            self.opens = CycleCounter(self.supplies.path)
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", *self.size, 0, 0))
        # Its end-of-file marks the moment the program starts: the shell below closes it
        # as it execs the program.
        read_end, write_end = os.pipe2(os.O_CLOEXEC)
        # The forked bench and its namespace are set up before the program's cgroup is
        # joined, by a shell whose exec costs next to nothing, so that neither counts.
        procs = str(self.cgroup.path / "cgroup.procs") if self.cgroup is not None else "/dev/null"
        command = namespace_command(
            [self.supplies.bind()],
            ["sh", "-c", 'echo $$ > "$1" && shift && exec "$@" 3>&-', "sh", procs, *self.argv])
        self.t_fork = time.monotonic()
        pid = os.fork()
        if pid == 0:  # the child: never returns
            try:
                os.close(master)
                os.close(read_end)
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                os.close(slave)
                if self.stdout is not None:
                    out = os.open(self.stdout, os.O_WRONLY)
                    os.dup2(out, 1)
                    os.close(out)
                if write_end == 3:
                    os.set_inheritable(3, True)
                else:
                    os.dup2(write_end, 3)
                os.execvpe(command[0], command, self.env)
            except BaseException as problem:  # pylint: disable=broad-except
                os.write(write_end, f"{self.argv[0]}: {problem}".encode())
            os._exit(127)
        os.close(slave)
        os.close(write_end)
        os.set_blocking(master, False)
        self.pid, self.master, self.exec_pipe = pid, master, read_end

    def on_exec_pipe(self) -> bool:
        data = os.read(self.exec_pipe, 4096)
        if data:
            self.failure += data.decode(errors="replace")
            return True
        self.t_exec = time.monotonic()
        os.close(self.exec_pipe)
        self.exec_pipe = -1
        return False

    def on_output(self) -> bool:
        """Takes what the terminal holds; false once it has no writer left."""
        while True:
            try:
                data = os.read(self.master, 65536)
            except BlockingIOError:
                return True
            except OSError as problem:
                if problem.errno == errno.EIO:
                    return False
                raise
            if not data:
                return False
            now = time.monotonic()
            self.writes.append((now, len(data)))
            if self.t_frame is None:
                self.output += data
                if self.frame_mark and self.frame_mark in self.output:
                    self.t_frame = now
                    if self.cgroup is not None:
                        self.cpu_at_frame = self.cgroup.usage()

    def sample(self) -> None:
        status = proc_status(self.pid)
        if status:
            if self.switch_marks:  # from the mark on
                self.threads_max = max(self.threads_max, int(status["Threads"]))
            if self.trace is not None:
                self.trace.append((time.monotonic(), int(status["Threads"]),
                                   own_switches(self.pid)[0]))

    def mark_cpu(self) -> None:
        self.switch_marks.append((time.monotonic(), own_switches(self.pid)[0]))
        if self.cgroup is not None:
            usage = self.cgroup.usage()
            if usage is not None:
                self.cpu_marks.append((time.monotonic(), usage))

    def note_end_state(self) -> None:
        self.status_end = proc_status(self.pid)
        self.timers_end = other_timers(self.pid)
        self.libraries_end = shared_libraries(self.pid)

    def stop(self, target: int | None = None, group: bool = False) -> None:
        """Ends the program with SIGTERM (to `target`, a descendant, if given, or with
        `group` to its whole process group) and reaps it, and with `group` every
        descendant left behind, adding up what each used."""
        try:
            if group:
                os.killpg(self.pid, signal.SIGTERM)
            else:
                os.kill(self.pid if target is None else target, signal.SIGTERM)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + 5
        while True:
            reaped, _status, usage = os.wait4(self.pid, os.WNOHANG)
            if reaped == self.pid:
                self.rusage, self.exited = add_usage(None, usage), True
                break
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                deadline += 5
            self.drain_output()
            time.sleep(0.01)
        self.t_end = time.monotonic()
        # Its children that outlived it came to the bench, still in its process group.
        while group:
            try:
                reaped, _status, usage = os.wait4(-self.pid, 0)
            except ChildProcessError:
                break
            self.rusage = add_usage(self.rusage, usage)
        self.drain_output()

    def drain_output(self) -> None:
        if self.master >= 0:
            self.on_output()

    def close(self) -> None:
        if self.master >= 0:
            os.close(self.master)
            self.master = -1
        if self.exec_pipe >= 0:
            os.close(self.exec_pipe)
            self.exec_pipe = -1
        if self.opens is not None:
            self.opens.close()

    def child_pid(self) -> int | None:
        """The first child of this process (the program under strace)."""
        try:
            text = Path(f"/proc/{self.pid}/task/{self.pid}/children").read_text().split()
        except OSError:
            return None
        return int(text[0]) if text else None


def run_loop(sessions: list[Session], until, tick=None, tick_every: float = 0.1) -> None:
    """Serves the sessions' terminals and counters until `until()` is true."""
    sel = selectors.DefaultSelector()
    for s in sessions:
        sel.register(s.master, selectors.EVENT_READ, ("out", s))
        if s.exec_pipe >= 0:
            sel.register(s.exec_pipe, selectors.EVENT_READ, ("exec", s))
        if s.opens is not None:
            sel.register(s.opens.fd, selectors.EVENT_READ, ("opens", s))
    next_tick = time.monotonic()
    try:
        while not until():
            now = time.monotonic()
            if tick is not None and now >= next_tick:
                tick()
                next_tick = now + tick_every
            wait = 0.05 if tick is None else max(0.0, min(0.05, next_tick - now))
            for key, _ in sel.select(timeout=wait):
                kind, s = key.data
                if kind == "out":
                    if not s.on_output():
                        sel.unregister(key.fd)
                elif kind == "exec":
                    if not s.on_exec_pipe():
                        sel.unregister(key.fd)
                else:
                    s.opens.drain()
            for s in sessions:
                if s.failure:
                    raise SystemExit(f"cannot start {s.name}: {s.failure}")
    finally:
        sel.close()



def process_cpu(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

