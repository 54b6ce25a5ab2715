#pragma once

#include "comm/hid/EmulatedHidBus.h"
#include "emulator/DemoBoard.h"

// An emulated HID bus that is the program's HID backend for the fixture's lifetime, and a demo
// board, not yet plugged in. Time-outs keep their length in the program but end at once here.
// On destruction the board leaves first, then the backend is taken back, then the bus goes.
class BoardOnBus
{
public:
    explicit BoardOnBus(quint16 vendorId = demoBoardVendorId());

    // Plugs the board into the bus; returns the firmware's device path.
    QString plugIn() { return board.plugIn(bus); }

    EmulatedHidBus bus;

private:
    struct InstalledBackend
    {
        explicit InstalledBackend(EmulatedHidBus &bus);
        ~InstalledBackend();
    } backend;

public:
    DemoBoard board;
};
