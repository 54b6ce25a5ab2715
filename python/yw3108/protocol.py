"""What the sync and asyncio clients share: addresses, lines, answers and the board's calls."""

from __future__ import annotations

import json
import os
import ssl
import stat
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from .errors import BoardGone, Error, NotFound, PermissionDenied, Refused, error_for
from .registers import resolve

PROTOCOL = 1
# The service refuses longer requests; answers (a dump, a long history) may be longer, but not
# without bound.
MAX_REQUEST_BYTES = 64 * 1024
MAX_ANSWER_BYTES = 16 * 1024 * 1024
DEFAULT_TIMEOUT = 30.0


@dataclass(frozen=True)
class Address:
    """Where a service listens: a local socket's path, or a TLS host and port."""

    text: str
    path: str | None = None
    host: str | None = None
    port: int | None = None

    @property
    def is_tls(self) -> bool:
        return self.host is not None


def default_socket() -> str:
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if not runtime:
        raise NotFound("XDG_RUNTIME_DIR is not set: give the service's address")
    return str(Path(runtime) / "yw3108" / "service.sock")


def parse_address(address: str | os.PathLike[str] | None) -> Address:
    """None: $YW3108_SERVICE, else the local socket; tls://HOST:PORT for a remote service."""
    if address is None:
        address = os.environ.get("YW3108_SERVICE") or None
        if address == "off":
            raise Refused("YW3108_SERVICE=off: the service is not to be used")
    text = os.fspath(address) if address is not None else default_socket()
    if not text.startswith("tls://"):
        return Address(text, path=text)
    rest = text[len("tls://"):]
    host, colon, port = rest.rpartition(":")
    host = host[1:-1] if host.startswith("[") and host.endswith("]") else host
    if not colon or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise Refused(f'"{text}" is no service address: tls://HOST:PORT')
    return Address(text, host=host, port=int(port))


def read_token(token_file: str | os.PathLike[str]) -> str:
    """The token, from a file the user alone can read, as the service demands of its own."""
    token_file = os.path.expanduser(token_file)
    try:
        with open(token_file, "rb") as file:
            mode = os.fstat(file.fileno()).st_mode
            if mode & (stat.S_IRWXG | stat.S_IRWXO):
                raise PermissionDenied(f"{os.fspath(token_file)} can be read by others: chmod 600 it")
            token = file.read(4096).decode("utf-8", "replace").strip()
    except OSError as error:
        raise Refused(f"cannot read the token file {os.fspath(token_file)}: {error.strerror}", 66) from None
    if not token:
        raise Refused(f"the token file {os.fspath(token_file)} holds no token", 66)
    return token


def tls_context(cafile: str | os.PathLike[str] | None) -> ssl.SSLContext:
    """Verifies the service's certificate and name, against cafile or the system's CAs."""
    try:
        return ssl.create_default_context(cafile=os.fspath(cafile) if cafile is not None else None)
    except (OSError, ssl.SSLError) as error:
        raise Refused(f"cannot read the CA file {cafile}: {error}", 66) from None


def encode(request_id: int, op: str, arguments: dict[str, Any]) -> bytes:
    line = json.dumps({"id": request_id, "op": op, **arguments}, separators=(",", ":")).encode() + b"\n"
    if len(line) > MAX_REQUEST_BYTES:
        raise Refused(f"the {op} request is longer than the service takes ({MAX_REQUEST_BYTES} bytes)")
    return line


def decode(line: bytes) -> dict[str, Any]:
    """One line from the service; a line that is not a JSON object ends the conversation."""
    if not line:
        raise BoardGone("the service closed the connection")
    if not line.endswith(b"\n"):
        raise BoardGone(f"the service sent a line longer than {MAX_ANSWER_BYTES} bytes or broke off")
    try:
        message = json.loads(line)
    except (ValueError, UnicodeDecodeError):
        raise BoardGone("the service sent a line that is not JSON") from None
    if not isinstance(message, dict):
        raise BoardGone("the service sent a line that is not a JSON object")
    return message


def check_hello(message: dict[str, Any]) -> dict[str, Any]:
    hello = message.get("hello")
    if not isinstance(hello, dict):
        # A service that refuses a connection answers it with an error and closes it.
        if message.get("ok") is False:
            raise failure(message)
        raise BoardGone("the service did not greet with its hello")
    if hello.get("protocol") != PROTOCOL:
        raise Refused(f"the service speaks protocol {hello.get('protocol')}, this client {PROTOCOL}")
    return hello


def failure(answer: dict[str, Any]) -> Error:
    error = answer.get("error")
    error = error if isinstance(error, dict) else {}
    return error_for(error.get("code"), error.get("message"))


def result_of(answer: dict[str, Any]) -> Any:
    if answer.get("ok") is True:
        return answer.get("result")
    raise failure(answer)


