"""The pytest plugin seen from a test run of its own (pytester)."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import yw3108

pytest_plugins = ["pytester"]

STORM = Path(__file__).resolve().parents[2] / "tests" / "data" / "storms" / "approaching-leaving.csv"


def run_inner(pytester: pytest.Pytester, source: str, *arguments: str) -> pytest.RunResult:
    pytester.makepyfile(test_inner=source)
    # The inner run loads the plugin as this one does, from the tree or as installed.
    return pytester.runpytest_subprocess("-p", "no:yw3108", "-p", "yw3108.pytest_plugin", "-p", "no:cacheprovider", *arguments)


def test_each_test_gets_a_fresh_board(pytester: pytest.Pytester) -> None:
    result = run_inner(pytester, """
        def test_first_writes(yw3108_board):
            yw3108_board.write(1, 0x24)
            assert yw3108_board.read(1) == 0x24

        def test_second_sees_the_default(yw3108_board):
            assert yw3108_board.read(1) == 0x22
        """)
    result.assert_outcomes(passed=2)


def test_the_marker_sets_the_board_up(pytester: pytest.Pytester) -> None:
    result = run_inner(pytester, f"""
        import pytest

        @pytest.mark.yw3108(boards=2, storm={str(STORM)!r}, time_scale=60, antenna="845,79", leading_byte=0)
        def test_two_boards(yw3108_service, yw3108_board):
            assert len(yw3108_service.boards()) == 2
            assert yw3108_board.path == yw3108_service.boards()[0]["path"]
            assert yw3108_board.read(1) == 0x22

        def test_one_board_unmarked(yw3108_service):
            assert len(yw3108_service.boards()) == 1
        """)
    result.assert_outcomes(passed=2)


@pytest.mark.parametrize(("marker", "words"), [
    ('boards=2, colour="red"', "the yw3108 marker takes no colour"),
    ('storm="no-such.csv"', "the storm file"),
])
def test_a_wrong_marker_fails_the_test_saying_why(pytester: pytest.Pytester, marker: str, words: str) -> None:
    result = run_inner(pytester, f"""
        import pytest

        @pytest.mark.yw3108({marker})
        def test_marked(yw3108_board):
            pass
        """)
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines([f"*{words}*"])


def test_against_a_running_service_emulated_only_skips(pytester: pytest.Pytester, yw3108_service: yw3108.Service) -> None:
    result = run_inner(pytester, """
        import pytest

        def test_real(yw3108_board):
            yw3108_board.write(1, 0x24)

        @pytest.mark.emulated_only
        def test_emulated(yw3108_board):
            pass

        @pytest.mark.yw3108(boards=2)
        def test_set_up(yw3108_board):
            pass
        """, "--yw3108-service", yw3108_service.address)
    result.assert_outcomes(passed=1, skipped=2)
    # The tests ran on the given service's board, not on one of their own.
    assert yw3108_service.board().read(1) == 0x24


def test_without_a_daemon_the_test_says_what_to_give(pytester: pytest.Pytester, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("YW3108D", str(pytester.path / "no-such-yw3108d"))
    monkeypatch.setenv("PATH", str(pytester.path))
    result = run_inner(pytester, """
        def test_board(yw3108_board):
            pass
        """)
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*no yw3108d to start*"])


def test_the_service_is_stopped_and_its_folder_removed(pytester: pytest.Pytester, monkeypatch: pytest.MonkeyPatch) -> None:
    note = pytester.path / "address"
    monkeypatch.setenv("YW3108_TEST_NOTE", str(note))
    result = run_inner(pytester, """
        import os

        def test_socket(yw3108_service):
            with open(os.environ["YW3108_TEST_NOTE"], "w") as note:
                note.write(yw3108_service.address)
        """)
    result.assert_outcomes(passed=1)
    address = note.read_text()
    assert address.endswith("service.sock")
    assert not os.path.exists(os.path.dirname(os.path.dirname(address)))
