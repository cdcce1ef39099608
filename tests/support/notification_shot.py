"""The alarm's desktop notification beside the window, as a person sees them: the
program in a real xterm and a real notification daemon (dunst) on one virtual X display
(Xvfb), with a private session bus between them, photographed once the warning is up.

Used by scripts/screenshot for the picture in docs/:

    python3 notification_shot.py --binary PATH --out PICTURE.png

Needs root (the made-up battery is bound into a private mount namespace), Xvfb, xterm,
ImageMagick's import, dunst, dbus-daemon and the DejaVu fonts.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import xterm_shot  # noqa: E402
from harness import (  # noqa: E402
    SILENCE, PowerSupplyTree, namespace_command, session_bus_config, wait_until)
from xterm_shot import (  # noqa: E402
    COLS, FONT, ROWS, START_WITHIN, STATE, Display, _import, _second_cycle)

TOOLS = ("dunst", "dbus-daemon", "dbus-send", "convert")

# Dunst in the top right corner, beside the window at the top left; the low alarm's
# critical urgency in its usual red frame.
DUNST_CONFIG = """\
[global]
    monitor = 0
    follow = none
    origin = top-right
    offset = 20x20
    width = 430
    font = DejaVu Sans 10
    frame_width = 2
    padding = 10
    horizontal_padding = 10
    icon_theme = Adwaita
    enable_recursive_icon_lookup = true
    min_icon_size = 32
    max_icon_size = 48
    format = "<b>%s</b>\\n%b"
[urgency_low]
    background = "#222222"
    foreground = "#ffffff"
    frame_color = "#888888"
[urgency_normal]
    background = "#222222"
    foreground = "#ffffff"
    frame_color = "#88aaff"
    timeout = 0
[urgency_critical]
    background = "#2b0000"
    foreground = "#ffffff"
    frame_color = "#ff4444"
    timeout = 0
"""


def missing_tools() -> list[str]:
    return xterm_shot.missing_tools() + [tool for tool in TOOLS if shutil.which(tool) is None]


def shoot(binary: str, out: Path) -> None:
    work = Path(tempfile.mkdtemp(prefix="bm-notice-shot-"))
    bus = None
    dunst = None
    try:
        tree = PowerSupplyTree(STATE, work)
        (work / "dunstrc").write_text(DUNST_CONFIG)
        window_file = work / "window"
        tell = 'echo "$WINDOWID" >"$0.tmp"; mv "$0.tmp" "$0"; exec "$@"'
        program = ["sh", "-c", tell, str(window_file),
                   *namespace_command([tree.bind(), *SILENCE], [binary])]
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={session_bus_config(work)}",
                                "--nofork", "--print-address=1"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        address = bus.stdout.readline().strip()
        with Display(work) as display:
            env = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8",
                       DBUS_SESSION_BUS_ADDRESS=address)
            for name in ("WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"):
                env.pop(name, None)
            dunst = subprocess.Popen(["dunst", "-config", str(work / "dunstrc")], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            wait_until(lambda: _name_owned(env), 20, "dunst on the bus")
            xterm = subprocess.Popen(
                # A grey edge: the display has no window manager to frame the window.
                ["xterm", "-geometry", f"{COLS}x{ROWS}+0+0", "-b", "0", "-bw", "2", "-bd",
                 "#808080", "+sb", *FONT,
                 "-bg", "#1e1e1e", "-fg", "#d4d4d4", "-e", *program], env=env,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_until(window_file.exists, START_WITHIN, "xterm's window")
                window = window_file.read_text().strip()
                shown = _second_cycle(window, env, work)
                time.sleep(0.5)  # dunst draws within its own cycle
                screen = work / "screen.png"
                _import("root", env, screen)
                # The window and the notification, and no more of the empty display.
                height = max(shown.height, 260) + 24
                subprocess.run(["convert", str(screen), "-crop", f"1280x{height}+0+0",
                                "+repage", str(out)], check=True, capture_output=True,
                               timeout=60)
            finally:
                xterm.kill()
                xterm.wait(timeout=30)
    finally:
        for process in (dunst, bus):
            if process is not None:
                process.kill()
                process.wait(timeout=30)
        if bus is not None and bus.stdout is not None:
            bus.stdout.close()
        shutil.rmtree(work, ignore_errors=True)


def _name_owned(env: dict[str, str]) -> bool:
    reply = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
         "string:org.freedesktop.Notifications"], env=env, capture_output=True, text=True,
        timeout=10)
    return "boolean true" in reply.stdout


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True, type=Path)
    args = parser.parse_args()
    absent = missing_tools()
    if absent:
        print(f"missing: {', '.join(absent)}", file=sys.stderr)
        return 1
    shoot(os.path.abspath(args.binary), args.out.resolve())
    print(f"{args.out}: the window and the low alarm's notification")
    return 0


if __name__ == "__main__":
    sys.exit(main())
