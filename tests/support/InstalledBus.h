#pragma once

#include "emulator/EmulatedHidBus.h"

// An emulated HID bus that is the program's HID backend for the fixture's lifetime, taken back
// however a test ends. Time-outs keep their length in the program but end at once here.
struct InstalledBus
{
    InstalledBus();
    ~InstalledBus();
    InstalledBus(const InstalledBus &) = delete;
    InstalledBus &operator=(const InstalledBus &) = delete;

    EmulatedHidBus bus;
};
