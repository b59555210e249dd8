#!/usr/bin/env python3
"""The tools as a Linux shell meets them: run through scripts/wine-run, in a Wine prefix of
their own that this test makes afresh.

- The first start of the prefix says so, once, before the wait.
- Paths with é, Cyrillic and CJK characters given to klvsetup on the Linux command line are
  recorded exactly (read back as UTF-16 with reg export), under code page 1252 and, for the
  Cyrillic one, under 1251 (KLV_WINE_LANG=ru_RU.UTF-8, a locale this machine need not have).
- klvinfo shows the demo's "Montréal" as UTF-8 both to a pipe and to a terminal.
- Tolka, klvinfo (text and --json) and klvsetup exit 74, and say so on standard error, when
  their standard output is /dev/full, closed, or a pipe whose reader has gone.
- A program started without the KLVDMI.dll it imports says which DLL is missing.
- What klvinfo --json prints here matches docs/klvinfo.schema.json.

    linux_side_test.py --bin BUILD/bin --prefix PREFIX --schema docs/klvinfo.schema.json
                       --registry-view 32|64

The registry view is the tools' own (32 for the x86 build, 64 for the x64 one): Wine's reg.exe
is 32-bit even in a 64-bit prefix, so it is told which view to read.
"""
import argparse
import json
import os
import pathlib
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

ROOT = pathlib.Path(__file__).resolve().parents[3]
WINE_RUN = ROOT / "scripts" / "wine-run"
PROFILE = ROOT / "tools" / "demo" / "vemora.profile"
LOCATION_KEY = r"HKLM\SOFTWARE\Tavrin Corporation\Shared Info\Shared DLLs"
OUTPUT_LOST = 74
FIRST_START = "preparing the Wine prefix"

options = None  # the command line: --bin, --prefix, --schema, --registry-view
first_start_errors = ""  # standard error of the first program run in the fresh prefix


def windows_path(path):
    """A Linux path as Wine's drive Z: shows it."""
    return "Z:" + str(path).replace("/", "\\")


def environment(lang=None):
    env = dict(os.environ, VEMORA_PROFILE=windows_path(PROFILE))
    env.pop("KLV_WINE_LANG", None)
    if lang:
        env["KLV_WINE_LANG"] = lang
    return env


def command(program, *arguments):
    return [str(WINE_RUN), str(options.prefix), program, *arguments]


def tool(name):
    return str(options.bin / name)


