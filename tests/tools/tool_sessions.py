"""End-to-end tests of the tarnwick tool as a user meets it: the output directory rules, runs
stopped by a signal, progress only on a terminal, the JSON outputs, rows files read back, and the
description's JSON Schema against the examples and the bad inputs.

    python3 tool_sessions.py TOOL EXAMPLES_DIR TESTS_DIR SCHEMA WORK
"""

import json
import os
import pty
import select
import signal
import stat
import subprocess
import sys
import time
import unittest
from pathlib import Path

import jsonschema

TOOL, EXAMPLES, TESTS, SCHEMA, WORK = (Path(a) for a in sys.argv[1:6])
MINIMAL = TESTS / "minimal.json"


def run(*args, **kwargs):
    return subprocess.run([str(TOOL), *map(str, args)], capture_output=True, text=True, **kwargs)


def leftovers(out):
    return sorted(p.name for p in out.parent.iterdir() if p.name.startswith(out.name + "."))


def shift_description(path, phases=8):
    """Every tile sends 64 words to a neighbour in each phase: quick to read, many files."""
    tiles = 1472
    description = {
        "topology": "V600",
        "symbols": {"tarnwick_static_worker_barrier": "0x40000", "tarnwick_static_complete": "0x40004"},
        "options": {"code_address": "0x44000"},
        "phases": [{"name": f"shift{p}", "transfers": [
            {"source": t, "source_address": "0x60000",
             "destinations": [{"tile": (t + 1 + p) % tiles, "address": "0x61000"}], "words": 64}
            for t in range(tiles)]} for p in range(phases)],
        "tiles": [{"tile_range": [0, tiles - 1], "steps": [
            {"kind": "exchange", "phase": f"shift{p}", "program_address": hex(0x48000 + 0x400 * p),
             "incoming_base": "0x61000"} for p in range(phases)]}],
    }
    path.write_text(json.dumps(description))
    return path


class Sandbox(unittest.TestCase):
    def setUp(self):
        self.dir = WORK / self.id().rsplit(".", 1)[-1]
        subprocess.run(["rm", "-rf", str(self.dir)], check=True)
        self.dir.mkdir(parents=True)


