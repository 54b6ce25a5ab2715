"""python3 -m yw3108 against the fixture's service."""

from __future__ import annotations

import json
import os
import subprocess
import sys

import pytest

import yw3108


def cli(service: yw3108.Service, *arguments: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "yw3108", "--service", service.address, *arguments],
                          capture_output=True, text=True, timeout=20,
                          env=os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)})


@pytest.mark.emulated_only
def test_boards_lists_one_object_a_line(yw3108_service: yw3108.Service) -> None:
    done = cli(yw3108_service, "boards")
    assert done.returncode == 0
    assert [json.loads(line)["serial"] for line in done.stdout.splitlines()] == ["YW3108-EMULATED-1"]


def test_read_prints_registers_and_fields(yw3108_service: yw3108.Service, board: yw3108.Board) -> None:
    done = cli(yw3108_service, "read", "THRESHOLD", "0x01.6:4", "1")
    assert (done.returncode, done.stdout) == (0, "0x22\n2\n0x22\n")


@pytest.mark.parametrize(("arguments", "code", "words"), [
    (("read", "NO_SUCH"), 64, 'no register is named "NO_SUCH"'),
    (("--serial", "NO-SUCH", "read", "1"), 69, "no demo board with serial NO-SUCH"),
])
def test_failures_exit_with_the_tools_codes(yw3108_service: yw3108.Service, arguments: tuple, code: int, words: str) -> None:
    done = cli(yw3108_service, *arguments)
    assert done.returncode == code
    assert words in done.stderr and done.stdout == ""


def test_watch_ends_after_its_timeout(yw3108_service: yw3108.Service) -> None:
    done = cli(yw3108_service, "watch", "--timeout", "0.1")
    assert done.returncode == 0


def test_no_service_is_exit_69(tmp_path) -> None:
    done = subprocess.run([sys.executable, "-m", "yw3108", "--service", str(tmp_path / "none.sock"), "boards"],
                          capture_output=True, text=True, timeout=20,
                          env=os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 69 and "no service answers" in done.stderr
