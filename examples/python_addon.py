#!/usr/bin/env python3
"""A small add-on written in Python: starts trelvane-engine, checks that it speaks our protocol,
sends it some work with many requests in flight, and handles its errors.

From the repository root, after `./run engine </dev/null` (or any build of the engine):

    TRELVANE_ENGINE=build/release/engine/trelvane-engine python3 examples/python_addon.py

Add --trace to see every line sent and received. The client comes from clients/python/src
unless it is installed (see the README).
"""

from __future__ import annotations

import asyncio
import logging
import sys
from pathlib import Path

try:
    import trelvane_client  # noqa: F401
except ImportError:
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "clients/python/src"))

from trelvane_client import AsyncEngine, EngineError, TrelvaneError


async def main() -> int:
    try:
        async with AsyncEngine() as engine:
            assert engine.info is not None
            print(f"engine {engine.info['engine']}, pid {engine.pid}")
            print(f"commands: {', '.join(engine.info['commands'])}")

            position = {"file": "notes.txt", "line": 12, "column": 4, "scale": 1.0}
            print(f"ping: {await engine.ping(position, timeout=5)}")

            answers = await asyncio.gather(*(engine.ping(n) for n in range(1000)))
            print(
                f"1000 pings in flight: {'in order' if answers == list(range(1000)) else answers}"
            )

            try:
                await engine.request("format", {"text": "x = 1"}, timeout=5)
            except EngineError as error:
                print(f"refused: {error.code}: {error.message}")
    except TrelvaneError as error:
        print(f"the engine failed: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if "--trace" in sys.argv[1:]:
        logging.basicConfig(format="%(asctime)s %(message)s")
        logging.getLogger("trelvane_client").setLevel(logging.DEBUG)
    sys.exit(asyncio.run(main()))
