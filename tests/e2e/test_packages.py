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
import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path
from xml.etree import ElementTree

sys.dont_write_bytecode = True  # nothing of this run is left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from harness import (  # noqa: E402
    PowerSupplyTree, WinePrefix, battery, mains, missing, namespace_command,
    namespace_problem, run_cases, supplies)

DEB = ""
ZIP = ""

REPO = Path(__file__).resolve().parents[2]
LICENSE = (REPO / "LICENSE").read_bytes()


def project_version() -> str:
    """The version CMakeLists.txt sets: the one place it is set."""
    text = (REPO / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(battery-monitor VERSION ([0-9.]+)", text)
    assert match, "no version in CMakeLists.txt"
    return match.group(1)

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

    def test_compressed_files_carry_no_name_or_time(self) -> None:
        # gzip -n: the header's time is 0 and no file name follows it (flag FNAME), so
        # that the same text always gives the same bytes.
        for path in (self.root / "usr/share/man/man1/battery-monitor.1.gz",
                     self.root / "usr/share/doc/battery-monitor/changelog.gz"):
            header = path.read_bytes()[:10]
            self.assertEqual(header[:2], b"\x1f\x8b", f"{path.name} is gzip")
            self.assertEqual(header[4:8], b"\0\0\0\0", f"{path.name}: no time")
            self.assertEqual(header[3] & 0x08, 0, f"{path.name}: no file name")

    def test_version_is_the_projects_everywhere(self) -> None:
        version = project_version()
        self.assertIn(f"Version: {version}\n", self.info)
        changelog = gzip.decompress(
            (self.root / "usr/share/doc/battery-monitor/changelog.gz").read_bytes()).decode()
        self.assertTrue(changelog.startswith(f"battery-monitor ({version}) "),
                        changelog.splitlines()[0])
        page = gzip.decompress(self.man_page().read_bytes()).decode()
        self.assertIn(f'"battery-monitor {version}"', page.splitlines()[0])

    def test_copyright_is_machine_readable_and_holds_the_licence(self) -> None:
        text = (self.root / "usr/share/doc/battery-monitor/copyright").read_text()
        paragraphs = [p for p in text.split("\n\n") if p.strip()]
        self.assertTrue(paragraphs[0].startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        files = dict(line.split(": ", 1) for line in paragraphs[1].splitlines())
        self.assertEqual(files["Files"], "*")
        self.assertEqual(files["Copyright"], "2026 the battery-monitor developers")
        self.assertEqual(files["License"], "MIT")
        # The stand-alone licence paragraph: its text, unindented, is LICENSE's.
        name, *body = paragraphs[2].splitlines()
        self.assertEqual(name, "License: MIT")
        unindented = "\n".join("" if line == " ." else line[1:] for line in body)
        self.assertIn("Copyright (c) 2026 the battery-monitor developers", LICENSE.decode())
        self.assertTrue(LICENSE.decode().rstrip("\n").endswith("\n\n" + unindented),
                        "copyright's licence text differs from LICENSE")

    def test_control_fields(self) -> None:
        fields = {}
        for line in self.info.splitlines():
            key, colon, value = line.strip().partition(":")
            if colon and not line.startswith("  "):
                fields[key] = value.strip()
        self.assertEqual(fields.get("Package"), "battery-monitor")
        self.assertEqual(fields.get("Section"), "utils")
        self.assertTrue(fields.get("Maintainer"), "a Maintainer")
        # An address that is no one's, and not this machine's.
        self.assertRegex(fields.get("Maintainer", ""), r"<[^@>]+@[^@>]+\.invalid>$")
        # Both alarms.
        self.assertIn("15% on battery", fields.get("Description", ""))
        self.assertIn("90% on mains", fields.get("Description", ""))
        depends = [d.split()[0] for d in fields.get("Depends", "").split(",") if d.strip()]
        # Every sound and bus library is opened at run time: none is a dependency. libc6
        # comes from dpkg-shlibdeps, so its presence shows that the scan ran.
        self.assertNotIn("libasound2", depends)
        self.assertNotIn("libpulse0", depends)
        self.assertIn("libc6", depends)
        # The C++ runtime is linked in: the package must not pull in libstdc++.
        self.assertNotIn("libstdc++6", depends)
        # The sound server's client library, then ALSA and its route to the server; and
        # libdbus, opened at run time for the alarm's desktop notification.
        self.assertEqual(fields.get("Recommends"),
                         "libpulse0, libasound2, libasound2-plugins | pipewire-alsa, libdbus-1-3")

    def test_readme_and_autostart_example_beside_the_changelog(self) -> None:
        docs = self.root / "usr/share/doc/battery-monitor"
        self.assertEqual((docs / "README.md").read_bytes(), (REPO / "README.md").read_bytes())
        entry = (docs / "battery-monitor.desktop").read_text()
        self.assertIn("[Desktop Entry]\n", entry)
        exec_line = re.search(r"^Exec=(.*)$", entry, re.MULTILINE)
        self.assertIsNotNone(exec_line, entry)
        words = exec_line.group(1).split()
        self.assertIn("-iconic", words)
        # The longest line is 100 characters: at 100 columns it leaves an empty row.
        columns = int(words[words.index("-geometry") + 1].split("x")[0])
        self.assertGreaterEqual(columns, 101)
        self.assertEqual(words[-2:], ["-e", "battery-monitor"])

    def test_program_runs_without_any_sound_or_bus_library(self) -> None:
        # As on a system where none of the recommended packages is installed: each of
        # the libraries it would open is covered, in a mount namespace of its own, by an
        # empty file, which no loader takes; and its supplies call for the alarm, which
        # is when it opens them.
        problem = namespace_problem()
        if problem is not None:
            raise missing(problem)
        listed = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True,
                                check=True).stdout
        covered = sorted({line.rsplit("=> ", 1)[1] for line in listed.splitlines()
                          if line.strip().split(" ", 1)[0] in
                          ("libasound.so.2", "libpulse.so.0", "libdbus-1.so.3")
                          and "x86-64" in line})
        self.assertTrue(covered, "none of the libraries is installed here to cover")
        out = self.scratch / "out-without-libs"
        tree = PowerSupplyTree(supplies(mains(1), battery("Full", 100)), self.scratch)
        command = namespace_command([tree.bind(), *[("/dev/null", path) for path in covered]],
                                    [str(self.root / "usr/bin/battery-monitor")])
        alive, status = run_for(command, RUN_SECONDS, out)
        self.assertTrue(alive, f"ended by itself; it wrote: {out.read_bytes()[:500]!r}")
        self.assertEqual(status, -signal.SIGTERM)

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
        for section in ("OPTIONS", "SEE ALSO"):
            self.assertIn(f"\n{section}\n", result.stdout)
        for option in ("--help", "--version"):
            self.assertIn(option, result.stdout)
        wide = [line for line in result.stdout.splitlines() if len(line) > 80]
        self.assertEqual(wide, [], "lines wider than an 80-column terminal")


# The manifest's names for the Windows versions the program is made for.
SUPPORTED_OS = {
    "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}


def exe_resources(exe: Path) -> bytes:
    """The .exe's resource section, as mingw's objdump dumps it."""
    objdump = shutil.which("x86_64-w64-mingw32-objdump")
    if objdump is None:
        raise missing("no x86_64-w64-mingw32-objdump (binutils-mingw-w64-x86-64)")
    result = subprocess.run([objdump, "-s", "-j", ".rsrc", str(exe)], timeout=60,
                            capture_output=True, text=True)
    if result.returncode != 0 and ".rsrc" in result.stderr:
        return b""  # no resources at all
    result.check_returncode()
    dump = result.stdout
    data = bytearray()
    for line in dump.splitlines():
        # " ADDRESS WORD WORD WORD WORD  TEXT": the words end at the double space.
        if not re.match(r" [0-9a-f]+ [0-9a-f]", line):
            continue
        for word in line[1:].split("  ")[0].split(" ")[1:]:
            data += bytes.fromhex(word)
    return bytes(data)


def version_string(resources: bytes, key: str) -> str | None:
    """The value of `key` in the version resource's string table (UTF-16, each key and
    value ended by a NUL and padded with NULs to 32 bits): None when the key is not
    there. A value that runs to the end of the resources, unended, is a failure."""
    needle = key.encode("utf-16-le") + b"\0\0"
    # Only a match on a character boundary is the key.
    at = resources.find(needle)
    while at >= 0 and at % 2:
        at = resources.find(needle, at + 1)
    if at < 0:
        return None
    start = at + len(needle)
    while resources[start:start + 2] == b"\0\0":
        start += 2
    end = start
    while resources[end:end + 2] != b"\0\0":
        if end + 2 > len(resources):
            raise AssertionError(f"the value of {key} has no end in the version resource")
        end += 2
    return resources[start:end].decode("utf-16-le")


class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        if not ZIP:
            raise missing("no --zip given")
        cls.scratch = Path(tempfile.mkdtemp(prefix="bm-zip-"))
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        with zipfile.ZipFile(ZIP) as archive:  # a missing zip fails here
            cls.names = archive.namelist()
            archive.extractall(cls.scratch)
        # Everything is in the release's folder.
        (cls.scratch / f"battery-monitor-{project_version()}").rename(cls.scratch / "unpacked")

    def test_holds_the_program_a_readme_and_the_licence_at_the_top(self) -> None:
        top = f"battery-monitor-{project_version()}/"
        self.assertEqual(sorted(self.names), [top, top + "LICENSE", top + "README.txt",
                                              top + "battery-monitor.exe"])
        exe = (self.scratch / "unpacked/battery-monitor.exe").read_bytes()
        self.assertEqual(exe[:2], b"MZ", "a Windows executable")
        readme = (self.scratch / "unpacked/README.txt").read_text(encoding="utf-8")
        for needed in ("battery-monitor.exe", "Ctrl+Break", "shell:startup", "Minimized"):
            self.assertIn(needed, readme)

    def test_text_files_have_windows_line_ends(self) -> None:
        for name in ("README.txt", "LICENSE"):
            text = (self.scratch / "unpacked" / name).read_bytes()
            self.assertIn(b"\r\n", text, name)
            self.assertNotIn(b"\n", text.replace(b"\r\n", b""), f"{name}: a bare LF")
        self.assertEqual((self.scratch / "unpacked/LICENSE").read_bytes().replace(b"\r\n", b"\n"),
                         LICENSE)

    def test_exe_says_what_it_is(self) -> None:
        resources = exe_resources(self.scratch / "unpacked/battery-monitor.exe")
        version = project_version()
        numbers = [int(n) for n in version.split(".")] + [0]
        fixed = resources.find(b"\xbd\x04\xef\xfe")  # VS_FIXEDFILEINFO's signature
        self.assertGreaterEqual(fixed, 0, "no version resource")
        file_ms, file_ls, product_ms, product_ls = (
            int.from_bytes(resources[fixed + at:fixed + at + 4], "little") for at in (8, 12, 16, 20))
        for ms, ls in ((file_ms, file_ls), (product_ms, product_ls)):
            self.assertEqual([ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF], numbers)
        expected = {
            "ProductName": "battery-monitor",
            "FileDescription": "Console battery monitor that warns at 15% on battery and at 90% "
                               "on mains",
            "FileVersion": version,
            "ProductVersion": version,
            "LegalCopyright": "Copyright (c) 2026 the battery-monitor developers. MIT License.",
        }
        for key, value in expected.items():
            self.assertEqual(version_string(resources, key), value,
                             f"{key} in the version resource (None: not there)")

    def test_exe_has_a_manifest(self) -> None:
        resources = exe_resources(self.scratch / "unpacked/battery-monitor.exe")
        start = resources.find(b"<?xml")
        end = resources.find(b"</assembly>", start)
        self.assertTrue(0 <= start < end, "no manifest")
        root = ElementTree.fromstring(resources[start:end + len(b"</assembly>")])
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "c": "urn:schemas-microsoft-com:compatibility.v1"}
        levels = [e.get("level") for e in root.iterfind(
            "v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)]
        self.assertEqual(levels, ["asInvoker"])
        systems = {e.get("Id") for e in root.iterfind("c:compatibility/c:application/c:supportedOS",
                                                        ns)}
        self.assertEqual(systems, set(SUPPORTED_OS.values()),
                         f"missing: {[k for k, v in SUPPORTED_OS.items() if v not in systems]}")

    def test_program_runs_under_wine(self) -> None:
        if not all(shutil.which(tool) for tool in ("wine", "wineboot", "wineserver")):
            raise missing("no Wine")
        prefix = WinePrefix(self.scratch)
        try:
            prefix.create()
            out = self.scratch / "wine-out"
            alive, _ = run_for(["wine", "battery-monitor.exe"], WINE_RUN_SECONDS, out,
                               env=prefix.env(), cwd=self.scratch / "unpacked")
            self.assertTrue(alive, f"ended by itself; it wrote: {out.read_bytes()[:500]!r}")
        finally:
            prefix.close()


def main() -> int:
    global DEB, ZIP
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--deb", default="")
    parser.add_argument("--zip", default="")
    args, rest = parser.parse_known_args()
    DEB, ZIP = args.deb, args.zip
    problem = None if DEB or ZIP else "no package given (--deb, --zip)"
    return run_cases("the package tests", rest, problem)


if __name__ == "__main__":
    sys.exit(main())
