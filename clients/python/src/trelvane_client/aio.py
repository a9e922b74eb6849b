"""The asyncio front end.

The engine's pipes are driven by a subprocess protocol rather than by stream readers: output
arrives in chunks as the event loop reads it and is cut into lines here, so there is no line
length limit (StreamReader.readline stops at 64 KiB), and standard error is drained as it
comes. The lines of the requests made in one turn of the event loop go out in one write into the
transport's buffer; once that is above its high-water mark, the next request waits until the
engine has read enough (back-pressure).
"""

from __future__ import annotations

import asyncio
import copy
import math
import os
import subprocess
import time
from collections import deque
from collections.abc import Callable
from typing import Any, cast

from ._core import (
    PROTOCOL,
    Correlator,
    HelloResult,
    Pending,
    Waiter,
    check_hello,
    mismatch_from,
    settle,
    settle_failed,
)
from ._process import (
    OUTPUT_END_GRACE,
    ProcessView,
    StderrTail,
    exited_error,
    forget_at_exit,
    locate_engine,
    start_error,
    stop_at_exit,
    trace,
    widen_pipe,
)
from ._wire import LineSplitter, encode_cmd, encode_value, parse_response
from .errors import (
    EngineClosedError,
    EngineError,
    EngineExitedError,
    EngineTimeoutError,
    ProtocolError,
    TrelvaneError,
)


# How long a killed engine's end may take to be reported.
_EXIT_GRACE = 2.0
# Lines queued in one turn of the event loop are written at once, or as soon as they hold this.
_BATCH_BYTES = 64 * 1024


