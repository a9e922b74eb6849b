"""The blocking front end against the real engine."""

from __future__ import annotations

import errno
import logging
import math
import os
import signal
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any

import pytest

from conftest import ENGINE, ENGINE_COMMANDS, process_state, wait_gone
from trelvane_client import (
    PROTOCOL,
    EncodeError,
    Engine,
    EngineClosedError,
    EngineError,
    EngineExitedError,
    EngineStartError,
    EngineTimeoutError,
    ProtocolError,
)


def test_start_says_hello_and_close_leaves_no_process() -> None:
    engine = Engine().start()
    pid = engine.pid
    assert pid is not None and process_state(pid) is not None
    assert engine.info is not None
    assert engine.info["protocol"] == PROTOCOL
    assert engine.info["commands"] == ENGINE_COMMANDS
    engine.close()
    assert process_state(pid) is None
    assert engine.returncode == 0  # it left by "shutdown", not by a kill
    with pytest.raises(EngineClosedError):
        engine.ping(1)
    engine.close()  # again: nothing happens


def test_leaving_the_with_block_leaves_no_process() -> None:
    with Engine() as engine:
        pid = engine.pid
        assert engine.ping("x") == "x"
    assert pid is not None and process_state(pid) is None


def test_error_responses_carry_code_message_and_id(engine: Engine) -> None:
    with pytest.raises(EngineError) as info:
        engine.request('no\tsuch "command"')
    assert info.value.code == "unknown_command"
    assert info.value.message == 'no command "no\tsuch "command""'
    assert isinstance(info.value.id, int)
    with pytest.raises(EngineError) as info:
        engine.hello(protocol=2)
    assert (info.value.code, info.value.message) == (
        "protocol_mismatch",
        "the add-on speaks protocol 2, and this engine speaks 1",
    )
    assert engine.ping([1, "x"]) == [1, "x"]  # errors change nothing for later requests


def test_ten_thousand_pipelined_pings(engine: Engine) -> None:
    futures = [engine.submit("ping", {"echo": [i, str(i)]}) for i in range(10_000)]
    assert [future.result(timeout=60)["echo"] for future in futures] == [
        [i, str(i)] for i in range(10_000)
    ]


def test_a_32_mib_answer_arrives_whole(engine: Engine) -> None:
    text = "\u00e9" * (16 << 20)  # 32 MiB of UTF-8 each way
    assert engine.ping(text, timeout=120) == text
    assert engine.ping(1) == 1


def test_numbers_come_back_as_they_went(engine: Engine, caplog: pytest.LogCaptureFixture) -> None:
    values = [2**64 - 1, -(2**63), 1.0, -0.0, 5e-324]
    with caplog.at_level(logging.DEBUG, logger="trelvane_client"):
        back = engine.ping(values)
    assert [(type(value), value) for value in back] == [(type(value), value) for value in values]
    assert math.copysign(1.0, back[3]) == -1.0
    sent, received = [record.getMessage() for record in caplog.records]
    wire = '{"echo":[18446744073709551615,-9223372036854775808,1.0,-0.0,5e-324]}'
    assert sent.endswith(f' > {{"id":2,"cmd":"ping","args":{wire}}}')
    assert received.endswith(f' < {{"id":2,"ok":true,"result":{wire}}}')


def test_nan_is_refused_before_anything_is_sent(
    engine: Engine, caplog: pytest.LogCaptureFixture
) -> None:
    with caplog.at_level(logging.DEBUG, logger="trelvane_client"):
        with pytest.raises(EncodeError, match=r"nan at \['echo'\]\[1\]"):
            engine.ping([1, float("nan")])
        with pytest.raises(EncodeError, match="inf"):
            engine.submit("ping", {"echo": float("inf")})
    assert caplog.records == []
    assert engine.ping(2) == 2


def test_a_timeout_leaves_later_answers_right(engine: Engine) -> None:
    assert engine.pid is not None
    os.kill(engine.pid, signal.SIGSTOP)
    try:
        with pytest.raises(EngineTimeoutError) as info:
            engine.ping("late", timeout=0.2)
        assert info.value.id is not None
        early = engine.submit("ping", {"echo": "queued"})
    finally:
        os.kill(engine.pid, signal.SIGCONT)
    assert early.result(timeout=10) == {"echo": "queued"}
    assert [engine.ping(i, timeout=10) for i in range(5)] == list(range(5))


def test_a_timeout_while_the_engine_reads_nothing(engine: Engine) -> None:
    assert engine.pid is not None
    big = "x" * (4 << 20)  # far more than the pipe holds
    os.kill(engine.pid, signal.SIGSTOP)
    try:
        with pytest.raises(EngineTimeoutError) as cut:
            engine.ping(big, timeout=0.3)  # part of the line is out
        assert cut.value.id is not None
        with pytest.raises(EngineTimeoutError) as unsent:
            engine.ping("small", timeout=0.2)  # the rest of the big line must go first
        assert unsent.value.id is None
    finally:
        os.kill(engine.pid, signal.SIGCONT)
    assert engine.ping("after", timeout=30) == "after"
    assert engine.ping(big, timeout=30) == big


