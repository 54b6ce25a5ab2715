"""The board service from asyncio: the same calls, awaited, for programs that watch several
boards at once. Requests of one connection may be in flight together; each answer finds its
request by id."""

from __future__ import annotations

import asyncio
import contextlib
import os
from collections.abc import AsyncIterator, Callable
from typing import Any

from . import protocol
from .errors import BoardGone, Error, NotFound, PermissionDenied
from .protocol import Call


async def connect(address: str | os.PathLike[str] | None = None, token_file: str | os.PathLike[str] | None = None,
                  cafile: str | os.PathLike[str] | None = None, timeout: float = protocol.DEFAULT_TIMEOUT) -> Service:
    """Connects to the service: the local socket by default, tls://HOST:PORT for a remote one."""
    where = protocol.parse_address(address)
    try:
        if where.is_tls:
            opening = asyncio.open_connection(where.host, where.port, ssl=protocol.tls_context(cafile),
                                              limit=protocol.MAX_ANSWER_BYTES)
        else:
            opening = asyncio.open_unix_connection(where.path, limit=protocol.MAX_ANSWER_BYTES)
        reader, writer = await asyncio.wait_for(opening, timeout)
    except (FileNotFoundError, ConnectionRefusedError):
        raise NotFound(f"no service answers at {where.text}") from None
    except PermissionError:
        raise PermissionDenied(f"no permission to reach the service at {where.text}") from None
    except (OSError, asyncio.TimeoutError) as error:
        raise NotFound(f"cannot reach the service at {where.text}: {error}") from None
    service = Service(where.text, reader, writer, timeout)
    try:
        try:
            greeting = await asyncio.wait_for(service._line(), timeout)
        except asyncio.TimeoutError:
            raise BoardGone(f"the service at {where.text} did not greet within {timeout} s") from None
        service.hello = protocol.check_hello(greeting)
        if token_file is not None:
            await service._request(Call("authenticate", {"token": protocol.read_token(token_file)}))
        elif where.is_tls:
            raise PermissionDenied("a remote service takes a token: give token_file")
    except BaseException:
        await service.close()
        raise
    service._start()
    return service


class Service:
    """A connection to yw3108d."""

    def __init__(self, address: str, reader: asyncio.StreamReader, writer: asyncio.StreamWriter, timeout: float) -> None:
        self.address = address
        self.hello: dict[str, Any] = {}
        self._reader = reader
        self._writer = writer
        self._timeout = timeout
        self._next_id = 0
        self._pending: dict[int, tuple[asyncio.Future[Any], Callable[[dict[str, Any]], None] | None]] = {}
        self._listeners: list[tuple[str | None, asyncio.Queue[dict[str, Any] | Error]]] = []
        self._subscribed: set[str | None] = set()
        self._task: asyncio.Task[None] | None = None
        self._lost: Error | None = None

    def _start(self) -> None:
        self._task = asyncio.get_running_loop().create_task(self._dispatch())

    async def _line(self) -> dict[str, Any]:
        try:
            line = await self._reader.readline()
        except (asyncio.LimitOverrunError, ValueError):
            raise BoardGone(f"the service sent a line longer than {protocol.MAX_ANSWER_BYTES} bytes") from None
        except OSError as error:
            raise BoardGone(f"the connection to the service broke: {error}") from None
        return protocol.decode(line)

    async def _dispatch(self) -> None:
        try:
            while True:
                message = await self._line()
                if "event" in message:
                    for board, queue in self._listeners:
                        if board is None or message.get("board") in (None, board):
                            queue.put_nowait(message)
                    for _, on_event in self._pending.values():
                        if on_event is not None:
                            on_event(message)
                elif isinstance(message.get("id"), int) and message["id"] in self._pending:
                    future, _ = self._pending.pop(message["id"])
                    if not future.done():
                        future.set_result(message)
                elif message.get("id") is None and message.get("ok") is False:
                    raise protocol.failure(message)
        except Error as error:
            self._fail_all(error)
        except asyncio.CancelledError:
            self._fail_all(BoardGone("the connection to the service was closed"))

    def _fail_all(self, error: Error) -> None:
        self._lost = error
        for future, _ in self._pending.values():
            if not future.done():
                future.set_exception(error)
        self._pending.clear()
        for _, queue in self._listeners:
            queue.put_nowait(error)

    async def close(self) -> None:
        if self._task is not None:
            self._task.cancel()
            with contextlib.suppress(asyncio.CancelledError):
                await self._task
        self._writer.close()
        with contextlib.suppress(OSError):
            await self._writer.wait_closed()

    async def __aenter__(self) -> Service:
        return self

    async def __aexit__(self, *exc: object) -> None:
        await self.close()

    async def _request(self, call: Call, on_event: Callable[[dict[str, Any]], None] | None = None) -> Any:
        if self._lost is not None:
            raise self._lost
        self._next_id += 1
        request_id = self._next_id
        line = protocol.encode(request_id, call.op, call.arguments)
        if self._task is None:
            # Before the dispatcher runs (while authenticating) the answer is read here.
            self._writer.write(line)
            await self._writer.drain()
            return call.convert(protocol.result_of(await asyncio.wait_for(self._line(), call.timeout)))
        future: asyncio.Future[Any] = asyncio.get_running_loop().create_future()
        self._pending[request_id] = (future, on_event)
        try:
            self._writer.write(line)
            await self._writer.drain()
            answer = await asyncio.wait_for(future, call.timeout)
        except asyncio.TimeoutError:
            raise BoardGone(f"the service did not answer {call.op} within {call.timeout} s") from None
        except OSError as error:
            raise BoardGone(f"the connection to the service broke: {error}") from None
        finally:
            self._pending.pop(request_id, None)
        return call.convert(protocol.result_of(answer))

    async def boards(self) -> list[dict[str, Any]]:
        return protocol.board_list(await self._request(Call("list")))

    async def board(self, serial: str | None = None, index: int | None = None, path: str | None = None) -> Board:
        return Board(self, protocol.choose_board(await self.boards(), serial, index, path))

    async def events(self, timeout: float | None = None) -> AsyncIterator[dict[str, Any]]:
        """Every board's events as they come; ends when none came for timeout seconds."""
        async for event in self._event_stream(None, timeout):
            yield event

    async def _event_stream(self, board: str | None, timeout: float | None) -> AsyncIterator[dict[str, Any]]:
        queue: asyncio.Queue[dict[str, Any] | Error] = asyncio.Queue()
        listener = (board, queue)
        self._listeners.append(listener)
        try:
            if board not in self._subscribed:
                await self._request(Call("subscribe", {} if board is None else {"board": board}))
                self._subscribed.add(board)
            while True:
                try:
                    item = await asyncio.wait_for(queue.get(), timeout)
                except asyncio.TimeoutError:
                    return
                if isinstance(item, Error):
                    raise item
                yield item
        finally:
            self._listeners.remove(listener)