class _Pipes(asyncio.SubprocessProtocol):
    """The engine process with its three pipes, as the event loop reports on them."""

    def __init__(
        self,
        on_line: Callable[[bytes], None],
        on_rest: Callable[[bytes], None],
        on_end: Callable[[EngineExitedError], None],
    ) -> None:
        self._on_line, self._on_rest, self._on_end = on_line, on_rest, on_end
        self._splitter = LineSplitter()
        self._transport: asyncio.SubprocessTransport | None = None
        self.pid = 0
        self.tail = StderrTail(0)
        self.paused = False  # the input's buffer is above its high-water mark
        self._room: deque[asyncio.Future[None]] = deque()  # writers waiting for room
        self._outbox: list[bytes] = []  # lines of this turn of the event loop, not yet written
        self._outbox_size = 0
        self._flush_scheduled = False
        self.input_closed = False  # closed by the client
        self.input_broken = False  # the engine stopped reading (it has exited)
        self.ended: asyncio.Future[None] = asyncio.get_running_loop().create_future()
        self.exit_error: EngineExitedError | None = None
        self._output_closed = False  # it ended its output and ran on: it was stopped
        self._output_check: asyncio.TimerHandle | None = None

    async def spawn(self, path: str) -> None:
        """Starts the engine with this protocol object on its pipes."""
        loop = asyncio.get_running_loop()
        try:
            await loop.subprocess_exec(
                lambda: self,
                path,
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
            )
        except OSError as exc:
            raise start_error(path, exc) from exc

    # The event loop's calls

    def connection_made(self, transport: asyncio.BaseTransport) -> None:
        self._transport = cast(asyncio.SubprocessTransport, transport)
        self.pid = self._transport.get_pid()
        for fd in (0, 1):
            pipe = self._transport.get_pipe_transport(fd)
            if pipe is not None:
                widen_pipe(pipe.get_extra_info("pipe").fileno())
        self.tail = StderrTail(self.pid)

    def pipe_data_received(self, fd: int, data: bytes) -> None:
        if fd == 1:
            for line in self._splitter.feed(data):
                self._on_line(line)
        else:
            self.tail.feed(data)

    def pipe_connection_lost(self, fd: int, exc: Exception | None) -> None:
        if fd == 0:
            self.input_broken = not self.input_closed
            self._wake()
        elif fd == 1:
            rest = self._splitter.rest()
            if rest:
                self._on_rest(rest)
            loop = asyncio.get_running_loop()
            self._output_check = loop.call_later(OUTPUT_END_GRACE, self._stop_if_running)

    def _stop_if_running(self) -> None:
        if self._transport is not None and self._transport.get_returncode() is None:
            self._output_closed = True
            self.kill()

    def pause_writing(self) -> None:
        self.paused = True

    def resume_writing(self) -> None:
        self.paused = False
        self._wake()

    def connection_lost(self, exc: Exception | None) -> None:
        # Called once the process has exited and all three pipes are closed.
        assert self._transport is not None
        if self._output_check is not None:
            self._output_check.cancel()
        returncode = self._transport.get_returncode()
        assert returncode is not None
        self.exit_error = exited_error(self.pid, returncode, self.tail, self._output_closed)
        self._transport.close()
        try:
            self._on_end(self.exit_error)
        finally:
            self.ended.set_result(None)

    # The client's calls

    @property
    def full(self) -> bool:
        """Whether a new line must wait: the buffer is above its mark, or others wait first."""
        return self.paused or bool(self._room)

    async def room(self) -> None:
        """Waits, in turn with the other writers, until the buffer is below its mark. The
        writers are woken one at a time (see wake_next), not all at once, so a long queue of
        them costs no more than the lines it holds."""
        if self.input_closed or self.input_broken:
            return
        waiter = asyncio.get_running_loop().create_future()
        self._room.append(waiter)
        try:
            await waiter
        except asyncio.CancelledError:
            if waiter.done() and not waiter.cancelled():
                self.wake_next()  # it was its turn: hand the turn on
            elif waiter in self._room:
                self._room.remove(waiter)
            raise

    def wake_next(self) -> None:
        """Wakes the first waiting writer, if there is room now."""
        while self._room and not self.paused:
            waiter = self._room.popleft()
            if not waiter.done():
                waiter.set_result(None)
                return

    def queue(self, line: bytes) -> None:
        """Writes a line at the end of this turn of the event loop, together with the other
        lines of the turn: one write for many requests made at once."""
        self._outbox.append(line)
        self._outbox_size += len(line)
        if self._outbox_size >= _BATCH_BYTES:
            self.flush()
        elif not self._flush_scheduled:
            self._flush_scheduled = True
            asyncio.get_running_loop().call_soon(self.flush)

    def flush(self) -> None:
        self._flush_scheduled = False
        if self._outbox:
            data = b"".join(self._outbox)
            self._outbox.clear()
            self._outbox_size = 0
            self._write_now(data)

    def write(self, data: bytes) -> None:
        self.flush()
        self._write_now(data)

    def _write_now(self, data: bytes) -> None:
        stdin = None if self._transport is None else self._transport.get_pipe_transport(0)
        if not (self.input_closed or self.input_broken) and stdin is not None:
            cast(asyncio.WriteTransport, stdin).write(data)

    def close_input(self) -> None:
        self.flush()
        if not self.input_closed:
            self.input_closed = True
            stdin = None if self._transport is None else self._transport.get_pipe_transport(0)
            if stdin is not None:
                stdin.close()  # after what is buffered has been written
            self._wake()

    def kill(self) -> None:
        if self._transport is not None and self._transport.get_returncode() is None:
            try:
                self._transport.kill()
            except ProcessLookupError:
                pass

    async def stop(self, deadline: float) -> None:
        """Waits until the deadline for the engine to end by itself, then kills it."""
        try:
            await asyncio.wait_for(
                asyncio.shield(self.ended), max(0.0, deadline - time.monotonic())
            )
        except asyncio.TimeoutError:
            self.kill()
            # Its end is reported once its pipes close; a process it left behind could hold
            # them open, so this wait too is bounded.
            await asyncio.wait({self.ended}, timeout=_EXIT_GRACE)

    def kill_at_exit(self) -> None:
        """When the interpreter exits, the event loop may be gone: signal the process itself."""
        popen = None if self._transport is None else self._transport.get_extra_info("subprocess")
        if isinstance(popen, subprocess.Popen):
            popen.kill()  # checks first that the process has not been waited for

    def _wake(self) -> None:
        if self.input_closed or self.input_broken:  # nothing to wait for any more
            waiters, self._room = self._room, deque()
            for waiter in waiters:
                if not waiter.done():
                    waiter.set_result(None)
        else:
            self.wake_next()


