"""The plain front end: blocking calls for scripts and threaded hosts.

Two threads per engine read its standard output and standard error as they come, so neither
pipe can fill up and block the engine, whatever the callers do. Callers write their own lines,
under a lock that keeps every line whole and in the order of its id. The engine's input is
non-blocking, so a write waits for room in the pipe (back-pressure) only until the caller's
deadline.
"""

from __future__ import annotations

import copy
import math
import os
import queue
import select
import subprocess
import threading
import time
from collections.abc import Callable
from concurrent.futures import Future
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
    ProcessView,
    StderrTail,
    exited_error,
    forget_at_exit,
    locate_engine,
    logger,
    start_error,
    stop_at_exit,
    trace,
)
from ._wire import LineSplitter, encode_value, parse_response
from .errors import (
    EngineClosedError,
    EngineError,
    EngineExitedError,
    EngineTimeoutError,
    ProtocolError,
    TrelvaneError,
)

# How long the end of output may precede the exit of the process before it is killed.
_EXIT_GRACE = 2.0


def _deadline(timeout: float | None) -> float | None:
    return None if timeout is None else time.monotonic() + timeout


def _remaining(deadline: float | None) -> float | None:
    return None if deadline is None else max(0.0, deadline - time.monotonic())


class _Pipes:
    """The engine process with its three pipes and the two threads that read them."""

    def __init__(
        self,
        path: str,
        on_line: Callable[[bytes], None],
        on_rest: Callable[[bytes], None],
        on_end: Callable[[EngineExitedError], None],
    ) -> None:
        try:
            self.proc = subprocess.Popen(
                [path],
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                bufsize=0,
            )
        except OSError as exc:
            raise start_error(path, exc) from exc
        self.pid = self.proc.pid
        self.tail = StderrTail(self.pid)
        self._on_line, self._on_rest, self._on_end = on_line, on_rest, on_end
        assert self.proc.stdin is not None
        self._stdin = self.proc.stdin
        os.set_blocking(self._stdin.fileno(), False)
        self._room = select.poll()
        self._room.register(self._stdin.fileno(), select.POLLOUT)
        self.input_closed = False  # closed by the client
        self.input_broken = False  # the engine stopped reading (it has exited)
        self.ended = threading.Event()
        self.exit_error: EngineExitedError | None = None
        self._stderr_reader = threading.Thread(
            target=self._read_stderr, name=f"trelvane-engine {self.pid} stderr", daemon=True
        )
        self._stdout_reader = threading.Thread(
            target=self._read_stdout, name=f"trelvane-engine {self.pid} stdout", daemon=True
        )

    def start_reading(self) -> None:
        """Starts the two readers; the callbacks may run from then on."""
        self._stderr_reader.start()
        self._stdout_reader.start()

    def write(self, data: bytes, deadline: float | None) -> int:
        """Writes data, waiting for room in the pipe until the deadline. Gives the number of
        bytes written: all of them, or fewer when the deadline passed first. Once the engine
        reads no more, everything counts as written: its exit will fail the request."""
        if self.input_closed or self.input_broken:
            return len(data)
        view = memoryview(data)
        done = 0
        while done < len(data):
            try:
                done += os.write(self._stdin.fileno(), view[done:])
            except BlockingIOError:
                left = _remaining(deadline)
                if left == 0.0:
                    return done
                self._room.poll(None if left is None else math.ceil(left * 1000))
            except BrokenPipeError:
                self.input_broken = True
                return len(data)
        return done

    def close_input(self) -> None:
        if not self.input_closed:
            self.input_closed = True
            self._stdin.close()

    def kill(self) -> None:
        try:
            self.proc.kill()  # does nothing once the process has been waited for
        except ProcessLookupError:
            pass

    def stop(self, deadline: float | None) -> None:
        """Waits until the deadline for the engine to end by itself, then kills it; returns
        once its end has been reported."""
        if threading.current_thread() is self._stdout_reader:
            self.kill()  # called back from the reader: it reports the end after returning
            return
        if not self.ended.wait(_remaining(deadline)):
            self.kill()
            self.ended.wait(_EXIT_GRACE)

    def stop_at_exit(self) -> None:
        """Quick stop when the interpreter exits: end of input, a short wait, then kill."""
        try:
            self.close_input()
        except OSError:
            pass
        try:
            self.proc.wait(0.5)
        except subprocess.TimeoutExpired:
            self.kill()
            self.proc.wait(_EXIT_GRACE)

    def _read_stdout(self) -> None:
        assert self.proc.stdout is not None
        splitter = LineSplitter()
        try:
            while data := os.read(self.proc.stdout.fileno(), 1 << 18):
                for line in splitter.feed(data):
                    self._on_line(line)
            rest = splitter.rest()
            if rest:
                self._on_rest(rest)
        except Exception:
            # A fault of the client itself: stop the engine rather than leave callers waiting.
            logger.exception("engine %d: reading its output failed", self.pid)
            self.kill()
        finally:
            self._report_end()

    def _read_stderr(self) -> None:
        assert self.proc.stderr is not None
        try:
            while data := os.read(self.proc.stderr.fileno(), 1 << 16):
                self.tail.feed(data)
        finally:
            self.proc.stderr.close()

    def _report_end(self) -> None:
        try:
            returncode = self.proc.wait(_EXIT_GRACE)
        except subprocess.TimeoutExpired:  # its output ended, yet it runs on
            self.kill()
            returncode = self.proc.wait()
        self._stderr_reader.join(_EXIT_GRACE)
        assert self.proc.stdout is not None
        self.proc.stdout.close()
        self.exit_error = exited_error(self.pid, returncode, self.tail)
        try:
            self._on_end(self.exit_error)
        finally:
            self.ended.set()