class Board:
    """One demo board of the service, its calls awaited."""

    def __init__(self, service: Service, info: dict[str, Any]) -> None:
        self.service = service
        self.info = info
        self.path: str = info.get("path", "")
        self.serial: str | None = info.get("serial")
        self.index: int | None = info.get("index")

    def __repr__(self) -> str:
        return f"<yw3108.aio.Board {self.path} serial={self.serial}>"

    async def _run(self, call: Call, on_event: Callable[[dict[str, Any]], None] | None = None) -> Any:
        return await self.service._request(Call(call.op, call.arguments | {"board": self.path}, call.convert, call.timeout), on_event)

    async def read(self, register: int | str) -> int:
        return await self._run(protocol.read_call(register))

    async def write(self, register: int | str, value: int, verify: bool = False) -> None:
        await self._run(protocol.write_call(register, value, verify))

    async def modify(self, register: int | str, mask: int, value: int, verify: bool = False) -> None:
        await self._run(protocol.modify_call(register, mask, value, verify))

    async def dump(self) -> dict[str, Any]:
        return await self._run(protocol.DUMP)

    async def restore(self, dump: dict[str, Any]) -> Any:
        return await self._run(protocol.restore_call(dump))

    async def history(self) -> list[dict[str, Any]]:
        return await self._run(protocol.HISTORY)

    async def measure(self) -> dict[str, int]:
        return await self._run(protocol.MEASURE)

    async def calibrate_rco(self) -> Any:
        return await self._run(protocol.calibrate_call("rco"))

    async def calibrate_lco(self) -> Any:
        return await self._run(protocol.calibrate_call("lco"))

    async def tune(self, repeats: int = 3) -> dict[str, Any]:
        return await self._run(protocol.tune_call(repeats))

    async def sync_clock(self) -> None:
        await self._run(protocol.SYNC_CLOCK)

    async def flash(self, path: str | os.PathLike[str], progress: Callable[[int, int], None] | None = None) -> Any:
        def report(event: dict[str, Any]) -> None:
            step = protocol.progress_of(event)
            if progress is not None and step is not None and event.get("board") in (None, self.path):
                progress(*step)
        result = await self._run(protocol.flash_call(path), report)
        self.path = protocol.path_after_flash(result, self.path)
        return result

    @contextlib.asynccontextmanager
    async def lease(self, exclusive: bool = False) -> AsyncIterator[Board]:
        await self._run(Call("lease", {"exclusive": exclusive}))
        try:
            yield self
        finally:
            with contextlib.suppress(BoardGone):
                await self._run(Call("release"))

    async def events(self, timeout: float | None = None) -> AsyncIterator[dict[str, Any]]:
        async for event in self.service._event_stream(self.path, timeout):
            yield event
