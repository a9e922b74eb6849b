"""How floats are sent: the client's model of the engine's reading against the exact one, the
contract's float vectors, and seeded random doubles through the real engine. Each double comes
back as itself, or, when no text makes the engine read it, as the nearest double that one does;
strict floats refuse exactly those."""

from __future__ import annotations

import asyncio
import importlib.util
import json
import random
import struct
from fractions import Fraction
from typing import Any, Callable

import pytest

from conftest import REPO
from trelvane_client import AsyncEngine, EncodeError, Engine, RawEngine
from trelvane_client._floats import (
    UnreachableFloat,
    engine_reads,
    float_text,
    misread,
    misread_positional,
    reachable,
    split_text,
)
from trelvane_client._floats import _search, _search_positional
from trelvane_client._wire import encode_value, parse_response

CONTRACT: dict[str, Any] = json.loads((REPO / "conformance/contract.json").read_text())
VECTORS: list[dict[str, Any]] = CONTRACT["floats"]["vectors"]


def load_reference() -> Any:
    """conformance/float_model.py: the engine's reading and the sending rule in exact arithmetic."""
    found = importlib.util.spec_from_file_location(
        "float_model", REPO / "conformance/float_model.py"
    )
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


REFERENCE = load_reference()


def bits(x: float) -> str:
    return struct.pack(">d", x).hex()


def from_bits(hex_bits: str) -> float:
    value: float = struct.unpack(">d", bytes.fromhex(hex_bits))[0]
    return value


def reference_reads(text: str) -> float:
    """The double the engine reads from a float text, by the exact model; inf when out of range."""
    try:
        negative, value = REFERENCE.read_number(text)
    except REFERENCE.OutOfRange:
        return float("inf")
    return -float(value) if negative else float(value)


def model_reads(text: str) -> float:
    """The same through the client's own model."""
    value = engine_reads(*split_text(text.lstrip("-")))
    return -value if text.startswith("-") else value


def test_the_model_reads_as_the_engine_does() -> None:
    rng = random.Random(7)
    cases = [
        (1, -23),  # 1.0000000000000001e-23
        (1, -30),
        (9007199254740993, 0),  # s is rounded before anything else
        (2**64 - 1, -343),  # two steps below 1e-308
        (1, -400),  # to 0
        (5, -324),
        (17976931348623157, 292),  # the largest double
        (17976931348623159, 292),  # out of range
        (1, 309),
        (0, 400),
    ]
    for _ in range(4000):
        digits = rng.randrange(1, 21)
        s = rng.randrange(10 ** (digits - 1), min(10**digits, 2**64))
        cases.append((s, rng.randrange(-345, 310)))
    for s, e in cases:
        assert bits(engine_reads(s, e)) == bits(reference_reads(f"{s}e{e}")), (s, e)


def test_the_quick_check_of_texts_without_exponent_agrees_with_the_model() -> None:
    rng = random.Random(8)
    texts = ["0.1", "1234567890123456.0", "0.9319821584923423", "10928588.983213553"]
    texts += [repr(rng.random() * 10.0 ** rng.randrange(-4, 16)) for _ in range(20000)]
    for text in texts:
        if "e" not in text:
            model = engine_reads(*split_text(text)) != float(text)
            assert misread_positional(text) == model == misread(text), text


def test_the_quick_search_of_texts_without_exponent_agrees_with_the_full_one() -> None:
    # The quick search skips exponents and candidates that cannot work; it must find the very
    # text of the full search, or none when the full one finds none, for every misread double.
    rng = random.Random(10)
    values = [0.9319821584923423, 10928588.983213553, 9007199254740993.0 / 10**16]
    values += [rng.random() for _ in range(20000)]
    values += [rng.uniform(0.9007, 1.0) * 10.0 ** rng.randrange(-4, 16) for _ in range(20000)]
    values += [rng.random() * 10.0 ** rng.randrange(-4, 16) for _ in range(20000)]
    tried = unreachable = 0
    for a in values:
        text = repr(a)
        if "e" in text or text.endswith(".0") or not misread(text):
            continue
        digits, e = split_text(text)
        found = _search_positional(a, len(str(digits)), -e)
        assert found == _search(a, text), text
        if found is None:  # and no text at all reaches a, by the exact model
            assert not REFERENCE.reachable(Fraction(a)), text
        else:
            assert reference_reads(found) == a, (text, found)
        tried += 1
        unreachable += found is None
    assert tried > 5000 and unreachable > 10  # the cases it is meant for were met


def test_floats_are_found_wherever_they_sit_in_the_text() -> None:
    # Floats the engine misreads at the top, signed, after each of "[", "{", "," and ":", and
    # strings that hold the same texts after the same characters (and escaped quotes), which
    # must go out as they are.
    misread_floats = [1e-23, 10928588.983213553, 0.9210986675838745, 9.956448355104629e-05]
    texts = ["a,0.9210986675838745", ':1e-23"', '\\",0.9210986675838745', "[10928588.983213553"]
    values: list[Any] = list(misread_floats) + [-x for x in misread_floats] + texts
    values += [
        misread_floats,
        {"k": misread_floats, texts[0]: [[-1e-23], {texts[1]: 1e-23, "x": texts}]},
        [texts, 0.9210986675838745, "0.9210986675838745", -1e-23],
    ]
    for value in values:
        sent = encode_value(value).decode()
        assert json.loads(sent, parse_float=model_reads) == value, sent
    # The floats above are misread as the json module writes them, so the check has teeth.
    assert all(model_reads(repr(x)) != x for x in misread_floats)