class AsyncEngine(ProcessView):
    """trelvane-engine as a child process, for asyncio.

    Use it as ``async with AsyncEngine() as engine:`` or await start() and close(). Requests
    from many tasks may be in flight at once (asyncio.gather); each gets its own answer.
    An engine belongs to the event loop that started it.
    """

    def __init__(
        self,
        path: str | os.PathLike[str] | None = None,
        *,
        timeout: float | None = None,
        start_timeout: float | None = 10.0,
        close_timeout: float = 2.0,
        strict_floats: bool = False,
    ) -> None:
        """path: the engine binary; else $TRELVANE_ENGINE; else trelvane-engine on PATH.
        timeout is the default timeout of every request (None: none); start_timeout bounds
        the "hello" of start(); close_timeout is close()'s grace period, counted from the
        call to close(). A float that no text makes the engine read is sent as the nearest
        double that one does; with strict_floats it is refused with EncodeError instead."""
        self._path = path
        self._strict_floats = strict_floats
        self._timeout = timeout
        self._start_timeout = start_timeout
        self._close_timeout = close_timeout
        self._pipes: _Pipes | None = None
        self._core = Correlator()
        self._closing = False
        self.info: HelloResult | None = None
        """The engine's answer to the "hello" of start()."""

    # Life cycle

    async def start(self) -> AsyncEngine:
        """Starts the engine and checks its protocol with "hello". Raises EngineStartError
        when the binary cannot be run, ProtocolMismatchError when the engine speaks another
        protocol (it is then shut down), or the error of the failed "hello"."""
        if self._pipes is not None:
            raise RuntimeError("this engine was already started")
        path = locate_engine(self._path)
        pipes = _Pipes(self._on_line, self._on_rest, self._on_end)
        self._pipes = pipes  # before the engine runs: the callbacks use it
        try:
            await pipes.spawn(path)
        except BaseException:
            self._pipes = None
            raise
        stop_at_exit(self, pipes.kill_at_exit)
        try:
            self.info = check_hello(await self.hello(timeout=self._start_timeout))
        except EngineError as exc:
            await self.close()
            raise (mismatch_from(exc) or exc) from None
        except BaseException:
            await self.close()
            raise
        return self

    async def close(self, *, timeout: float | None = None) -> None:
        """Shuts the engine down: "shutdown" after the requests already sent, end of input,
        a wait of up to timeout (default close_timeout) seconds, then a kill. Requests still
        waiting then fail with EngineExitedError, later ones with EngineClosedError. Safe to
        call more than once."""
        pipes = self._pipes
        if pipes is None or self._closing:
            self._closing = True
            if pipes is not None:
                await asyncio.shield(pipes.ended)
            return
        self._closing = True
        deadline = time.monotonic() + (self._close_timeout if timeout is None else timeout)
        if not pipes.ended.done() and self._core.failure is None:
            try:
                _, answer = self._send("shutdown", encode_value("shutdown"), b"null")
                answer.add_done_callback(_observe)
            except TrelvaneError:
                pass  # the engine ends one way or the other below
        pipes.close_input()
        await pipes.stop(deadline)
        forget_at_exit(self)

    async def __aenter__(self) -> AsyncEngine:
        return self if self._pipes is not None else await self.start()

    async def __aexit__(self, *exc_info: object) -> None:
        await self.close()

    # Requests

    async def request(self, cmd: str, args: Any = None, *, timeout: float | None = None) -> Any:
        """Sends a request and waits for its result. Raises EngineError for an error response
        and EngineTimeoutError when no answer came within timeout seconds (default: the
        engine's timeout; math.inf: none); cancelling the caller works the same way. A late
        answer is dropped; later requests are unaffected."""
        if not isinstance(cmd, str):
            raise TypeError(f"cmd must be a str, not {type(cmd).__name__}")
        cmd_text = encode_cmd(cmd)
        args_text = encode_value(args, strict_floats=self._strict_floats)
        pipes = self._running()
        if timeout is None:
            timeout = self._timeout
        if timeout is None or math.isinf(timeout):
            if pipes.full:
                await pipes.room()
            _, future = self._send(cmd, cmd_text, args_text)
            return await future
        deadline = time.monotonic() + timeout
        if pipes.full:
            try:
                await asyncio.wait_for(pipes.room(), timeout)
            except asyncio.TimeoutError:
                raise EngineTimeoutError.unsent(cmd, timeout) from None
        sent, future = self._send(cmd, cmd_text, args_text)
        try:
            return await asyncio.wait_for(future, max(0.0, deadline - time.monotonic()))
        except asyncio.TimeoutError:
            if future.cancelled():
                raise EngineTimeoutError.unanswered(cmd, sent.id, timeout) from None
            raise

    async def hello(self, protocol: int = PROTOCOL, *, timeout: float | None = None) -> HelloResult:
        """The "hello" command: the engine's commands, version and protocol."""
        result = await self.request("hello", {"protocol": protocol}, timeout=timeout)
        return cast(HelloResult, result)

    async def ping(self, echo: Any = None, *, timeout: float | None = None) -> Any:
        """The "ping" command: gives back echo as the engine returned it."""
        return (await self.request("ping", {"echo": echo}, timeout=timeout))["echo"]

    async def shutdown(self, *, timeout: float | None = None) -> None:
        """The "shutdown" command: waits for its answer and for the engine's exit. Later
        requests fail with EngineExitedError (status 0)."""
        timeout = self._timeout if timeout is None else timeout
        deadline = None if timeout is None else time.monotonic() + timeout
        await self.request("shutdown", timeout=timeout)
        await self.wait(timeout=None if deadline is None else max(0.0, deadline - time.monotonic()))

    async def wait(self, *, timeout: float | None = None) -> int:
        """Waits for the engine's end (after shutdown(), or however it ends) without asking
        for it: its exit status, or minus the signal that ended it. EngineTimeoutError when it
        runs on past timeout seconds."""
        if self._pipes is None:
            raise EngineClosedError("the engine was not started")
        return await _wait_end(self._pipes, timeout)

    # What the engine shows of itself

    @property
    def returncode(self) -> int | None:
        """The exit status once the engine has ended (negative: killed by that signal)."""
        error = None if self._pipes is None else self._pipes.exit_error
        if error is None:
            return None
        return -error.signal if error.signal is not None else error.returncode

    def __repr__(self) -> str:
        return f"<AsyncEngine pid={self.pid} returncode={self.returncode}>"

    # Inside

    def _running(self) -> _Pipes:
        if self._pipes is None:
            raise EngineClosedError("the engine was not started")
        if self._closing:
            raise EngineClosedError("the engine was closed")
        return self._pipes

    def _send(
        self, cmd: str, cmd_text: bytes, args_text: bytes
    ) -> tuple[Pending, asyncio.Future[Any]]:
        """Registers the request and writes its line, with no await in between."""
        assert self._pipes is not None
        future: asyncio.Future[Any] = asyncio.get_running_loop().create_future()
        pending, line = self._core.add(cmd, cmd_text, args_text, cast(Waiter, future))
        trace(self._pipes.pid, ">", line)
        self._pipes.queue(line)
        self._pipes.wake_next()
        return pending, future

    def _on_line(self, line: bytes) -> None:
        assert self._pipes is not None
        trace(self._pipes.pid, "<", line)
        if self._core.failure is not None:
            return  # the stream is already given up; the engine is being stopped
        try:
            response = parse_response(line)
            pending = self._core.match(response, line)
        except ProtocolError as exc:
            self._fail(exc)
            self._pipes.kill()
            return
        settle(pending, response)

    def _on_rest(self, rest: bytes) -> None:
        # A last line without its line feed: the engine died while writing it.
        assert self._pipes is not None
        trace(self._pipes.pid, "<", rest)

    def _on_end(self, exit_error: EngineExitedError) -> None:
        self._fail(exit_error)
        forget_at_exit(self)

    def _fail(self, failure: TrelvaneError) -> None:
        failure, waiting = self._core.fail(failure)
        settle_failed(waiting, failure)


