"""Every call of a Board against the fixture's emulated board."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import yw3108

# THRESHOLD (register 1) holds 0x22 on a fresh emulated board.
@pytest.mark.parametrize(("register", "expected"), [
    (1, 0x22),
    ("1", 0x22),
    ("0x01", 0x22),
    ("THRESHOLD", 0x22),
    ("threshold", 0x22),
    ("THRESHOLD.6:4", 2),
    ("THRESHOLD.3:0", 2),
    ("1.1", 1),
    ("0x01.0", 0),
])
def test_read_takes_the_tools_forms(board: yw3108.Board, register: object, expected: int) -> None:
    assert board.read(register) == expected


@pytest.mark.parametrize(("register", "value", "verify", "whole"), [
    (1, 0x24, False, 0x24),
    ("THRESHOLD", 0x7F, True, 0x7F),
    ("THRESHOLD.6:4", 5, True, 0x52),
    ("THRESHOLD.0", 1, False, 0x23),
])
def test_write_then_read_back(board: yw3108.Board, register: object, value: int, verify: bool, whole: int) -> None:
    board.write(register, value, verify=verify)
    assert board.read(1) == whole


def test_modify_sets_the_masked_bits_only(board: yw3108.Board) -> None:
    board.modify("THRESHOLD", 0x0F, 0x05, verify=True)
    assert board.read("THRESHOLD") == 0x25


@pytest.mark.parametrize(("call", "words"), [
    (lambda board: board.read(256), "0 to 255"),
    (lambda board: board.read("NO_SUCH"), 'no register is named "NO_SUCH"'),
    (lambda board: board.read("THRESHOLD.8"), "bits 7 to 0"),
    (lambda board: board.read("THRESHOLD.3:5"), "bits 7 to 0"),
    (lambda board: board.read(None), "names no register"),
    (lambda board: board.write(1, 256), "0 to 255"),
    (lambda board: board.write("THRESHOLD.6:4", 8), "values 0 to 7"),
    (lambda board: board.modify("THRESHOLD.6:4", 0x70, 0x10), "whole register"),
    (lambda board: board.tune(0), "repeats"),
    (lambda board: board.restore({"chip": "YW3108"}), "a dump"),
    (lambda board: board.flash("/nonexistent/firmware.hex"), "no such file"),
])
def test_bad_arguments_are_refused_before_the_board(board: yw3108.Board, call, words: str) -> None:
    with pytest.raises(yw3108.Refused, match=words) as raised:
        call(board)
    assert raised.value.code in (64, 66)
    assert board.read(1) == 0x22


def test_measure_gives_the_three_oscillators(board: yw3108.Board) -> None:
    frequencies = board.measure()
    assert set(frequencies) == {"trco_hz", "srco_hz", "lco_hz"}
    assert all(value > 0 for value in frequencies.values())


@pytest.mark.parametrize(("calibrate", "keys"), [
    (yw3108.Board.calibrate_rco, {"trco_hz", "srco_hz", "lco_hz"}),
    (yw3108.Board.calibrate_lco, {"lco_hz", "tuning_step", "tuning_capacitor_pf"}),
])
def test_calibrations(board: yw3108.Board, calibrate, keys: set) -> None:
    assert keys <= set(calibrate(board))


def test_dump_then_restore_brings_the_registers_back(board: yw3108.Board) -> None:
    dump = board.dump()
    assert dump["chip"] == "YW3108"
    assert any(entry.get("name") == "THRESHOLD" and entry["value"] == 0x22 for entry in dump["registers"])
    board.write("THRESHOLD", 0x55)
    board.restore(dump)
    assert board.read("THRESHOLD") == 0x22


def test_a_dump_of_another_chip_is_refused(board: yw3108.Board) -> None:
    dump = board.dump()
    dump["identification"] = (dump["identification"] + 1) % 256
    board.write("THRESHOLD", 0x55)
    with pytest.raises(yw3108.Refused) as raised:
        board.restore(dump)
    assert raised.value.code == 66
    assert board.read("THRESHOLD") == 0x55


@pytest.mark.emulated_only
def test_history_is_the_demo_storms_events(board: yw3108.Board) -> None:
    history = board.history()
    assert history and all(isinstance(event["distance_km"], int) and event["time"] for event in history)


def test_sync_clock_clears_the_history(board: yw3108.Board) -> None:
    board.sync_clock()
    assert board.history() == []


@pytest.mark.yw3108(antenna="845,79")
def test_tune_reports_a_tuned_antenna(board: yw3108.Board) -> None:
    report = board.tune(repeats=1)
    assert isinstance(report, dict) and report


@pytest.mark.emulated_only
def test_flash_reports_progress_and_the_board_is_served_after(board: yw3108.Board, tmp_path) -> None:
    image = tmp_path / "image.bin"
    image.write_bytes(bytes([0x5A]) * 1000)
    steps: list[tuple[int, int]] = []
    result = board.flash(image, lambda done, total: steps.append((done, total)))
    assert result["flashed"] is True and result["image"] == str(image)
    assert steps and steps[-1] == (100, 100) and steps == sorted(steps)
    # The board came back from its bootloader, at the path the board now follows.
    assert board.path == result["board"]
    assert board.read(0x34) == 0x42


@pytest.mark.emulated_only
@pytest.mark.yw3108(frame_timing=True)
def test_a_flash_keeps_other_clients_reads_out(yw3108_service: yw3108.Service, board: yw3108.Board, tmp_path) -> None:
    image = tmp_path / "image.bin"
    # On USB frame timing the flash takes its packets' frames, and still runs when the other
    # client asks.
    image.write_bytes(bytes([0x5A]) * 10000)
    started = threading.Event()
    with yw3108.connect(yw3108_service.address) as other:
        flashing = other.board()
        flash = threading.Thread(target=lambda: flashing.flash(image, lambda done, total: started.set()))
        flash.start()
        try:
            assert started.wait(10)
            with pytest.raises(yw3108.BoardBusy) as raised:
                board.read(1)
            assert raised.value.holder is not None and "PID" in raised.value.holder
        finally:
            flash.join(30)
        assert flashing.read(0x34) == 0x42


@pytest.mark.emulated_only
def test_service_knows_its_address_and_boards(yw3108_service: yw3108.Service) -> None:
    assert yw3108_service.address.endswith("service.sock")
    (board,) = yw3108_service.boards()
    assert board["serial"] == "YW3108-EMULATED-1"
    assert yw3108_service.board(serial=board["serial"]).path == board["path"]
    assert yw3108_service.board(index=1).path == board["path"]


@pytest.mark.yw3108(boards=2)
@pytest.mark.parametrize(("selector", "error", "words"), [
    ({}, yw3108.Refused, "2 demo boards are present"),
    ({"serial": "NO-SUCH"}, yw3108.NotFound, "no demo board with serial NO-SUCH"),
    ({"index": 3}, yw3108.NotFound, "no demo board number 3"),
    ({"path": "/dev/none"}, yw3108.NotFound, "no demo board at /dev/none"),
    ({"index": 1, "path": "/dev/none"}, yw3108.Refused, "one of"),
])
def test_board_never_guesses(yw3108_service: yw3108.Service, selector: dict, error: type, words: str) -> None:
    with pytest.raises(error, match=words):
        yw3108_service.board(**selector)


@pytest.mark.yw3108(boards=2)
def test_two_boards_keep_their_own_registers(yw3108_service: yw3108.Service) -> None:
    first, second = yw3108_service.board(index=1), yw3108_service.board(index=2)
    first.write(1, 0x24)
    assert (first.read(1), second.read(1)) == (0x24, 0x22)


def test_connect_without_a_service_is_not_found(tmp_path) -> None:
    with pytest.raises(yw3108.NotFound) as raised:
        yw3108.connect(str(tmp_path / "none.sock"))
    assert raised.value.code == 69


@pytest.mark.parametrize("address", ["tls://", "tls://host", "tls://host:0", "tls://:1234", "tls://host:99999"])
def test_unusable_remote_addresses_are_refused(address: str) -> None:
    with pytest.raises(yw3108.Refused, match="tls://HOST:PORT"):
        yw3108.connect(address)


@pytest.mark.parametrize("shared", [False, True], ids=["a connection each", "one connection"])
def test_fields_set_from_four_threads_keep_every_bit(yw3108_service: yw3108.Service, board: yw3108.Board, shared: bool) -> None:
    """Each thread sets its own bit of one register, on and off, 100 times, and looks that it
    holds: a field write is one read-modify-write of the service's, so none undoes another's."""
    board.write("THRESHOLD", 0)
    lost: list[str] = []

    def toggle(bit: int) -> None:
        with yw3108.connect(yw3108_service.address) as own:
            mine = board if shared else own.board()
            for turn in range(100):
                mine.write(f"THRESHOLD.{bit}", turn % 2)
                if mine.read(f"THRESHOLD.{bit}") != turn % 2:
                    lost.append(f"bit {bit} at turn {turn}")
            mine.write(f"THRESHOLD.{bit}", bit % 2)

    threads = [threading.Thread(target=toggle, args=(bit,)) for bit in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    assert lost == []
    assert board.read("THRESHOLD") == 0b1010


@pytest.mark.parametrize("exclusive", [False, True])
def test_a_lease_keeps_other_clients_out(yw3108_service: yw3108.Service, board: yw3108.Board, exclusive: bool) -> None:
    with yw3108.connect(yw3108_service.address) as other:
        with other.board().lease(exclusive=exclusive):
            with pytest.raises(yw3108.BoardBusy) as raised:
                board.write(1, 0x24)
            assert raised.value.code == 75
            assert raised.value.holder is not None and "PID" in raised.value.holder
            if exclusive:
                with pytest.raises(yw3108.BoardBusy):
                    board.read(1)
            else:
                assert board.read(1) == 0x22
        board.write(1, 0x24)
    assert board.read(1) == 0x24


def test_a_killed_holder_frees_the_board(yw3108_service: yw3108.Service, board: yw3108.Board) -> None:
    holder = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import sys, yw3108
        board = yw3108.connect({yw3108_service.address!r}).board()
        with board.lease(exclusive=True):
            print("held", flush=True)
            sys.stdin.read()
        """)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)})
    try:
        assert holder.stdout.readline() == b"held\n"
        with pytest.raises(yw3108.BoardBusy):
            board.write(1, 0x24)
    finally:
        holder.send_signal(signal.SIGKILL)
        holder.wait()
    # The service forgets the lease as the connection ends; the next request comes after that.
    for _ in range(200):
        try:
            board.write(1, 0x24)
            break
        except yw3108.BoardBusy:
            pass
    assert board.read(1) == 0x24


