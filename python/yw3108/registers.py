"""Register names and bit fields, as yw3108ctl takes them, turned into what the service reads.

The service addresses registers by number; names, fields and sub-registers come from the register
description (register_map.xml), found in $YW3108_REGISTERS or where the package installs it.
"""

from __future__ import annotations

import os
import re
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass
from pathlib import Path

from .errors import Refused

INSTALLED_DESCRIPTION = Path("/usr/share/yw3108/register_map.xml")
# The description is a few kilobytes; anything far larger is not one.
_MAX_DESCRIPTION_BYTES = 1 << 20

_NUMBER = re.compile(r"^(0[xX][0-9a-fA-F]+|[0-9]+)$")
_SUB_REGISTER = re.compile(r"^(0[xX][0-9a-fA-F]+|[0-9]+)-(0[xX][0-9a-fA-F]+|[0-9]+)$")


def _number(text: str, highest: int) -> int | None:
    try:
        value = int(text, 16) if text[:2].lower() == "0x" else int(text, 10)
    except ValueError:
        return None
    return value if 0 <= value <= highest else None


@dataclass(frozen=True)
class Target:
    """A register, or a field of it, with what the service needs to reach it."""

    address: int
    name: str = ""
    sub: int | None = None
    control: int = 0
    control_mask: int = 0
    mask: int = 0xFF
    shift: int = 0

    @property
    def is_field(self) -> bool:
        return self.mask != 0xFF

    def arguments(self) -> dict[str, int]:
        place = {"address": self.address}
        if self.sub is not None:
            place |= {"sub": self.sub, "control": self.control, "control_mask": self.control_mask}
        return place


@dataclass(frozen=True)
class _Described:
    address: str  # "1", or "5-2" for a sub-register
    name: str
    control: int | None
    control_mask: int


class RegisterMap:
    """The registers a description names."""

    def __init__(self, path: Path) -> None:
        self.path = path
        try:
            if path.stat().st_size > _MAX_DESCRIPTION_BYTES:
                raise Refused(f"{path} is too large for a register description", 66)
            root = ElementTree.parse(path).getroot()
        except (OSError, ElementTree.ParseError) as error:
            raise Refused(f"cannot read the register description {path}: {error}", 66) from None
        self.registers: list[_Described] = []
        for element in root.iter("register"):
            address = (element.get("address") or "").strip()
            if not address:
                continue
            control = element.find("control")
            control_address = None
            control_mask = 0
            if control is not None:
                control_address = _number((control.findtext("ctrlregister") or "").strip(), 0xFFFF)
                bits = (control.findtext("ctrlbits") or "").strip()
                if len(bits) == 3 and bits[0].isdigit() and bits[2].isdigit():
                    for bit in range(int(bits[0]), int(bits[2]) + 1):
                        if bit < 8:
                            control_mask |= 1 << bit
            self.registers.append(_Described(address, (element.findtext("name") or "").strip(), control_address, control_mask))

    def described(self, reg: str) -> Target:
        """A register the description names, by name or as a sub-register "A-S"."""
        sub = _SUB_REGISTER.match(reg)
        if sub:
            first, second = _number(sub.group(1), 255), _number(sub.group(2), 255)
            if first is None or second is None:
                raise Refused(f'"{reg}" is no sub-register address (0 to 255 each)')
            found = next((each for each in self.registers if each.address == f"{first}-{second}"), None)
            if found is None:
                raise Refused(f"sub-register {reg} is not in {self.path}, which would tell its control register")
        else:
            found = next((each for each in self.registers if each.name.lower() == reg.lower()), None)
            if found is None:
                raise Refused(f'no register is named "{reg}" in {self.path}')
        main, _, rest = found.address.partition("-")
        address = _number(main, 255)
        if address is None:
            raise Refused(f"{self.path} gives register {found.name} the address {found.address}", 66)
        if not rest:
            return Target(address, found.name)
        if found.control is None:
            raise Refused(f"{self.path} describes no control register for register {found.address}", 66)
        return Target(address, found.name, _number(rest, 255), found.control, found.control_mask)


_loaded: dict[Path, RegisterMap] = {}


def register_map() -> RegisterMap:
    """The description in $YW3108_REGISTERS, else the installed one; read once per path."""
    path = Path(os.environ.get("YW3108_REGISTERS") or INSTALLED_DESCRIPTION)
    if path not in _loaded:
        _loaded[path] = RegisterMap(path)
    return _loaded[path]


def resolve(register: int | str) -> Target:
    """A register as the tool names it: 52, "0x34", "THRESHOLD", "5-2", and any of them with
    ".BIT" or ".HIGH:LOW" for a field. Plain addresses need no register description."""
    if isinstance(register, int) and not isinstance(register, bool):
        if not 0 <= register <= 255:
            raise Refused(f"{register} is no register address (0 to 255)")
        return Target(register)
    if not isinstance(register, str):
        raise Refused(f"{register!r} names no register: give an address or a name")
    text = register.strip()
    reg, dot, bits = text.partition(".")
    if not reg:
        raise Refused(f'"{register}" names no register')
    if _NUMBER.match(reg):
        address = _number(reg, 255)
        if address is None:
            raise Refused(f'"{reg}" is no register address (0 to 255)')
        target = Target(address)
    else:
        target = register_map().described(reg)
    if not dot:
        return target
    parts = bits.split(":")
    high = _number(parts[0], 7) if parts[0] else None
    low = _number(parts[-1], 7) if parts[-1] else None
    if len(parts) > 2 or high is None or low is None or low > high:
        raise Refused(f'"{register}": a bit field is REG.BIT or REG.HIGH:LOW with bits 7 to 0')
    mask = ((1 << (high - low + 1)) - 1) << low
    return Target(target.address, target.name, target.sub, target.control, target.control_mask, mask, low)
