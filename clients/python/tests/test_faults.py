"""Faults found by trying the client as a new user would, each against the engine or a stand-in
that misbehaves in one way, in both front ends: an engine that closes its output and runs on,
values the engine refuses as a whole line, its answer to such a line, and log records that
reach an unconfigured host."""

from __future__ import annotations

import asyncio
import os
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Callable

import pytest

from conftest import ENGINE, wait_gone
from trelvane_client import AsyncEngine, EncodeError, Engine, EngineError, EngineExitedError

HELLO = '{"id":1,"ok":true,"result":{"commands":["hello","ping","shutdown"],"engine":"0.0.0","protocol":1}}'
UNREAD = (
    '{"id":null,"ok":false,"error":{"code":"bad_request",'
    '"message":"not a request: number out of range at line 1 column 437"}}'
)


def stand_in(tmp_path: Path, name: str, body: str) -> str:
    """A shell script that answers "hello" and then does body."""
    path = tmp_path / name
    path.write_text(f"#!/bin/sh\nread line\necho '{HELLO}'\n{body}\n")
    path.chmod(0o755)
    return str(path)


def sync_pings(path: str, echoes: list[Any]) -> list[Any]:
    """Each ping's answer or error, in order, through the blocking front end."""
    outcomes: list[Any] = []
    with Engine(path, close_timeout=0.2) as engine:
        for echo in echoes:
            try:
                outcomes.append(engine.ping(echo, timeout=10))
            except Exception as exc:
                outcomes.append(exc)
        outcomes.append(engine.pid)
    return outcomes


def async_pings(path: str, echoes: list[Any]) -> list[Any]:
    """The same through the asyncio front end."""

    async def main() -> list[Any]:
        outcomes: list[Any] = []
        async with AsyncEngine(path, close_timeout=0.2) as engine:
            for echo in echoes:
                try:
                    outcomes.append(await engine.ping(echo, timeout=10))
                except Exception as exc:
                    outcomes.append(exc)
            outcomes.append(engine.pid)
        return outcomes

    return asyncio.run(main())


FRONT_ENDS = pytest.mark.parametrize("pings", [sync_pings, async_pings], ids=["sync", "asyncio"])
Pings = Callable[[str, "list[Any]"], "list[Any]"]


@FRONT_ENDS
def test_an_engine_that_closes_its_output_fails_every_request(pings: Pings, tmp_path: Path) -> None:
    path = stand_in(tmp_path, "mute", "exec 1>&-\nexec sleep 30")
    started = time.monotonic()
    first, later, pid = pings(path, ["a", "b"])
    assert time.monotonic() - started < 5
    for error in (first, later):
        assert isinstance(error, EngineExitedError), repr(error)
        assert error.output_closed
        assert str(error) == (
            f"the engine (pid {pid}) closed its standard output but kept running;"
            " it was stopped with SIGKILL"
        )
    assert wait_gone(pid)


RANGE = "the engine's integers run from -2**63 to 2**64-1"


@pytest.mark.parametrize(
    "echo, message",
    [
        (10**400, f"cannot send an integer of 401 digits: {RANGE} at ['echo']"),
        ([2**64], f"cannot send 18446744073709551616: {RANGE} at ['echo'][0]"),
        ({"x": -(2**63) - 1}, f"cannot send -9223372036854775809: {RANGE} at ['echo']['x']"),
    ],
    ids=["10**400", "2**64", "-2**63-1"],
)
def test_integers_beyond_the_engines_are_refused_before_sending(
    engine: Engine, echo: Any, message: str
) -> None:
    with pytest.raises(EncodeError) as info:
        engine.ping(echo)
    assert str(info.value) == message
    assert engine.ping([2**64 - 1, -(2**63)]) == [2**64 - 1, -(2**63)]


def nested(levels: int) -> Any:
    value: Any = 0
    for _ in range(levels):
        value = [value]
    return value


@FRONT_ENDS
def test_nesting_deeper_than_the_engine_reads_is_refused_before_sending(pings: Pings) -> None:
    # The request object and args are two levels of the line: 125 more fit, 126 do not.
    deep, limit = nested(126), nested(125)
    refused, answered, after, _ = pings(ENGINE, [deep, limit, "after"])
    assert isinstance(refused, EncodeError), repr(refused)
    assert "nested deeper than the engine reads (126 levels in args" in str(refused)
    assert (answered, after) == (limit, "after")


@FRONT_ENDS
def test_the_answer_to_an_unreadable_line_settles_the_oldest_request(
    pings: Pings, tmp_path: Path
) -> None:
    path = stand_in(
        tmp_path,
        "unread",
        f"read line\necho '{UNREAD}'\n"
        'read line\necho \'{"id":3,"ok":true,"result":{"echo":"after"}}\'\nexec cat >/dev/null',
    )
    refused, after, _ = pings(path, ["first", "after"])
    assert isinstance(refused, EngineError), repr(refused)
    assert (refused.code, refused.id) == ("bad_request", 2)
    assert refused.message == "not a request: number out of range at line 1 column 437"
    assert after == "after"


def test_an_unconfigured_host_gets_no_log_output(tmp_path: Path) -> None:
    noisy = tmp_path / "noisy"
    noisy.write_text(f"#!/bin/sh\necho 'something on standard error' >&2\nexec '{ENGINE}'\n")
    noisy.chmod(0o755)
    host = (
        "import time\n"
        "from trelvane_client import Engine\n"
        f"with Engine({str(noisy)!r}) as engine:\n"
        "    engine.ping(1)\n"
        "    time.sleep(0.2)\n"
        "    print(engine.stderr_tail)\n"
    )
    src = str(Path(__file__).resolve().parents[1] / "src")
    done = subprocess.run(
        [sys.executable, "-c", host],
        env=dict(os.environ, PYTHONPATH=src),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == "('something on standard error',)\n"
    assert done.stderr == ""
