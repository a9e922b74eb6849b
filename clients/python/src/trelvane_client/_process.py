"""What both front ends need around the engine process: finding the binary, the tail of its
standard error, the error that describes its end, tracing, and stopping engines that are
still running when the interpreter exits."""

from __future__ import annotations

import atexit
import errno
import fcntl
import logging
import os
import shutil
import threading
from collections.abc import Callable
from typing import Protocol

from .errors import EngineExitedError, EngineStartError

ENGINE_ENV = "TRELVANE_ENGINE"
ENGINE_NAME = "trelvane-engine"
DIAGNOSTIC_PREFIX = "trelvane-engine: "

logger = logging.getLogger("trelvane_client")
# A library leaves the output of its records to the host: without this, an unconfigured host
# would get every warning on its own standard error through logging's last-resort handler.
logger.addHandler(logging.NullHandler())

# How long the end of the engine's output may precede the end of its process: past this, the
# engine has closed its output but runs on, and it is stopped.
OUTPUT_END_GRACE = 0.5


def locate_engine(path: str | os.PathLike[str] | None) -> str:
    """The binary to start: the explicit path, else $TRELVANE_ENGINE, else trelvane-engine.
    A name with a slash is a path; a bare name is looked up on PATH."""
    if path is None:
        path = os.environ.get(ENGINE_ENV) or ENGINE_NAME
    text = os.fspath(path)
    if os.sep in text:
        return text
    found = shutil.which(text)
    if found is None:
        raise EngineStartError(
            text, f"not found on PATH (pass a path or set {ENGINE_ENV})", errno.ENOENT
        )
    return found


# Linux's fcntl to resize a pipe (fcntl.F_SETPIPE_SZ from Python 3.10 on).
_F_SETPIPE_SZ = 1031
PIPE_SIZE = 1 << 20


def widen_pipe(fd: int) -> None:
    """Lets a pipe to or from the engine hold a megabyte instead of 64 KiB, so that many
    requests or answers in flight take fewer system calls and fewer waits for room. Where the
    system refuses (a lower limit for pipes), the pipe stays as it is."""
    try:
        fcntl.fcntl(fd, _F_SETPIPE_SZ, PIPE_SIZE)
    except OSError:
        pass


def start_error(path: str, exc: OSError) -> EngineStartError:
    return EngineStartError(path, exc.strerror or str(exc), exc.errno)


def trace(pid: int, direction: str, line: bytes) -> None:
    """Logs one line sent (">") or received ("<") at debug level."""
    if logger.isEnabledFor(logging.DEBUG):
        logger.debug(
            "engine %d %s %s", pid, direction, line.rstrip(b"\n").decode("utf-8", "replace")
        )


class StderrTail:
    """The last bytes the engine wrote on standard error, kept within a fixed bound, so the
    pipe is always drained and never fills up."""

    LIMIT = 64 * 1024

    def __init__(self, pid: int) -> None:
        self._pid = pid
        self._data = bytearray()
        self._lock = threading.Lock()

    def feed(self, data: bytes) -> None:
        text = data[:1000].decode("utf-8", "replace").rstrip("\n")
        logger.warning("engine %d stderr: %s%s", self._pid, text, "..." if len(data) > 1000 else "")
        with self._lock:
            self._data += data
            if len(self._data) > 2 * self.LIMIT:
                del self._data[: -self.LIMIT]

    def raw(self) -> bytes:
        with self._lock:
            return bytes(self._data[-self.LIMIT :])

    def lines(self, count: int = 20) -> tuple[str, ...]:
        return tuple(self.raw().decode("utf-8", "replace").splitlines()[-count:])

    def diagnostic(self) -> str | None:
        """The engine's last "trelvane-engine: ..." line, if any."""
        for line in reversed(self.lines()):
            if line.startswith(DIAGNOSTIC_PREFIX):
                return line
        return None


class _ProcessPipes(Protocol):
    """The part of a front end's pipes that tells about the engine process."""

    @property
    def pid(self) -> int:
        ...

    @property
    def tail(self) -> StderrTail:
        ...


class ProcessView:
    """What every front end shows of its engine process: its pid and its standard error."""

    _pipes: _ProcessPipes | None

    @property
    def pid(self) -> int | None:
        return None if self._pipes is None else self._pipes.pid

    @property
    def stderr_tail(self) -> tuple[str, ...]:
        """The last lines the engine wrote on standard error."""
        return () if self._pipes is None else self._pipes.tail.lines()

    @property
    def diagnostic(self) -> str | None:
        """The engine's "trelvane-engine: ..." line on standard error, if it wrote one."""
        return None if self._pipes is None else self._pipes.tail.diagnostic()


def exited_error(
    pid: int, returncode: int, tail: StderrTail, output_closed: bool = False
) -> EngineExitedError:
    """Popen's returncode (negative for a signal) as the error that pending requests get;
    output_closed when the engine ended its output and ran on until it was stopped."""
    signal = -returncode if returncode < 0 else None
    status = None if returncode < 0 else returncode
    return EngineExitedError(
        pid, status, signal, tail.diagnostic(), tail.lines(), output_closed=output_closed
    )


# Engines still running, each with the function that stops it; run when the interpreter exits.
_running: dict[int, Callable[[], None]] = {}
_running_lock = threading.Lock()


def stop_at_exit(owner: object, stop: Callable[[], None]) -> None:
    with _running_lock:
        _running[id(owner)] = stop


def forget_at_exit(owner: object) -> None:
    with _running_lock:
        _running.pop(id(owner), None)


@atexit.register
def _stop_running_engines() -> None:
    with _running_lock:
        stops = list(_running.values())
        _running.clear()
    for stop in stops:
        try:
            stop()
        except Exception:  # at exit there is nobody left to tell
            pass
