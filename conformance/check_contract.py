#!/usr/bin/env python3
"""Holds conformance/contract.json to a built engine and to the exact model of its float reading.

    conformance/check_contract.py ENGINE

Each check sends its requests through one engine process and compares the answers with what the
contract states: the protocol number and commands of "hello", the integer range, the nesting
limit of args, and every float vector's text echoed by "ping" as the double the vector names.
The model checks that the vectors are what the sending rule gives: a vector no text reaches
really has none, and the double sent instead is the rule's choice. The last line is
`N passed, M failed`; the exit status is 0 when all passed.
"""

import json
import math
import os
import random
import re
import subprocess
import sys
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import float_model  # noqa: E402

CONTRACT = os.path.join(HERE, "contract.json")


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {name}" + (f": {detail}" if detail else ""))


def ask(engine, lines):
    """The engine's answers to the request lines, one per line, in order."""
    run = subprocess.run(
        [engine],
        input="".join(line + "\n" for line in lines).encode(),
        capture_output=True,
        timeout=60,
    )
    answers = run.stdout.decode().splitlines()
    if len(answers) != len(lines) or run.returncode != 0:
        sys.exit(
            f"the engine answered {len(answers)} of {len(lines)} lines, status {run.returncode}"
        )
    return answers


def ping_line(id, echo_text):
    return f'{{"id":{id},"cmd":"ping","args":{{"echo":{echo_text}}}}}'


def nested_args(levels):
    """An args object that nests `levels` arrays and objects, itself counted."""
    return '{"echo":' + "[" * (levels - 1) + "]" * (levels - 1) + "}"


def double_text(x):
    """The text the engine writes for the double x."""
    return float_model.float_text(math.copysign(1.0, x) < 0, Fraction(abs(x)))


def check_protocol(checks, engine, contract):
    protocol = contract["protocol"]
    hello, mismatch = ask(
        engine,
        [
            f'{{"id":1,"cmd":"hello","args":{{"protocol":{protocol}}}}}',
            f'{{"id":2,"cmd":"hello","args":{{"protocol":{protocol + 1}}}}}',
        ],
    )
    result = json.loads(hello).get("result", {})
    checks.check(
        "hello answers the contract's protocol",
        result.get("protocol") == protocol,
        hello,
    )
    checks.check(
        "hello lists the contract's commands",
        result.get("commands") == contract["commands"],
        hello,
    )
    error = json.loads(mismatch).get("error", {})
    checks.check(
        "another protocol is refused",
        error.get("code") == "protocol_mismatch",
        mismatch,
    )


def check_integers(checks, engine, contract):
    low, high = int(contract["integers"]["min"]), int(contract["integers"]["max"])
    inside = [low, -1, 0, high]
    outside = [low - 1, high + 1]
    answers = ask(engine, [ping_line(i, n) for i, n in enumerate(inside + outside)])
    for i, n in enumerate(inside):
        checks.check(
            f"{n} stays an integer",
            answers[i] == f'{{"id":{i},"ok":true,"result":{{"echo":{n}}}}}',
            answers[i],
        )
    for i, n in enumerate(outside, len(inside)):
        want = double_text(float(n))
        checks.check(
            f"{n} becomes a float",
            answers[i] == f'{{"id":{i},"ok":true,"result":{{"echo":{want}}}}}',
            answers[i],
        )


def check_nesting(checks, engine, contract):
    limit = contract["nesting"]["args"]
    lines = []
    for levels in (limit, limit + 1):
        args = nested_args(levels)
        lines.append(f'{{"id":1,"cmd":"ping","args":{args}}}')
        lines.append(f'[1,"ping",{args}]')
    answers = [json.loads(a) for a in ask(engine, lines)]
    for form, answer in zip(("object", "array"), answers[:2]):
        checks.check(
            f"args nesting {limit} levels is answered ({form} form)",
            answer["ok"],
            answer,
        )
    for form, answer in zip(("object", "array"), answers[2:]):
        message = answer.get("error", {}).get("message", "")
        checks.check(
            f"args nesting {limit + 1} levels is refused ({form} form)",
            message.startswith("not a request: recursion limit exceeded"),
            answer,
        )


def check_vectors_with_engine(checks, engine, vectors):
    answers = ask(engine, [ping_line(i, v["text"]) for i, v in enumerate(vectors)])
    for i, (vector, answer) in enumerate(zip(vectors, answers)):
        want = double_text(float_model.from_bits(vector.get("sends_bits", vector["bits"])))
        checks.check(
            f"engine reads {vector['text']} as {vector.get('sends_bits', vector['bits'])}",
            answer == f'{{"id":{i},"ok":true,"result":{{"echo":{want}}}}}',
            f"{answer}, want echo {want}",
        )


