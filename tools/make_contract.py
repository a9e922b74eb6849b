#!/usr/bin/env python3
"""Writes conformance/contract.json, the written contract that every client is held to, and the
table of error kinds in README.md that is made from it.

    python3 tools/make_contract.py          # rewrite both
    python3 tools/make_contract.py --check  # regenerate into a temporary folder and compare

The protocol number, the command names, the integer range and the nesting limit are read from
where the engine states them; the float vectors are chosen here (fixed doubles, and doubles found
by seeded searches) and worked out with conformance/float_model.py; the error kinds are written
here, each client's name for each. The --check run is a test, so that nothing drifts.
"""

import argparse
import difflib
import json
import math
import os
import random
import re
import sys
import tempfile
from fractions import Fraction

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "conformance"))
import float_model  # noqa: E402

CONTRACT = os.path.join("conformance", "contract.json")
README = "README.md"
TABLE_START = (
    "<!-- error kinds: written by tools/make_contract.py from conformance/contract.json -->"
)
TABLE_END = "<!-- end of error kinds -->"


def read_source(relative):
    with open(os.path.join(ROOT, relative), encoding="utf-8") as f:
        return f.read()


def find(relative, pattern):
    """The first group of `pattern` in the file, which must match exactly once."""
    found = re.findall(pattern, read_source(relative))
    if len(found) != 1:
        sys.exit(f"{relative}: expected one match of {pattern!r}, found {len(found)}")
    return found[0]


def command_names():
    """The commands in the order hello lists them, from their entries in the engine's one home
    of them."""
    commands = json.loads(read_source("engine/protocol_names.json"))["commands"]
    return [command["name"] for command in commands]


def protocol_number():
    return int(find("engine/src/commands.hpp", r"ENGINE_PROTOCOL = (\d+);"))


def integer_range():
    """The integers that stay integers: the unsigned form's and the negative form's widths."""
    unsigned_bits = int(find("engine/src/json/value.hpp", r"from_unsigned\(std::uint(\d+)_t"))
    signed_bits = int(find("engine/src/json/value.hpp", r"from_signed\(std::int(\d+)_t"))
    return -(2 ** (signed_bits - 1)), 2**unsigned_bits - 1


def args_nesting():
    """How many arrays and objects args may nest, args counted: a reader starts with
    initial_depth levels and can open one fewer, and the request object takes one of those.
    """
    initial_depth = int(find("engine/src/json/reader.hpp", r"initial_depth = (\d+);"))
    return initial_depth - 1 - 1


# Float vectors. Each fixed double is given by a text that Python reads as it (correctly rounded).
FIXED_DOUBLES = [
    ("1e-23", "shortest text misread"),
    ("1e-30", "shortest text misread"),
    ("10928588.983213553", "shortest text misread"),
    (
        "7.45807243673754e+62",
        "shortest text misread, no 17 to 19 digit text reads as it",
    ),
    (
        "-3.956827259927369e-184",
        "shortest text misread, no 17 to 19 digit text reads as it",
    ),
    (
        "-3.983309818400783e+236",
        "shortest text misread, no 17 to 19 digit text reads as it",
    ),
    ("0.9319821584923423", "no text reaches it"),
    ("-0.9319821584923423", "no text reaches it; negative, sent toward zero"),
    ("5e-324", "smallest subnormal"),
    ("-5e-324", "smallest subnormal, negative"),
    ("1e-320", "subnormal"),
    ("2.5e-315", "subnormal"),
    ("1.23456789e-310", "subnormal"),
    ("2.225073858507201e-308", "largest subnormal"),
    ("2.2250738585072014e-308", "smallest normal"),
    ("1.7976931348623157e308", "largest finite double"),
    ("-1.7976931348623157e308", "largest finite double, negative"),
    ("9007199254740991", "2^53 - 1 ulp (9007199254740991.0, a digit longer, reads as 2^53 - 2)"),
    ("9007199254740992", "2^53"),
    ("9007199254740994", "2^53 + 1 ulp"),
    ("1.0", "one"),
    ("0.1", "shortest text read right"),
    ("0.30000000000000004", "0.1 + 0.2"),
    ("-0.1", "negative"),
    ("-1e-23", "shortest text misread, negative"),
    ("0.0", "zero"),
    ("-0.0", "negative zero"),
    ("1e23", "the double nearest 10^23, read right"),
]
# Powers of ten whose neighbouring doubles, one unit in the last place below and above the
# double nearest 10^k, become vectors.
POWERS_OF_TEN = [-300, -22, -5, 16, 22, 23, 100, 308]
# Seeded searches: (what, seed, how many doubles whose shortest text is misread, how many that
# no text reaches). Each takes the first ones it meets.
# Subnormals are all reachable; the lowest normal binade is read through two divisions (its
# exponents pass -308) and has doubles that no text reaches.
SEARCHES = [
    ("uniform [0, 1)", 2023, 3, 3),
    ("random bit patterns", 2024, 3, 3),
    ("random subnormals", 2025, 2, 0),
    ("the lowest normal binade", 2026, 1, 2),
]


