"""The plain front end: blocking calls for scripts and threaded hosts.

Standard error is read all the time by a thread of its own, so that pipe never fills up.
Standard output is read by one thread at a time, whichever holds the reader's turn: a caller
that waits for its own answer while nobody else reads takes the turn and reads the answer
itself (no hand-over between threads on that path); otherwise a background thread takes it
whenever answers are due and nobody reads. Callers write their own lines, under a lock that
keeps every line whole and in the order of its id. The engine's input is non-blocking, so a
write waits for room in the pipe (back-pressure) only until the caller's deadline.
"""

from __future__ import annotations

import concurrent.futures
import copy
import heapq
import itertools
import math
import os
import queue
import select
import subprocess
import threading
import time
from collections import deque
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
    OUTPUT_END_GRACE,
    ProcessView,
    StderrTail,
    exited_error,
    forget_at_exit,
    locate_engine,
    logger,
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
_CHUNK = 1 << 18
# The lines of submit() are written together, by a thread of their own, or as soon as they
# hold this many bytes: a system call per line would cost far more than the line.
_BATCH_BYTES = 64 * 1024


def _deadline(timeout: float | None) -> float | None:
    return None if timeout is None or math.isinf(timeout) else time.monotonic() + timeout


def _remaining(deadline: float | None) -> float | None:
    return None if deadline is None else max(0.0, deadline - time.monotonic())