async def _wait_end(pipes: _Pipes, timeout: float | None) -> int:
    """Waits for the end of the engine: its status, or minus the signal that ended it."""
    try:
        await asyncio.wait_for(asyncio.shield(pipes.ended), timeout)
    except asyncio.TimeoutError:
        raise EngineTimeoutError(
            f"the engine did not exit within {timeout} s", timeout=timeout
        ) from None
    assert pipes.exit_error is not None
    error = pipes.exit_error
    return -error.signal if error.signal is not None else cast(int, error.returncode)


def _observe(future: asyncio.Future[Any]) -> None:
    """Marks the outcome of a request nobody awaits as seen, so asyncio does not log it."""
    if not future.cancelled():
        future.exception()


class AsyncRawEngine(ProcessView):
    """The engine's standard streams with nothing on top, for asyncio: bytes in, lines out,
    no ids and no checks. For conformance tests and experiments with the protocol itself."""

    def __init__(self, path: str | os.PathLike[str] | None = None) -> None:
        self._path = path
        self._pipes: _Pipes | None = None
        self._lines: asyncio.Queue[bytes] = asyncio.Queue()
        self._output_ended = False

    async def start(self) -> AsyncRawEngine:
        if self._pipes is not None:
            raise RuntimeError("this engine was already started")
        pipes = _Pipes(
            lambda line: self._lines.put_nowait(line + b"\n"),
            self._lines.put_nowait,
            lambda _: self._lines.put_nowait(b""),
        )
        await pipes.spawn(locate_engine(self._path))
        self._pipes = pipes
        stop_at_exit(self, pipes.kill_at_exit)
        return self

    async def __aenter__(self) -> AsyncRawEngine:
        return self if self._pipes is not None else await self.start()

    async def __aexit__(self, *exc_info: object) -> None:
        await self.close()

    async def write(self, data: bytes, *, timeout: float | None = None) -> None:
        """Writes data to the engine's input as it is and waits for room in its buffer.
        Raises EngineExitedError once the engine has exited."""
        pipes = self._started()
        if pipes.input_closed:
            raise EngineClosedError("the engine's input was closed")
        pipes.write(data)
        try:
            await asyncio.wait_for(self._drained(pipes), timeout)
        except asyncio.TimeoutError:
            raise EngineTimeoutError(
                f"could not write within {timeout} s", timeout=timeout
            ) from None
        if pipes.input_broken:
            assert pipes.exit_error is not None
            raise copy.copy(pipes.exit_error)

    @staticmethod
    async def _drained(pipes: _Pipes) -> None:
        if pipes.full:
            await pipes.room()
            pipes.wake_next()
        if pipes.input_broken:
            await asyncio.shield(pipes.ended)

    async def readline(self, *, timeout: float | None = None) -> bytes:
        """The next line of output with its line feed (a last line may lack it); b"" once
        the output has ended."""
        self._started()
        if self._output_ended:
            return b""
        try:
            line = await asyncio.wait_for(self._lines.get(), timeout)
        except asyncio.TimeoutError:
            raise EngineTimeoutError(f"no line within {timeout} s", timeout=timeout) from None
        self._output_ended = line == b""
        return line

    def close_input(self) -> None:
        """Ends the engine's input; the engine answers what it has read and exits."""
        self._started().close_input()

    async def wait(self, *, timeout: float | None = None) -> int:
        """Waits for the engine's exit: its status, or minus the signal that killed it."""
        return await _wait_end(self._started(), timeout)

    async def close(self, *, timeout: float = 2.0) -> None:
        """Ends the input, waits up to timeout seconds for the exit, then kills."""
        if self._pipes is not None:
            self._pipes.close_input()
            await self._pipes.stop(time.monotonic() + timeout)
            forget_at_exit(self)

    @property
    def stderr(self) -> bytes:
        """What the engine wrote on standard error (its last 64 KiB)."""
        return b"" if self._pipes is None else self._pipes.tail.raw()

    def _started(self) -> _Pipes:
        if self._pipes is None:
            raise EngineClosedError("the engine was not started")
        return self._pipes
