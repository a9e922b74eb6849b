"""The asyncio front end against the real engine."""

from __future__ import annotations

import asyncio
import errno
import math
import os
import signal
from collections.abc import Awaitable, Callable
from pathlib import Path

import pytest

from conftest import ENGINE, process_state
from trelvane_client import (
    AsyncEngine,
    EncodeError,
    EngineClosedError,
    EngineError,
    EngineExitedError,
    EngineStartError,
    EngineTimeoutError,
)


def run(scenario: Callable[[AsyncEngine], Awaitable[None]]) -> None:
    """Runs a scenario on a fresh engine in a fresh event loop."""

    async def main() -> None:
        async with AsyncEngine() as engine:
            await scenario(engine)

    asyncio.run(main())


def test_start_close_and_no_process_left() -> None:
    async def main() -> None:
        engine = await AsyncEngine().start()
        pid = engine.pid
        assert pid is not None and process_state(pid) is not None
        assert engine.info is not None and engine.info["protocol"] == 1
        await engine.close()
        assert process_state(pid) is None
        assert engine.returncode == 0
        with pytest.raises(EngineClosedError):
            await engine.ping(1)
        async with AsyncEngine() as other:
            pid = other.pid
            assert await other.ping("x") == "x"
        assert pid is not None and process_state(pid) is None

    asyncio.run(main())


def test_ten_thousand_pipelined_pings() -> None:
    async def scenario(engine: AsyncEngine) -> None:
        answers = await asyncio.gather(*(engine.ping([i, str(i)]) for i in range(10_000)))
        assert answers == [[i, str(i)] for i in range(10_000)]

    run(scenario)


def test_a_32_mib_answer_arrives_whole() -> None:
    async def scenario(engine: AsyncEngine) -> None:
        text = "\u00e9" * (16 << 20)
        assert await engine.ping(text, timeout=120) == text
        assert await engine.ping(1) == 1

    run(scenario)


def test_errors_and_numbers() -> None:
    async def scenario(engine: AsyncEngine) -> None:
        with pytest.raises(EngineError) as info:
            await engine.request("frob", [1])
        assert (info.value.code, info.value.message) == ("unknown_command", 'no command "frob"')
        values = [2**64 - 1, -(2**63), 1.0, -0.0, 5e-324]
        back = await engine.ping(values)
        assert [(type(v), v) for v in back] == [(type(v), v) for v in values]
        assert math.copysign(1.0, back[3]) == -1.0
        with pytest.raises(EncodeError, match="nan"):
            await engine.ping({"x": float("nan")})
        assert await engine.ping(3) == 3

    run(scenario)


def test_a_timeout_and_a_cancellation_leave_later_answers_right() -> None:
    async def scenario(engine: AsyncEngine) -> None:
        assert engine.pid is not None
        os.kill(engine.pid, signal.SIGSTOP)
        try:
            with pytest.raises(EngineTimeoutError) as info:
                await engine.ping("late", timeout=0.2)
            assert info.value.id is not None
            cancelled = asyncio.create_task(engine.ping("cancelled"))
            waiting = asyncio.create_task(engine.ping("waiting"))
            await asyncio.sleep(0.1)
            cancelled.cancel()
        finally:
            os.kill(engine.pid, signal.SIGCONT)
        assert await waiting == "waiting"
        assert cancelled.cancelled()
        assert [await engine.ping(i, timeout=10) for i in range(5)] == list(range(5))

    run(scenario)


def test_writes_wait_while_the_engine_reads_nothing() -> None:
    async def scenario(engine: AsyncEngine) -> None:
        assert engine.pid is not None
        big = "x" * (4 << 20)
        os.kill(engine.pid, signal.SIGSTOP)
        try:
            first = asyncio.create_task(engine.ping(big))
            await asyncio.sleep(0.1)
            # The first line fills the buffer far beyond its mark: the next cannot be sent.
            with pytest.raises(EngineTimeoutError) as info:
                await engine.ping("small", timeout=0.2)
            assert info.value.id is None
            waiting = [
                asyncio.create_task(engine.ping(i, timeout=0.1 if i % 2 else 30)) for i in range(50)
            ]
            await asyncio.sleep(0.2)  # the odd ones give up their turn while they wait
        finally:
            os.kill(engine.pid, signal.SIGCONT)
        outcomes = await asyncio.gather(*waiting, return_exceptions=True)
        assert outcomes[0::2] == list(range(0, 50, 2))
        assert all(isinstance(outcome, EngineTimeoutError) for outcome in outcomes[1::2])
        assert await first == big
        assert await asyncio.gather(*(engine.ping(i) for i in range(5000))) == list(range(5000))

    run(scenario)


