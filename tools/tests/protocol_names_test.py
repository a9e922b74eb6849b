#!/usr/bin/env python3
"""Tests of tools/protocol_names.py: the faults in an entry that it refuses, how it matches a
message with its varying parts, and that it notices a README table out of step."""

import copy
import json
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import protocol_names  # noqa: E402

VERSION = (protocol_names.ROOT / "VERSION").read_text(encoding="utf-8").strip()
REAL = json.loads(protocol_names.NAMES_FILE.read_text(encoding="utf-8"))


def load_changed(change):
    """Loads the project's file after `change` has edited a copy of it."""
    names = copy.deepcopy(REAL)
    change(names)
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "protocol_names.json"
        path.write_text(json.dumps(names), encoding="utf-8")
        return protocol_names.load(path)


def command(names, name):
    return next(c for c in names["commands"] if c["name"] == name)


def hello_error(names, code):
    return next(e for e in command(names, "hello")["errors"] if e["code"] == code)


class RefusedEntries(unittest.TestCase):
    def test_each_fault_is_refused_with_its_place(self):
        def add_command(**fields):
            entry = {
                "name": "extra",
                "ends_engine": False,
                "argument_keys": [],
                "doc": "d",
                "args": "a",
                "result": "r",
                "errors": [],
            }
            entry.update(fields)
            return lambda names: names["commands"].append(entry)

        def set_hello_error(code, **fields):
            return lambda names: hello_error(names, code).update(fields)

        cases = [
            ("a name with a capital", add_command(name="Extra"), "bad name"),
            ("a repeated name", add_command(name="ping"), 'command "ping" is repeated'),
            ("ends_engine not a boolean", add_command(ends_engine="no"), "ends_engine"),
            ("a missing doc", add_command(doc=""), 'needs a text "doc"'),
            ("a bad argument key", add_command(argument_keys=["a-b"]), "key 'a-b'"),
            (
                "an error code that is not listed",
                add_command(errors=[{"code": "oops", "when": "w", "message": "m"}]),
                '"oops" is not in error_codes',
            ),
            (
                "a code that has the engine's own message",
                add_command(errors=[{"code": "unknown_command", "when": "w", "message": "m"}]),
                "the engine's own message",
            ),
            (
                "two messages for one code",
                add_command(
                    errors=[
                        {"code": "bad_args", "when": "w", "message": "m"},
                        {"code": "bad_args", "when": "w", "message": "n"},
                    ]
                ),
                'two messages for "bad_args"',
            ),
            (
                "an example that does not fit the message",
                set_hello_error("protocol_mismatch", example="the add-on speaks 2"),
                "does not fit the message",
            ),
            (
                "a varying part without an example",
                lambda names: hello_error(names, "protocol_mismatch").pop("example"),
                'needs a text "example"',
            ),
            (
                "an example of a fixed message",
                set_hello_error("bad_args", example="x"),
                "is its example",
            ),
            (
                "a stray brace",
                set_hello_error("bad_args", message="hello needs {Protocol}"),
                "a brace in a message",
            ),
            (
                "a code that nothing gives",
                lambda names: names["error_codes"].append({"code": "spare", "when": "w"}),
                "no command gives it",
            ),
        ]
        for label, change, expected in cases:
            with self.subTest(label):
                with self.assertRaises(protocol_names.EntryError) as raised:
                    load_changed(change)
                self.assertIn(expected, str(raised.exception))

    def test_the_project_file_is_accepted(self):
        self.assertEqual(
            protocol_names.command_names(protocol_names.load()),
            [c["name"] for c in REAL["commands"]],
        )


class MessageFit(unittest.TestCase):
    def test_texts_against_a_message_with_varying_parts(self):
        pieces = protocol_names.message_pieces("a {x}, b {y}.")
        self.assertEqual(pieces, ["a ", ", b ", "."])
        for text, fits in [
            ("a 1, b 2.", True),
            ("a , b .", True),
            ("a 1, b 2", False),
            ("b 1, a 2.", False),
            ("a 1. b 2.", False),
            ("a .", False),  # the last piece may not overlap the first
        ]:
            with self.subTest(text):
                self.assertIs(protocol_names.fits(text, pieces), fits)

    def test_a_fixed_message_fits_only_itself(self):
        self.assertTrue(protocol_names.fits("m", ["m"]))
        self.assertFalse(protocol_names.fits("m ", ["m"]))


class ReadmeCheck(unittest.TestCase):
    def test_a_stale_table_or_list_is_noticed_and_rewritten(self):
        names = protocol_names.load()
        readme = (protocol_names.ROOT / "README.md").read_text(encoding="utf-8")
        shown_list = '"commands":' + protocol_names.command_list_json(names)
        stale_versions = [
            readme.replace("`hello` states another protocol number", "`hello` differs", 1),
            readme.replace(shown_list, '"commands":["hello"]', 1),
            readme.replace('| `"shutdown"` |', '| `"stop"` |', 1),
        ]
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "README.md"
            for stale in stale_versions:
                self.assertTrue(stale != readme, "the test's edit did not apply")
                path.write_text(stale, encoding="utf-8")
                with self.assertRaises(protocol_names.EntryError):
                    protocol_names.check_readme(path, names, VERSION)
                self.assertEqual(protocol_names.readme_with_tables(stale, names, VERSION), readme)


if __name__ == "__main__":
    unittest.main()
