"""No engine is left running when the host process ends, however it ends.

Each host runs under a small supervisor that adopts orphaned processes (a child subreaper),
so an engine that outlives its host is seen, and its exit status read, rather than lost to
whatever process would otherwise inherit it.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

SRC = str(Path(__file__).resolve().parents[1] / "src")

SUPERVISOR = r"""
import ctypes, json, os, subprocess, sys, time
ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
mode, code = sys.argv[1], sys.argv[2]
host = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
pid = int(host.stdout.readline())
if mode == "kill":
    host.kill()
host.wait(timeout=30)
outcome, deadline = "still running", time.monotonic() + 10
while time.monotonic() < deadline:
    try:
        done, status = os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:  # not ours: the host itself waited for it
        if not os.path.exists(f"/proc/{pid}"):
            outcome = "reaped by the host"
            break
    else:
        if done:
            code = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
            outcome = f"exited {code}"
            break
    time.sleep(0.01)
print(json.dumps({"outcome": outcome, "host": host.returncode}))
"""

SYNC_HOST = """
from trelvane_client import Engine
engine = Engine().start()
print(engine.pid, flush=True)
{tail}
"""

ASYNC_HOST = """
import asyncio
from trelvane_client import AsyncEngine
async def main():
    engine = await AsyncEngine().start()
    print(engine.pid, flush=True)
    {tail}
asyncio.run(main())
"""


def supervise(mode: str, host: str) -> dict[str, object]:
    env = dict(os.environ, PYTHONPATH=SRC)
    done = subprocess.run(
        [sys.executable, "-c", SUPERVISOR, mode, host],
        env=env,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr
    result: dict[str, object] = json.loads(done.stdout)
    return result


@pytest.mark.parametrize(
    "mode, host, outcomes",
    [
        # Interpreter exit without close(): the engine is stopped and waited for at exit.
        ("exit", SYNC_HOST.format(tail=""), {"reaped by the host"}),
        ("exit", SYNC_HOST.format(tail="raise SystemExit(3)"), {"reaped by the host"}),
        ("exit", ASYNC_HOST.format(tail="pass"), {"reaped by the host", "exited -9", "exited 0"}),
        # The host killed outright: the engine reads the end of its input and exits by itself.
        ("kill", SYNC_HOST.format(tail="import time; time.sleep(60)"), {"exited 0"}),
        ("kill", ASYNC_HOST.format(tail="await asyncio.sleep(60)"), {"exited 0"}),
    ],
    ids=["sync exit", "sync SystemExit", "asyncio exit", "sync host killed", "asyncio host killed"],
)
def test_no_engine_outlives_its_host(mode: str, host: str, outcomes: set[str]) -> None:
    assert supervise(mode, host)["outcome"] in outcomes