@pytest.mark.yw3108(unplug_after=20)
def test_a_board_unplugged_mid_call_is_gone_then_not_found(board: yw3108.Board) -> None:
    with pytest.raises(yw3108.BoardGone, match="lost") as raised:
        for _ in range(40):
            board.read(1)
    assert raised.value.code == 74
    with pytest.raises(yw3108.NotFound) as after:
        board.read(1)
    assert after.value.code == 69
    assert board.service.boards() == []


@pytest.mark.yw3108(mute_after=3)
def test_a_board_that_stops_answering_is_gone(board: yw3108.Board) -> None:
    with pytest.raises(yw3108.BoardGone) as raised:
        for _ in range(4):
            board.read(1)
    assert raised.value.code == 74


@pytest.mark.yw3108(storm="../../tests/data/storms/approaching-leaving.csv", time_scale=3600)
def test_a_storms_events_arrive_once_each(board: yw3108.Board) -> None:
    events = list(board.events(timeout=3))
    strikes = [event for event in events if event.get("event") == "journaled"]
    assert strikes
    assert len({json.dumps(event, sort_keys=True) for event in strikes}) == len(strikes)


def test_a_write_by_another_client_is_an_event(yw3108_service: yw3108.Service, board: yw3108.Board) -> None:
    next(iter(board.events(timeout=0)), None)
    with yw3108.connect(yw3108_service.address) as other:
        other.board().write(1, 0x24)
    changes = [event for event in board.events(timeout=1) if event.get("event") == "register-changed"]
    assert len(changes) == 1 and changes[0].get("value") == 0x24
