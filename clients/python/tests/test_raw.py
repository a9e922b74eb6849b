"""The raw line interfaces: bytes straight in, the engine's lines and exit straight out."""

from __future__ import annotations

import asyncio

import pytest

from trelvane_client import AsyncRawEngine, EngineExitedError, RawEngine

DIAGNOSTIC = "trelvane-engine: stream did not contain valid UTF-8"
INPUT = b'{"id":1,"cmd":"ping"}\n\xff\n{"id":2,"cmd":"ping"}\n'
FIRST = b'{"id":1,"ok":true,"result":{"echo":null}}\n'


def check_exit(error: EngineExitedError, pid: int | None) -> None:
    assert (error.returncode, error.signal, error.diagnostic, error.pid) == (
        1,
        None,
        DIAGNOSTIC,
        pid,
    )
    assert error.stderr_tail == (DIAGNOSTIC,)
    assert str(error) == f"the engine (pid {pid}) exited with status 1: {DIAGNOSTIC}"


def test_invalid_utf8_ends_the_engine_with_status_1_and_its_diagnostic() -> None:
    with RawEngine() as raw:
        raw.write(INPUT)
        assert raw.readline(timeout=10) == FIRST
        assert raw.readline(timeout=10) == b""
        assert raw.wait(timeout=10) == 1
        assert raw.stderr == DIAGNOSTIC.encode() + b"\n"
        assert raw.diagnostic == DIAGNOSTIC
        with pytest.raises(EngineExitedError) as info:
            raw.write(b"{}\n")
        check_exit(info.value, raw.pid)


def test_invalid_utf8_through_asyncio() -> None:
    async def main() -> None:
        async with AsyncRawEngine() as raw:
            await raw.write(INPUT)
            assert await raw.readline(timeout=10) == FIRST
            assert await raw.readline(timeout=10) == b""
            assert await raw.wait(timeout=10) == 1
            assert raw.diagnostic == DIAGNOSTIC
            with pytest.raises(EngineExitedError) as info:
                await raw.write(b"{}\n")
            check_exit(info.value, raw.pid)

    asyncio.run(main())


def test_a_last_line_without_line_feed_is_answered() -> None:
    with RawEngine() as raw:
        raw.write(b'[5,"ping",{"echo":"\\u00e9"}]')
        raw.close_input()
        assert (
            raw.readline(timeout=10) == '{"id":5,"ok":true,"result":{"echo":"\u00e9"}}\n'.encode()
        )
        assert raw.readline(timeout=10) == b""
        assert raw.wait(timeout=10) == 0
