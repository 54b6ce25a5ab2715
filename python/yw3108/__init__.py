"""The YW3108 demo board from Python, through the board service yw3108d."""

from .client import Board, Service, connect
from .errors import BoardBusy, BoardGone, Error, NotFound, PermissionDenied, Refused

__all__ = ["Board", "BoardBusy", "BoardGone", "Error", "NotFound", "PermissionDenied", "Refused", "Service", "connect"]
