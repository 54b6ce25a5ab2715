"""What the client makes of a peer on the service's socket that does not greet as yw3108d does:
a clear exception, never a hang."""

from __future__ import annotations

import asyncio
import socket
import threading
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

import yw3108
import yw3108.aio


@pytest.fixture
def peer(tmp_path: Path) -> Iterator[Callable[[bytes | None], str]]:
    """A local socket whose peer sends these bytes first (None: nothing), then holds or closes."""
    path = str(tmp_path / "peer.sock")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen()
    held: list[socket.socket] = []

    def answer(first: bytes | None) -> str:
        def serve() -> None:
            connection, _ = server.accept()
            if first is None:
                held.append(connection)
                return
            connection.sendall(first)
            connection.close()
        threading.Thread(target=serve, daemon=True).start()
        return path

    yield answer
    for connection in held:
        connection.close()
    server.close()


def connect_sync(path: str) -> None:
    yw3108.connect(path, timeout=0.2).close()


def connect_async(path: str) -> None:
    async def run() -> None:
        await (await yw3108.aio.connect(path, timeout=0.2)).close()
    asyncio.run(run())


@pytest.mark.parametrize("connect", [connect_sync, connect_async], ids=["sync", "aio"])
@pytest.mark.parametrize(("first", "error", "words"), [
    (b"", yw3108.BoardGone, "closed the connection"),
    (None, yw3108.BoardGone, "did not greet within 0.2 s"),
    (b"not json\n", yw3108.BoardGone, "not JSON"),
    (b"[1]\n", yw3108.BoardGone, "not a JSON object"),
    (b'{"hello": {"protocol": 1}', yw3108.BoardGone, "broke off"),
    (b'{"id": 1, "ok": true}\n', yw3108.BoardGone, "did not greet with its hello"),
    (b'{"hello": {"protocol": 2}}\n', yw3108.Refused, "protocol 2"),
    (b'{"error": {"code": 77, "message": "the service serves its own user alone"}, "id": null, "ok": false}\n',
     yw3108.PermissionDenied, "its own user alone"),
    (b'{"error": {"code": 75, "message": "the service has 32 clients, its limit"}, "id": null, "ok": false}\n',
     yw3108.BoardBusy, "32 clients"),
    (b'{"error": "nonsense", "ok": false}\n', yw3108.Error, "gave no message"),
])
def test_a_peer_that_is_not_the_service(peer, connect, first: bytes | None, error: type, words: str) -> None:
    with pytest.raises(error, match=words):
        connect(peer(first))