class DirectoryRules(Sandbox):
    def test_user_files_survive_and_only_the_tools_own_output_is_replaced(self):
        out = self.dir / "out"
        self.assertEqual(run("compile", MINIMAL, "--out", out, "-q").returncode, 0)
        summary = (out / "summary.json").read_text()
        for mine in ("NOTES.txt", "mydata/kept.bin"):
            (out / mine).parent.mkdir(exist_ok=True)
            (out / mine).write_text("mine\n")
            result = run("compile", MINIMAL, "--out", out, "--rows", "json")
            self.assertEqual(result.returncode, 2)
            self.assertRegex(result.stderr, r"^error: --out: .* holds (NOTES\.txt|mydata/), which tarnwick "
                                            r"did not write; move it away or choose another directory\n$")
            self.assertEqual((out / mine).read_text(), "mine\n")
            self.assertEqual((out / "summary.json").read_text(), summary)
            (out / mine).unlink()
            if mine.startswith("mydata"):
                (out / "mydata").rmdir()
        # Its own earlier output is replaced whole: the binary rows go when only JSON is asked.
        self.assertEqual(run("compile", MINIMAL, "--out", out, "--rows", "json", "-q").returncode, 0)
        self.assertEqual(sorted(p.name for p in (out / "tiles").iterdir()),
                         ["tile-0000.code", "tile-0000.rows.json", "tile-0001.code", "tile-0001.rows.json"])
        self.assertEqual(leftovers(out), [])

    def test_permissions_follow_the_umask(self):
        for mask, directory_mode, file_mode in ((0o027, 0o750, 0o640), (0o022, 0o755, 0o644)):
            out = self.dir / f"out{mask:o}"
            result = subprocess.run([str(TOOL), "compile", str(MINIMAL), "--out", str(out), "-q"],
                                    preexec_fn=lambda: os.umask(mask), capture_output=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            for path, mode in ((out, directory_mode), (out / "tiles", directory_mode),
                               (out / "summary.json", file_mode), (out / "tiles" / "tile-0000.rows.bin", file_mode)):
                self.assertEqual(stat.S_IMODE(path.stat().st_mode), mode, path)

    def test_the_home_directory_is_refused(self):
        home = self.dir / "home"
        home.mkdir()
        result = run("compile", MINIMAL, "--out", home, env={**os.environ, "HOME": str(home)})
        self.assertEqual(result.returncode, 2)
        self.assertIn("is your home directory", result.stderr)
        self.assertEqual(list(home.iterdir()), [])

    def test_stale_temporaries_are_removed_only_when_provably_the_tools(self):
        out = self.dir / "out"
        gone = subprocess.Popen(["true"])
        gone.wait()
        stale = self.dir / f"out.tmp-{gone.pid}-abcdef"
        (stale / "tiles").mkdir(parents=True)
        (stale / "tiles" / "tile-0000.code").write_bytes(b"\0" * 8)
        running = self.dir / f"out.tmp-{os.getpid()}-ghijkl"      # its process still runs
        running.mkdir()
        foreign = self.dir / f"out.old-{gone.pid}-mnopqr"         # holds a file the tool never writes
        foreign.mkdir()
        (foreign / "notes.txt").write_text("mine\n")
        self.assertEqual(run("compile", MINIMAL, "--out", out, "-q").returncode, 0)
        self.assertEqual(leftovers(out), [foreign.name, running.name])


def run_on_terminal(args, until=None, send=None):
    """Runs the tool with its error stream on a pseudo-terminal; returns (status, what it drew).
    When `until` appears on the terminal, `send` is sent to the process."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([str(TOOL), *map(str, args)], stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    drawn = b""
    sent = False
    while True:
        ready, _, _ = select.select([controller], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the process closed the terminal
            break
        if not chunk:
            break
        drawn += chunk
        if until and not sent and until.encode() in drawn:
            process.send_signal(send)
            sent = True
    os.close(controller)
    return process.wait(timeout=60), drawn.decode(errors="replace"), sent


class Sessions(Sandbox):
    def test_progress_appears_on_a_terminal_only(self):
        description = shift_description(self.dir / "shift.json", phases=2)
        status, drawn, _ = run_on_terminal(["compile", description, "--out", self.dir / "a"])
        self.assertEqual(status, 0)
        self.assertRegex(drawn, r"tarnwick: (place|finish|verify) phase 1/2 \"shift0\"")
        self.assertIn("\x1b[K", drawn)
        piped = run("compile", description, "--out", self.dir / "b")
        self.assertEqual((piped.returncode, piped.stderr), (0, ""))
        quiet_status, quiet, _ = run_on_terminal(["compile", description, "--out", self.dir / "c", "--quiet"])
        self.assertEqual((quiet_status, quiet), (0, ""))

    def test_a_signal_while_writing_leaves_nothing_behind(self):
        description = shift_description(self.dir / "shift.json")
        out = self.dir / "out"
        status, drawn, sent = run_on_terminal(["compile", description, "--out", out, "--rows", "both"],
                                              until="tarnwick: write", send=signal.SIGTERM)
        self.assertTrue(sent, drawn)
        self.assertEqual(status, 128 + signal.SIGTERM, drawn)
        self.assertIn("interrupted; nothing was written", drawn)
        self.assertFalse(out.exists())
        self.assertEqual(leftovers(out), [])

    def test_a_signal_keeps_an_earlier_output(self):
        description = shift_description(self.dir / "shift.json")
        out = self.dir / "out"
        self.assertEqual(run("compile", MINIMAL, "--out", out, "-q").returncode, 0)
        before = (out / "summary.json").read_text()
        status, drawn, sent = run_on_terminal(["compile", description, "--out", out],
                                              until="tarnwick: place", send=signal.SIGINT)
        self.assertTrue(sent, drawn)
        self.assertEqual(status, 128 + signal.SIGINT, drawn)
        self.assertEqual((out / "summary.json").read_text(), before)
        self.assertEqual(leftovers(out), [])


class Outputs(Sandbox):
    def test_disasm_reads_both_forms_of_rows_alike(self):
        out = self.dir / "out"
        self.assertEqual(run("compile", EXAMPLES / "repeat_patch.json", "--out", out, "--rows", "both", "-q").returncode, 0)
        for tile in sorted((out / "tiles").glob("*.rows.bin")):
            binary = run("disasm", "--file", tile)
            readable = run("disasm", "--file", tile.with_suffix("").with_suffix(".rows.json"))
            self.assertEqual(binary.returncode, 0, binary.stderr)
            self.assertEqual(binary.stdout, readable.stdout)
            self.assertRegex(binary.stdout, r"^tile \d+ \(physical \d+\): \d+ rows?\n")
        # A tile's code file is listed as tile code, one word a line.
        code = run("disasm", "--file", next((out / "tiles").glob("*.code")))
        self.assertEqual(code.returncode, 0, code.stderr)
        self.assertRegex(code.stdout, r"^offset +word +instruction\n\+0 +[0-9a-f]{8}  \S")

    def test_json_outputs_parse_and_agree_with_the_summary(self):
        out = self.dir / "out"
        self.assertEqual(run("compile", EXAMPLES / "host_io.json", "--out", out, "-q").returncode, 0)
        summary = json.loads((out / "summary.json").read_text())
        phase = json.loads(run("schedule", EXAMPLES / "host_io.json", "--phase", "forward", "--json").stdout)
        self.assertEqual(phase["horizon"], summary["phases"][0]["horizon"])
        filtered = json.loads(run("schedule", EXAMPLES / "host_io.json", "--phase", "forward", "--json",
                                  "--tiles", "100").stdout)
        self.assertEqual([t["tile"] for t in filtered["tiles"]], [100])
        report = json.loads(run("verify", EXAMPLES / "host_io.json", "--json").stdout)
        self.assertTrue(report["holds"])
        memory = json.loads(run("memory", EXAMPLES / "host_io.json", "--tile", "100", "--json").stdout)
        self.assertEqual(memory["memory"], next(t["memory"] for t in summary["tiles"] if t["tile"] == 100))
        host = json.loads(run("host-tile", "100", "--json").stdout)
        transfer = next(h for h in summary["host_transfers"] if h["tile"] == 100)
        self.assertEqual(host["xreq_tile"], transfer["xreq_tile"])
        route = json.loads(run("route", "0", "1", "--json").stdout)
        self.assertEqual(route["source"]["tile"], 0)

    def test_help_lists_examples_and_exit_codes(self):
        text = run("--help").stdout
        self.assertIn("Examples:", text)
        self.assertIn("Exit status:", text)


# Bad inputs the schema refuses: their fault is one of form. The others are faults only the
# reader or the library can see (names, tiles against the topology, what the library rejects).
SCHEMA_REFUSES = {"not_an_object", "missing_field", "mistyped_field", "unknown_field", "tile_out_of_range",
                  "unknown_placement"}


class Schema(unittest.TestCase):
    def setUp(self):
        self.schema = json.loads(SCHEMA.read_text())
        jsonschema.Draft202012Validator.check_schema(self.schema)
        self.validator = jsonschema.Draft202012Validator(self.schema)

    def test_the_tool_prints_the_documented_schema(self):
        self.assertEqual(json.loads(run("schema").stdout), self.schema)

    def test_every_example_is_valid(self):
        for path in sorted(EXAMPLES.glob("*.json")) + [MINIMAL]:
            errors = [e.message for e in self.validator.iter_errors(json.loads(path.read_text()))]
            self.assertEqual(errors, [], path.name)

    def test_the_bad_inputs_agree_with_the_reader(self):
        for path in sorted((TESTS / "bad").glob("*.json")):
            try:
                document = json.loads(path.read_text())
            except ValueError:
                continue  # not JSON at all: the reader's malformed-JSON cases
            if path.stem in ("duplicate_key", "number_overflow"):
                continue  # Python's parser keeps the last key and reads 1e999 as infinity
            valid = self.validator.is_valid(document)
            self.assertEqual(valid, path.stem not in SCHEMA_REFUSES, path.name)
            self.assertEqual(run("compile", path, "--out", WORK / "schema_bad", "--strict").returncode, 2,
                             path.name)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
