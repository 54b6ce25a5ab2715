"""Errors of the board service as exceptions, each carrying the exit code yw3108ctl gives."""

from __future__ import annotations

import re


class Error(Exception):
    """A failure told by the service (or of the connection to it), with the tool's exit code."""

    code: int = 1

    def __init__(self, message: str, code: int | None = None) -> None:
        super().__init__(message)
        self.message = message
        if code is not None:
            self.code = code


class Refused(Error):
    """A request the service or the board would not take: usage (64), verify (65) or file (66)."""

    code = 64


class NotFound(Error):
    """No board, none matching the selector, or no service to talk to (69)."""

    code = 69


class BoardGone(Error):
    """The board did not answer or was lost, or the service closed the connection (74)."""

    code = 74


class BoardBusy(Error):
    """Another client leases the board, or another program holds it (75); holder names it."""

    code = 75

    def __init__(self, message: str, code: int | None = None) -> None:
        super().__init__(message, code)
        found = _HOLDER.search(message)
        self.holder: str | None = found.group(1).strip() if found else None


class PermissionDenied(Error):
    """The service or the system refuses this client (77)."""

    code = 77


# How the service's busy messages name the holder: "... is leased by yw3108ctl (PID 12)", "... is
# being flashed by python3 (PID 9)" (or tuned) or "... is held by another program: PID 7 (yw3108)".
_HOLDER = re.compile(r"(?:leased by|being flashed by|being tuned by|held by another program:)\s+(.+?)\s*$")

_BY_CODE: dict[int, type[Error]] = {
    64: Refused,
    65: Refused,
    66: Refused,
    69: NotFound,
    74: BoardGone,
    75: BoardBusy,
    77: PermissionDenied,
}


def error_for(code: object, message: object) -> Error:
    """The exception for an error answer; an unexpected code still gives an Error carrying it."""
    number = code if isinstance(code, int) and not isinstance(code, bool) else 1
    text = message if isinstance(message, str) else "the service gave no message"
    return _BY_CODE.get(number, Error)(text, number)
