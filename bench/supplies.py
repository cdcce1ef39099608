"""Made-up power supplies, and the cycles a program's reads of them show."""

from __future__ import annotations

import ctypes
import os
import struct
import time
from pathlib import Path

from support import PowerSupplyTree, battery, mains, supplies

libc = ctypes.CDLL(None, use_errno=True)
IN_ACCESS = 0x01
IN_CLOSE_NOWRITE = 0x10
IN_OPEN = 0x20
IN_NONBLOCK = os.O_NONBLOCK
IN_CLOEXEC = os.O_CLOEXEC

# Made-up power supplies, laid out as the kernel lays them out: one file per
# attribute, a uevent file that holds them all and, with --links, each supply a
# symlink to its device folder.


def battery_values(charge: int) -> dict[str, object]:
    """The harness's battery, discharging at `charge`%, with what a laptop's also has."""
    full = 50_000_000
    return battery("Discharging", charge, technology="Li-ion", cycle_count=0,
                   voltage_min_design=11400000, voltage_now=12100000, power_now=8000000,
                   energy_full_design=57000000, energy_full=full,
                   energy_now=full * charge // 100, capacity_level="Normal",
                   model_name="5B10W13930", manufacturer="SMP", serial_number=1234)["BAT0"]


def make_supplies(parent: Path, charge: int, uevent: bool, links: bool) -> PowerSupplyTree:
    """A class folder under `parent` with a discharging battery at `charge`% and an
    adapter off line."""
    parent.mkdir(parents=True)
    return PowerSupplyTree(supplies(mains(0), {"BAT0": battery_values(charge)}), parent,
                           uevent=uevent, links=links)


CYCLE_GAP = 0.3  # seconds: the reads of one cycle come closer together than this


class CycleCounter:
    """Notes when each cycle begins, from what the program does to the battery's own
    folder (BAT0 in `folder`, the class folder): it opens or reads a file of it, its
    uevent file or an attribute's, once or a few times at the start of each cycle, then
    leaves it alone for the rest of it. The class folder itself says nothing once a
    program lists it only when a supply comes or goes. Events closer together than
    CYCLE_GAP are one cycle."""

    def __init__(self, folder: Path):
        self.fd = libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        # Closes too: inotify merges an event into an identical one still unread, and a
        # file kept open and read again shows only as an access.
        mask = IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE
        if libc.inotify_add_watch(self.fd, bytes(folder / "BAT0"), mask) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
        self.times: list[float] = []
        self._last = -1e9

    def drain(self) -> None:
        now = time.monotonic()
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return
            at = 0
            while at + 16 <= len(data):
                _wd, mask, _cookie, size = struct.unpack_from("iIII", data, at)
                if mask & (IN_OPEN | IN_ACCESS):
                    if now - self._last > CYCLE_GAP:
                        self.times.append(now)
                    self._last = now
                at += 16 + size

    def discard(self) -> None:
        """Drops the events still unread: the bench's own, as it changes the files."""
        while True:
            try:
                os.read(self.fd, 65536)
            except BlockingIOError:
                return

    def close(self) -> None:
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1




def set_battery(tree: PowerSupplyTree, was: int, charge: int) -> None:
    """Changes the made-up battery's charge in place (the tree keeps its uevent)."""
    old, new = battery_values(was), battery_values(charge)
    for attribute, value in new.items():
        if old[attribute] != value:
            tree.set("BAT0", attribute, value)