def nearby_texts(a):
    """Texts around the double a > 0 for every exponent that could give it: the significands
    nearest a / 10^e and eight doubles' worth on each side."""
    top = float_model.floor_log10(a)
    texts = []
    for e in range(min(top + 2, 308), top - 22, -1):
        q = a / Fraction(10) ** e
        k0 = round(q)
        step = max(1, int(math.ulp(float(k0)))) if k0 > 0 else 1
        for j in range(-8, 9):
            k = k0 + j * step
            if 1 <= k <= float_model.U64_MAX:
                texts.append(f"{k}e{e}")
    return texts


def check_unreachable_with_engine(checks, engine, vectors):
    """For each double that no text reaches, the engine reads none of the texts around it as
    it: the model's verdict, tried on the engine itself."""
    for vector in vectors:
        if vector["reachable"]:
            continue
        x = float_model.from_bits(vector["bits"])
        texts = nearby_texts(Fraction(abs(x)))
        answers = ask(engine, [ping_line(1, t) for t in texts])
        hit = f'{{"id":1,"ok":true,"result":{{"echo":{double_text(abs(x))}}}}}'
        reached = [t for t, answer in zip(texts, answers) if answer == hit]
        checks.check(f"the engine reads no text as {vector['bits']}", not reached, reached[:3])


def check_substitute(checks, a, b, bits):
    """b, sent for the unreachable a, is the nearest double that a text reaches, the one toward
    zero of two equally near: every double nearer than b, and one as near and smaller, has no
    text."""
    distance = abs(b - a)
    nearer = []
    for step in (float_model.next_down, float_model.next_up):
        c = step(a)
        while c is not None and c != 0 and abs(c - a) <= distance:
            if c != b and (abs(c - a) < distance or c < b) and float_model.reachable(c):
                nearer.append(float_model.hex_bits(float(c)))
            c = step(c)
    checks.check(f"{bits}: the double sent instead is reachable", float_model.reachable(b))
    checks.check(
        f"{bits}: no reachable double is nearer or as near and smaller",
        not nearer,
        nearer,
    )


def check_vectors_with_model(checks, vectors):
    seen = set()
    for vector in vectors:
        bits = vector["bits"]
        checks.check(
            f"{vector['text']} is a float text, never an integer",
            any(c in vector["text"] for c in ".eE"),
        )
        checks.check(
            f"{bits} is 16 lower-case hex digits",
            len(bits) == 16 and bits == bits.lower(),
        )
        checks.check(f"{bits} appears once", bits not in seen)
        seen.add(bits)
        x = float_model.from_bits(bits)
        a = Fraction(abs(x))
        reachable = a == 0 or float_model.reachable(a)
        checks.check(f"{bits} reachable is {reachable}", vector["reachable"] == reachable)
        stated = vector.get("sends_bits", bits)
        if not reachable:
            check_substitute(checks, a, Fraction(abs(float_model.from_bits(stated))), bits)
        sends = float_model.hex_bits(float_model.sent_double(x))
        checks.check(f"{bits} is sent as {sends}", stated == sends, f"contract says {stated}")
        negative, value = float_model.read_number(vector["text"])
        read = -float(value) if negative else float(value)
        checks.check(
            f"model reads {vector['text']} as {stated}",
            float_model.hex_bits(read) == stated,
            float_model.hex_bits(read),
        )
        try:
            float_model.send_text(x, strict=True)
            refused = False
        except float_model.Unsendable:
            refused = True
        checks.check(
            f"strict sending refuses {bits} exactly when unreachable",
            refused == (not reachable),
        )


# The search as the clients run it, in the platform's doubles: q = a / 10^e, k0 = q rounded,
# candidates k0, k0 +- step, k0 +- 2 step with step = max(1, ulp(k0)). It must find a text at the
# same exponent as the exact search, else the clients would send other doubles than the model.
POWERS = [float(f"1e{k}") for k in range(309)]


def native_read(k, e):
    f = float(k)
    while e < -308:
        f /= POWERS[308]
        e += 308
    return f * POWERS[e] if e >= 0 else f / POWERS[-e]


def candidate_exponent(x):
    a = abs(x)
    top = float_model.floor_log10(Fraction(a))
    for e in range(top, top - 20, -1):
        q = float(Fraction(a) / Fraction(10) ** e)
        k0 = round(q)
        step = max(1, int(math.ulp(float(k0))))
        for k in (k0, k0 - step, k0 + step, k0 - 2 * step, k0 + 2 * step):
            if 1 <= k <= float_model.U64_MAX and native_read(k, e) == a:
                return e
    return None


def exact_exponent(x):
    a = Fraction(abs(x))
    top = float_model.floor_log10(a)
    for e in range(top, top - 20, -1):
        if float_model.significands_reading_as(a, e):
            return e
    return None