def test_a_line_cut_short_by_an_interruption_stops_the_engine(engine: Engine) -> None:
    pid = engine.pid
    assert pid is not None

    def interrupt(signum: int, frame: Any) -> None:
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    os.kill(pid, signal.SIGSTOP)
    try:
        signal.setitimer(signal.ITIMER_REAL, 1.0)  # long after the line blocks, even under load
        with pytest.raises(KeyboardInterrupt):
            engine.ping("x" * (4 << 20))  # waits for room in the pipe, half written
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    with pytest.raises(ProtocolError, match="cut short"):
        engine.ping(1)
    assert wait_gone(pid)


def test_killed_mid_flight_every_request_fails_with_the_signal(engine: Engine) -> None:
    pid = engine.pid
    assert pid is not None
    os.kill(pid, signal.SIGSTOP)
    futures = [engine.submit("ping", {"echo": i}) for i in range(100)]
    os.kill(pid, signal.SIGKILL)
    for future in futures:
        with pytest.raises(EngineExitedError) as info:
            future.result(timeout=10)
        error = info.value
        assert (error.signal, error.returncode, error.pid) == (signal.SIGKILL, None, pid)
        assert str(error) == f"the engine (pid {pid}) was killed by SIGKILL"
        # Each caller raises its own copy: the traceback shows one raise, not a hundred.
        assert len(traceback.extract_tb(error.__traceback__)) < 10
    with pytest.raises(EngineExitedError):
        engine.ping(1)
    assert engine.returncode == -signal.SIGKILL
    assert process_state(pid) is None


def test_after_shutdown_requests_fail_with_status_0(engine: Engine) -> None:
    engine.shutdown(timeout=10)
    with pytest.raises(EngineExitedError) as info:
        engine.ping(1)
    assert (info.value.returncode, info.value.signal, info.value.diagnostic) == (0, None, None)


def test_several_threads_at_once(engine: Engine) -> None:
    def work(thread: int) -> list[Any]:
        answers = []
        for i in range(300):
            if i % 50 == 0:
                with pytest.raises(EngineError):
                    engine.request("frob", {"thread": thread})
            answers.append(engine.request("ping", {"echo": [thread, i]}, timeout=30))
        return answers

    barrier = threading.Barrier(8)

    def start_together(thread: int) -> list[Any]:
        barrier.wait()
        return work(thread)

    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(start_together, range(8)))
    assert results == [[{"echo": [t, i]} for i in range(300)] for t in range(8)]


def write_executable(path: Path, text: str, mode: int = 0o755) -> str:
    path.write_text(text)
    path.chmod(mode)
    return str(path)


@pytest.mark.parametrize(
    "make, code",
    [
        (lambda tmp: str(tmp / "missing"), errno.ENOENT),
        (lambda tmp: write_executable(tmp / "plain", "#!/bin/sh\n", 0o644), errno.EACCES),
        (lambda tmp: str(tmp), errno.EACCES),
        (lambda tmp: write_executable(tmp / "text", "not a program\n"), errno.ENOEXEC),
    ],
    ids=["missing", "not executable", "a directory", "not a program"],
)
def test_a_binary_that_cannot_run_fails_at_once(make: Any, code: int, tmp_path: Path) -> None:
    path = make(tmp_path)
    with pytest.raises(EngineStartError) as info:
        Engine(path).start()
    assert (info.value.path, info.value.errno) == (path, code)
    assert info.value.reason == os.strerror(code)
    assert str(info.value) == f"cannot start the engine {path!r}: {os.strerror(code)}"


def test_a_bare_name_is_looked_up_on_path_and_a_name_with_a_slash_is_a_path(
    monkeypatch: pytest.MonkeyPatch, tmp_path: Path
) -> None:
    (tmp_path / "my-engine").symlink_to(ENGINE)
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("TRELVANE_ENGINE")
    monkeypatch.setenv("PATH", "/nonexistent")
    for name in ["my-engine", None]:  # not a file in the current directory, nor on PATH
        with pytest.raises(EngineStartError) as info:
            Engine(name).start()
        assert (info.value.path, info.value.errno) == (name or "trelvane-engine", errno.ENOENT)
        assert info.value.reason.startswith("not found on PATH")
    with Engine("./my-engine") as engine:
        assert engine.ping("path") == "path"
    monkeypatch.setenv("PATH", str(tmp_path))
    (tmp_path / "trelvane-engine").symlink_to(ENGINE)
    for name in ["my-engine", None]:
        with Engine(name) as engine:
            assert engine.ping(name) == name
    monkeypatch.setenv("TRELVANE_ENGINE", "my-engine")
    with Engine() as engine:
        assert engine.ping(2) == 2
    monkeypatch.setenv("TRELVANE_ENGINE", str(tmp_path / "nowhere"))
    with pytest.raises(EngineStartError, match="nowhere"):
        Engine().start()


