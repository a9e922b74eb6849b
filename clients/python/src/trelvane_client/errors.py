"""Every failure the client reports, one type per cause, all under TrelvaneError.

A caller can catch TrelvaneError for "anything went wrong with the engine" and the subclasses
for the cause: the engine answered with an error (EngineError), it could not be started
(EngineStartError), it is gone (EngineExitedError), it broke the protocol (ProtocolError), it
speaks another protocol (ProtocolMismatchError), an answer did not come in time
(EngineTimeoutError), the caller closed it (EngineClosedError), or a value cannot be sent
(EncodeError).
"""

from __future__ import annotations

import signal as _signal
from typing import Any


class TrelvaneError(Exception):
    """Base class of every failure the client reports."""

    def __reduce__(self) -> tuple[Any, ...]:
        # Copies (and pickles) keep every field whatever the subclass's __init__ takes; the
        # client gives each caller its own copy of a shared failure, so that raising it in
        # one place does not grow the traceback that another caller sees.
        return (_rebuild, (type(self), self.args, dict(self.__dict__)))


def _rebuild(
    cls: type[TrelvaneError], args: tuple[Any, ...], fields: dict[str, Any]
) -> TrelvaneError:
    error = cls.__new__(cls, *args)
    error.args = args
    error.__dict__.update(fields)
    return error


class EngineError(TrelvaneError):
    """The engine answered the request with an error response.

    `code` and `message` are exactly as the engine sent them; `id` is the request's id.
    """

    def __init__(self, code: str, message: str, id: Any) -> None:
        super().__init__(f"{code}: {message}")
        self.code = code
        self.message = message
        self.id = id


class EngineStartError(TrelvaneError):
    """The engine binary could not be started: `path` and the operating system's `reason`."""

    def __init__(self, path: str, reason: str, errno: int | None = None) -> None:
        super().__init__(f"cannot start the engine {path!r}: {reason}")
        self.path = path
        self.reason = reason
        self.errno = errno


class EngineExitedError(TrelvaneError):
    """The engine process has ended; no request can be answered any more.

    `returncode` is its exit status, or None when a signal killed it (`signal` is then the
    signal number). `diagnostic` is its "trelvane-engine: ..." line from standard error, if
    it wrote one, and `stderr_tail` the last lines it wrote there. `output_closed` is true when
    the engine closed its standard output but went on running, and the client stopped it.
    """

    def __init__(
        self,
        pid: int,
        returncode: int | None,
        signal: int | None,
        diagnostic: str | None,
        stderr_tail: tuple[str, ...],
        *,
        output_closed: bool = False,
    ) -> None:
        super().__init__(
            _describe_exit(pid, returncode, signal, diagnostic, stderr_tail, output_closed)
        )
        self.pid = pid
        self.returncode = returncode
        self.signal = signal
        self.diagnostic = diagnostic
        self.stderr_tail = stderr_tail
        self.output_closed = output_closed


class ProtocolError(TrelvaneError):
    """The engine wrote something that the line protocol does not allow (a line that is not a
    response, or a response out of order). Every pending request fails with it and the engine
    is stopped."""


class ProtocolMismatchError(TrelvaneError):
    """The engine does not speak the protocol this client speaks; it has been shut down."""

    def __init__(self, message: str, engine_protocol: int | None) -> None:
        super().__init__(message)
        self.engine_protocol = engine_protocol


class EngineTimeoutError(TrelvaneError, TimeoutError):
    """A request was not answered (or could not even be written) within its timeout.

    `id` is None when the request never reached the engine. A late answer is read and dropped,
    so later requests are unaffected.
    """

    def __init__(
        self,
        message: str,
        *,
        cmd: str | None = None,
        id: int | None = None,
        timeout: float | None = None,
    ) -> None:
        super().__init__(message)
        self.cmd = cmd
        self.id = id
        self.timeout = timeout

    @classmethod
    def unanswered(cls, cmd: str, id: int, timeout: float | None) -> EngineTimeoutError:
        return cls(
            f"no answer to {cmd!r} (id {id}) within {timeout} s", cmd=cmd, id=id, timeout=timeout
        )

    @classmethod
    def unsent(cls, cmd: str, timeout: float | None) -> EngineTimeoutError:
        return cls(
            f"could not send {cmd!r} within {timeout} s: the engine is not reading its input",
            cmd=cmd,
            timeout=timeout,
        )


class EngineClosedError(TrelvaneError):
    """The request was made after close() began, or before start()."""


class EncodeError(TrelvaneError, ValueError):
    """A value cannot be sent as JSON (NaN or an infinity, a lone surrogate, an unknown type).

    Nothing was sent.
    """


def _describe_exit(
    pid: int,
    returncode: int | None,
    signal: int | None,
    diagnostic: str | None,
    stderr_tail: tuple[str, ...],
    output_closed: bool,
) -> str:
    if output_closed:
        text = f"the engine (pid {pid}) closed its standard output but kept running"
        if signal is not None:
            text += f"; it was stopped with {_name(signal)}"
        else:
            text += f"; it then exited with status {returncode}"
    elif signal is not None:
        text = f"the engine (pid {pid}) was killed by {_name(signal)}"
    else:
        text = f"the engine (pid {pid}) exited with status {returncode}"
    if diagnostic is not None:
        return f"{text}: {diagnostic}"
    if stderr_tail:
        return f"{text}; its standard error ends with: {stderr_tail[-1]}"
    return text


def _name(signal: int) -> str:
    try:
        return _signal.Signals(signal).name
    except ValueError:
        return f"signal {signal}"