def check_candidate_search(checks, vectors, count, seed):
    rng = random.Random(seed)
    doubles = [float_model.from_bits(v["bits"]) for v in vectors]
    doubles += [rng.random() for _ in range(count)]
    while len(doubles) < len(vectors) + 2 * count:
        x = float_model.from_bits(rng.getrandbits(64))
        if math.isfinite(x):
            doubles.append(x)
    differ = []
    for x in doubles:
        a = Fraction(abs(x))
        if a == 0 or float_model.read_number(float_model.float_text(False, a))[1] == a:
            continue
        if candidate_exponent(x) != exact_exponent(x):
            differ.append(repr(x))
    checks.check(
        f"the clients' candidate search agrees with the exact one ({len(doubles)} doubles)",
        not differ,
        ", ".join(differ[:5]),
    )


def check_model_ranges(checks, count, seed):
    """The significand ranges the model finds by running the reading backwards are exact: their
    ends read as the double, the integers just outside do not (checked with the forward reading).
    """
    rng = random.Random(seed)
    faults = []
    tried = 0
    while tried < count:
        x = float_model.from_bits(rng.getrandbits(63))
        if not math.isfinite(x) or x == 0:
            continue
        a = Fraction(x)
        top = float_model.floor_log10(a)
        for e in range(min(top + 2, 308), top - 22, -1):
            found = float_model.significands_reading_as(a, e)
            if found is None:
                continue
            tried += 1
            low, high = found
            outside = [k for k in (low - 1, high + 1) if 1 <= k <= float_model.U64_MAX]
            try:
                if float_model.convert(low, e) != a or float_model.convert(high, e) != a:
                    faults.append((x, e, "end"))
                if any(float_model.convert(k, e) == a for k in outside):
                    faults.append((x, e, "outside"))
            except float_model.OutOfRange:
                pass
    checks.check(
        f"the model's significand ranges are exact ({tried} ranges)",
        not faults,
        faults[:3],
    )


def random_doubles(count, seed):
    """count uniform values from [0, 1) and count finite doubles from random bit patterns."""
    rng = random.Random(seed)
    doubles = [rng.random() for _ in range(count)]
    while len(doubles) < 2 * count:
        x = float_model.from_bits(rng.getrandbits(64))
        if math.isfinite(x):
            doubles.append(x)
    return doubles


def check_sending_with_engine(checks, engine, count, seed):
    """The model's sender on random doubles, through the engine: each reachable double comes
    back as itself, each unreachable one as its neighbour toward zero."""
    doubles = random_doubles(count, seed)
    answers = ask(engine, [ping_line(i, float_model.send_text(x)) for i, x in enumerate(doubles)])
    wrong = []
    unreachable = 0
    for i, (x, answer) in enumerate(zip(doubles, answers)):
        echo = lambda y: f'{{"id":{i},"ok":true,"result":{{"echo":{double_text(y)}}}}}'  # noqa
        if answer == echo(x):
            continue
        if float_model.reachable(Fraction(abs(x))):
            expected = x
        else:
            unreachable += 1
            expected = math.copysign(float(float_model.next_down(Fraction(abs(x)))), x)
        if answer != echo(expected):
            wrong.append(f"{x!r} sent as {float_model.send_text(x)} gave {answer}")
    checks.check(
        f"sent texts of {len(doubles)} random doubles read as themselves, or the {unreachable} "
        "unreachable ones as their neighbour toward zero",
        not wrong,
        "; ".join(wrong[:3]),
    )


# Where each client defines its error kinds, and how a definition of the name looks there. A
# name from another library (asyncio's CancelledError) is not looked for.
CLIENT_ERRORS = {
    "node": ("clients/node/src/errors.ts", r"export class {}\b"),
    "python": ("clients/python/src/trelvane_client/errors.py", r"(?m)^class {}\b"),
    "nvim": ("clients/nvim/lua/trelvane/errors.lua", r'new\("{}"'),
    "emacs": ("clients/emacs/trelvane.el", r"\(define-error '{}\s"),
}


def check_error_names(checks, kinds):
    """Each client defines the names the contract gives for it."""
    root = os.path.dirname(HERE)
    for client, (relative, pattern) in CLIENT_ERRORS.items():
        with open(os.path.join(root, relative), encoding="utf-8") as f:
            source = f.read()
        for entry in kinds:
            name = entry[client]
            if "." not in name:
                found = re.search(pattern.format(re.escape(name)), source)
                checks.check(f"{relative} defines {name} ({entry['kind']})", found)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    engine = sys.argv[1]
    with open(CONTRACT, encoding="utf-8") as f:
        contract = json.load(f)
    vectors = contract["floats"]["vectors"]
    checks = Checks()
    check_protocol(checks, engine, contract)
    check_integers(checks, engine, contract)
    check_nesting(checks, engine, contract)
    check_vectors_with_engine(checks, engine, vectors)
    check_unreachable_with_engine(checks, engine, vectors)
    check_vectors_with_model(checks, vectors)
    check_error_names(checks, contract["error_kinds"])
    check_sending_with_engine(checks, engine, 500, 4)
    check_model_ranges(checks, 300, 5)
    check_candidate_search(checks, vectors, 1000, 6)
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
