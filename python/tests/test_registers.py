"""Registers as the tool names them, turned into what the service's requests carry."""

from __future__ import annotations

from pathlib import Path

import pytest

import yw3108
from yw3108.registers import resolve

DATA = Path(__file__).parent / "data"


@pytest.mark.parametrize(("register", "arguments", "mask", "shift"), [
    ("TRIM", {"address": 3, "sub": 2, "control": 2, "control_mask": 0x03}, 0xFF, 0),
    ("trim.5:4", {"address": 3, "sub": 2, "control": 2, "control_mask": 0x03}, 0x30, 4),
    ("3-2", {"address": 3, "sub": 2, "control": 2, "control_mask": 0x03}, 0xFF, 0),
    ("0x03-0x02.7", {"address": 3, "sub": 2, "control": 2, "control_mask": 0x03}, 0x80, 7),
    ("SELECT", {"address": 2}, 0xFF, 0),
    (" 0x10.3:0 ", {"address": 16}, 0x0F, 0),
])
def test_names_and_sub_registers_from_the_description(monkeypatch: pytest.MonkeyPatch, register: str,
                                                      arguments: dict[str, int], mask: int, shift: int) -> None:
    monkeypatch.setenv("YW3108_REGISTERS", str(DATA / "subregisters.xml"))
    target = resolve(register)
    assert (target.arguments(), target.mask, target.shift) == (arguments, mask, shift)


@pytest.mark.parametrize(("register", "code", "words"), [
    ("ORPHAN", 66, "describes no control register for register 3-3"),
    ("3-9", 64, "sub-register 3-9 is not in"),
    ("3-256", 64, "no sub-register address"),
    ("NOPE", 64, 'no register is named "NOPE"'),
])
def test_what_the_description_cannot_tell_is_refused(monkeypatch: pytest.MonkeyPatch, register: str, code: int,
                                                     words: str) -> None:
    monkeypatch.setenv("YW3108_REGISTERS", str(DATA / "subregisters.xml"))
    with pytest.raises(yw3108.Refused, match=words) as raised:
        resolve(register)
    assert raised.value.code == code


def test_plain_addresses_need_no_description(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    missing = tmp_path / "register_map.xml"
    monkeypatch.setenv("YW3108_REGISTERS", str(missing))
    assert resolve("0x01.6:4").arguments() == {"address": 1}
    assert resolve(52).arguments() == {"address": 52}
    with pytest.raises(yw3108.Refused, match=f"cannot read the register description {missing}") as raised:
        resolve("THRESHOLD")
    assert raised.value.code == 66


@pytest.mark.parametrize("content", [b"<registermap><registers>", b"\x00" * 10, b"<a>" * 3])
def test_a_broken_description_is_refused(monkeypatch: pytest.MonkeyPatch, tmp_path: Path, content: bytes) -> None:
    broken = tmp_path / "broken.xml"
    broken.write_bytes(content)
    monkeypatch.setenv("YW3108_REGISTERS", str(broken))
    with pytest.raises(yw3108.Refused, match="cannot read the register description") as raised:
        resolve("THRESHOLD")
    assert raised.value.code == 66
