"""A client for trelvane-engine: starts the engine as a child process and talks to it over
its standard streams, one JSON request per line.

Two front ends over one core: AsyncEngine for asyncio and Engine for plain blocking code
(threads welcome). RawEngine and AsyncRawEngine give the bare line streams, for tests.
Every line sent and received is logged at debug level on the logger "trelvane_client".
"""

from ._core import PROTOCOL, HelloResult
from ._version import __version__
from .aio import AsyncEngine, AsyncRawEngine
from .errors import (
    EncodeError,
    EngineClosedError,
    EngineError,
    EngineExitedError,
    EngineStartError,
    EngineTimeoutError,
    ProtocolError,
    ProtocolMismatchError,
    TrelvaneError,
)
from .sync import Engine, RawEngine

__all__ = [
    "PROTOCOL",
    "AsyncEngine",
    "AsyncRawEngine",
    "EncodeError",
    "Engine",
    "EngineClosedError",
    "EngineError",
    "EngineExitedError",
    "EngineStartError",
    "EngineTimeoutError",
    "HelloResult",
    "ProtocolError",
    "ProtocolMismatchError",
    "RawEngine",
    "TrelvaneError",
    "__version__",
]