def choose_board(boards: list[dict[str, Any]], serial: str | None, index: int | None, path: str | None) -> dict[str, Any]:
    """The board a selector names; without one the only board, never a guess among several."""
    if sum(selector is not None for selector in (serial, index, path)) > 1:
        raise Refused("name the board by one of serial, index and path")
    if serial is not None:
        chosen = [board for board in boards if board.get("serial") == serial]
        what = f"with serial {serial}"
    elif index is not None:
        chosen = [board for board in boards if board.get("index") == index]
        what = f"number {index}"
    elif path is not None:
        chosen = [board for board in boards if board.get("path") == path]
        what = f"at {path}"
    else:
        if len(boards) > 1:
            raise Refused(f"{len(boards)} demo boards are present: say which one with serial, index or path")
        chosen = boards
        what = "found"
    if not chosen:
        raise NotFound(f"no demo board {what}")
    return chosen[0]


def board_list(result: Any) -> list[dict[str, Any]]:
    if not isinstance(result, list) or not all(isinstance(board, dict) for board in result):
        raise BoardGone("the service's board list is not a list of boards")
    return result


def _whole(result: Any) -> Any:
    return result


def _nothing(result: Any) -> None:
    return None


@dataclass(frozen=True)
class Call:
    """One board request and what its answer's result becomes."""

    op: str
    arguments: dict[str, Any] = field(default_factory=dict)
    convert: Callable[[Any], Any] = _whole
    timeout: float | None = DEFAULT_TIMEOUT


def _byte(value: object, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 255:
        raise Refused(f"{what} is a number from 0 to 255, not {value!r}")
    return value


def _register_value(result: Any) -> int:
    if not isinstance(result, dict) or not isinstance(result.get("value"), int):
        raise BoardGone("the service's answer to read holds no value")
    return int(result["value"])


def read_call(register: int | str) -> Call:
    target = resolve(register)
    return Call("read", target.arguments(), lambda result: (_register_value(result) & target.mask) >> target.shift)


def write_call(register: int | str, value: int, verify: bool) -> Call:
    target = resolve(register)
    if not target.is_field:
        return Call("write", target.arguments() | {"value": _byte(value, "the value"), "verify": verify}, _nothing)
    highest = target.mask >> target.shift
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= highest:
        raise Refused(f"{register} is a field of values 0 to {highest}, not {value!r}")
    return Call("modify", target.arguments() | {"mask": target.mask, "value": value << target.shift, "verify": verify}, _nothing)


def modify_call(register: int | str, mask: int, value: int, verify: bool) -> Call:
    target = resolve(register)
    if target.is_field:
        raise Refused("modify takes a whole register; write sets a field")
    return Call("modify", target.arguments() | {"mask": _byte(mask, "the mask"), "value": _byte(value, "the value") & mask, "verify": verify}, _nothing)


def calibrate_call(oscillator: str) -> Call:
    return Call("calibrate", {"oscillator": oscillator}, _whole, None)


def tune_call(repeats: int) -> Call:
    if isinstance(repeats, bool) or not isinstance(repeats, int) or not 1 <= repeats <= 100:
        raise Refused(f"repeats is a number from 1 to 100, not {repeats!r}")
    return Call("tune", {"repeats": repeats}, _whole, None)


def restore_call(dump: dict[str, Any]) -> Call:
    if not isinstance(dump, dict) or not isinstance(dump.get("registers"), list):
        raise Refused("restore takes a dump as dump() gives it", 66)
    return Call("restore", {"dump": dump}, _whole, None)


def flash_call(path: str | os.PathLike[str]) -> Call:
    file = Path(path).resolve()
    if not file.is_file():
        raise Refused(f"cannot read {os.fspath(path)}: no such file", 66)
    return Call("flash", {"file": str(file)}, _whole, None)


def path_after_flash(result: Any, path: str) -> str:
    """The board's path once a flash is done: it comes back from its bootloader at a path of its own."""
    if isinstance(result, dict) and isinstance(result.get("board"), str):
        return str(result["board"])
    return path


def progress_of(event: dict[str, Any]) -> tuple[int, int] | None:
    """A flash's progress event as (done, total)."""
    done, total = event.get("done"), event.get("total")
    if event.get("event") != "flash-progress" or not isinstance(done, int) or not isinstance(total, int):
        return None
    return done, total


MEASURE = Call("measure")
SYNC_CLOCK = Call("sync-clock", convert=_nothing)
DUMP = Call("dump")
def _events(result: Any) -> list[dict[str, Any]]:
    events = result.get("events") if isinstance(result, dict) else None
    if not isinstance(events, list):
        raise BoardGone("the service's history holds no events")
    return events


HISTORY = Call("history", convert=_events)
