"""Hear what a program plays: a private sound server, a recorder on its sink, the
terminal bell, and the measurements of what was recorded.

* ``PulseServer``: one PulseAudio daemon with a null sink ``bm`` (48 kHz mono) and a
  socket in a temporary folder; it can be killed and started again on the same socket.
* ``PipeWireServer``: PipeWire as a desktop runs it, the daemon, WirePlumber and
  PipeWire's PulseAudio server, with the same null sink and the same kind of socket;
  ``SERVERS`` names both.
* ``Recorder``: ``parec`` on the sink's monitor, read as it arrives, each chunk
  stamped with ``time.monotonic()`` so that samples can be placed on that clock by
  their count; on PipeWire ``pw-record`` beside it, to tell a gap the recorder lost
  from a gap in what the sink played. ``LateRecorder``: ``parec`` alone at a second's
  latency, which lets a sink that rewinds render far ahead.
* ``PtyProgram``: a program on a pseudo-terminal, each bell byte timestamped.
* ``find_bursts``, ``frequency``, ``largest_step``, ``half_period_spread``: the
  measurements, in plain Python.

Python standard library only.
"""

from __future__ import annotations

import array
import bisect
import fcntl
import math
import os
import pty
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Mapping, Self, Sequence

from harness import session_bus_config, wait_bells

RATE = 48000
SINK = "bm"

# A sample louder than this is sound. The tones peak near 16384; the null sink's
# silence is exact zeros, so anything far above the rounding of a mix counts.
SOUND_LEVEL = 1000

# Sound with a quieter stretch longer than this inside it is two bursts. A 432 Hz sine
# of the program's amplitude is below SOUND_LEVEL for about 3 samples around each
# zero crossing; a dropout of 1 ms is far longer than that.
SPLIT_GAP = RATE // 1000


def end_process(process: subprocess.Popen, grace: float = 10) -> None:
    """SIGTERM, and SIGKILL if that has not ended it within `grace` seconds."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def pulse_problem() -> str | None:
    """Why a private PulseAudio server cannot be run here, or None."""
    for tool in ("pulseaudio", "parec", "pactl"):
        if shutil.which(tool) is None:
            return f"{tool} not found (packages pulseaudio, pulseaudio-utils)"
    return None


def _pactl(env: Mapping[str, str], *args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(["pactl", *args], env=dict(env), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=10)


# ---------------------------------------------------------------------------
# The server


class _Server:
    """What both sound servers share: a folder of their own (removed at the end when
    the server made it), a log, and a life as a context manager."""

    dir: Path
    log: Path
    _own: bool

    def start(self, timeout: float = 20) -> Self:
        raise NotImplementedError

    def stop(self) -> None:
        raise NotImplementedError

    @property
    def pids(self) -> list[int]:
        raise NotImplementedError

    def _signal_all(self, sig: int) -> None:
        for pid in self.pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass

    def freeze(self) -> None:
        """Stops every process of the server, as a server stuck on a device behaves: its
        sockets still take connections, and nothing answers."""
        self._signal_all(signal.SIGSTOP)

    def thaw(self) -> None:
        """Lets a frozen server go on where it stopped."""
        self._signal_all(signal.SIGCONT)

    def log_text(self) -> str:
        try:
            return self.log.read_text(errors="replace")[-4000:]
        except OSError:
            return "(no log)"

    def close(self) -> None:
        # A frozen process would keep its SIGTERM pending until killed outright.
        self.thaw()
        self.stop()
        if self._own:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self) -> Self:
        try:
            return self.start()
        except BaseException:
            self.close()
            raise

    def __exit__(self, *exc: object) -> None:
        self.close()


class PulseServer(_Server):
    """A private PulseAudio daemon whose only sink is the null sink ``bm``, 48 kHz mono.

    The sink does not rewind (``norewinds=1``). A sink that rewinds mixes a stream
    that starts, or data that comes late, into what it had already rendered; its
    monitor has by then passed part of that on, so a recording of it shows fragments
    that were never played and misses the first milliseconds of what was. Without
    rewinds the monitor carries exactly what the sink played, sample for sample.
    The sink renders a few milliseconds ahead on the system clock, as a sound card
    sink does; a stream that starts waits for that much.

    As root, PulseAudio warns that it is meant for a user session and runs all the
    same: per-user mode (``--system=no``) with HOME, XDG_RUNTIME_DIR and
    XDG_CONFIG_HOME in a temporary folder keeps it away from any real session.
    ``-n`` loads no default script, so nothing but the modules named here is loaded:
    no sound cards, no suspend-on-idle (the sink runs from start to end). Clients
    are told not to start servers of their own.

    ``desktop=True`` runs the sink as a desktop's server runs its sinks: it rewinds,
    and clients share memory with the server. That is for measuring what a client
    costs the server; a recording of it is not exact, as said above.
    """

    name = "PulseAudio"

    def __init__(self, folder: str | os.PathLike[str] | None = None, *, desktop: bool = False):
        self._own = folder is None
        self.desktop = desktop
        self.dir = Path(folder) if folder is not None else Path(tempfile.mkdtemp(prefix="bm-pulse-"))
        self.socket = self.dir / "pulse.sock"
        self.log = self.dir / "pulseaudio.log"
        self._process: subprocess.Popen[bytes] | None = None
        for sub in ("home", "runtime", "config"):
            (self.dir / sub).mkdir(mode=0o700, exist_ok=True)
        self.client_config = self.dir / "client.conf"
        self.client_config.write_text("autospawn = no\n")

    @property
    def pid(self) -> int | None:
        """The daemon's process id while it runs."""
        return self._process.pid if self._process is not None else None

    @property
    def address(self) -> str:
        """The PULSE_SERVER value that reaches this server."""
        return f"unix:{self.socket}"

    def client_env(self, base: Mapping[str, str] | None = None) -> dict[str, str]:
        """An environment in which PulseAudio clients (and ALSA's pulse plugin) use this server."""
        env = dict(os.environ if base is None else base)
        env.update(PULSE_SERVER=self.address, PULSE_CLIENTCONFIG=str(self.client_config))
        return env

    def start(self, timeout: float = 20) -> "PulseServer":
        if self.socket.exists():
            self.socket.unlink()
        env = dict(os.environ)
        env.update(HOME=str(self.dir / "home"), XDG_RUNTIME_DIR=str(self.dir / "runtime"),
                   XDG_CONFIG_HOME=str(self.dir / "config"))
        env.pop("PULSE_SERVER", None)
        with open(self.log, "ab") as log:
            self._process = subprocess.Popen(
                ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                 f"--disable-shm={'no' if self.desktop else 'yes'}", "--use-pid-file=no",
                 "--system=no", "--log-target=stderr", "-L",
                 f"module-native-protocol-unix socket={self.socket} auth-anonymous=1",
                 "-L", f"module-null-sink sink_name={SINK} rate={RATE} channels=1" +
                 ("" if self.desktop else " norewinds=1")],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                start_new_session=True)
        deadline = time.monotonic() + timeout
        while True:
            if self._process.poll() is not None:
                raise RuntimeError(f"pulseaudio ended at start:\n{self.log_text()}")
            if self.socket.exists() and self._answers():
                return self
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"pulseaudio did not answer within {timeout} s:\n{self.log_text()}")
            time.sleep(0.05)

    def _answers(self) -> bool:
        probe = _pactl(self.client_env(), "list", "short", "sinks")
        return probe.returncode == 0 and SINK in probe.stdout.split()

    @property
    def pids(self) -> list[int]:
        """Every process of the server while it runs."""
        running = self._process is not None and self._process.poll() is None
        return [self._process.pid] if running else []

    def streams(self) -> list[dict[str, str]]:
        """The playback streams on the server: see sink_inputs."""
        return sink_inputs(self.client_env())

    def kill(self) -> None:
        """Ends the server at once, as a crash would: clients see their connection drop."""
        if self._process is not None and self._process.poll() is None:
            self._process.send_signal(signal.SIGKILL)
            self._process.wait(timeout=10)

    def stop(self) -> None:
        if self._process is None:
            return
        end_process(self._process)
        self._process = None