def draw(what, rng):
    if what.startswith("uniform"):
        return rng.random()
    while True:
        if what == "random subnormals":
            bits = rng.getrandbits(52)
        elif what == "the lowest normal binade":
            bits = 1 << 52 | rng.getrandbits(52)
        else:
            bits = rng.getrandbits(64)
        x = float_model.from_bits(bits)
        if math.isfinite(x) and x != 0:
            return x


def searched_doubles():
    found = []
    for what, seed, want_misread, want_unreachable in SEARCHES:
        rng = random.Random(seed)
        misread, unreachable = [], []
        while len(misread) < want_misread or len(unreachable) < want_unreachable:
            x = draw(what, rng)
            a = Fraction(abs(x))
            if float_model.read_number(float_model.float_text(False, a))[1] == a:
                continue
            if float_model.text_reading_as(a) is None:
                if len(unreachable) < want_unreachable:
                    unreachable.append(x)
            elif len(misread) < want_misread:
                misread.append(x)
        found += [(x, f"shortest text misread ({what}, seed {seed})") for x in misread]
        found += [(x, f"no text reaches it ({what}, seed {seed})") for x in unreachable]
    return found


def power_neighbours():
    found = []
    for k in POWERS_OF_TEN:
        p = float_model.power_of_ten(k)
        below, above = float_model.next_down(p), float_model.next_up(p)
        found.append((float(below), f"the double below the one nearest 10^{k}"))
        found.append((float(above), f"the double above the one nearest 10^{k}"))
    return found


def vector(x, note):
    reachable = x == 0 or float_model.reachable(Fraction(abs(x)))
    entry = {"bits": float_model.hex_bits(x), "reachable": reachable}
    if not reachable:
        entry["sends_bits"] = float_model.hex_bits(float_model.sent_double(x))
    entry["text"] = float_model.send_text(x)
    entry["note"] = note
    return entry


def float_vectors():
    doubles = [(float(text), note) for text, note in FIXED_DOUBLES]
    doubles += power_neighbours() + searched_doubles()
    vectors, seen = [], set()
    for x, note in doubles:
        if float_model.bits_of(x) not in seen:
            seen.add(float_model.bits_of(x))
            vectors.append(vector(x, note))
    return vectors


# The failures every client reports, each client's name for each. The Neovim and Vim clients
# give errors as values with a `kind`, the others as classes or conditions.
ERROR_KINDS = [
    {
        "kind": "engine",
        "when": "the engine answered with an error response (its code and message)",
        "node": "EngineError",
        "python": "EngineError",
        "nvim": "engine",
        "emacs": "trelvane-engine-error",
    },
    {
        "kind": "exited",
        "when": "the engine ended, or closed its standard output while running",
        "node": "EngineExitedError",
        "python": "EngineExitedError",
        "nvim": "exited",
        "emacs": "trelvane-exited",
    },
    {
        "kind": "protocol",
        "when": "the engine wrote something that is not the answer due",
        "node": "ProtocolError",
        "python": "ProtocolError",
        "nvim": "protocol",
        "emacs": "trelvane-protocol-error",
    },
    {
        "kind": "mismatch",
        "when": "the engine speaks another protocol (hello failed)",
        "node": "ProtocolMismatchError",
        "python": "ProtocolMismatchError",
        "nvim": "mismatch",
        "emacs": "trelvane-protocol-mismatch",
    },
    {
        "kind": "timeout",
        "when": "no answer within the timeout; the late answer is dropped",
        "node": "TimeoutError",
        "python": "EngineTimeoutError",
        "nvim": "timeout",
        "emacs": "trelvane-timeout",
    },
    {
        "kind": "cancelled",
        "when": "the caller cancelled the request; the late answer is dropped",
        "node": "AbortError",
        "python": "asyncio.CancelledError",
        "nvim": "cancelled",
        "emacs": "trelvane-cancelled",
        "note": "Python has no cancel call of its own: cancelling the asyncio task that awaits "
        "a request raises asyncio's CancelledError in it, and the blocking Engine cannot be "
        "cancelled (use a timeout)",
    },
    {
        "kind": "start",
        "when": "the engine program cannot be started",
        "node": "EngineStartError",
        "python": "EngineStartError",
        "nvim": "start",
        "emacs": "trelvane-start-error",
    },
    {
        "kind": "closed",
        "when": "a request on a client that was closed",
        "node": "ClosedError",
        "python": "EngineClosedError",
        "nvim": "closed",
        "emacs": "trelvane-closed",
    },
    {
        "kind": "encode",
        "when": "a value that cannot be sent unchanged; nothing was sent",
        "node": "EncodeError",
        "python": "EncodeError",
        "nvim": "encode",
        "emacs": "trelvane-encode-error",
    },
]
CLIENTS = [
    ("node", "Node"),
    ("python", "Python"),
    ("nvim", "Neovim"),
    ("emacs", "Emacs"),
]
CLIENTS.append(("vim", "Vim"))