def test_default_timeouts_and_submit_timeouts_cover_the_answer(engine: Engine) -> None:
    with Engine(timeout=0.2) as timed:
        assert timed.pid is not None and engine.pid is not None
        for pid in (timed.pid, engine.pid):
            os.kill(pid, signal.SIGSTOP)
        try:
            with pytest.raises(EngineTimeoutError):
                timed.ping("default")
            futures = [
                timed.submit("ping", {"echo": "default"}),
                engine.submit("ping", {"echo": "own"}, timeout=0.2),
            ]
            unlimited = timed.submit("ping", {"echo": "unlimited"}, timeout=math.inf)
            for future in futures:
                with pytest.raises(EngineTimeoutError) as info:
                    future.result(timeout=5)
                assert info.value.id is not None
            assert not unlimited.done()
        finally:
            for pid in (timed.pid, engine.pid):
                os.kill(pid, signal.SIGCONT)
        assert unlimited.result(timeout=10) == {"echo": "unlimited"}
        assert [timed.ping(i) for i in range(3)] == [0, 1, 2]
        assert engine.ping("after") == "after"


def test_wait_gives_the_end_of_the_engine(engine: Engine) -> None:
    with pytest.raises(EngineTimeoutError):
        engine.wait(timeout=0.1)
    engine.request("shutdown")
    assert engine.wait(timeout=10) == 0
    assert engine.returncode == 0


@pytest.mark.parametrize(
    "program",
    [
        lambda tmp: "/bin/cat",  # writes the hello request back: not a response
        lambda tmp: write_executable(tmp / "banner", f"#!/bin/sh\necho '{{}}'\nexec '{ENGINE}'\n"),
        lambda tmp: write_executable(
            tmp / "other",
            '#!/bin/sh\nread line\necho \'{"id":9,"ok":true,"result":{}}\'\nexec cat\n',
        ),
    ],
    ids=["echo", "banner", "wrong id"],
)
def test_a_program_that_is_not_the_engine_is_stopped(program: Any, tmp_path: Path) -> None:
    engine = Engine(program(tmp_path))
    with pytest.raises(ProtocolError):
        engine.start()
    assert engine.pid is not None and wait_gone(engine.pid)
    with pytest.raises(EngineClosedError):
        engine.ping(1)


def test_an_engine_that_never_answers_hello_times_out_and_is_killed(tmp_path: Path) -> None:
    engine = Engine(
        write_executable(tmp_path / "mute", "#!/bin/sh\nexec sleep 30\n"),
        start_timeout=0.3,
        close_timeout=0.2,
    )
    with pytest.raises(EngineTimeoutError, match="no answer to 'hello'"):
        engine.start()
    assert engine.returncode == -signal.SIGKILL
    assert engine.pid is not None and process_state(engine.pid) is None


def test_standard_error_is_drained(tmp_path: Path) -> None:
    # A megabyte on standard error before the engine starts: a pipe holds 64 KiB, so an
    # undrained one would block the program before it ever answers.
    noisy = write_executable(
        tmp_path / "noisy",
        f"#!/bin/sh\nhead -c 1048576 /dev/zero | tr '\\0' e >&2\nprintf '\\nend\\n' >&2\nexec '{ENGINE}'\n",
    )
    with Engine(noisy) as engine:
        assert engine.ping(1) == 1
        # Standard error is drained beside the answers, so its last line may come a moment later.
        deadline = time.monotonic() + 10
        while list(engine.stderr_tail)[-1:] != ["end"] and time.monotonic() < deadline:
            time.sleep(0.01)
        assert list(engine.stderr_tail)[-1:] == ["end"]
        assert len("".join(engine.stderr_tail)) <= 64 * 1024


def test_closing_kills_an_engine_that_does_not_stop(engine: Engine) -> None:
    pid = engine.pid
    assert pid is not None
    os.kill(pid, signal.SIGSTOP)
    engine.close(timeout=0.3)
    assert engine.returncode == -signal.SIGKILL
    assert process_state(pid) is None


def test_the_trace_shows_every_line_both_ways(
    engine: Engine, caplog: pytest.LogCaptureFixture
) -> None:
    with caplog.at_level(logging.DEBUG, logger="trelvane_client"):
        with pytest.raises(EngineError):
            engine.request("frob")
    assert [record.getMessage() for record in caplog.records] == [
        f'engine {engine.pid} > {{"id":2,"cmd":"frob","args":null}}',
        f'engine {engine.pid} < {{"id":2,"ok":false,"error":{{"code":"unknown_command","message":"no command \\"frob\\""}}}}',
    ]
