#pragma once

#include <QtGlobal>

// How the demo board's chip shows itself to be a YW3108: its identity register reads a fixed
// value.
namespace YW3108Identification {
constexpr quint8 Register = 0x34;
constexpr quint8 Value = 0x42;
// The read's trace level, far above the trace's usual one: repeated at every arrival and after
// failed transfers, the read stays out of the trace.
constexpr int TraceLevel = 99;
} // namespace YW3108Identification
