"""Shared fixtures: the engine the build made, and checks on real processes."""

from __future__ import annotations

import json
import os
import time
from collections.abc import Iterator
from pathlib import Path

import pytest

from trelvane_client import Engine

REPO = Path(__file__).resolve().parents[3]
ENGINE = os.path.abspath(
    os.environ.get("TRELVANE_ENGINE") or REPO / "build/release/engine/trelvane-engine"
)

# The commands that hello lists, from the one list the engine is built from: CTest passes it in
# TRELVANE_ENGINE_COMMANDS; run by hand, the tests read the list itself.
ENGINE_COMMANDS: list[str] = (
    json.loads(os.environ["TRELVANE_ENGINE_COMMANDS"])
    if os.environ.get("TRELVANE_ENGINE_COMMANDS")
    else [
        command["name"]
        for command in json.loads((REPO / "engine/protocol_names.json").read_text())["commands"]
    ]
)


def pytest_configure(config: pytest.Config) -> None:
    if not os.access(ENGINE, os.X_OK):
        raise pytest.UsageError(f"no engine at {ENGINE}: build it or set TRELVANE_ENGINE")
    os.environ["TRELVANE_ENGINE"] = ENGINE


@pytest.fixture
def engine() -> Iterator[Engine]:
    with Engine() as started:
        yield started


def process_state(pid: int) -> str | None:
    """The state letter of a process (R, S, T, Z, ...), or None when there is none."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):  # gone before or while it was read
        return None


def wait_gone(pid: int, timeout: float = 5.0) -> bool:
    """Whether the process has ended and been reaped within timeout seconds."""
    deadline = time.monotonic() + timeout
    while process_state(pid) is not None:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True
