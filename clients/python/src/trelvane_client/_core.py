"""The part of the client that does no input or output: ids, the queue of requests awaiting
their answer, and the in-order check. Both front ends drive it; the threaded one under a lock.

The engine answers strictly in the order of the requests, so the answer on the next line must
carry the id of the oldest request still waiting. One answer may carry the id null instead: the
engine's "bad_request" for a line it could not read as a request, whose id it therefore could
not read back; it answers the oldest request as well. Anything else means the two sides no
longer agree on the stream, and from then on every request fails with the same ProtocolError.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import copy
from collections import deque
from typing import Any, Protocol, TypedDict

from ._wire import Response, preview, request_line
from .errors import EngineError, ProtocolError, ProtocolMismatchError, TrelvaneError

# The protocol this client speaks.
PROTOCOL = 1


class HelloResult(TypedDict):
    """What "hello" answers: the engine's commands, its version and its protocol."""

    commands: list[str]
    engine: str
    protocol: int


class Waiter(Protocol):
    """What the caller waits on: an asyncio or a concurrent.futures future."""

    def done(self) -> bool:
        ...

    def set_result(self, result: Any) -> None:
        ...

    def set_exception(self, exception: BaseException) -> None:
        ...


class Pending:
    __slots__ = ("id", "cmd", "waiter")

    def __init__(self, id: int, cmd: str, waiter: Waiter) -> None:
        self.id = id
        self.cmd = cmd
        self.waiter = waiter


class Correlator:
    """Assigns ids and pairs each answer with the oldest request still waiting."""

    def __init__(self) -> None:
        self._next_id = 1
        self._pending: deque[Pending] = deque()
        # Set once: why no request can be answered any more (exit, protocol error).
        self.failure: TrelvaneError | None = None

    def add(
        self, cmd: str, cmd_text: bytes, args_text: bytes, waiter: Waiter
    ) -> tuple[Pending, bytes]:
        """Registers a request about to be written and gives its line."""
        if self.failure is not None:
            raise copy.copy(self.failure)
        pending = Pending(self._next_id, cmd, waiter)
        self._next_id += 1
        self._pending.append(pending)
        return pending, request_line(pending.id, cmd_text, args_text)

    @property
    def waiting(self) -> bool:
        """Whether any request awaits its answer."""
        return bool(self._pending)

    def withdraw(self, pending: Pending) -> None:
        """Takes back the newest request, whose line was not written at all."""
        if self._pending and self._pending[-1] is pending:
            self._pending.pop()

    def match(self, response: Response, line: bytes) -> Pending:
        """The request that this response answers, or ProtocolError."""
        if not self._pending:
            raise ProtocolError(f"the engine answered when no request was waiting: {preview(line)}")
        expected = self._pending[0].id
        if response.id is None and _is_unread_request(response):
            assert response.error is not None
            response.error.id = expected
            return self._pending.popleft()
        if type(response.id) is not int or response.id != expected:
            raise ProtocolError(
                f"the engine answered id {response.id!r} where id {expected} was due: {preview(line)}"
            )
        return self._pending.popleft()

    def fail(self, failure: TrelvaneError) -> tuple[TrelvaneError, list[Pending]]:
        """Records why nothing more can be answered (the first reason recorded stays) and gives
        it with every request still waiting, to be failed with it."""
        if self.failure is None:
            self.failure = failure
        waiting = list(self._pending)
        self._pending.clear()
        return self.failure, waiting


def _is_unread_request(response: Response) -> bool:
    return response.error is not None and response.error.code == "bad_request"


def settle(pending: Pending, response: Response) -> None:
    """Hands the answer to its caller, unless the caller gave up (timed out or cancelled)."""
    if response.error is not None:
        _deliver(pending.waiter, None, response.error)
    else:
        _deliver(pending.waiter, response.result, None)


def settle_failed(waiting: list[Pending], failure: TrelvaneError) -> None:
    for pending in waiting:
        _deliver(pending.waiter, None, copy.copy(failure))


def _deliver(waiter: Waiter, result: Any, error: BaseException | None) -> None:
    if waiter.done():
        return
    try:
        if error is not None:
            waiter.set_exception(error)
        else:
            waiter.set_result(result)
    except (concurrent.futures.InvalidStateError, asyncio.InvalidStateError):
        pass  # cancelled by its caller from another thread in the meantime


def check_hello(result: Any) -> HelloResult:
    """The result of "hello" if it is well formed and names this client's protocol."""
    if type(result) is not dict:
        raise ProtocolError(f"the engine answered hello with {result!r}")
    protocol = result.get("protocol")
    if protocol != PROTOCOL or type(protocol) is not int:
        raise ProtocolMismatchError(
            f"the engine speaks protocol {protocol!r}, and this client speaks {PROTOCOL}",
            protocol if type(protocol) is int else None,
        )
    if type(result.get("engine")) is not str or type(result.get("commands")) is not list:
        raise ProtocolError(f"the engine answered hello with {result!r}")
    return HelloResult(commands=result["commands"], engine=result["engine"], protocol=protocol)


def mismatch_from(error: EngineError) -> ProtocolMismatchError | None:
    """The engine's own refusal of this client's protocol, as its typed error."""
    if error.code != "protocol_mismatch":
        return None
    return ProtocolMismatchError(error.message, None)
