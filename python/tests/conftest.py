"""Fixtures of the client's tests."""

from __future__ import annotations

import pytest

import yw3108

# THRESHOLD's value on a fresh board.
DEFAULT_THRESHOLD = 0x22


@pytest.fixture
def board(yw3108_board: yw3108.Board) -> yw3108.Board:
    """The fixture's board with THRESHOLD at its default: fresh on the emulated board, set so on
    a service's board that earlier tests wrote to."""
    if yw3108_board.read("THRESHOLD") != DEFAULT_THRESHOLD:
        yw3108_board.write("THRESHOLD", DEFAULT_THRESHOLD)
    return yw3108_board
