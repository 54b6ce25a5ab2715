"""Helpers of the client's tests."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import pytest

import yw3108


def served(call: Callable[[], Any]) -> Any:
    """The call's result; the test skips, saying so, where the service has no such operation yet."""
    try:
        return call()
    except yw3108.Refused as error:
        if "unknown operation" in error.message:
            pytest.skip(f"the service does not serve it: {error.message}")
        raise
