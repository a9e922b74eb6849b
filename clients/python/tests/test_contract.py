"""The client's protocol constants against the written client contract, conformance/contract.json:
the protocol number, the commands, the integer range, the nesting limit (held to the engine at
its boundary as well) and the names of the error kinds."""

from __future__ import annotations

import importlib
import json
from typing import Any

import trelvane_client
from conftest import REPO
from trelvane_client import PROTOCOL, Engine, RawEngine, TrelvaneError
from trelvane_client._wire import ARGS_DEPTH, INT_MAX, INT_MIN, encode_value

CONTRACT: dict[str, Any] = json.loads((REPO / "conformance/contract.json").read_text())


def test_protocol_commands_and_integers_are_the_contracts() -> None:
    assert PROTOCOL == CONTRACT["protocol"]
    # Each command has its method on both front ends.
    for cmd in CONTRACT["commands"]:
        assert callable(getattr(Engine, cmd)) and callable(
            getattr(trelvane_client.AsyncEngine, cmd)
        )
    assert (INT_MIN, INT_MAX) == (
        int(CONTRACT["integers"]["min"]),
        int(CONTRACT["integers"]["max"]),
    )


def test_every_error_kind_has_its_python_type() -> None:
    for kind in CONTRACT["error_kinds"]:
        module, _, name = kind["python"].rpartition(".")
        if module:  # asyncio.CancelledError: asyncio's own, see the kind's note
            assert isinstance(getattr(importlib.import_module(module), name), type), name
        else:
            assert issubclass(getattr(trelvane_client, name), TrelvaneError), name


def nested(levels: int) -> Any:
    value: Any = 0
    for _ in range(levels):
        value = [value]
    return value


def test_args_may_nest_as_deep_as_the_contract_says_and_the_engine_reads() -> None:
    limit = CONTRACT["nesting"]["args"]
    assert ARGS_DEPTH == limit
    # args is the object holding echo, one level of the limit.
    deepest, deeper = {"echo": nested(limit - 1)}, {"echo": nested(limit)}
    assert encode_value(deepest)
    line = b'{"id":1,"cmd":"ping","args":%b}\n'
    with RawEngine() as raw:
        raw.write(line % encode_value(deepest), timeout=10)
        answer = json.loads(raw.readline(timeout=10))
        assert answer["result"] == deepest, answer
        # One level more is what the engine refuses, so the client refuses it before sending.
        raw.write(line % encode_value(deeper, limit + 1), timeout=10)
        answer = json.loads(raw.readline(timeout=10))
        assert answer["error"]["message"].startswith("not a request: recursion limit exceeded")
    try:
        encode_value(deeper)
    except trelvane_client.EncodeError as error:
        assert f"({limit} levels in args" in str(error)
    else:
        raise AssertionError("a value nested deeper than the limit was encoded")
