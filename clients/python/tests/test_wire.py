"""The core without a process: cutting lines, reading responses, refusing what JSON cannot
carry, and the in-order check."""

from __future__ import annotations

import re
from concurrent.futures import Future
from typing import Any

import pytest

from trelvane_client import EncodeError, EngineError, ProtocolError
from trelvane_client._core import Correlator, settle
from trelvane_client._wire import LineSplitter, encode_value, parse_response


@pytest.mark.parametrize(
    "chunks, lines, rest",
    [
        ([b"a\nb\n"], [b"a", b"b"], b""),
        ([b"a", b"b", b"c\nd"], [b"abc"], b"d"),
        ([b"\n\n"], [b"", b""], b""),
        ([b"ab", b"\n", b"cd\n"], [b"ab", b"cd"], b""),
        ([b"x" * 70000, b"y" * 70000 + b"\nz"], [b"x" * 70000 + b"y" * 70000], b"z"),
    ],
)
def test_lines_are_cut_at_line_feeds_only(
    chunks: list[bytes], lines: list[bytes], rest: bytes
) -> None:
    splitter = LineSplitter()
    got = [line for chunk in chunks for line in splitter.feed(chunk)]
    assert (got, splitter.rest()) == (lines, rest)


def test_responses_are_read() -> None:
    ok = parse_response(b'{"id":3,"ok":true,"result":{"echo":[1,1.0,-0.0]}}')
    assert (ok.id, ok.result, ok.error) == (3, {"echo": [1, 1.0, -0.0]}, None)
    failed = parse_response(
        b'{"id":4,"ok":false,"error":{"code":"bad_args","message":"m \\"q\\""}}'
    )
    assert isinstance(failed.error, EngineError)
    assert (failed.error.code, failed.error.message, failed.error.id) == ("bad_args", 'm "q"', 4)


@pytest.mark.parametrize(
    "line",
    [
        b'{"id":1,"ok":true,"result":NaN}',
        b'{"id":1,"ok":true,"result":[Infinity]}',
        b'{"id":1,"ok":true,"result":-Infinity}',
        b'{"id":1,"ok":true,"result":"\xff"}',
        b'{"id":1,"ok":true}',
        b'{"id":1,"ok":false,"error":{"code":"x"}}',
        b'{"id":1,"ok":1,"result":1}',
        b'{"ok":true,"result":1}',
        b"[1,true,1]",
        b"",
        b'{"id":1,"ok":true,"result":1} x',
    ],
)
def test_lines_that_are_not_responses_are_protocol_errors(line: bytes) -> None:
    with pytest.raises(ProtocolError):
        parse_response(line)


@pytest.mark.parametrize(
    "value, text",
    [
        (
            [2**64 - 1, -(2**63), 1.0, -0.0, 5e-324],
            b"[18446744073709551615,-9223372036854775808,1.0,-0.0,5e-324]",
        ),
        ({"a": "\u00e9\n", "b": (1, None)}, '{"a":"\u00e9\\n","b":[1,null]}'.encode()),
        (True, b"true"),
    ],
)
def test_values_are_written_compact_and_exact(value: Any, text: bytes) -> None:
    assert encode_value(value) == text


@pytest.mark.parametrize(
    "value, where",
    [
        (float("nan"), "nan at the top"),
        ({"echo": [1, float("inf")]}, "inf at ['echo'][1]"),
        ([{"x": -float("inf")}], "-inf at [0]['x']"),
    ],
)
def test_nan_and_infinities_are_refused_with_their_place(value: Any, where: str) -> None:
    with pytest.raises(EncodeError, match=rf"^cannot send {re.escape(where)}:"):
        encode_value(value)


@pytest.mark.parametrize("value", ["\ud800", {"x": object()}, {1.5j}])
def test_values_json_cannot_carry_are_refused(value: Any) -> None:
    with pytest.raises(EncodeError):
        encode_value(value)


@pytest.mark.parametrize(
    "value, depth, refused",
    [
        ([2**64 - 1, -(2**63), 10**18, -(10**18)], 126, False),
        (2**64, 126, True),
        (-(2**63) - 1, 126, True),
        ({2**70: "a key is text", "x": "12345678901234567890123"}, 126, False),
        (True, 126, False),  # a bool is an int in Python, and JSON's true here
        ([[[]]], 3, False),
        ([[[]]], 2, True),
        ({"a": [{}]}, 2, True),
        ("[[[[" * 50, 1, False),  # brackets in a string are text
    ],
)
def test_values_beyond_the_engines_limits_are_refused(
    value: Any, depth: int, refused: bool
) -> None:
    if refused:
        with pytest.raises(EncodeError):
            encode_value(value, depth)
    else:
        assert encode_value(value, depth)


def waiting(core: Correlator, count: int) -> list[Future[Any]]:
    futures: list[Future[Any]] = []
    for _ in range(count):
        future: Future[Any] = Future()
        core.add("ping", b'"ping"', b"null", future)
        futures.append(future)
    return futures


def test_answers_go_to_their_requests_in_order() -> None:
    core = Correlator()
    first, second = waiting(core, 2)
    for line in (
        b'{"id":1,"ok":true,"result":"a"}',
        b'{"id":2,"ok":false,"error":{"code":"c","message":"m"}}',
    ):
        response = parse_response(line)
        settle(core.match(response, line), response)
    assert first.result() == "a"
    with pytest.raises(EngineError, match="^c: m$"):
        second.result()


@pytest.mark.parametrize(
    "line",
    [
        b'{"id":2,"ok":true,"result":1}',  # the answer to a later request
        b'{"id":true,"ok":true,"result":1}',  # true is not 1
        b'{"id":1.0,"ok":true,"result":1}',  # nor is 1.0
        b'{"id":null,"ok":false,"error":{"code":"unknown_command","message":"m"}}',
        b'{"id":null,"ok":true,"result":1}',
    ],
)
def test_an_answer_out_of_order_fails_every_request(line: bytes) -> None:
    core = Correlator()
    futures = waiting(core, 3)
    with pytest.raises(ProtocolError):
        core.match(parse_response(line), line)
    failure, left = core.fail(ProtocolError("x"))
    assert len(left) == 3 and core.failure is failure
    with pytest.raises(ProtocolError):
        core.add("ping", b'"ping"', b"null", Future())
    assert all(not future.done() for future in futures)  # the front end settles them


def test_a_bad_request_with_id_null_answers_the_oldest_request() -> None:
    core = Correlator()
    first, second = waiting(core, 2)
    line = b'{"id":null,"ok":false,"error":{"code":"bad_request","message":"m"}}'
    response = parse_response(line)
    settle(core.match(response, line), response)
    with pytest.raises(EngineError) as info:
        first.result()
    assert (info.value.code, info.value.message, info.value.id) == ("bad_request", "m", 1)
    assert not second.done() and core.waiting


def test_an_answer_with_nothing_waiting_is_a_protocol_error() -> None:
    line = b'{"id":1,"ok":true,"result":1}'
    with pytest.raises(ProtocolError, match="no request was waiting"):
        Correlator().match(parse_response(line), line)
