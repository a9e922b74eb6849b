#!/usr/bin/python3
"""Pings per second through the Python client, beside a bare subprocess loop.

Six ways of sending N "ping" requests to one engine and reading the N answers, and a floor:

- bare, one at a time: write a ready-made request line, read the answer line; no JSON at all.
- bare, pipelined: a thread writes all the lines while the main thread reads the answers.
- Engine (the blocking front end), one at a time: engine.ping(i) in a loop.
- Engine, pipelined: engine.submit() for all, then every future's result.
- AsyncEngine, one at a time: await engine.ping(i) in a loop.
- AsyncEngine, pipelined: asyncio.gather() over all the pings.
- floor: no engine at all, only what any client does per request in this process: json.dumps
  of the request, json.loads of an answer line and the settling of a future.

Then the cost of sending floats as texts the engine reads as the same doubles: encoding 10,000
doubles from random.random(), as one list and as 10,000 requests' args, with the json module's
shortest texts only (what the client sent before) and as the client sends them now.

Each run starts a fresh engine (not timed), then times the N round trips; the six take turns
within every run. The figure is the median of the runs; the ratio is the client's time over
the bare loop's time in the same mode. The floor's ratio is the part of a client's ratio that
no client can avoid; the rest is the client's own overhead.

    /usr/bin/python3 clients/python/bench/ping_rate.py [--engine PATH] [--runs 5]
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import random
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Callable

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))

from concurrent.futures import Future  # noqa: E402

from trelvane_client import AsyncEngine, Engine  # noqa: E402
from trelvane_client._wire import encode_value, json_text  # noqa: E402


def ping_line(i: int) -> bytes:
    return b'{"id":%d,"cmd":"ping","args":{"echo":%d}}\n' % (i, i)


def bare(path: str, count: int, pipelined: bool) -> float:
    proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=1 << 16)
    assert proc.stdin is not None and proc.stdout is not None
    stdin, reader = proc.stdin.fileno(), proc.stdout  # raw writes, buffered reads
    lines = [ping_line(i) for i in range(count)]
    start = time.perf_counter()
    if pipelined:

        def write_all() -> None:
            for k in range(0, count, 256):
                os.write(stdin, b"".join(lines[k : k + 256]))

        writer = threading.Thread(target=write_all)
        writer.start()
        for _ in range(count):
            reader.readline()
        writer.join()
    else:
        for line in lines:
            os.write(stdin, line)
            reader.readline()
    elapsed = time.perf_counter() - start
    proc.stdin.close()
    proc.wait()
    proc.stdout.close()
    return elapsed


def sync_client(path: str, count: int, pipelined: bool) -> float:
    with Engine(path) as engine:
        start = time.perf_counter()
        if pipelined:
            futures = [engine.submit("ping", {"echo": i}) for i in range(count)]
            last = [future.result() for future in futures][-1]["echo"]
        else:
            for i in range(count):
                last = engine.ping(i)
        elapsed = time.perf_counter() - start
    assert last == count - 1
    return elapsed


def async_client(path: str, count: int, pipelined: bool) -> float:
    async def main() -> float:
        async with AsyncEngine(path) as engine:
            start = time.perf_counter()
            if pipelined:
                answers = await asyncio.gather(*(engine.ping(i) for i in range(count)))
                last = answers[-1]
            else:
                for i in range(count):
                    last = await engine.ping(i)
            elapsed = time.perf_counter() - start
        assert last == count - 1
        return elapsed

    return asyncio.run(main())


def floor(path: str, count: int, pipelined: bool) -> float:
    """The in-process floor: the same number of json.dumps, json.loads and future settlements,
    no engine. It is the same in both modes."""
    answers = [b'{"id":%d,"ok":true,"result":{"echo":%d}}' % (i, i) for i in range(count)]
    start = time.perf_counter()
    for i in range(count):
        json.dumps({"id": i, "cmd": "ping", "args": {"echo": i}})
        future: Future[object] = Future()
        future.set_result(json.loads(answers[i]))
        last = future.result()
    elapsed = time.perf_counter() - start
    assert last == {"id": count - 1, "ok": True, "result": {"echo": count - 1}}
    return elapsed


WAYS = (bare, sync_client, async_client, floor)


def median_times(path: str, count: int, pipelined: bool, runs: int) -> list[float]:
    """The median time of each way; the ways take turns in every run, so that a change of
    load on the machine weighs on all of them alike."""
    times: list[list[float]] = [[] for _ in WAYS]
    for _ in range(runs):
        for way, samples in zip(WAYS, times):
            samples.append(way(path, count, pipelined))
    return [statistics.median(samples) for samples in times]


def float_encoding(count: int, runs: int) -> None:
    """Encoding count doubles from random.random(), before (the json module's shortest texts)
    and now (texts the engine reads as the same doubles), as one list and one request each."""
    values = _uniform(count)
    ways: list[tuple[str, Callable[[], object], Callable[[], object]]] = [
        (
            "one list",
            lambda: json_text(values).encode("utf-8"),
            lambda: encode_value(values),
        ),
        (
            "one request each",
            lambda: [json_text({"echo": x}).encode("utf-8") for x in values],
            lambda: [encode_value({"echo": x}) for x in values],
        ),
    ]
    print()
    print(f"encoding {count:,} doubles from random.random(), CPU time, median of {runs} runs")
    print("| as | before | now | now / before |")
    print("|---|---|---|---|")
    for name, before, now in ways:
        times: tuple[list[float], list[float]] = ([], [])
        for _ in range(runs):
            for way, samples in zip((before, now), times):
                start = time.process_time()  # CPU time: steadier than the clock on a busy machine
                way()
                samples.append(time.process_time() - start)
        old, new = (statistics.median(samples) for samples in times)
        print(f"| {name} | {old * 1e3:.2f} ms | {new * 1e3:.2f} ms | {new / old:.2f} |")


def _uniform(count: int) -> list[float]:
    generator = random.Random(20261214)
    return [generator.random() for _ in range(count)]


def main() -> None:
    root = Path(__file__).resolve().parents[3]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--engine",
        default=os.environ.get("TRELVANE_ENGINE")
        or str(root / "build/release/engine/trelvane-engine"),
    )
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument(
        "--one-at-a-time", type=int, default=20_000, help="pings per run, one at a time"
    )
    parser.add_argument("--pipelined", type=int, default=20_000, help="pings per run, pipelined")
    parser.add_argument("--floats", type=int, default=10_000, help="doubles to encode")
    options = parser.parse_args()

    print(
        f"engine {options.engine}, median of {options.runs} runs, Python {sys.version.split()[0]}"
    )
    print(
        "| mode | pings | bare pings/s | Engine pings/s | AsyncEngine pings/s | floor pings/s"
        " | Engine / bare | AsyncEngine / bare | floor / bare |"
    )
    print("|---|---|---|---|---|---|---|---|---|")
    for name, count, pipelined in (
        ("one at a time", options.one_at_a_time, False),
        ("pipelined", options.pipelined, True),
    ):
        times = median_times(options.engine, count, pipelined, options.runs)
        rates = [f"{count / t / 1000:.1f} k" for t in times]
        print(
            f"| {name} | {count:,} | {rates[0]} | {rates[1]} | {rates[2]} | {rates[3]} | "
            f"{times[1] / times[0]:.2f} | {times[2] / times[0]:.2f} | {times[3] / times[0]:.2f} |"
        )
    float_encoding(options.floats, max(options.runs, 11))


if __name__ == "__main__":
    main()
