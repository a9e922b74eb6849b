"""The part of the client that does no input or output: ids, the queue of requests awaiting
their answer, and the in-order check. Both front ends drive it; the threaded one under a lock.

The engine answers strictly in the order of the requests, so the answer on the next line must
carry the id of the oldest request still waiting. Anything else means the two sides no longer
agree on the stream, and from then on every request fails with the same ProtocolError.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import copy
from collections import deque
from dataclasses import dataclass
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


@dataclass(slots=True)
class Pending:
    id: int
    cmd: str
    waiter: Waiter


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

    def withdraw(self, pending: Pending) -> None:
        """Takes back the newest request, whose line was not written at all."""
        if self._pending and self._pending[-1] is pending:
            self._pending.pop()

    def match(self, response: Response, line: bytes) -> Pending:
        """The request that this response answers, or ProtocolError."""
        if not self._pending:
            raise ProtocolError(f"the engine answered when no request was waiting: {preview(line)}")
        expected = self._pending[0].id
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