def sink_inputs(env: Mapping[str, str]) -> list[dict[str, str]]:
    """The playback streams a server has, each as its `pactl list sink-inputs` fields
    (``Sink Latency``, ``application.name``...); PipeWire's PulseAudio server lists
    PipeWire's own streams there too."""
    listed = _pactl(env, "list", "sink-inputs")
    if listed.returncode != 0:
        raise RuntimeError(f"pactl list sink-inputs: {listed.stderr.strip()}")
    streams: list[dict[str, str]] = []
    for line in listed.stdout.splitlines():
        if line.startswith("Sink Input #"):
            streams.append({"index": line.split("#", 1)[1]})
        elif streams and (":" in line or " = " in line):
            key, _, value = line.strip().partition(" = " if " = " in line else ":")
            streams[-1][key.strip()] = value.strip().strip('"')
    return streams


def pipewire_problem() -> str | None:
    """Why PipeWire cannot be run here as a desktop runs it, or None."""
    for tool, package in (("pipewire", "pipewire-bin"), ("wireplumber", "wireplumber"),
                          ("dbus-run-session", "dbus"), ("pw-cli", "pipewire-bin"),
                          ("pw-record", "pipewire-bin"),
                          ("parec", "pulseaudio-utils"), ("pactl", "pulseaudio-utils")):
        if shutil.which(tool) is None:
            return f"{tool} not found (package {package})"
    if _pipewire_module("libpipewire-module-protocol-pulse") is None:
        return ("PipeWire's PulseAudio module not found (package libpipewire-0.3-modules)")
    return None


def _pipewire_module(name: str) -> Path | None:
    for folder in Path("/usr/lib").glob("*/pipewire-0.3"):
        if (folder / f"{name}.so").exists():
            return folder / f"{name}.so"
    return None


# Where scripts/install-deps unpacks PipeWire's ALSA plugin: its package cannot be
# installed beside PulseAudio's.
PIPEWIRE_ALSA_UNPACKED = Path(__file__).resolve().parents[2] / "build-deps" / "pipewire-alsa"
_PIPEWIRE_ALSA_PLUGIN = "libasound_module_pcm_pipewire.so"


def pipewire_alsa_plugin() -> Path | None:
    """PipeWire's ALSA plugin: the one unpacked for the tests, or the system's."""
    for root in (PIPEWIRE_ALSA_UNPACKED, Path("/")):
        for path in root.glob(f"usr/lib/*/alsa-lib/{_PIPEWIRE_ALSA_PLUGIN}"):
            return path
    return None


