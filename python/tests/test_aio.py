"""yw3108.aio: the same calls from asyncio, several boards and requests at once."""

from __future__ import annotations

import asyncio

import pytest

import yw3108
import yw3108.aio


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 10))


def test_the_calls_awaited(yw3108_service: yw3108.Service, board: yw3108.Board) -> None:
    async def calls() -> tuple:
        async with await yw3108.aio.connect(yw3108_service.address) as service:
            board = await service.board()
            before = await board.read("THRESHOLD.6:4")
            await board.write("THRESHOLD.6:4", 5, verify=True)
            await board.modify(1, 0x0F, 0x07)
            return before, await board.read(1), set(await board.measure()), await board.sync_clock()

    assert run(calls()) == (2, 0x57, {"trco_hz", "srco_hz", "lco_hz"}, None)


@pytest.mark.yw3108(boards=2)
def test_several_boards_and_requests_in_flight(yw3108_service: yw3108.Service) -> None:
    async def both() -> list[list[int]]:
        async with await yw3108.aio.connect(yw3108_service.address) as service:
            boards = [await service.board(index=1), await service.board(index=2)]
            await boards[0].write(1, 0x24)
            reads = [asyncio.gather(*(board.read(1) for _ in range(50))) for board in boards]
            return [list(values) for values in await asyncio.gather(*reads)]

    first, second = run(both())
    assert first == [0x24] * 50 and second == [0x22] * 50


def test_errors_are_the_same_exceptions(yw3108_service: yw3108.Service) -> None:
    async def leased() -> None:
        async with await yw3108.aio.connect(yw3108_service.address) as holder, \
                await yw3108.aio.connect(yw3108_service.address) as other:
            async with (await holder.board()).lease():
                await (await other.board()).write(1, 0x24)

    with pytest.raises(yw3108.BoardBusy) as raised:
        run(leased())
    assert raised.value.code == 75 and "PID" in (raised.value.holder or "")


def test_a_closed_service_fails_what_waits(yw3108_service: yw3108.Service) -> None:
    async def closed() -> None:
        service = await yw3108.aio.connect(yw3108_service.address)
        board = await service.board()
        await service.close()
        await board.read(1)

    with pytest.raises(yw3108.BoardGone):
        run(closed())


def test_no_service_is_not_found(tmp_path) -> None:
    with pytest.raises(yw3108.NotFound):
        run(yw3108.aio.connect(str(tmp_path / "none.sock")))


def test_a_write_by_another_client_is_an_event(yw3108_service: yw3108.Service, yw3108_board: yw3108.Board) -> None:
    async def watched() -> list[dict]:
        async with await yw3108.aio.connect(yw3108_service.address) as service:
            board = await service.board()
            events = board.events(timeout=1)
            first = asyncio.ensure_future(anext(events, None))
            await asyncio.sleep(0.05)
            yw3108_board.write(1, 0x24)
            return [event for event in [await first] if event]

    events = run(watched())
    assert [event.get("event") for event in events] == ["register-changed"]
