#pragma once

#include <QtGlobal>

// The USB vendor ID under which the demo board's application firmware and its bootloader
// enumerate: 0x04D8 (the microcontroller maker's ID, used by its stock HID bootloaders), unless
// the environment variable YW3108_VENDOR_ID gives another one in hexadecimal ("04d8", "0x04D8").
// An unreadable or out-of-range value falls back to the default.
quint16 demoBoardVendorId();

constexpr quint16 demoBoardApplicationProductId = 0xD001;
constexpr quint16 demoBoardBootloaderProductId = 0x0000;