class PipeWireServer(_Server):
    """PipeWire as a desktop runs it: the ``pipewire`` daemon with the null sink ``bm``
    (48 kHz mono), WirePlumber on a D-Bus session of its own to link streams to it,
    and PipeWire's PulseAudio server (a second ``pipewire`` with the pulse protocol
    module) on a socket in a temporary folder. Each runs from a small configuration
    written here, with HOME and its runtime folder in that folder too, so no real
    session is touched. `kill` ends all three at once, as a crash of the daemon would;
    `start` brings them back on the same sockets. Without `pulse`, the PulseAudio
    server is not started: PipeWire then serves only its own clients, ALSA's through
    PipeWire's plugin among them.

    The daemon's configuration is Debian's own with the sink added, minus what finds
    hardware, and without the larger least quantum Debian sets in a virtual machine:
    the graph runs at 1024 frames (21.3 ms) unless a client asks for less, and the
    recorders here do not (see Recorder), as on the desktops it stands for.
    WirePlumber runs its own configuration minus its hardware monitors too: its V4L2
    monitor watches /dev, and woke for every process on the machine that wrote to
    /dev/null and closed it (2,000 such closes cost it 8 ms of CPU and 600 wake-ups
    here), so what else ran on the machine showed up in what the server spent.
    """

    name = "PipeWire"
    # The graph's cycle, in frames, when no client asks for less: a desktop's.
    QUANTUM = 1024

    def __init__(self, folder: str | os.PathLike[str] | None = None, *, pulse: bool = True):
        self._own = folder is None
        self.dir = Path(folder) if folder is not None else Path(tempfile.mkdtemp(prefix="bm-pw-"))
        self.pulse = pulse
        self.socket = self.dir / "pulse.sock"
        self.runtime = self.dir / "runtime"
        self.log = self.dir / "pipewire.log"
        for sub in ("home", "runtime"):
            (self.dir / sub).mkdir(mode=0o700, exist_ok=True)
        self.client_config = self.dir / "client.conf"
        self.client_config.write_text("autospawn = no\n")
        self._daemon_config = self.dir / "pipewire.conf"
        self._daemon_config.write_text(_PIPEWIRE_CONF.format(sink=SINK, rate=RATE,
                                                                  quantum=self.QUANTUM))
        for folder, text in _WIREPLUMBER_NO_HARDWARE.items():
            (self.dir / "home" / "config" / "wireplumber" / folder).mkdir(parents=True,
                                                                        exist_ok=True)
            (self.dir / "home" / "config" / "wireplumber" / folder /
             "60-no-hardware.lua").write_text(text)
        self._pulse_config = self.dir / "pipewire-pulse.conf"
        self._pulse_config.write_text(_PIPEWIRE_PULSE_CONF.format(socket=self.socket))
        self._processes: dict[str, subprocess.Popen[bytes]] = {}

    @property
    def address(self) -> str:
        return f"unix:{self.socket}"

    @property
    def pids(self) -> list[int]:
        """Every process of the server while it runs (WirePlumber's D-Bus too)."""
        found = []
        for process in self._processes.values():
            if process.poll() is None:
                found += [process.pid, *_descendants(process.pid)]
        return found

    def client_env(self, base: Mapping[str, str] | None = None) -> dict[str, str]:
        """An environment in which PulseAudio clients, ALSA's pulse plugin and PipeWire's
        own clients (its ALSA plugin) use this server."""
        env = dict(os.environ if base is None else base)
        env.update(PULSE_SERVER=self.address, PULSE_CLIENTCONFIG=str(self.client_config),
                   PIPEWIRE_RUNTIME_DIR=str(self.runtime))
        return env

    def _env(self) -> dict[str, str]:
        env = dict(os.environ)
        for name in ("PULSE_SERVER", "PIPEWIRE_REMOTE", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        home = self.dir / "home"
        env.update(HOME=str(home), XDG_RUNTIME_DIR=str(self.runtime),
                   PIPEWIRE_RUNTIME_DIR=str(self.runtime), XDG_CONFIG_HOME=str(home / "config"),
                   XDG_STATE_HOME=str(home / "state"), XDG_DATA_HOME=str(home / "data"))
        return env

    def _spawn(self, name: str, command: list[str]) -> None:
        with open(self.log, "ab") as log:
            log.write(f"--- {name}: {shlex.join(command)}\n".encode())
            log.flush()
            self._processes[name] = subprocess.Popen(
                command, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=self._env(),
                start_new_session=True)

    def start(self, timeout: float = 20) -> "PipeWireServer":
        if self.socket.exists():
            self.socket.unlink()
        deadline = time.monotonic() + timeout
        try:
            self._spawn("pipewire", ["pipewire", "-c", str(self._daemon_config)])
            self._wait(lambda: (self.runtime / "pipewire-0").exists(), deadline, "pipewire")
            self._spawn("wireplumber", ["dbus-run-session",
                                        f"--config-file={session_bus_config(self.dir)}",
                                        "--", "wireplumber"])
            self._wait(self._managed, deadline, "WirePlumber")
            if self.pulse:
                self._spawn("pulse", ["pipewire", "-c", str(self._pulse_config)])
                self._wait(lambda: self.socket.exists() and self._answers(), deadline,
                           "PipeWire's PulseAudio server")
        except BaseException:
            self.stop()
            raise
        return self

    def _wait(self, ready: Callable[[], bool], deadline: float, what: str) -> None:
        while not ready():
            for name, process in self._processes.items():
                if process.poll() is not None:
                    raise RuntimeError(f"{name} ended at start:\n{self.log_text()}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{what} not ready in time:\n{self.log_text()}")
            time.sleep(0.05)

    def _managed(self) -> bool:
        # WirePlumber has made the sink the default: streams will be linked to it.
        probe = subprocess.run(["pw-metadata", "-n", "default", "0", "default.audio.sink"],
                               env=self._env(), stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, timeout=10)
        return probe.returncode == 0 and f'"{SINK}"' in probe.stdout

    def _answers(self) -> bool:
        probe = _pactl(self.client_env(), "list", "short", "sinks")
        return probe.returncode == 0 and SINK in probe.stdout.split()

    def streams(self) -> list[dict[str, str]]:
        return sink_inputs(self.client_env())

    def _end(self, sig: int) -> None:
        # Each was started in a session of its own: its group holds what it started
        # (WirePlumber's D-Bus daemon).
        for process in reversed(list(self._processes.values())):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                pass
        for process in self._processes.values():
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(timeout=10)
        self._processes.clear()

    def kill(self) -> None:
        """Ends the daemon, WirePlumber and the PulseAudio server at once, as a crash
        would: clients see their connections drop."""
        self._end(signal.SIGKILL)

    def stop(self) -> None:
        self._end(signal.SIGTERM)



def _descendants(pid: int) -> list[int]:
    found = []
    try:
        children = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
    except OSError:
        return found
    for child in map(int, children):
        found += [child, *_descendants(child)]
    return found


_PIPEWIRE_CONF = """\
context.properties = {{
    core.daemon = true
    core.name = pipewire-0
    link.max-buffers = 16
    default.clock.rate = {rate}
    default.clock.quantum = {quantum}
    default.clock.min-quantum = 32
    default.clock.max-quantum = 2048
}}
context.spa-libs = {{
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}}
context.modules = [
    {{ name = libpipewire-module-rt
        args = {{ nice.level = -11 }} flags = [ ifexists nofail ] }}
    {{ name = libpipewire-module-protocol-native }}
    {{ name = libpipewire-module-profiler }}
    {{ name = libpipewire-module-metadata }}
    {{ name = libpipewire-module-spa-device-factory }}
    {{ name = libpipewire-module-spa-node-factory }}
    {{ name = libpipewire-module-client-node }}
    {{ name = libpipewire-module-client-device }}
    {{ name = libpipewire-module-access }}
    {{ name = libpipewire-module-adapter }}
    {{ name = libpipewire-module-link-factory }}
    {{ name = libpipewire-module-session-manager }}
]
context.objects = [
    {{ factory = spa-node-factory
        args = {{ factory.name = support.node.driver node.name = Dummy-Driver
                 node.group = pipewire.dummy priority.driver = 20000 }} }}
    {{ factory = spa-node-factory
        args = {{ factory.name = support.node.driver node.name = Freewheel-Driver
                 priority.driver = 19000 node.group = pipewire.freewheel
                 node.freewheel = true }} }}
    {{ factory = adapter
        args = {{ factory.name = support.null-audio-sink node.name = {sink}
                 node.description = {sink} media.class = Audio/Sink object.linger = true
                 audio.rate = {rate} audio.channels = 1 audio.position = [ MONO ]
                 priority.session = 2000 priority.driver = 2000 }} }}
]
"""

# Read by WirePlumber after its own files of the same folders (XDG_CONFIG_HOME).
_WIREPLUMBER_NO_HARDWARE = {
    "main.lua.d": "alsa_monitor.enabled = false\n"
                  "v4l2_monitor.enabled = false\n"
                  "libcamera_monitor.enabled = false\n",
    "bluetooth.lua.d": "bluez_monitor.enabled = false\n",
}

_PIPEWIRE_PULSE_CONF = """\
context.spa-libs = {{
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}}
context.modules = [
    {{ name = libpipewire-module-rt
        args = {{ nice.level = -11 }} flags = [ ifexists nofail ] }}
    {{ name = libpipewire-module-protocol-native }}
    {{ name = libpipewire-module-client-node }}
    {{ name = libpipewire-module-adapter }}
    {{ name = libpipewire-module-metadata }}
    {{ name = libpipewire-module-protocol-pulse
        args = {{ server.address = [ "unix:{socket}" ] }} }}
]
"""

# The servers the sound tests run on, by name.
SERVERS = {"PulseAudio": PulseServer, "PipeWire": PipeWireServer}


# ---------------------------------------------------------------------------
# Recorders


class _Pipe:
    """A recording command's standard output, read by a thread as it comes: the bytes,
    and after each read the monotonic time and the number of samples by then."""

    def __init__(self, command: list[str], env: Mapping[str, str]):
        self.data = bytearray()
        self.arrivals: list[tuple[float, int]] = []
        self.lock = threading.Lock()
        # What it says goes to a file, read only when it fails to start.
        self._errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=self._errors,
                                        env=dict(env))
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self) -> None:
        fd = self.process.stdout.fileno()
        while chunk := os.read(fd, 1 << 16):
            now = time.monotonic()
            with self.lock:
                self.data += chunk
                self.arrivals.append((now, len(self.data) // 2))

    def errors(self) -> str:
        """The end of what the command wrote to its standard error so far."""
        self._errors.seek(0)
        return self._errors.read().decode(errors="replace")[-2000:]

    def samples(self) -> array.array:
        with self.lock:
            data = bytes(self.data[:len(self.data) // 2 * 2])
        recorded = array.array("h")
        recorded.frombytes(data)
        if sys.byteorder != "little":
            recorded.byteswap()
        return recorded

    def stop(self) -> None:
        end_process(self.process)
        self._thread.join(timeout=10)
        self.process.stdout.close()
        self._errors.close()


@dataclass(frozen=True)
class Mend:
    """A stretch [start, end) of ``parec``'s own numbering that it lost, as silence
    or as samples it never gave, and the samples a second recorder of the same sink
    holds in its place: as many as the gap or more, by what was never given."""
    start: int
    end: int
    samples: array.array

    @property
    def added(self) -> int:
        """Samples the recorder never gave, put back."""
        return len(self.samples) - (self.end - self.start)

    @property
    def length_ms(self) -> float:
        return len(self.samples) * 1000 / RATE


class Recorder:
    """The null sink's monitor, from now until `stop`: ``parec`` read by a thread as
    its data comes, each chunk noted with the monotonic time it arrived and the
    number of samples there were by then; on PipeWire, PipeWire's own recorder
    (``pw-record`` on the sink's monitor) beside it.

    Tones are measured by where they are in the recording: lengths, pitch and gaps
    are counts of samples, whatever the size of the blocks. When a sample was played
    is told by the recording's sample clock (`time_of`), not by when its block came.

    ``parec`` asks for fragments of 2 ms on PulseAudio, whose sink then renders in
    blocks that short (its default of seconds would delay the data and lose the tail
    at the end). On PipeWire it asks for fragments of the graph's own 1024 frames: the
    graph runs at the shortest latency any of its clients asks for, rounded down to a
    power of two, so this keeps it at the 1024 frames a desktop runs at, and each
    fragment is one cycle of the graph. Asked for 2 or 10 ms, the recorder alone put
    the graph at 256 frames, where it missed a cycle (5.3 ms of silence in what the
    sink played) about once in thirty tones, a plain ``paplay`` stream's as much as
    the program's.

    Where ``parec``'s recording of a tone has a gap that ``pw-record``'s holds whole,
    sample for sample around it, the gap was the recorder's own (PipeWire's PulseAudio
    server now and then hands its recorder a block of silence): it is mended from
    ``pw-record`` and listed in `mends`. Every other gap stays, and counts against
    what was played.
    """

    def __init__(self, server: _Server, start_timeout: float = 10):
        self._finders: dict[int, BurstFinder] = {}
        self._mends: list[Mend] = []
        # Gaps inside tones not mended, by where they start: (length, why).
        self._kept: dict[int, tuple[int, str]] = {}
        latency = "--latency-msec=2"
        if isinstance(server, PipeWireServer):
            latency = f"--latency={PipeWireServer.QUANTUM * 2}"
        self._parec = _Pipe(["parec", "--raw", "--format=s16le", f"--rate={RATE}",
                             "--channels=1", latency, "-d", f"{SINK}.monitor"],
                            server.client_env())
        self._native: _Pipe | None = None
        if isinstance(server, PipeWireServer):
            # Raw samples on its standard output; its default latency, 100 ms, leaves
            # the graph's quantum to parec.
            self._native = _Pipe(["pw-record", "--target", SINK, "-P",
                                  "{ stream.capture.sink = true }", f"--rate={RATE}",
                                  "--channels=1", "--format=s16", "-"], server.client_env())
        deadline = time.monotonic() + start_timeout
        while not self._parec.arrivals or (self._native is not None
                                           and not self._native.arrivals):
            ended = self._parec.process.poll()
            if ended is not None or time.monotonic() > deadline:
                why = (f"parec ended with {ended}" if ended is not None
                       else f"nothing within {start_timeout} s")
                said = self._parec.errors()
                self.stop()
                raise RuntimeError(f"the recorders delivered nothing from the server ({why})\n"
                                   f"parec said: {said}\n"
                                   f"the server's log ends:\n{server.log_text()}")
            time.sleep(0.01)

    def stop(self) -> None:
        self._parec.stop()
        if self._native is not None:
            self._native.stop()

    def __enter__(self) -> "Recorder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def samples(self) -> array.array:
        """Everything recorded so far, as signed 16-bit samples, with the recorder's own
        losses mended where the second recorder holds them."""
        recorded = self._parec.samples()
        for mend in sorted(self._mends, key=lambda m: m.start, reverse=True):
            recorded[mend.start:mend.end] = mend.samples
        return recorded

    def _raw(self, index: int) -> int:
        """The index in parec's own numbering of sample `index` of `samples`."""
        shift = 0
        for mend in sorted(self._mends, key=lambda m: m.start):
            start = mend.start + shift
            if index <= start:
                break
            if index < start + len(mend.samples):
                return mend.start + min(index - start, mend.end - mend.start)
            shift += mend.added
        return index - shift

    @property
    def mends(self) -> list[Mend]:
        """The recorder's own losses found so far, each mended."""
        return list(self._mends)

    def _chunks(self) -> list[tuple[float, int]]:
        """(arrival, count) of each chunk, the count in the mended numbering: samples
        put back by a mend count as given before the chunks after it."""
        with self._parec.lock:
            chunks = list(self._parec.arrivals)
        if not any(mend.added for mend in self._mends):
            return chunks
        return [(at, count + sum(m.added for m in self._mends if count > m.start))
                for at, count in chunks]

    def time_of(self, index: int) -> float:
        """When sample `index` had been played by the sink's sample clock, on
        time.monotonic(): a chunk that arrived at a time held every sample up to its
        count, the last played by then and each before it 1/RATE s earlier. The
        earliest such bound over the chunks from `index` on stands, up to a loss of the
        recorder's (`losses`), past which its count no longer tells the time."""
        chunks = self._chunks()
        counts = [count for _, count in chunks]
        first = bisect.bisect_right(counts, index)
        if first == len(counts):
            raise IndexError(index)
        stop = next((at for at, _ in self.losses() if at > index), None)
        best = math.inf
        for arrived, count in chunks[first:]:
            if stop is not None and count > stop and best < math.inf:
                break
            best = min(best, arrived - (count - index) / RATE)
            if arrived - best > 2:
                break
        return best

    def losses(self) -> list[tuple[int, float]]:
        """Where the recorder fell behind: (sample count, ms) where its samples, from
        some chunk on, never again came as early against the clock as before, by more
        than half a block (3 ms at the least). A recorder that is late now and then
        catches up; one that lost samples stays behind by as much for good."""
        chunks = self._chunks()
        if len(chunks) < 2:
            return []
        threshold_ms = max(3.0, self.block_ms() / 2)
        found: list[tuple[int, float]] = []
        later = math.inf
        for arrived, count in reversed(chunks):
            lateness = arrived - count / RATE
            if later < math.inf and (later - lateness) * 1000 > threshold_ms:
                found.append((count, (later - lateness) * 1000))
            later = min(later, lateness)
        return found[::-1]

    def block_ms(self) -> float:
        """How much the recorder is given at a time, in ms: the sink's rendering block
        as it comes, the median of the chunks read (a reader that fell behind reads
        two or more at once, now and then)."""
        counts = [count for _, count in self._chunks()]
        sizes = sorted(b - a for a, b in zip(counts, counts[1:]))
        if not sizes:
            raise AssertionError("the recorder got too little to tell its block")
        return sizes[len(sizes) // 2] * 1000 / RATE

    def _mend(self, recorded: array.array, bursts: list[Burst], since: int) -> bool:
        """Finds the gaps inside tones that are the recorder's own: the second recorder
        has the same samples before the gap, from the silence before the tone, and
        after it, to the silence after the tone, and sound all through between, where
        ``parec`` has silence, or fewer samples than that (the samples it never gave).
        Returns whether it mended any; notes why each other gap stays."""
        if self._native is None:
            return False
        native: array.array | None = None
        mended = False
        for before, after in zip(bursts, bursts[1:]):
            gap = after.start - before.end
            if gap >= BurstFinder.DROPOUT_GAP:
                continue
            start, end = since + before.end, since + after.start
            raw_start = self._raw(start)
            if any(m.start == raw_start for m in self._mends):
                continue
            if native is None:
                native = self._native.samples()
            expected = self._native_offset()
            lead = SPLIT_GAP * 4
            first, last = since + before.start - lead, since + after.end + lead
            # Each stretch takes in silence beyond the tone's edge, which makes its
            # place one in each tone.
            if (first < 0 or last > len(recorded) or loudest(recorded[first:first + lead])
                    > SOUND_LEVEL or loudest(recorded[last - lead:last]) > SOUND_LEVEL):
                self._kept[start] = (gap, "not a whole tone between silences yet")
                continue
            head = _place_of(recorded[first:start], native, expected + first)
            tail = _place_of(recorded[end:last], native, expected + end)
            if head is None or tail is None:
                self._kept[start] = (gap, "pw-record does not hold the same tone around it")
                continue
            # Where the stretch before the gap ends in pw-record, and where the one
            # after it starts.
            held_from = head + start - first
            held = native[held_from:tail]
            if len(held) < gap:
                self._kept[start] = (gap, "pw-record has fewer samples there than the gap")
            elif find_gaps(native[held_from - SPLIT_GAP:tail + SPLIT_GAP]):
                self._kept[start] = (gap, "pw-record has a gap there too: the sink played it")
            elif len(held) - gap > BurstFinder.DROPOUT_GAP * 4:
                self._kept[start] = (gap, "the two recordings part too far there")
            else:
                self._kept.pop(start, None)
                self._mends.append(Mend(raw_start, self._raw(end), held))
                mended = True
        # Only a recorder that fell behind the clock lost samples between tones.
        return mended or (bool(self.losses())
                          and self._mend_silence(recorded, bursts, since, native))

    def _mend_silence(self, recorded: array.array, bursts: list[Burst], since: int,
                      native: array.array | None) -> bool:
        """Puts back what the recorder never gave between two tones: each tone, with
        the silence on either side, has its place in pw-record's recording, and two
        tones that lie further apart there than here had samples of the silence between
        them lost here. They go back where the two recordings part."""
        assert self._native is not None
        lead = SPLIT_GAP * 4
        alone = [b for a, b, c in zip([None, *bursts], bursts, [*bursts[1:], None])
                 if (a is None or b.start - a.end > 2 * lead)
                 and (c is None or c.start - b.end > 2 * lead)]
        placed: list[tuple[int, int]] = []
        for burst in alone:
            first, last = since + burst.start - lead, since + burst.end + lead
            if first < 0 or last > len(recorded):
                continue
            if native is None:
                native = self._native.samples()
            at = _place_of(recorded[first:last], native, self._native_offset() + first)
            if at is not None:
                placed.append((first, at))
        for (here_a, there_a), (here_b, there_b) in zip(placed, placed[1:]):
            lost = (there_b - there_a) - (here_b - here_a)
            if lost <= 0 or lost > RATE:
                continue
            assert native is not None
            # The first sample after the earlier tone where the two part.
            parted = next((k for k in range(here_b - here_a)
                           if recorded[here_a + k] != native[there_a + k]), None)
            if parted is None:
                continue
            start = here_a + parted
            raw = self._raw(start)
            if any(m.start == raw for m in self._mends):
                continue
            self._mends.append(Mend(raw, raw, native[there_a + parted:there_a + parted + lost]))
            return True
        return False

    def _native_offset(self) -> float:
        """Roughly how far the same sample lies in ``pw-record``'s recording from
        index 0 of ``parec``'s: their starts apart, by the first data each gave
        (pw-record writes through a buffer, so this is tens of ms off)."""
        def start(pipe: _Pipe) -> float:
            with pipe.lock:
                arrived, count = pipe.arrivals[0]
            return arrived - count / RATE
        assert self._native is not None
        return (start(self._parec) - start(self._native)) * RATE

    def bursts(self, since: int = 0) -> tuple[array.array, list[Burst]]:
        """The recording from sample `since` on, and its whole bursts (none cut off by
        either end), in that recording's numbering."""
        recorded = self.samples()[since:]
        finder = self._finders.get(since)
        if finder is None:
            finder = self._finders[since] = BurstFinder()
        found = finder.update(recorded)
        if self._mend(self.samples(), found, since):
            self._finders.clear()
            return self.bursts(since)
        return recorded, whole(found, len(recorded))

    def wait_bursts(self, condition: Callable[[list[Burst]], bool], timeout: float, what: str,
                    since: int = 0) -> tuple[array.array, list[Burst]]:
        """`bursts(since)`, once `condition` holds for its bursts; fails after `timeout` s."""
        deadline = time.monotonic() + timeout
        while True:
            recorded, found = self.bursts(since)
            if condition(found):
                return recorded, found
            if time.monotonic() > deadline:
                raise AssertionError(f"no {what} within {timeout} s "
                                     f"({len(recorded) / RATE:.2f} s recorded); bursts:\n"
                                     + describe(found) + self.losses_note())
            time.sleep(0.1)

    def losses_note(self) -> str:
        """The recorder's own losses, mended or not, for a failure message."""
        lines = [f"\n  the recorder lost {m.length_ms:.1f} ms at {m.start * 1000 / RATE:.1f} ms; "
                 "mended from pw-record" for m in self._mends]
        lines += [f"\n  the recorder fell {ms:.1f} ms behind the clock after "
                  f"{at * 1000 / RATE:.1f} ms" for at, ms in self.losses()]
        lines += [f"\n  a gap of {gap * 1000 / RATE:.1f} ms at {at * 1000 / RATE:.1f} ms counts: "
                  f"{why}" for at, (gap, why) in sorted(self._kept.items())]
        return "".join(lines)

    def sounding(self, window_ms: float = 10) -> bool:
        """Whether the last `window_ms` of the recording hold sound."""
        with self._parec.lock:
            tail = bytes(self._parec.data[-int(window_ms * RATE / 1000) * 2:])
        recent = array.array("h")
        recent.frombytes(tail[:len(tail) // 2 * 2])
        if sys.byteorder != "little":
            recent.byteswap()
        return loudest(recent) > SOUND_LEVEL

    def wait_seconds(self, seconds: float) -> array.array:
        """The recording, once it holds `seconds` more than now."""
        wanted = len(self._parec.samples()) + int(seconds * RATE)
        deadline = time.monotonic() + seconds + 10
        while True:
            recorded = self.samples()
            if len(recorded) >= wanted:
                return recorded
            if time.monotonic() > deadline:
                raise AssertionError(f"the recording stalled at {len(recorded) / RATE:.2f} s")
            time.sleep(0.1)


class LateRecorder(Recorder):
    """``parec`` on the sink's monitor at a second's latency, as a screen recorder
    records it, and nothing beside it: measured as `Recorder` measures. On PulseAudio's
    sink as a desktop runs it (``PulseServer(desktop=True)``), which rewinds, the sink
    then renders as far ahead as the streams on it let it, and passes that on to this
    recorder at once: what a rewind later takes back from the sink is recorded all the
    same. So a recording of it shows where a tone ended in what the sink rendered, not
    in what the program asked for after."""

    LATENCY_MS = 1000

    def __init__(self, server: _Server, start_timeout: float = 10):  # pylint: disable=super-init-not-called
        self._finders = {}
        self._mends = []
        self._kept = {}
        self._native = None
        self._parec = _Pipe(["parec", "--raw", "--format=s16le", f"--rate={RATE}",
                             "--channels=1", f"--latency-msec={self.LATENCY_MS}", "-d",
                             f"{SINK}.monitor"], server.client_env())
        deadline = time.monotonic() + start_timeout
        while not self._parec.arrivals:
            ended = self._parec.process.poll()
            if ended is not None or time.monotonic() > deadline:
                said = self._parec.errors()
                self.stop()
                raise RuntimeError(f"parec at {self.LATENCY_MS} ms delivered nothing "
                                   f"(ended with {ended}): {said}\n"
                                   f"the server's log ends:\n{server.log_text()}")
            time.sleep(0.01)


def _place_of(stretch: Sequence[int], other: Sequence[int], expected: float) -> int | None:
    """Where `other` holds exactly the samples of `stretch`, the place nearest
    `expected`, or None when none lies within 250 ms of it. Two recorders of one sink
    hold the same samples, each numbered from its own start, and the tones of an alarm
    are alike, so the place is chosen by time: tones start 600 ms apart at least. A
    stretch that takes in the silence on one side of a tone has one place per tone."""
    if len(stretch) < SPLIT_GAP:
        return None
    probe = array.array("h", stretch).tobytes()
    data = array.array("h", other).tobytes()
    best: int | None = None
    at = data.find(probe)
    while at >= 0:
        if at % 2 == 0 and (best is None or abs(at // 2 - expected) < abs(best - expected)):
            best = at // 2
        at = data.find(probe, at + 1)
    if best is None or abs(best - expected) > RATE // 4:
        return None
    return best


def find_gaps(samples: Sequence[int], level: int = SOUND_LEVEL,
              split_gap: int = SPLIT_GAP) -> list[tuple[int, int]]:
    """The quiet stretches longer than `split_gap` between sounds in `samples`."""
    bursts = find_bursts(samples, level, split_gap)
    return [(a.end, b.start) for a, b in zip(bursts, bursts[1:])]


# ---------------------------------------------------------------------------
# The terminal bell


class PtyProgram:
    """A command on a pseudo-terminal of its own, as in a terminal window of
    `cols` x `rows`: its output is read as it comes, so it never blocks on a full
    terminal, and the moment each bell byte arrived is noted.

    Leaving it (or `stop`) ends the command: SIGTERM, then SIGKILL.
    """

    def __init__(self, command: Sequence[str], env: Mapping[str, str], *,
                 cols: int = 100, rows: int = 30, stderr_path: str | os.PathLike[str]):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self._master = master
        self._stderr_path = Path(stderr_path)
        self._output = bytearray()
        self._bells: list[float] = []
        self._lock = threading.Lock()
        try:
            with open(self._stderr_path, "wb") as stderr:
                self.process = subprocess.Popen(list(command), stdin=slave, stdout=slave,
                                                stderr=stderr, env=dict(env),
                                                start_new_session=True)
        except BaseException:
            os.close(master)
            raise
        finally:
            os.close(slave)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self) -> None:
        while True:
            try:
                chunk = os.read(self._master, 1 << 16)
            except OSError:  # EIO: the terminal's last user is gone
                return
            if not chunk:
                return
            now = time.monotonic()
            with self._lock:
                self._output += chunk
                self._bells.extend([now] * chunk.count(b"\a"))

    @property
    def pid(self) -> int:
        return self.process.pid

    def bells(self) -> list[float]:
        """When each bell arrived, on time.monotonic()."""
        with self._lock:
            return list(self._bells)

    def output(self) -> bytes:
        with self._lock:
            return bytes(self._output)

    def running(self) -> bool:
        return self.process.poll() is None

    def stderr(self) -> str:
        try:
            return self._stderr_path.read_text(errors="replace")[-2000:]
        except OSError:
            return ""

    def wait_bells(self, count: int, timeout: float, since: float = 0.0) -> list[float]:
        """The bells after `since`, once there are `count` of them; fails after `timeout` s."""
        return wait_bells(self.bells, count, timeout, since, lambda: None if self.running() else
                          f"the program ended ({self.process.returncode}): {self.stderr()}")

    def stop(self) -> None:
        end_process(self.process, grace=5)
        self._thread.join(timeout=5)
        try:
            os.close(self._master)
        except OSError:
            pass

    def __enter__(self) -> "PtyProgram":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()


# ---------------------------------------------------------------------------
# Measurements


@dataclass(frozen=True)
class Burst:
    """A stretch of sound: samples [start, end) of a recording."""
    start: int
    end: int

    @property
    def start_ms(self) -> float:
        return self.start * 1000 / RATE

    @property
    def end_ms(self) -> float:
        return self.end * 1000 / RATE

    @property
    def length_ms(self) -> float:
        return (self.end - self.start) * 1000 / RATE


class BurstFinder:
    """Finds the stretches of sound in a growing recording, looking at each sample
    once, so that waiting on a recording costs little: the program under test shares
    the machine with this process and must not be starved by it.

    A burst runs from the first sample louder than `level` to just after the last,
    and is split wherever it stays quiet for more than `split_gap` samples.
    """

    # Quiet windows are skipped whole. A run of `split_gap` quiet samples holds a whole
    # window when the window is at most half as long, so no such run is missed.
    _WINDOW = SPLIT_GAP // 2
    # Bursts closer than this are one tone with a dropout in it: the alarm's pauses are
    # 100 ms, a sound server's missed cycles (one or two seen) a few ms each.
    DROPOUT_GAP = RATE * 25 // 1000

    def __init__(self, level: int = SOUND_LEVEL, split_gap: int = SPLIT_GAP):
        self.level = level
        self.split_gap = max(split_gap, 2 * self._WINDOW)
        self._closed: list[Burst] = []
        self._start = -1
        self._last = -1
        self._seen = 0

    def _loud(self, sample: int) -> bool:
        return sample > self.level or -sample > self.level

    def update(self, samples: Sequence[int]) -> list[Burst]:
        """The bursts in `samples`, which holds what it held at the last call and more."""
        window = self._WINDOW
        end = len(samples) - len(samples) % window
        for at in range(self._seen, end, window):
            chunk = samples[at:at + window]
            if max(chunk) <= self.level and -min(chunk) <= self.level:
                continue
            first = next(i for i in range(at, at + window) if self._loud(samples[i]))
            last = next(i for i in range(at + window - 1, at - 1, -1) if self._loud(samples[i]))
            if self._start < 0:
                self._start = first
            elif first - self._last > self.split_gap:
                self._closed.append(Burst(self._start, self._last + 1))
                self._start = first
            self._last = last
        self._seen = max(self._seen, end)
        open_burst = [Burst(self._start, self._last + 1)] if self._start >= 0 else []
        return self._closed + open_burst


def find_bursts(samples: Sequence[int], level: int = SOUND_LEVEL,
                split_gap: int = SPLIT_GAP) -> list[Burst]:
    """The stretches of sound in `samples`: see BurstFinder."""
    return BurstFinder(level, split_gap).update(samples)


def whole(bursts: Sequence[Burst], recorded: int, split_gap: int = SPLIT_GAP) -> list[Burst]:
    """The bursts that neither began before the recording nor were still sounding at its end."""
    return [b for b in bursts if b.start > 0 and recorded - b.end > split_gap]


def loudest(samples: Sequence[int]) -> int:
    return max((abs(s) for s in samples), default=0)


def _crossings(samples: Sequence[int], start: int, end: int) -> list[float]:
    """Where the wave rises through zero in [start, end), to a fraction of a sample."""
    found: list[float] = []
    for i in range(max(start, 1), end):
        a, b = samples[i - 1], samples[i]
        if a < 0 <= b:
            found.append(i - 1 + (-a) / (b - a))
    return found


def frequency(samples: Sequence[int], burst: Burst, trim: int = RATE // 200) -> float:
    """The burst's frequency from its rising zero crossings, its first and last
    `trim` samples (5 ms) left out. 0 when fewer than two crossings remain."""
    found = _crossings(samples, burst.start + trim, burst.end - trim)
    if len(found) < 2:
        return 0.0
    return (len(found) - 1) * RATE / (found[-1] - found[0])


def half_period_spread(samples: Sequence[int], burst: Burst, trim: int = RATE // 200) -> float:
    """The largest difference, in samples, between one period (rising crossing to the
    next) and the burst's mean period. A steady sine keeps it near zero; a jump of
    the phase at a buffer's join moves one crossing and shows here."""
    found = _crossings(samples, burst.start + trim, burst.end - trim)
    if len(found) < 3:
        return math.inf
    periods = [b - a for a, b in zip(found, found[1:])]
    mean = sum(periods) / len(periods)
    return max(abs(p - mean) for p in periods)


def largest_step(samples: Sequence[int], start: int, end: int) -> tuple[int, int]:
    """(size, index) of the largest change between neighbouring samples in [start, end)."""
    size, where = 0, start
    for i in range(start + 1, end):
        step = abs(samples[i] - samples[i - 1])
        if step > size:
            size, where = step, i
    return size, where


def sine_step(amplitude: float, hz: float) -> float:
    """The largest change between neighbouring samples of a sine of this amplitude."""
    return 2 * amplitude * math.sin(math.pi * hz / RATE)


def group_alarms(bursts: Sequence[Burst], gap_ms: float = 400) -> list[list[Burst]]:
    """Bursts in runs: a pause longer than `gap_ms` starts the next run."""
    runs: list[list[Burst]] = []
    for burst in bursts:
        if runs and burst.start_ms - runs[-1][-1].end_ms <= gap_ms:
            runs[-1].append(burst)
        else:
            runs.append([burst])
    return runs


def describe(bursts: Sequence[Burst]) -> str:
    """The bursts as a short table, for failure messages."""
    lines = []
    previous: Burst | None = None
    for burst in bursts:
        gap = f"  gap {burst.start_ms - previous.end_ms:8.1f}" if previous else ""
        lines.append(f"  {burst.start_ms:9.1f} .. {burst.end_ms:9.1f} ms  "
                     f"length {burst.length_ms:6.1f}{gap}")
        previous = burst
    return "\n".join(lines) or "  (no sound)"