class Engine(ProcessView):
    """trelvane-engine as a child process, driven by blocking calls.

    Use it as a context manager (``with Engine() as engine:``) or call start() and close().
    Every method may be called from several threads at once; requests from all threads are
    in flight together and each caller gets its own answer.
    """

    def __init__(
        self,
        path: str | os.PathLike[str] | None = None,
        *,
        start_timeout: float | None = 10.0,
        close_timeout: float = 2.0,
    ) -> None:
        """path: the engine binary; else $TRELVANE_ENGINE; else trelvane-engine on PATH.
        start_timeout bounds the "hello" of start(); close_timeout is close()'s grace period."""
        self._path = path
        self._start_timeout = start_timeout
        self._close_timeout = close_timeout
        self._pipes: _Pipes | None = None
        self._core = Correlator()
        self._lock = threading.Lock()  # guards _core
        self._write_lock = threading.Lock()  # one writer at a time, lines in the order of ids
        self._close_lock = threading.Lock()
        self._unsent = b""  # the rest of a line cut short by a timeout; goes before any other
        self._closing = False
        self.info: HelloResult | None = None
        """The engine's answer to the "hello" of start()."""

    # Life cycle

    def start(self) -> Engine:
        """Starts the engine and checks its protocol with "hello". Raises EngineStartError
        when the binary cannot be run, ProtocolMismatchError when the engine speaks another
        protocol (it is then shut down), or the error of the failed "hello"."""
        if self._pipes is not None:
            raise RuntimeError("this engine was already started")
        pipes = _Pipes(locate_engine(self._path), self._on_line, self._on_rest, self._on_end)
        self._pipes = pipes
        stop_at_exit(self, pipes.stop_at_exit)
        pipes.start_reading()
        try:
            self.info = check_hello(self.hello(timeout=self._start_timeout))
        except EngineError as exc:
            self.close()
            raise (mismatch_from(exc) or exc) from None
        except BaseException:
            self.close()
            raise
        return self

    def close(self, *, timeout: float | None = None) -> None:
        """Shuts the engine down: "shutdown" after the requests already sent, end of input,
        a wait of up to timeout (default close_timeout) seconds, then a kill. Requests still
        waiting then fail with EngineExitedError, later ones with EngineClosedError. Safe to
        call more than once."""
        with self._close_lock:
            self._closing = True
            pipes = self._pipes
            if pipes is None:
                return
            deadline = time.monotonic() + (self._close_timeout if timeout is None else timeout)
            if not pipes.ended.is_set() and self._core.failure is None:
                try:
                    self._send("shutdown", None, Future(), deadline, timeout, closing=True)
                except TrelvaneError:
                    pass  # the engine ends one way or the other below
            if self._write_lock.acquire(timeout=_remaining(deadline) or 0.0):
                try:
                    pipes.close_input()
                finally:
                    self._write_lock.release()
            pipes.stop(deadline)
            with self._write_lock:  # a writer that was stuck has met the closed pipe by now
                pipes.close_input()
            forget_at_exit(self)

    def __enter__(self) -> Engine:
        return self if self._pipes is not None else self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    # Requests

    def submit(self, cmd: str, args: Any = None, *, timeout: float | None = None) -> Future[Any]:
        """Sends a request and returns at once with a future of its result; the future fails
        with EngineError for an error response. Use it to keep many requests in flight.
        timeout bounds only the wait for room in the engine's input."""
        future: Future[Any] = Future()
        self._send(cmd, args, future, _deadline(timeout), timeout)
        return future

    def request(self, cmd: str, args: Any = None, *, timeout: float | None = None) -> Any:
        """Sends a request and waits for its result. Raises EngineError for an error response
        and EngineTimeoutError when no answer came within timeout seconds (the late answer
        is dropped; later requests are unaffected)."""
        deadline = _deadline(timeout)
        future: Future[Any] = Future()
        pending = self._send(cmd, args, future, deadline, timeout)
        try:
            return future.result(_remaining(deadline))
        except TimeoutError:
            if future.cancel():
                raise EngineTimeoutError.unanswered(cmd, pending.id, timeout) from None
            return future.result()  # answered just now

    def hello(self, protocol: int = PROTOCOL, *, timeout: float | None = None) -> HelloResult:
        """The "hello" command: the engine's commands, version and protocol."""
        return cast(HelloResult, self.request("hello", {"protocol": protocol}, timeout=timeout))

    def ping(self, echo: Any = None, *, timeout: float | None = None) -> Any:
        """The "ping" command: gives back echo as the engine returned it."""
        return self.request("ping", {"echo": echo}, timeout=timeout)["echo"]

    def shutdown(self, *, timeout: float | None = None) -> None:
        """The "shutdown" command: waits for its answer and for the engine's exit. Later
        requests fail with EngineExitedError (status 0)."""
        deadline = _deadline(timeout)
        self.request("shutdown", timeout=timeout)
        if self._pipes is not None:
            self._pipes.ended.wait(_remaining(deadline))

    # What the engine shows of itself

    @property
    def returncode(self) -> int | None:
        """The exit status once the engine has ended (negative: killed by that signal)."""
        return None if self._pipes is None else self._pipes.proc.returncode

    def __repr__(self) -> str:
        return f"<Engine pid={self.pid} returncode={self.returncode}>"

    # Inside

    def _send(
        self,
        cmd: str,
        args: Any,
        waiter: Future[Any],
        deadline: float | None,
        timeout: float | None,
        *,
        closing: bool = False,
    ) -> Pending:
        if not isinstance(cmd, str):
            raise TypeError(f"cmd must be a str, not {type(cmd).__name__}")
        cmd_text, args_text = encode_value(cmd), encode_value(args)
        pipes = self._pipes
        if pipes is None:
            raise EngineClosedError("the engine was not started")
        left = _remaining(deadline)
        if not self._write_lock.acquire(timeout=-1 if left is None else left):
            raise EngineTimeoutError.unsent(cmd, timeout)
        try:
            if self._closing and not closing:
                raise EngineClosedError("the engine was closed")
            if self._unsent:
                self._unsent = self._unsent[self._write(pipes, self._unsent, deadline) :]
                if self._unsent:
                    raise EngineTimeoutError.unsent(cmd, timeout)
            with self._lock:
                pending, line = self._core.add(cmd, cmd_text, args_text, cast(Waiter, waiter))
            trace(pipes.pid, ">", line)
            written = self._write(pipes, line, deadline)
            if written < len(line):
                if written == 0:
                    with self._lock:
                        self._core.withdraw(pending)
                    raise EngineTimeoutError.unsent(cmd, timeout)
                # Part of the line is out: the rest must follow before any other line, and the
                # answer will come; it is dropped, as for any request that timed out.
                self._unsent = line[written:]
                waiter.cancel()
                raise EngineTimeoutError.unanswered(cmd, pending.id, timeout)
            return pending
        finally:
            self._write_lock.release()

    def _write(self, pipes: _Pipes, data: bytes, deadline: float | None) -> int:
        """pipes.write; but an exception in the middle of it (a KeyboardInterrupt) leaves part
        of a line written, and nothing may follow that part: the engine is stopped and every
        request fails, rather than the next line being glued to half of this one."""
        try:
            return pipes.write(data, deadline)
        except BaseException:
            self._fail(ProtocolError("a line to the engine was cut short; the engine was stopped"))
            pipes.kill()
            raise

    def _on_line(self, line: bytes) -> None:
        assert self._pipes is not None
        trace(self._pipes.pid, "<", line)
        if self._core.failure is not None:
            return  # the stream is already given up; the engine is being stopped
        try:
            response = parse_response(line)
            with self._lock:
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
        with self._lock:
            failure, waiting = self._core.fail(failure)
        settle_failed(waiting, failure)


