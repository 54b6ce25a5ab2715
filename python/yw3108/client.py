"""The board service from a program: one connection, requests answered in turn."""

from __future__ import annotations

import contextlib
import os
import socket
import ssl
import threading
import time
from collections import deque
from collections.abc import Callable, Iterator
from typing import Any

from . import protocol
from .errors import BoardGone, NotFound, PermissionDenied
from .protocol import Call

# How long an event stream holds the connection at a time.
_EVENT_SLICE = 0.1


def connect(address: str | os.PathLike[str] | None = None, token_file: str | os.PathLike[str] | None = None,
            cafile: str | os.PathLike[str] | None = None, timeout: float = protocol.DEFAULT_TIMEOUT) -> Service:
    """Connects to the service: the local socket by default, tls://HOST:PORT for a remote one."""
    return Service(protocol.parse_address(address), token_file, cafile, timeout)


class Service:
    """A connection to yw3108d. Usable from several threads: each request waits its turn."""

    def __init__(self, address: protocol.Address, token_file: str | os.PathLike[str] | None,
                 cafile: str | os.PathLike[str] | None, timeout: float) -> None:
        self.address = address.text
        self._timeout = timeout
        self._lock = threading.RLock()
        self._next_id = 0
        self._events: deque[dict[str, Any]] = deque()
        self._subscribed: set[str | None] = set()
        self._socket = self._open(address, cafile)
        self._buffer = bytearray()
        try:
            try:
                greeting = self._receive(timeout)
            except TimeoutError:
                raise BoardGone(f"the service at {self.address} did not greet within {timeout} s") from None
            self.hello = protocol.check_hello(greeting)
            if token_file is not None:
                self._request(Call("authenticate", {"token": protocol.read_token(token_file)}))
            elif address.is_tls:
                raise PermissionDenied("a remote service takes a token: give token_file")
        except BaseException:
            self.close()
            raise

    def _open(self, address: protocol.Address, cafile: str | os.PathLike[str] | None) -> socket.socket:
        try:
            if not address.is_tls:
                unix = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    unix.settimeout(self._timeout)
                    unix.connect(address.path or "")
                except BaseException:
                    unix.close()
                    raise
                return unix
            context = protocol.tls_context(cafile)
            plain = socket.create_connection((address.host, address.port or 0), timeout=self._timeout)
            try:
                return context.wrap_socket(plain, server_hostname=address.host)
            except BaseException:
                plain.close()
                raise
        except ssl.SSLCertVerificationError as error:
            raise PermissionDenied(f"the service at {address.text} is not the one its certificate should show: {error.verify_message}") from None
        except (FileNotFoundError, ConnectionRefusedError):
            raise NotFound(f"no service answers at {address.text}") from None
        except PermissionError:
            raise PermissionDenied(f"no permission to reach the service at {address.text}") from None
        except OSError as error:
            raise NotFound(f"cannot reach the service at {address.text}: {error.strerror or error}") from None

    def close(self) -> None:
        """Ends the connection; the service then ends its leases."""
        with contextlib.suppress(OSError):
            self._socket.close()

    def __enter__(self) -> Service:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def boards(self) -> list[dict[str, Any]]:
        """The boards present, as yw3108ctl list shows them."""
        return protocol.board_list(self._request(Call("list")))

    def board(self, serial: str | None = None, index: int | None = None, path: str | None = None) -> Board:
        """The board a selector names; without one the only board present."""
        return Board(self, protocol.choose_board(self.boards(), serial, index, path))

    def _receive(self, timeout: float | None) -> dict[str, Any]:
        """The next line; TimeoutError when none is whole within timeout (what came is kept)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while (end := self._buffer.find(b"\n")) < 0:
            if len(self._buffer) > protocol.MAX_ANSWER_BYTES:
                self.close()
                return protocol.decode(bytes(self._buffer[: protocol.MAX_ANSWER_BYTES]))
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                raise TimeoutError
            self._socket.settimeout(left)
            try:
                chunk = self._socket.recv(65536)
            except (TimeoutError, ssl.SSLWantReadError):
                raise TimeoutError from None
            except OSError as error:
                raise BoardGone(f"the connection to the service broke: {error.strerror or error}") from None
            if not chunk:
                # What came before the end, if anything, is a line broken off.
                return protocol.decode(bytes(self._buffer))
            self._buffer += chunk
        line = bytes(self._buffer[: end + 1])
        del self._buffer[: end + 1]
        return protocol.decode(line)

    def _request(self, call: Call, on_event: Callable[[dict[str, Any]], None] | None = None) -> Any:
        with self._lock:
            self._next_id += 1
            request_id = self._next_id
            try:
                self._socket.sendall(protocol.encode(request_id, call.op, call.arguments))
            except OSError as error:
                raise BoardGone(f"the connection to the service broke: {error.strerror or error}") from None
            while True:
                try:
                    message = self._receive(call.timeout)
                except TimeoutError:
                    # The answer may still come; a later one would be taken for another's.
                    self.close()
                    raise BoardGone(f"the service did not answer {call.op} within {call.timeout} s") from None
                if "event" in message:
                    if on_event is not None:
                        on_event(message)
                    self._events.append(message)
                elif message.get("id") == request_id:
                    return call.convert(protocol.result_of(message))
                elif message.get("id") is None and message.get("ok") is False:
                    # Told to the whole connection, as before the service drops it.
                    raise protocol.failure(message)

    def _subscribe(self, board: str | None) -> None:
        with self._lock:
            if board not in self._subscribed:
                self._request(Call("subscribe", {} if board is None else {"board": board}))
                self._subscribed.add(board)

    def events(self, timeout: float | None = None) -> Iterator[dict[str, Any]]:
        """Every board's events as they come; ends when none came for timeout seconds."""
        return self._event_stream(None, timeout)

    def _event_stream(self, board: str | None, timeout: float | None) -> Iterator[dict[str, Any]]:
        self._subscribe(board)
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            # The connection is held a slice at a time, so other threads' requests go between.
            left = None if deadline is None else deadline - time.monotonic()
            with self._lock:
                event = self._next_event(board, _EVENT_SLICE if left is None else min(left, _EVENT_SLICE))
            if event is not None:
                yield event
                deadline = None if timeout is None else time.monotonic() + timeout
            elif left is not None and left <= _EVENT_SLICE:
                return

    def _next_event(self, board: str | None, timeout: float) -> dict[str, Any] | None:
        deadline = time.monotonic() + timeout
        while True:
            while self._events:
                event = self._events.popleft()
                if board is None or event.get("board") in (None, board):
                    return event
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                message = self._receive(left)
            except TimeoutError:
                return None
            if "event" in message:
                self._events.append(message)


