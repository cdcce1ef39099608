"""The release packages as a user gets them: what they hold, and that the program in
each one starts.

Run: python3 tests/e2e/test_packages.py -v --deb dist/X.deb --zip dist/X.zip
Either may be left out; its tests are then skipped, and with neither given the run
exits 77 (skipped). A package that is named but missing is a failure. With
BM_NO_SKIP=1 every skip (a package not given, dpkg-deb, man or Wine missing) is a
failure too.
"""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True  # nothing of this run is left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import cannot_run, missing  # noqa: E402

DEB = ""
ZIP = ""

# Long enough for a cycle or two; a program that fails at start has ended by then.
RUN_SECONDS = 2.0
# Wine takes seconds to start a program.
WINE_RUN_SECONDS = 8.0


def run_for(command: list[str], seconds: float, out: Path, **kwargs: object) -> tuple[bool, int]:
    """Starts `command` with its output to `out`, waits `seconds`, then ends it with
    SIGTERM. Returns whether it was still running then, and its wait status."""
    with open(out, "wb") as stdout:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout,
                                   stderr=subprocess.STDOUT, **kwargs)  # type: ignore[call-overload]
    try:
        time.sleep(seconds)
        alive = process.poll() is None
        process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return alive, status


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        if not DEB:
            raise missing("no --deb given")
        if not shutil.which("dpkg-deb"):
            raise missing("no dpkg-deb")
        cls.scratch = Path(tempfile.mkdtemp(prefix="bm-deb-"))
        # Removed even when the rest of this set-up fails.
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.root = cls.scratch / "root"
        # Missing or broken: setUpClass fails, and so does every test in the class.
        subprocess.run(["dpkg-deb", "-x", DEB, str(cls.root)], check=True, timeout=60)
        cls.info = subprocess.run(["dpkg-deb", "-I", DEB], check=True, timeout=60,
                                  capture_output=True, text=True).stdout

    def man_page(self) -> Path:
        folder = self.root / "usr/share/man/man1"
        for name in ("battery-monitor.1", "battery-monitor.1.gz"):
            if (folder / name).is_file():
                return folder / name
        self.fail(f"no battery-monitor.1 in {folder}")

    def test_holds_the_program_and_its_man_page(self) -> None:
        program = self.root / "usr/bin/battery-monitor"
        self.assertTrue(program.is_file(), "usr/bin/battery-monitor")
        self.assertTrue(os.access(program, os.X_OK), "usr/bin/battery-monitor is executable")
        self.man_page()

    def test_control_fields(self) -> None:
        fields = {}
        for line in self.info.splitlines():
            key, colon, value = line.strip().partition(":")
            if colon and not line.startswith("  "):
                fields[key] = value.strip()
        self.assertEqual(fields.get("Package"), "battery-monitor")
        self.assertEqual(fields.get("Section"), "utils")
        self.assertTrue(fields.get("Maintainer"), "a Maintainer")
        depends = [d.split()[0] for d in fields.get("Depends", "").split(",") if d.strip()]
        # libasound2 is opened at run time, so it is named by hand; libc6 comes from
        # dpkg-shlibdeps, so its presence shows that the scan ran.
        self.assertIn("libasound2", depends)
        self.assertIn("libc6", depends)
        # The C++ runtime is linked in: the package must not pull in libstdc++.
        self.assertNotIn("libstdc++6", depends)

    def test_program_keeps_running_and_ends_on_sigterm(self) -> None:
        out = self.scratch / "out"
        alive, status = run_for([str(self.root / "usr/bin/battery-monitor")], RUN_SECONDS, out)
        self.assertTrue(alive, f"ended by itself; it wrote: {out.read_bytes()[:500]!r}")
        self.assertEqual(status, -signal.SIGTERM, "ended by SIGTERM")
        # Its output is not a terminal: nothing is drawn into a file.
        self.assertEqual(out.read_bytes(), b"")

    def test_man_page_renders_without_warnings(self) -> None:
        if not shutil.which("man"):
            raise missing("no man")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        result = subprocess.run(["man", "--warnings", "-l", str(self.man_page())], env=env,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertIn("battery-monitor", result.stdout)
        self.assertIn("SYNOPSIS", result.stdout)


class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        if not ZIP:
            raise missing("no --zip given")
        cls.scratch = Path(tempfile.mkdtemp(prefix="bm-zip-"))
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        with zipfile.ZipFile(ZIP) as archive:  # a missing zip fails here
            cls.names = archive.namelist()
            archive.extractall(cls.scratch / "unpacked")

    def test_holds_the_program_and_a_readme_at_the_top(self) -> None:
        self.assertIn("battery-monitor.exe", self.names)
        self.assertIn("README.txt", self.names)
        exe = (self.scratch / "unpacked/battery-monitor.exe").read_bytes()
        self.assertEqual(exe[:2], b"MZ", "a Windows executable")
        readme = (self.scratch / "unpacked/README.txt").read_text(encoding="utf-8")
        for needed in ("battery-monitor.exe", "Ctrl+Break", "shell:startup", "Minimized"):
            self.assertIn(needed, readme)

    def test_program_runs_under_wine(self) -> None:
        wine = shutil.which("wine")
        wineboot = shutil.which("wineboot")
        wineserver = shutil.which("wineserver")
        if not (wine and wineboot and wineserver):
            raise missing("no Wine")
        env = dict(os.environ, WINEPREFIX=str(self.scratch / "wineprefix"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        try:
            # Output not captured: the server it starts stays and would hold a pipe open.
            subprocess.run([wineboot, "--init"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=300, check=True)
            out = self.scratch / "wine-out"
            alive, _ = run_for([wine, "battery-monitor.exe"], WINE_RUN_SECONDS, out, env=env,
                               cwd=self.scratch / "unpacked")
            self.assertTrue(alive, f"ended by itself; it wrote: {out.read_bytes()[:500]!r}")
        finally:
            subprocess.run([wineserver, "-k"], env=env, timeout=60, check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run([wineserver, "-w"], env=env, timeout=60, check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main() -> int:
    global DEB, ZIP
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--deb", default="")
    parser.add_argument("--zip", default="")
    args, rest = parser.parse_known_args()
    DEB, ZIP = args.deb, args.zip
    if not DEB and not ZIP:
        return cannot_run("the package tests", "no package given (--deb, --zip)")
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
