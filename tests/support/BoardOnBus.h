#pragma once

#include "emulator/DemoBoard.h"
#include "support/BoardForm.h"
#include "support/InstalledBus.h"

// The installed emulated bus and a demo board that answers in the given form, not yet plugged
// in. On destruction the board leaves first, then the backend is taken back, then the bus goes.
class BoardOnBus : public InstalledBus
{
public:
    explicit BoardOnBus(const BoardForm &form = {}, quint16 vendorId = demoBoardVendorId());

    // Plugs the board into the bus; returns the firmware's device path.
    QString plugIn() { return board.plugIn(bus); }

    // Device events and failure reports reach a window from the event loop; a removal noticed
    // while a queued attach sequence runs is queued in turn, so a few rounds deliver everything.
    static void settle();

    DemoBoard board;
};