class RawEngine(ProcessView):
    """The engine's standard streams with nothing on top: bytes in, lines out, no ids and no
    checks. For conformance tests and experiments with the protocol itself.

    Standard output and standard error are read all the time, as in Engine; lines wait in a
    queue for readline().
    """

    def __init__(self, path: str | os.PathLike[str] | None = None) -> None:
        self._path = path
        self._pipes: _Pipes | None = None
        self._lines: queue.SimpleQueue[bytes] = queue.SimpleQueue()
        self._output_ended = False

    def start(self) -> RawEngine:
        if self._pipes is not None:
            raise RuntimeError("this engine was already started")
        self._pipes = _Pipes(
            locate_engine(self._path),
            lambda line: self._lines.put(line + b"\n"),
            self._lines.put,
            lambda _: self._lines.put(b""),
        )
        stop_at_exit(self, self._pipes.stop_at_exit)
        self._pipes.start_reading()
        return self

    def __enter__(self) -> RawEngine:
        return self if self._pipes is not None else self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def write(self, data: bytes, *, timeout: float | None = None) -> None:
        """Writes data to the engine's input as it is. Raises EngineExitedError once the
        engine has exited, EngineTimeoutError when the pipe had no room in time (the bytes
        not written are then dropped)."""
        pipes = self._started()
        if pipes.input_closed:
            raise EngineClosedError("the engine's input was closed")
        if pipes.write(data, _deadline(timeout)) < len(data):
            raise EngineTimeoutError(f"could not write within {timeout} s", timeout=timeout)
        if pipes.input_broken:
            pipes.ended.wait()
            assert pipes.exit_error is not None
            raise copy.copy(pipes.exit_error)

    def readline(self, *, timeout: float | None = None) -> bytes:
        """The next line of output with its line feed (a last line may lack it); b"" once
        the output has ended."""
        self._started()
        if self._output_ended:
            return b""
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise EngineTimeoutError(f"no line within {timeout} s", timeout=timeout) from None
        self._output_ended = line == b""
        return line

    def close_input(self) -> None:
        """Ends the engine's input; the engine answers what it has read and exits."""
        self._started().close_input()

    def wait(self, *, timeout: float | None = None) -> int:
        """Waits for the engine's exit: its status, or minus the signal that killed it."""
        pipes = self._started()
        if not pipes.ended.wait(timeout):
            raise EngineTimeoutError(f"the engine did not exit within {timeout} s", timeout=timeout)
        assert pipes.proc.returncode is not None
        return pipes.proc.returncode

    def close(self, *, timeout: float = 2.0) -> None:
        """Ends the input, waits up to timeout seconds for the exit, then kills."""
        if self._pipes is not None:
            self._pipes.close_input()
            self._pipes.stop(_deadline(timeout))
            forget_at_exit(self)

    @property
    def returncode(self) -> int | None:
        return None if self._pipes is None else self._pipes.proc.returncode

    @property
    def stderr(self) -> bytes:
        """What the engine wrote on standard error (its last 64 KiB)."""
        return b"" if self._pipes is None else self._pipes.tail.raw()

    def _started(self) -> _Pipes:
        if self._pipes is None:
            raise EngineClosedError("the engine was not started")
        return self._pipes
