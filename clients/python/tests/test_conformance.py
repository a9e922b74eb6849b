"""The conformance cases, every file of them, replayed through the raw line interface: each
case's bytes in, and its exact output, standard error and exit status out."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from pathlib import Path

import pytest

from conftest import ENGINE_COMMANDS, REPO
from trelvane_client import EngineExitedError, RawEngine

# The cases write hello's command list as $ENGINE_COMMANDS, in the engine's compact form.
COMMANDS_TEXT = json.dumps(ENGINE_COMMANDS, separators=(",", ":"))
CASE_FILES = sorted((REPO / "conformance/cases").glob("*.cases"))


@dataclass
class Case:
    name: str
    stdin: bytes = b""
    stdout: bytes = b""
    stderr: bytes = b""
    status: int = 0
    origin: str = ""


def engine_version() -> str:
    version = os.environ.get("TRELVANE_ENGINE_VERSION")
    if version:
        return version
    return (REPO / "VERSION").read_text().strip()


def read_cases(path: Path, version: str) -> list[Case]:
    cases: list[Case] = []
    for number, line in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
        if not line or line.startswith("#") or line.startswith("== "):
            continue
        tag, _, rest = line.partition(" ")
        if tag == "case":
            cases.append(Case(rest, origin=f"{path.name}:{number}"))
            continue
        assert cases, f"{path.name}:{number}: a line before the first case"
        case = cases[-1]
        if tag == ">":
            case.stdin += rest.encode() + b"\n"
        elif tag == "<":
            expected = rest.replace("$ENGINE_VERSION", version)
            expected = expected.replace("$ENGINE_COMMANDS", COMMANDS_TEXT)
            case.stdout += expected.encode() + b"\n"
        elif tag == "!":
            case.stderr += rest.encode() + b"\n"
        elif tag == ">hex":
            case.stdin += bytes.fromhex(rest)
        elif tag == "<hex":
            case.stdout += bytes.fromhex(rest)
        elif tag == "status":
            case.status = int(rest)
        else:
            raise AssertionError(f"{path.name}:{number}: unknown line {line!r}")
    return cases


def all_cases() -> list[Case]:
    version = engine_version()
    return [case for path in CASE_FILES for case in read_cases(path, version)]


CASES = all_cases()


def test_there_are_cases() -> None:
    assert CASES, "no conformance cases found"
    names = [case.name for case in CASES]
    assert len(names) == len(set(names)), "case names must be unique"


@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_case(case: Case) -> None:
    with RawEngine() as raw:
        try:
            raw.write(case.stdin, timeout=30)
        except EngineExitedError:
            pass  # it may end before reading everything (shutdown, a stream failure)
        raw.close_input()
        stdout = b""
        while line := raw.readline(timeout=30):
            stdout += line
        status = raw.wait(timeout=30)
        assert (stdout, raw.stderr, status) == (case.stdout, case.stderr, case.status), case.origin
