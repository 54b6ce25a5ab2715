#pragma once

#include "emulator/EmulatedHidBus.h"
#include "emulator/DemoBoard.h"

// The demo board plugged into an emulated bus that is the program's HID backend while this
// lives: what an entry point sets up for YW3108_BOARD=emulated. On destruction the board leaves
// first, then the backend is taken back, then the bus goes.
class InstalledDemoBoard
{
public:
    // usbTiming: one report per 1 ms frame in each direction, so the board takes a real one's time.
    explicit InstalledDemoBoard(bool usbTiming);
    ~InstalledDemoBoard();
    InstalledDemoBoard(const InstalledDemoBoard &) = delete;
    InstalledDemoBoard &operator=(const InstalledDemoBoard &) = delete;

    // False when the board did not arrive on the bus.
    bool isPlugged() const { return board.isPlugged(); }

    EmulatedHidBus bus;
    DemoBoard board;
};