def error_kinds():
    kinds = []
    for entry in ERROR_KINDS:
        entry = dict(entry)
        entry["vim"] = entry["kind"]  # the Vim client uses the kind strings, as Neovim does
        ordered = {key: entry[key] for key in ["kind", "when"] + [c for c, _ in CLIENTS]}
        if "note" in entry:
            ordered["note"] = entry["note"]
        kinds.append(ordered)
    return kinds


def contract():
    low, high = integer_range()
    return {
        "about": "The contract every client of the engine keeps, as data: client tests read it "
        "and the clients' own constants are generated from it or checked against it. Written "
        "by tools/make_contract.py; conformance/README.md describes each key.",
        "protocol": protocol_number(),
        "commands": command_names(),
        "integers": {
            "min": str(low),
            "max": str(high),
            "about": "integers in this range are read and written as integers; a number "
            "outside it, or with a fraction or an exponent, is a float",
        },
        "nesting": {
            "args": args_nesting(),
            "about": "the most arrays/objects an args value may nest, args itself counted (the "
            f"engine reads {args_nesting() + 1} levels per line, the request object being one)",
        },
        "floats": {
            "about": "The engine reads a float text so: s = all significant digits as one "
            "unsigned 64-bit integer (digits beyond 2^64-1 dropped), e = the exponent minus the "
            "number of fraction digits; f = the double nearest s; while e < -308, f = f / P(308) "
            "and e += 308; then f = f * P(e) if e >= 0, else f / P(-e); each step one IEEE "
            "rounding, P(k) the double nearest 10^k. A client sends a finite double x as: "
            '"0.0" or "-0.0" for zeros; else the shortest text of |x| when the engine reads '
            "it as |x|; else, for e from floor(log10 |x|) down to 19 below it, the first e with "
            "an integer k (1 to 2^64-1) that the engine reads as |x|, the k nearest |x| / 10^e, "
            'sent as k, "e" and e; else (no text reaches x) the same for the nearest double '
            "some text reaches, the one toward zero of two equally near, or, strict, the "
            "encode error. Each vector: bits of the double (hex), whether a text reaches it, "
            "sends_bits (when none does) the double sent instead, and text, one text the engine "
            "reads as bits (or sends_bits).",
            "vectors": float_vectors(),
        },
        "error_kinds": error_kinds(),
    }


def layout(value, indent=""):
    """JSON text with an object or array of plain values on one line, so that each vector and
    each error kind is one line."""
    plain = lambda v: not isinstance(v, (dict, list))  # noqa: E731
    if isinstance(value, dict) and not all(plain(v) for v in value.values()):
        inner = indent + "  "
        items = [f"{inner}{json.dumps(k)}: {layout(v, inner)}" for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + indent + "}"
    if isinstance(value, list) and not all(plain(v) for v in value):
        inner = indent + "  "
        items = [inner + layout(v, inner) for v in value]
        return "[\n" + ",\n".join(items) + "\n" + indent + "]"
    return json.dumps(value, ensure_ascii=False)


def contract_text():
    return layout(contract()) + "\n"


def markdown_cell(text):
    return text.replace("|", "\\|")


def error_table(kinds):
    """The README's table of error kinds."""
    head = "| kind | when | " + " | ".join(title for _, title in CLIENTS) + " |"
    lines = [TABLE_START, head, "|" + "---|" * (len(CLIENTS) + 2)]
    for entry in kinds:
        names = " | ".join(f"`{entry[client]}`" for client, _ in CLIENTS)
        lines.append(f"| `{entry['kind']}` | {markdown_cell(entry['when'])} | {names} |")
    notes = [f"`{entry['kind']}`: {entry['note']}." for entry in kinds if "note" in entry]
    if notes:
        lines += [""] + notes
    lines.append(TABLE_END)
    return "\n".join(lines)


def readme_with_table(readme, kinds):
    start, end = readme.find(TABLE_START), readme.find(TABLE_END)
    if start < 0 or end < start:
        sys.exit(f"{README}: no table of error kinds between {TABLE_START!r} and {TABLE_END!r}")
    return readme[:start] + error_table(kinds) + readme[end + len(TABLE_END) :]


def show_difference(name, expected, actual):
    lines = difflib.unified_diff(
        actual.splitlines(True), expected.splitlines(True), name, name + " (generated)"
    )
    sys.stdout.writelines(list(lines)[:80])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    options = parser.parse_args()
    text = contract_text()
    readme = readme_with_table(read_source(README), json.loads(text)["error_kinds"])
    if not options.check:
        for relative, content in ((CONTRACT, text), (README, readme)):
            with open(os.path.join(ROOT, relative), "w", encoding="utf-8") as f:
                f.write(content)
        return 0
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "contract.json")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        with open(path, encoding="utf-8") as f:
            generated = f.read()
    failed = False
    for relative, content in ((CONTRACT, generated), (README, readme)):
        current = read_source(relative)
        if current != content:
            print(f"{relative} differs from what tools/make_contract.py makes:")
            show_difference(relative, content, current)
            failed = True
    if failed:
        print("run python3 tools/make_contract.py to rewrite it")
        return 1
    print(f"{CONTRACT} and the table of error kinds in {README} are up to date")
    return 0


if __name__ == "__main__":
    sys.exit(main())