class _Pipes:
    """The engine process with its three pipes, the reader's turn on its output and the
    thread that reads its standard error."""

    def __init__(
        self,
        path: str,
        on_line: Callable[[bytes], None],
        on_rest: Callable[[bytes], None],
        on_end: Callable[[EngineExitedError], None],
        answers_due: Callable[[], bool],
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
        self._answers_due = answers_due
        assert self.proc.stdin is not None and self.proc.stdout is not None
        self._stdin = self.proc.stdin
        self._stdout_fd = self.proc.stdout.fileno()
        widen_pipe(self._stdin.fileno())
        widen_pipe(self._stdout_fd)
        os.set_blocking(self._stdin.fileno(), False)
        self._room = select.poll()
        self._room.register(self._stdin.fileno(), select.POLLOUT)
        self._output = select.poll()
        self._output.register(self._stdout_fd, select.POLLIN)
        self._splitter = LineSplitter()
        self._backlog: deque[bytes] = deque()  # lines read and not yet handed on
        self.input_closed = False  # closed by the client
        self.input_broken = False  # the engine stopped reading (it has exited)
        # The reader's turn: held by at most one thread, taken and given back under _turn.
        self._turn = threading.Condition(threading.Lock())
        self._reading = False
        self._output_ended = False
        self._watch_end = False  # read on to the end of output even with no answer due
        self.ended = threading.Event()
        self.exit_error: EngineExitedError | None = None
        self._stderr_reader = threading.Thread(
            target=self._read_stderr, name=f"trelvane-engine {self.pid} stderr", daemon=True
        )
        self._stdout_reader = threading.Thread(
            target=self._read_in_background,
            name=f"trelvane-engine {self.pid} stdout",
            daemon=True,
        )

    def start_reading(self) -> None:
        """Starts the two threads; the callbacks may run from then on."""
        self._stderr_reader.start()
        self._stdout_reader.start()

    def write(self, data: bytes, deadline: float | None) -> int:
        """Writes data, waiting for room in the pipe until the deadline. Gives the number of
        bytes written: all of them, or fewer when the deadline passed first. Once the engine
        reads no more, everything counts as written: its exit will fail the request."""
        if self.input_closed or self.input_broken:
            return len(data)
        try:
            done = os.write(self._stdin.fileno(), data)
        except BlockingIOError:
            done = 0
        except BrokenPipeError:
            self.input_broken = True
            return len(data)
        if done == len(data):
            return done
        view = memoryview(data)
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
        """Kills the engine; its end is read and reported as any other."""
        try:
            self.proc.kill()  # does nothing once the process has been waited for
        except ProcessLookupError:
            pass
        self.watch_end()

    # The reader's turn

    def take_turn(self) -> bool:
        """Takes the reader's turn if nobody holds it; the taker must call give_turn()."""
        with self._turn:
            if self._reading or self._output_ended:
                return False
            self._reading = True
            return True

    def give_turn(self) -> None:
        with self._turn:
            self._reading = False
            if self._wanted():
                self._turn.notify()

    def wake(self) -> None:
        """Tells the background reader that answers may be due."""
        with self._turn:
            if not self._reading:
                self._turn.notify()

    def watch_end(self) -> None:
        """Has the output read to its end, so that the end of the engine is seen and reported."""
        with self._turn:
            self._watch_end = True
            self._turn.notify()

    def read_until(self, done: Callable[[], bool], deadline: float | None) -> None:
        """With the turn held: reads the output and hands its lines on until done() is true,
        the deadline passes or the output ends."""
        while not done():
            if deadline is not None and not self._backlog:
                left = max(0.0, deadline - time.monotonic())
                if not self._output.poll(math.ceil(left * 1000)):
                    if time.monotonic() >= deadline:
                        return
                    continue
            if not self._read_chunk():
                return

    def stop(self, deadline: float | None) -> None:
        """Waits until the deadline for the engine to end by itself, then kills it; returns
        once its end has been reported."""
        self.watch_end()
        if self.take_turn():
            try:
                self.read_until(self.ended.is_set, deadline)
            finally:
                self.give_turn()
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

    def _wanted(self) -> bool:
        return not self._output_ended and (self._watch_end or self._answers_due())

    def _read_in_background(self) -> None:
        while True:
            with self._turn:
                while self._reading or not self._wanted():
                    if self._output_ended:
                        return
                    self._turn.wait()
                self._reading = True
            try:
                while self._read_chunk() and self._answers_due_or_watched():
                    pass
            except Exception:
                # A fault of the client itself: stop the engine rather than leave callers
                # waiting; its end fails them.
                logger.exception("engine %d: reading its output failed", self.pid)
                self.kill()
                self._backlog.clear()
                self._on_line = lambda line: None
                while self._read_chunk():
                    pass
            finally:
                self.give_turn()

    def _answers_due_or_watched(self) -> bool:
        with self._turn:
            return self._wanted()

    def _read_chunk(self) -> bool:
        """Reads one chunk of output and hands on the lines it completes; at the end of the
        output, reports the end of the engine and gives False. A line is taken off the
        backlog only once handed on, so an exception in between (KeyboardInterrupt in the
        thread that holds the turn) loses none: the next reader goes on from there."""
        backlog = self._backlog
        if not backlog:
            data = os.read(self._stdout_fd, _CHUNK)
            if not data:
                self._end_of_output()
                return False
            backlog.extend(self._splitter.feed(data))
        on_line = self._on_line
        while backlog:
            on_line(backlog[0])
            backlog.popleft()
        return True

    def _end_of_output(self) -> None:
        with self._turn:
            self._output_ended = True
            self._turn.notify_all()
        rest = self._splitter.rest()
        if rest:
            self._on_rest(rest)
        self._report_end()

    def _read_stderr(self) -> None:
        assert self.proc.stderr is not None
        try:
            while True:
                data = os.read(self.proc.stderr.fileno(), 1 << 16)
                if not data:
                    break
                self.tail.feed(data)
        finally:
            self.proc.stderr.close()

    def _report_end(self) -> None:
        output_closed = False
        try:
            returncode = self.proc.wait(OUTPUT_END_GRACE)
        except subprocess.TimeoutExpired:  # its output ended, yet it runs on
            output_closed = True
            self.kill()
            returncode = self.proc.wait()
        self._stderr_reader.join(_EXIT_GRACE)
        assert self.proc.stdout is not None
        self.proc.stdout.close()
        self.exit_error = exited_error(self.pid, returncode, self.tail, output_closed)
        try:
            self._on_end(self.exit_error)
        finally:
            self.ended.set()


class _Timeouts:
    """Fails the futures of submit() whose answer has not come by their deadline: one thread
    per engine, started by the first such request."""

    def __init__(self, pid: int) -> None:
        self._pid = pid
        self._heap: list[tuple[float, int, Future[Any], EngineTimeoutError]] = []
        self._order = itertools.count()
        self._changed = threading.Condition(threading.Lock())
        self._thread: threading.Thread | None = None
        self._stopped = False

    def add(self, deadline: float, future: Future[Any], error: EngineTimeoutError) -> None:
        with self._changed:
            if self._stopped:
                return
            heapq.heappush(self._heap, (deadline, next(self._order), future, error))
            if self._thread is None:
                self._thread = threading.Thread(
                    target=self._run, name=f"trelvane-engine {self._pid} timeouts", daemon=True
                )
                self._thread.start()
            elif self._heap[0][2] is future:
                self._changed.notify()

    def stop(self) -> None:
        with self._changed:
            self._stopped = True
            self._heap.clear()
            self._changed.notify()

    def _run(self) -> None:
        while True:
            expired = []
            with self._changed:
                if self._stopped:
                    return
                now = time.monotonic()
                while self._heap and self._heap[0][0] <= now:
                    expired.append(heapq.heappop(self._heap))
                if not expired:
                    self._changed.wait(self._heap[0][0] - now if self._heap else None)
                    continue
            for _, _, future, error in expired:
                if not future.done():
                    try:
                        future.set_exception(error)
                    except concurrent.futures.InvalidStateError:
                        pass  # answered in the meantime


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
        self._lock = threading.Lock()  # guards _core
        self._write_lock = threading.Lock()  # one writer at a time, lines in the order of ids
        self._close_lock = threading.Lock()
        self._unsent = b""  # the rest of a line cut short by a timeout; goes before any other
        self._queued: list[bytes] = []  # lines of submit() not yet written; next after _unsent
        self._queued_size = 0
        self._flush_wanted = threading.Condition(threading.Lock())
        self._flush_pending = False
        self._flusher: threading.Thread | None = None
        self._closing = False
        self._timeouts: _Timeouts | None = None
        self.info: HelloResult | None = None
        """The engine's answer to the "hello" of start()."""

    # Life cycle

    def start(self) -> Engine:
        """Starts the engine and checks its protocol with "hello". Raises EngineStartError
        when the binary cannot be run, ProtocolMismatchError when the engine speaks another
        protocol (it is then shut down), or the error of the failed "hello"."""
        if self._pipes is not None:
            raise RuntimeError("this engine was already started")
        pipes = _Pipes(
            locate_engine(self._path),
            self._on_line,
            self._on_rest,
            self._on_end,
            lambda: self._core.waiting,
        )
        self._pipes = pipes
        self._timeouts = _Timeouts(pipes.pid)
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
        a wait of up to timeout (default close_timeout) seconds from this call, then a kill.
        Requests still waiting then fail with EngineExitedError, later ones with
        EngineClosedError. Safe to call more than once."""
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

    def wait(self, *, timeout: float | None = None) -> int:
        """Waits for the engine's end (after shutdown(), or however it ends) without asking
        for it: its exit status, or minus the signal that ended it. EngineTimeoutError when it
        runs on past timeout seconds."""
        pipes = self._started()
        pipes.watch_end()
        if not pipes.ended.wait(timeout):
            raise EngineTimeoutError(f"the engine did not exit within {timeout} s", timeout=timeout)
        assert pipes.proc.returncode is not None
        return pipes.proc.returncode

    def __enter__(self) -> Engine:
        return self if self._pipes is not None else self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    # Requests

    def submit(self, cmd: str, args: Any = None, *, timeout: float | None = None) -> Future[Any]:
        """Sends a request and returns at once with a future of its result; the future fails
        with EngineError for an error response, and with EngineTimeoutError when no answer
        came within timeout seconds (default: the engine's timeout; math.inf: none). Use it
        to keep many requests in flight."""
        timeout = self._timeout if timeout is None else timeout
        deadline = _deadline(timeout)
        future: Future[Any] = Future()
        pending = self._send(cmd, args, future, deadline, timeout, queue=True)
        assert self._pipes is not None
        self._pipes.wake()
        if deadline is not None and self._timeouts is not None:
            error = EngineTimeoutError.unanswered(cmd, pending.id, timeout)
            self._timeouts.add(deadline, future, error)
        return future

    def request(self, cmd: str, args: Any = None, *, timeout: float | None = None) -> Any:
        """Sends a request and waits for its result. Raises EngineError for an error response
        and EngineTimeoutError when no answer came within timeout seconds (default: the
        engine's timeout; math.inf: none). The late answer is dropped; later requests are
        unaffected."""
        timeout = self._timeout if timeout is None else timeout
        deadline = _deadline(timeout)
        future: Future[Any] = Future()
        pending = self._send(cmd, args, future, deadline, timeout)
        pipes = self._pipes
        assert pipes is not None
        if pipes.take_turn():
            try:
                pipes.read_until(future.done, deadline)
            finally:
                pipes.give_turn()
        else:
            pipes.wake()
        try:
            return future.result(_remaining(deadline))
        except concurrent.futures.TimeoutError:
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
        timeout = self._timeout if timeout is None else timeout
        deadline = _deadline(timeout)
        self.request("shutdown", timeout=timeout)
        self.wait(timeout=_remaining(deadline))

    # What the engine shows of itself

    @property
    def returncode(self) -> int | None:
        """The exit status once the engine has ended (negative: killed by that signal)."""
        return None if self._pipes is None else self._pipes.proc.returncode

    def __repr__(self) -> str:
        return f"<Engine pid={self.pid} returncode={self.returncode}>"

    # Inside

    def _started(self) -> _Pipes:
        if self._pipes is None:
            raise EngineClosedError("the engine was not started")
        return self._pipes

    def _send(
        self,
        cmd: str,
        args: Any,
        waiter: Future[Any],
        deadline: float | None,
        timeout: float | None,
        *,
        closing: bool = False,
        queue: bool = False,
    ) -> Pending:
        """Registers a request and writes its line, or with queue leaves the line to be
        written with the lines of other requests made meanwhile."""
        if not isinstance(cmd, str):
            raise TypeError(f"cmd must be a str, not {type(cmd).__name__}")
        cmd_text = encode_cmd(cmd)
        args_text = encode_value(args, strict_floats=self._strict_floats)
        pipes = self._started()
        left = _remaining(deadline)
        if not self._write_lock.acquire(timeout=-1 if left is None else left):
            raise EngineTimeoutError.unsent(cmd, timeout)
        try:
            if self._closing and not closing:
                raise EngineClosedError("the engine was closed")
            if self._queued and not queue:
                self._unsent += b"".join(self._queued)
                self._queued.clear()
                self._queued_size = 0
            if self._unsent and not queue:
                self._unsent = self._unsent[self._write(pipes, self._unsent, deadline) :]
                if self._unsent:
                    raise EngineTimeoutError.unsent(cmd, timeout)
            with self._lock:
                pending, line = self._core.add(cmd, cmd_text, args_text, cast(Waiter, waiter))
            trace(pipes.pid, ">", line)
            if queue:
                self._queued.append(line)
                self._queued_size += len(line)
                if self._queued_size + len(self._unsent) >= _BATCH_BYTES:
                    self._write_queued(pipes, deadline)
                self._wake_flusher()
                return pending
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

    def _write_queued(self, pipes: _Pipes, deadline: float | None) -> None:
        """With the write lock held: writes what waits, until the deadline; what is left of
        it stays first in line. The requests in it are registered already: their answers come
        once it is all written, or their timeouts fail them."""
        data = self._unsent + b"".join(self._queued)
        self._queued.clear()
        self._queued_size = 0
        self._unsent = data[self._write(pipes, data, deadline) :]

    def _wake_flusher(self) -> None:
        with self._flush_wanted:
            if self._flush_pending:
                return
            self._flush_pending = True
            if self._flusher is None:
                self._flusher = threading.Thread(
                    target=self._flush_in_background,
                    name=f"trelvane-engine {self.pid} writer",
                    daemon=True,
                )
                self._flusher.start()
            else:
                self._flush_wanted.notify()

    def _flush_in_background(self) -> None:
        pipes = self._started()
        while not pipes.ended.is_set():
            with self._flush_wanted:
                while not self._flush_pending:
                    self._flush_wanted.wait()
                self._flush_pending = False
            with self._write_lock:
                if self._unsent or self._queued:
                    self._write_queued(pipes, None)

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
        if self._flusher is not None:
            self._wake_flusher()  # to see the end and stop
        if self._timeouts is not None:
            self._timeouts.stop()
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
            lambda: True,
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