class Board:
    """One demo board of the service; every call is one request, answered in the board's queue."""

    def __init__(self, service: Service, info: dict[str, Any]) -> None:
        self.service = service
        self.info = info
        self.path: str = info.get("path", "")
        self.serial: str | None = info.get("serial")
        self.index: int | None = info.get("index")

    def __repr__(self) -> str:
        return f"<yw3108.Board {self.path} serial={self.serial}>"

    def _run(self, call: Call, on_event: Callable[[dict[str, Any]], None] | None = None) -> Any:
        return self.service._request(Call(call.op, call.arguments | {"board": self.path}, call.convert, call.timeout), on_event)

    def read(self, register: int | str) -> int:
        return self._run(protocol.read_call(register))

    def write(self, register: int | str, value: int, verify: bool = False) -> None:
        self._run(protocol.write_call(register, value, verify))

    def modify(self, register: int | str, mask: int, value: int, verify: bool = False) -> None:
        self._run(protocol.modify_call(register, mask, value, verify))

    def dump(self) -> dict[str, Any]:
        return self._run(protocol.DUMP)

    def restore(self, dump: dict[str, Any]) -> Any:
        return self._run(protocol.restore_call(dump))

    def history(self) -> list[dict[str, Any]]:
        return self._run(protocol.HISTORY)

    def measure(self) -> dict[str, int]:
        return self._run(protocol.MEASURE)

    def calibrate_rco(self) -> Any:
        return self._run(protocol.calibrate_call("rco"))

    def calibrate_lco(self) -> Any:
        return self._run(protocol.calibrate_call("lco"))

    def tune(self, repeats: int = 3) -> dict[str, Any]:
        return self._run(protocol.tune_call(repeats))

    def sync_clock(self) -> None:
        self._run(protocol.SYNC_CLOCK)

    def flash(self, path: str | os.PathLike[str], progress: Callable[[int, int], None] | None = None) -> Any:
        def report(event: dict[str, Any]) -> None:
            step = protocol.progress_of(event)
            if progress is not None and step is not None and event.get("board") in (None, self.path):
                progress(*step)
        result = self._run(protocol.flash_call(path), report)
        self.path = protocol.path_after_flash(result, self.path)
        return result

    @contextlib.contextmanager
    def lease(self, exclusive: bool = False) -> Iterator[Board]:
        """Holds the board: other clients' writes are refused as busy (their reads too when
        exclusive) until the block ends or this connection does."""
        self._run(Call("lease", {"exclusive": exclusive}))
        try:
            yield self
        finally:
            with contextlib.suppress(BoardGone):
                self._run(Call("release"))

    def events(self, timeout: float | None = None) -> Iterator[dict[str, Any]]:
        """This board's events (strikes as the journal's objects, register changes, the board
        leaving); ends when none came for timeout seconds."""
        return self.service._event_stream(self.path, timeout)


__all__ = ["Board", "Service", "connect"]
