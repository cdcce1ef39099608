"""The modules that the whole-program tests and the bench share (tests/support/), as the
bench takes them: the one place in bench/ that names that folder. The made-up supplies and
namespaces (harness.py), the alarm's timing (alarm_timing.py), the private notification
server (notification_server.py) and the private sound servers and recorder (sound.py) are
the tests' own, so the bench measures on what the tests check."""

import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "support"))

# pylint: disable=wrong-import-position
from harness import (  # noqa: E402
    PowerSupplyTree, battery, mains, namespace_command, namespace_problem, supplies)
from alarm_timing import (  # noqa: E402
    ALARM_MS, ALARM_TONES, PAUSE_MS, TONE_HZ, TONE_MS)
from notification_server import NotificationServer, notification_problem  # noqa: E402
from sound import (  # noqa: E402
    RATE, PipeWireServer, PulseServer, Recorder, find_bursts, group_alarms, pipewire_alsa_plugin,
    pipewire_problem, pulse_problem)

__all__ = [
    "PowerSupplyTree", "battery", "mains", "namespace_command", "namespace_problem", "supplies",
    "ALARM_MS", "ALARM_TONES", "PAUSE_MS", "TONE_HZ", "TONE_MS",
    "NotificationServer", "notification_problem",
    "RATE", "PipeWireServer", "PulseServer", "Recorder", "find_bursts", "group_alarms",
    "pipewire_alsa_plugin", "pipewire_problem", "pulse_problem",
]