def test_killed_mid_flight_every_request_fails_with_the_signal() -> None:
    async def scenario(engine: AsyncEngine) -> None:
        pid = engine.pid
        assert pid is not None
        os.kill(pid, signal.SIGSTOP)
        tasks = [asyncio.create_task(engine.ping(i)) for i in range(100)]
        await asyncio.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
        outcomes = await asyncio.gather(*tasks, return_exceptions=True)
        for outcome in outcomes:
            assert isinstance(outcome, EngineExitedError)
            assert (outcome.signal, outcome.returncode, outcome.pid) == (signal.SIGKILL, None, pid)
        with pytest.raises(EngineExitedError):
            await engine.ping(1)
        assert engine.returncode == -signal.SIGKILL
        assert process_state(pid) is None

    run(scenario)


def test_after_shutdown_requests_fail_with_status_0() -> None:
    async def scenario(engine: AsyncEngine) -> None:
        await engine.shutdown(timeout=10)
        with pytest.raises(EngineExitedError) as info:
            await engine.ping(1)
        assert (info.value.returncode, info.value.signal) == (0, None)

    run(scenario)


def test_closing_kills_an_engine_that_does_not_stop() -> None:
    async def main() -> None:
        engine = await AsyncEngine().start()
        pid = engine.pid
        assert pid is not None
        os.kill(pid, signal.SIGSTOP)
        pending = asyncio.create_task(engine.ping(1))
        await asyncio.sleep(0.05)
        await engine.close(timeout=0.3)
        assert engine.returncode == -signal.SIGKILL
        with pytest.raises(EngineExitedError):
            await pending
        assert process_state(pid) is None

    asyncio.run(main())


def test_a_missing_binary_fails_at_once(tmp_path: Path) -> None:
    path = str(tmp_path / "missing")

    async def main() -> None:
        with pytest.raises(EngineStartError) as info:
            await AsyncEngine(path).start()
        assert (info.value.path, info.value.errno) == (path, errno.ENOENT)
        assert str(info.value) == f"cannot start the engine {path!r}: {os.strerror(errno.ENOENT)}"

    asyncio.run(main())


def test_standard_error_is_drained(tmp_path: Path) -> None:
    noisy = tmp_path / "noisy"
    noisy.write_text(
        f"#!/bin/sh\nhead -c 1048576 /dev/zero | tr '\\0' e >&2\nprintf '\\nend\\n' >&2\nexec '{ENGINE}'\n"
    )
    noisy.chmod(0o755)

    async def main() -> None:
        async with AsyncEngine(noisy) as engine:
            assert await engine.ping(1) == 1
            assert engine.stderr_tail[-1] == "end"

    asyncio.run(main())


def test_default_timeout_and_wait_for_the_end() -> None:
    async def main() -> None:
        async with AsyncEngine(timeout=0.2) as engine:
            assert engine.pid is not None
            with pytest.raises(EngineTimeoutError):
                await engine.wait(timeout=0.1)
            os.kill(engine.pid, signal.SIGSTOP)
            try:
                with pytest.raises(EngineTimeoutError):
                    await engine.ping("default")
                unlimited = asyncio.ensure_future(engine.ping("unlimited", timeout=math.inf))
                await asyncio.sleep(0.3)
                assert not unlimited.done()
            finally:
                os.kill(engine.pid, signal.SIGCONT)
            assert await unlimited == "unlimited"
            await engine.request("shutdown")
            assert await engine.wait(timeout=10) == 0
            assert engine.returncode == 0

    asyncio.run(main())
