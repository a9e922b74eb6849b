"""The package as users get it: installed by pip without the package index, and the example."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import REPO
from trelvane_client import __version__

CLIENT = Path(__file__).resolve().parents[1]


@pytest.mark.skipif(
    sys.base_prefix != "/usr", reason="needs Debian's Python, with its setuptools and wheel"
)
def test_pip_installs_it_offline_into_a_venv(tmp_path: Path) -> None:
    # As the README says: a venv that sees Debian's setuptools and wheel, no build isolation.
    source = tmp_path / "source"
    shutil.copytree(CLIENT, source, ignore=shutil.ignore_patterns("tests", "__pycache__", "build"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    subprocess.run(
        [venv / "bin/pip", "install", "--quiet", "--no-index", "--no-build-isolation", source],
        check=True,
        env=dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1"),
    )
    check = (
        "import pathlib, trelvane_client as c\n"
        "assert pathlib.Path(c.__file__).parent.joinpath('py.typed').is_file()\n"
        "with c.Engine() as e: print(c.__version__, e.ping([1, 2.0]))\n"
    )
    installed = subprocess.run(
        [venv / "bin/python", "-c", check],
        cwd=tmp_path,  # not the source tree, so the installed copy is imported
        env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"},
        capture_output=True,
        text=True,
        check=True,
    )
    assert installed.stdout == f"{__version__} [1, 2.0]\n"


def test_the_example_runs() -> None:
    done = subprocess.run(
        [sys.executable, REPO / "examples/python_addon.py"],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[2:] == [
        "ping: {'column': 4, 'file': 'notes.txt', 'line': 12, 'scale': 1.0}",
        "1000 pings in flight: in order",
        'refused: unknown_command: no command "format"',
    ]
