#pragma once

#include <QString>
#include <QtGlobal>

// The USB vendor ID under which the demo board's application firmware and its bootloader
// enumerate: 0x04D8 (the microcontroller maker's ID, used by its stock HID bootloaders), unless
// the environment variable YW3108_VENDOR_ID gives another one in hexadecimal ("04d8", "0x04D8").
// An unreadable or out-of-range value falls back to the default, and demoBoardVendorIdProblem()
// says so: the entry points refuse such a value (the tool) or tell it (the window).
quint16 demoBoardVendorId();
// Why YW3108_VENDOR_ID cannot be used; empty when it is unset, empty or a vendor ID.
QString demoBoardVendorIdProblem();

constexpr quint16 demoBoardApplicationProductId = 0xD001;
constexpr quint16 demoBoardBootloaderProductId = 0x0000;