def test_every_float_of_a_value_is_sent_as_a_text_the_model_reads_as_it() -> None:
    # Over the magnitudes the json module writes without an exponent and beyond, so that the
    # pattern that picks the floats to look at is held to the model.
    rng = random.Random(9)
    values = [rng.random() * 10.0**k for k in range(-7, 19) for _ in range(1000)]
    values += [float(rng.randrange(10**15, 10**17)) for _ in range(2000)]
    texts = encode_value({"k": "0.1 1e-23", "v": values}).decode()
    assert texts.startswith('{"k":"0.1 1e-23","v":[')
    for x, text in zip(values, texts[len('{"k":"0.1 1e-23","v":[') : -2].split(",")):
        y = model_reads(text)
        moved = abs(int(bits(x), 16) - int(bits(y), 16))
        assert moved == 0 or (moved == 1 and not reachable(x)), (x, text)


@pytest.mark.parametrize("vector", VECTORS, ids=[v["bits"] + " " + v["note"] for v in VECTORS])
def test_each_contract_vector_is_sent_as_the_double_it_names(vector: dict[str, Any]) -> None:
    x = from_bits(vector["bits"])
    expected = vector.get("sends_bits", vector["bits"])
    text = float_text(x)
    assert ("." in text or "e" in text) and bits(reference_reads(text)) == expected, text
    assert bits(model_reads(text)) == expected
    if vector["reachable"]:
        assert float_text(x, strict=True) == text
    else:
        with pytest.raises(UnreachableFloat):
            float_text(x, strict=True)


def test_the_contract_vectors_through_the_engine() -> None:
    values = [from_bits(v["bits"]) for v in VECTORS]
    with Engine() as engine:
        echoed = engine.ping(values)
    assert [bits(x) for x in echoed] == [v.get("sends_bits", v["bits"]) for v in VECTORS]

    reachable = [x for x, v in zip(values, VECTORS) if v["reachable"]]
    unreachable = [x for x, v in zip(values, VECTORS) if not v["reachable"]]
    assert unreachable, "the contract names doubles that no text reaches"
    with Engine(strict_floats=True) as strict:
        assert [bits(x) for x in strict.ping(reachable)] == [bits(x) for x in reachable]
        for x in unreachable:
            with pytest.raises(EncodeError, match=r"no text makes the engine read"):
                strict.ping({"a": [1, x]})
        assert strict.ping("still answering") == "still answering"


def test_strict_floats_in_the_asyncio_front_end() -> None:
    unreachable = next(from_bits(v["bits"]) for v in VECTORS if not v["reachable"])

    async def main() -> None:
        async with AsyncEngine(strict_floats=True) as strict:
            with pytest.raises(EncodeError, match=r"at \['echo'\]\[0\]"):
                await strict.ping([unreachable])
        async with AsyncEngine() as engine:
            assert bits((await engine.ping([unreachable]))[0]) != bits(unreachable)

    asyncio.run(main())


def bit_patterns(rng: random.Random, count: int) -> list[float]:
    values: list[float] = [0.0, -0.0]
    while len(values) < count:
        x = from_bits("%016x" % rng.getrandbits(64))
        if x - x == 0.0:  # finite
            values.append(x)
    return values


def uniform(rng: random.Random, count: int) -> list[float]:
    return [rng.random() for _ in range(count)]


@pytest.mark.parametrize("make", [bit_patterns, uniform], ids=["bit patterns", "uniform"])
def test_random_doubles_through_the_engine(
    make: Callable[[random.Random, int], list[float]]
) -> None:
    values = make(random.Random(20261214), 100_000)
    batch = 5000
    with Engine() as engine:
        echoed: list[float] = []
        for start in range(0, len(values), batch):
            echoed += engine.ping(values[start : start + batch])
    moved = [(x, y) for x, y in zip(values, echoed) if bits(x) != bits(y)]
    print(f"{make.__name__}: {len(moved)} of {len(values)} doubles have no text")
    for x, y in moved:
        # Only a double that no text reaches moves, and it moves to the double the rule picks:
        # the nearest that a text reaches, toward zero of two equally near.
        assert not REFERENCE.reachable(Fraction(abs(x))), x
        assert bits(y) == bits(REFERENCE.sent_double(x)), x
        assert abs(int(bits(x), 16) - int(bits(y), 16)) == 1, x
    # Strict floats refuse exactly the doubles that moved.
    moved_bits = {bits(x) for x, _ in moved}
    kept = [x for x in values if bits(x) not in moved_bits]
    with Engine(strict_floats=True) as strict:
        for start in range(0, len(kept), batch):
            assert [bits(x) for x in strict.ping(kept[start : start + batch])] == [
                bits(x) for x in kept[start : start + batch]
            ]
        for x, _ in moved:
            with pytest.raises(EncodeError):
                strict.ping(x)


def test_an_answer_sent_back_unchanged_comes_back_identical() -> None:
    rng = random.Random(11)
    values: list[Any] = uniform(rng, 2000) + bit_patterns(rng, 2000)
    values += [1e-23, 1e-30, -0.0, 2**64 - 1, -(2**63), 1, "1e-23", {"x": 0.9319821584923423}]
    line = b'{"id":1,"cmd":"ping","args":{"echo":%b}}\n'
    with RawEngine() as raw:
        raw.write(line % encode_value(values), timeout=10)
        first = raw.readline(timeout=10)
        answer = parse_response(first.rstrip(b"\n")).result["echo"]
        raw.write(line % encode_value(answer), timeout=10)
        assert raw.readline(timeout=10) == first
