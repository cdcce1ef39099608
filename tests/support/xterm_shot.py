"""The program as a person sees it in xterm: a real xterm on a virtual X display (Xvfb),
photographed once its second cycle is on the screen, and the contrast of its charge
line measured from the picture.

Used by the whole-program tests, and by scripts/screenshot for the pictures in docs/:

    python3 xterm_shot.py --binary PATH --theme light|dark --out PICTURE.png

prints the charge line's contrast ratio. Needs root (the made-up battery is bound into
a private mount namespace), Xvfb, xterm, ImageMagick's import and the DejaVu fonts.
Python standard library only.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from collections import Counter
from dataclasses import dataclass
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import SILENCE, PowerSupplyTree, battery, namespace_command, wait_until  # noqa: E402

COLS, ROWS = 80, 24
# xterm's own defaults are black on white; the dark theme is a common editor's.
THEMES = {
    "light": [],
    "dark": ["-bg", "#1e1e1e", "-fg", "#d4d4d4"],
}
FONT_FAMILY = "DejaVu Sans Mono"
FONT = ["-fa", FONT_FAMILY, "-fs", "12"]
TOOLS = ("Xvfb", "xterm", "import", "fc-match")

# On battery at 12 %: the warning, as the README shows it.
STATE = {**battery("Discharging", 12)}
CHARGE_LINE = "Percentuale di carica attuale della batteria: 12%"
# In 80 columns the information text takes 15 rows and the adapter line one: the
# charge line is row 16; row 9 is the information text's empty sixth line.
CHARGE_ROW = 16
BLANK_ROW = 9
# xterm's palette black: what the program's own colours stand on.
BLACK = (0, 0, 0)

# The first cycle sounds the alarm (a 1 s bell for each tone, as no sound device is
# shown to it): the second cycle starts about 6 s after the first frame.
SECOND_CYCLE_WITHIN = 30.0
START_WITHIN = 20.0
FIRST_FRAME_WITHIN = 20.0


def missing_tools() -> list[str]:
    """What this needs and does not find."""
    absent = [tool for tool in TOOLS if shutil.which(tool) is None]
    if "fc-match" not in absent and font_file() is None:
        absent.append(f"the {FONT_FAMILY} font (fonts-dejavu-core)")
    return absent


def font_file() -> str | None:
    """Where fontconfig keeps the font xterm is given, or None when it would only
    offer a stand-in (fc-match always names some font)."""
    result = subprocess.run(["fc-match", "-f", "%{family}\n%{file}", FONT_FAMILY],
                            capture_output=True, text=True, timeout=30)
    families, _, path = result.stdout.partition("\n")
    if result.returncode != 0 or FONT_FAMILY not in families.split(","):
        return None
    return path


@dataclass
class Picture:
    width: int
    height: int
    pixels: bytes  # RGB, row by row

    def at(self, x: int, y: int) -> tuple[int, int, int]:
        i = 3 * (y * self.width + x)
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]

    def cell(self, row: int, col: int) -> tuple[int, int, int, int]:
        """The pixel box (left, top, right, bottom) of a character cell."""
        w, h = self.width // COLS, self.height // ROWS
        return col * w, row * h, (col + 1) * w, (row + 1) * h


def read_ppm(path: Path) -> Picture:
    data = path.read_bytes()
    fields: list[bytes] = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path}: not an 8-bit binary PPM: {data[:20]!r}")
    width, height = int(fields[1]), int(fields[2])
    return Picture(width, height, data[at + 1:at + 1 + 3 * width * height])


def luminance(rgb: tuple[int, int, int]) -> float:
    """Relative luminance, as WCAG 2 defines it for sRGB."""
    def linear(channel: int) -> float:
        c = channel / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a: tuple[int, int, int], b: tuple[int, int, int]) -> float:
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


@dataclass
class LineContrast:
    background: tuple[int, int, int]  # the commonest colour of the line's cells
    glyphs: tuple[int, int, int]      # the commonest colour of the other pixels: the ink
    ratio: float
    glyph_pixels: int


def charge_line_contrast(picture: Picture) -> LineContrast:
    """The glyph pixels of the charge line against the background of their cells."""
    left, top, _, bottom = picture.cell(CHARGE_ROW, 0)
    _, _, right, _ = picture.cell(CHARGE_ROW, len(CHARGE_LINE) - 1)
    colours = Counter(picture.at(x, y) for y in range(top, bottom) for x in range(left, right))
    background = colours.most_common(1)[0][0]
    del colours[background]
    if not colours:
        return LineContrast(background, background, 1.0, 0)
    glyphs = colours.most_common(1)[0][0]
    return LineContrast(background, glyphs, contrast(background, glyphs),
                        sum(colours.values()))


class Display:
    """A virtual X display for as long as the `with` lasts."""

    def __init__(self, work: Path):
        self._work = work

    def __enter__(self) -> str:
        number = self._work / "display"
        with open(number, "w") as out:
            self._server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(out.fileno()), "-screen", "0", "1280x800x24",
                 "-nolisten", "tcp"], pass_fds=(out.fileno(),), stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
        wait_until(lambda: number.read_text().strip() != "", 20, "Xvfb's display")
        return ":" + number.read_text().strip()

    def __exit__(self, *exc: object) -> None:
        self._server.terminate()
        self._server.wait(timeout=30)


def shoot(binary: str, theme: str, out: Path | None = None) -> tuple[Picture, LineContrast]:
    """Runs `binary` in an xterm with `theme` over a made-up battery at 12 %, and once
    its second cycle shows, photographs the window (kept at `out`, if given) and
    measures the charge line."""
    work = Path(tempfile.mkdtemp(prefix="bm-xterm-"))
    try:
        tree = PowerSupplyTree(STATE, work)
        window_file = work / "window"
        # xterm tells its window to the program it starts; this passes it on.
        tell = 'echo "$WINDOWID" >"$0.tmp"; mv "$0.tmp" "$0"; exec "$@"'
        program = ["sh", "-c", tell, str(window_file),
                   *namespace_command([tree.bind(), *SILENCE], [binary])]
        with Display(work) as display:
            env = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8")
            env.pop("WAYLAND_DISPLAY", None)
            xterm = subprocess.Popen(
                ["xterm", "-geometry", f"{COLS}x{ROWS}+0+0", "-b", "0", "+sb", *FONT,
                 *THEMES[theme], "-e", *program], env=env, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_until(lambda: window_file.exists(), START_WITHIN, "xterm's window")
                window = window_file.read_text().strip()
                picture = _second_cycle(window, env, work)
                if out is not None:
                    _import(window, env, out)
            finally:
                xterm.kill()
                xterm.wait(timeout=30)
        return picture, charge_line_contrast(picture)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _import(window: str, env: dict[str, str], out: Path) -> None:
    subprocess.run(["import", "-window", window, "-depth", "8", str(out)], env=env, check=True,
                   capture_output=True, timeout=60)


def _second_cycle(window: str, env: dict[str, str], work: Path) -> Picture:
    """The window once the second cycle has drawn it. From then on every cell is painted
    in the program's own colours, so an empty row turns palette black. No first frame
    within FIRST_FRAME_WITHIN s, or no second cycle within SECOND_CYCLE_WITHIN s of it,
    is a failure."""
    shot = work / "shot.ppm"
    deadline = time.monotonic() + FIRST_FRAME_WITHIN
    drawn = False
    while True:
        _import(window, env, shot)
        picture = read_ppm(shot)
        if picture.width % COLS or picture.height % ROWS:
            raise AssertionError(f"window of {picture.width}x{picture.height} pixels is not "
                                 f"{COLS}x{ROWS} whole cells")
        # The first row past its first two cells, where the cursor stands before
        # anything is written: one colour until the first frame is drawn.
        left, top, _, bottom = picture.cell(0, 2)
        _, _, right, _ = picture.cell(0, COLS - 1)
        first_row = {picture.at(x, y) for y in range(top, bottom) for x in range(left, right)}
        if not drawn and len(first_row) > 1:
            drawn = True
            deadline = time.monotonic() + SECOND_CYCLE_WITHIN
        x0, y0, x1, y1 = picture.cell(BLANK_ROW, COLS // 2)
        blank = picture.at((x0 + x1) // 2, (y0 + y1) // 2)
        if drawn and blank == BLACK:
            return picture
        if time.monotonic() > deadline:
            if not drawn:
                raise AssertionError(f"no frame in xterm within {FIRST_FRAME_WITHIN} s: its "
                                     "first row is all one colour")
            measured = charge_line_contrast(picture)
            raise AssertionError(
                f"no second cycle within {SECOND_CYCLE_WITHIN} s of the first frame: row "
                f"{BLANK_ROW} stands on {blank}, not black (charge line: {measured.glyphs} on "
                f"{measured.background}, {measured.ratio:.2f}:1)")
        time.sleep(0.3)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--theme", choices=sorted(THEMES), required=True)
    parser.add_argument("--out", required=True, type=Path)
    args = parser.parse_args()
    absent = missing_tools()
    if absent:
        print(f"missing: {', '.join(absent)}", file=sys.stderr)
        return 1
    try:
        _, measured = shoot(os.path.abspath(args.binary), args.theme, args.out)
    except AssertionError as failure:
        print(f"{args.out}: {failure}", file=sys.stderr)
        return 1
    print(f"{args.out}: {args.theme} theme, charge line glyphs {measured.glyphs} on "
          f"{measured.background}: contrast {measured.ratio:.2f}:1")
    return 0


if __name__ == "__main__":
    sys.exit(main())
