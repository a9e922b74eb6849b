#!/usr/bin/env python3
"""Checks that the committed generated sources still match the scripts that write them.

    python3 tools/check_generated.py [--ucd /usr/share/unicode]

Runs each generator of this folder into a temporary folder and compares what it writes, byte
for byte, with the committed files. A difference means that a generated file was edited by
hand, or that its script changed without being run; the cure is to run the script (its
docstring says how) and commit both. Exit status: 0 when all match, 1 on a difference, 77 (a
skip to CTest) when every table that could be checked matched but the Unicode data was not
installed (Debian's unicode-data package).
"""

import argparse
import difflib
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(ROOT, "tools")
COMMITTED = os.path.join(ROOT, "engine", "src", "json")
SKIPPED = 77
SHOWN_DIFF_LINES = 40


def differences(name, generated_dir):
    """The first lines of a unified diff between the committed file and the regenerated one,
    or an empty list when they are the same bytes."""
    with open(os.path.join(COMMITTED, name), "rb") as f:
        committed = f.read()
    with open(os.path.join(generated_dir, name), "rb") as f:
        generated = f.read()
    if committed == generated:
        return []
    diff = difflib.unified_diff(
        committed.decode("utf-8", "replace").splitlines(keepends=True),
        generated.decode("utf-8", "replace").splitlines(keepends=True),
        f"committed {name}",
        f"regenerated {name}",
    )
    return list(diff)[:SHOWN_DIFF_LINES] or [
        "(the files differ in bytes that a diff hides)\n"
    ]


def check(script, options, names):
    """Runs one generator into a temporary folder; gives True when every file it writes
    matches the committed one."""
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(
            [sys.executable, os.path.join(TOOLS, script), *options, "--out", out],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        same = True
        for name in names:
            diff = differences(name, out)
            if diff:
                same = False
                print(f"{name} differs from what tools/{script} writes:")
                sys.stdout.writelines(diff)
            else:
                print(f"{name}: matches tools/{script}")
        return same


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--ucd", default="/usr/share/unicode", help="Unicode data directory"
    )
    args = parser.parse_args()

    same = check("gen_decimal_powers.py", [], ["decimal_powers.hpp"])
    if not os.path.exists(os.path.join(args.ucd, "DerivedCoreProperties.txt")):
        print(f"unicode_tables.*: not checked, no Unicode data in {args.ucd}")
        return SKIPPED if same else 1
    same = (
        check(
            "gen_unicode_tables.py",
            ["--ucd", args.ucd],
            ["unicode_tables.hpp", "unicode_tables.cpp"],
        )
        and same
    )
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