def run(program, *arguments, lang=None, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(command(program, *arguments), env=environment(lang),
                          stdin=subprocess.DEVNULL, timeout=120, **kwargs)


def reg(*arguments, lang=None):
    """Wine's reg.exe, in the tools' registry view."""
    return run("reg", *arguments, "/reg:" + options.registry_view, lang=lang)


def recorded_location(lang=None):
    """The location value as the registry holds it, read as UTF-16 through reg export."""
    with tempfile.TemporaryDirectory(dir=options.prefix.parent) as folder:
        exported = pathlib.Path(folder) / "location.reg"
        result = reg("export", LOCATION_KEY, windows_path(exported), "/y", lang=lang)
        if result.returncode != 0:
            return None
        text = exported.read_bytes().decode("utf-16")
    found = re.search(r'^"vemora\.dll"="((?:[^"\\]|\\.)*)"\r?$', text, re.M)
    return re.sub(r"\\(.)", r"\1", found.group(1)) if found else None


def set_up_the_demo_machine(test):
    setup = run(tool("klvsetup.exe"), "--provider", windows_path(options.bin / "vemora.dll"),
                "--random-key")
    test.assertEqual(setup.returncode, 0, setup.stderr.decode(errors="replace"))


def run_at_a_terminal(program, *arguments):
    """What a program writes to a terminal: standard input, output and error on one pty."""
    master, slave = pty.openpty()
    process = subprocess.Popen(command(program, *arguments), env=environment(),
                               stdin=slave, stdout=slave, stderr=slave)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # every writer has closed the terminal
                break
            if not chunk:
                break
            shown += chunk
        elif process.poll() is not None:
            break
    os.close(master)
    process.wait(timeout=60)
    return process.returncode, shown


def setUpModule():
    global first_start_errors
    shutil.rmtree(options.prefix, ignore_errors=True)
    for stale in (options.prefix.with_name(options.prefix.name + ".lock"),):
        stale.unlink(missing_ok=True)
    first = run(tool("klvsetup.exe"), "--help")
    first_start_errors = first.stderr.decode(errors="replace")


def tearDownModule():
    try:
        subprocess.run(command("--stop"), env=environment(), check=False, timeout=60)
    except subprocess.TimeoutExpired:
        raise AssertionError("waited 60 s for wine-run --stop to end the prefix's wineserver")


class FirstStart(unittest.TestCase):
    def test_the_first_start_says_so_once_and_later_starts_do_not(self):
        self.assertEqual(first_start_errors.count(FIRST_START), 1, first_start_errors)
        self.assertIn("about 20 s the first time", first_start_errors)
        later = run(tool("klvsetup.exe"), "--help")
        self.assertNotIn(FIRST_START, later.stderr.decode(errors="replace"))


class TextOutsideAscii(unittest.TestCase):
    PATHS = ["C:\\Montréal\\vemora.dll", "C:\\Кириллица\\vemora.dll", "C:\\漢字\\vemora.dll"]

    def record(self, path, lang=None):
        setup = run(tool("klvsetup.exe"), "--provider", path, lang=lang)
        self.assertEqual(setup.returncode, 0, setup.stderr.decode(errors="replace"))
        self.assertEqual(recorded_location(lang), path)
        self.assertIn(f"Provider location recorded: {path}".encode(), setup.stdout)

    def test_paths_on_the_command_line_are_recorded_exactly(self):
        for path in self.PATHS:
            with self.subTest(path=path):
                self.record(path)

    def test_a_cyrillic_path_under_code_page_1251(self):
        self.record("C:\\Кириллица\\vemora.dll", lang="ru_RU.UTF-8")

    def test_klvinfo_shows_montreal_to_a_pipe_and_to_a_terminal(self):
        set_up_the_demo_machine(self)
        expected = '"Assembled in Montréal"'.encode()
        piped = run(tool("klvinfo.exe"))
        self.assertEqual(piped.returncode, 0, piped.stderr.decode(errors="replace"))
        self.assertIn(expected, piped.stdout)
        status, shown = run_at_a_terminal(tool("klvinfo.exe"))
        self.assertEqual(status, 0, shown.decode(errors="replace"))
        self.assertIn(expected, shown)


class LostOutput(unittest.TestCase):
    """Standard output that cannot take what the tool writes."""

    def runs(self):
        provider = windows_path(options.bin / "vemora.dll")
        return [
            (tool("Tolka.exe"), "0", "5", "64"),
            (tool("klvinfo.exe"),),
            (tool("klvinfo.exe"), "--json"),
            (tool("klvsetup.exe"), "--provider", provider, "--random-key"),
            (tool("klvsetup.exe"), "--help"),
        ]

    def check(self, sink, result, arguments):
        errors = result.stderr.decode(errors="replace")
        # klvsetup, which installers run without a console, exits as its work went (its --log
        # has every line); the other tools say the output was lost in their exit code.
        lost = 0 if arguments[0] == tool("klvsetup.exe") else OUTPUT_LOST
        self.assertEqual(result.returncode, lost, f"{sink}: {errors}")
        self.assertIn("the output could not be written", errors)

    def test_a_full_device(self):
        set_up_the_demo_machine(self)
        for arguments in self.runs():
            with self.subTest(arguments=arguments), open("/dev/full", "wb") as full:
                self.check("/dev/full", run(*arguments, stdout=full), arguments)

    def test_a_closed_standard_output(self):
        set_up_the_demo_machine(self)
        for arguments in self.runs():
            with self.subTest(arguments=arguments):
                self.check("closed", run(*arguments, stdout=None,
                                         preexec_fn=lambda: os.close(1)), arguments)

    def test_a_pipe_whose_reader_has_gone(self):
        set_up_the_demo_machine(self)
        for arguments in self.runs():
            with self.subTest(arguments=arguments):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    self.check("broken pipe", run(*arguments, stdout=writer), arguments)
                finally:
                    os.close(writer)

    def test_output_that_is_written_still_succeeds(self):
        set_up_the_demo_machine(self)
        for arguments in self.runs():
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                self.assertNotIn(b"could not be written", result.stderr)


class MissingDll(unittest.TestCase):
    def test_a_program_without_its_dll_says_which_is_missing(self):
        with tempfile.TemporaryDirectory(dir=options.prefix.parent) as folder:
            alone = pathlib.Path(folder) / "klvinfo.exe"
            shutil.copy(tool("klvinfo.exe"), alone)
            result = run(str(alone), "--version")
        errors = result.stderr.decode(errors="replace")
        self.assertNotEqual(result.returncode, 0, errors)
        self.assertRegex(errors, r"KLVDMI\.dll.*not found", errors)


class JsonShape(unittest.TestCase):
    def test_what_klvinfo_prints_here_matches_the_schema(self):
        schema = json.loads(options.schema.read_text(encoding="utf-8"))
        validator = jsonschema.Draft202012Validator(schema)
        set_up_the_demo_machine(self)
        outputs = [run(tool("klvinfo.exe"), "--json").stdout]
        reg("delete", LOCATION_KEY, "/f")
        outputs.append(run(tool("klvinfo.exe"), "--json").stdout)
        for output in outputs:
            document = json.loads(output.decode("utf-8"))
            errors = [error.message for error in validator.iter_errors(document)]
            self.assertEqual(errors, [])
        self.assertTrue(json.loads(outputs[0])["complete"])
        self.assertFalse(json.loads(outputs[1])["complete"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=pathlib.Path, required=True)
    parser.add_argument("--prefix", type=pathlib.Path, required=True)
    parser.add_argument("--schema", type=pathlib.Path, required=True)
    parser.add_argument("--registry-view", choices=("32", "64"), required=True)
    options, rest = parser.parse_known_args()
    options.bin = options.bin.resolve()
    options.prefix = options.prefix.resolve()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
