#pragma once

#include "emulator/EmulatedHidBus.h"
#include "emulator/DemoBoard.h"

#include <QString>

// The demo board plugged into an emulated bus that is the program's HID backend while this
// lives: what an entry point sets up for YW3108_BOARD=emulated. The board's antenna comes from
// YW3108_EMULATED_ANTENNA ("L_uH,C_pF[,noise_percent]") when that is set. On destruction the
// board leaves first, then the backend is taken back, then the bus goes.
class InstalledDemoBoard
{
public:
    // usbTiming: one report per 1 ms frame in each direction, so the board takes a real one's time.
    explicit InstalledDemoBoard(bool usbTiming);
    ~InstalledDemoBoard();
    InstalledDemoBoard(const InstalledDemoBoard &) = delete;
    InstalledDemoBoard &operator=(const InstalledDemoBoard &) = delete;

    // False when the board did not arrive on the bus; problem then says why, when it was its
    // settings.
    bool isPlugged() const { return board.isPlugged(); }
    QString problem;

    EmulatedHidBus bus;
    DemoBoard board;
};
