#pragma once

#include "emulator/EmulatedHidBus.h"
#include "emulator/DemoBoard.h"

#include <QString>

#include <memory>

// The demo board plugged into an emulated bus that is the program's HID backend while this
// lives: what an entry point sets up for YW3108_BOARD=emulated. On destruction the boards leave
// first, then the backend is taken back, then the bus goes.
//
// Knobs of the environment, read here only: YW3108_EMULATED_ANTENNA=L_uH,C_pF[,noise_percent]
// gives the boards' chips that antenna; YW3108_EMULATED_BOARDS=2 plugs a second board in after
// the first, and YW3108_EMULATED_HELD=MS lets another program hold the first board for MS
// milliseconds (-1: for good). The boards report the serial numbers YW3108-EMULATED-1 and -2.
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
    // With YW3108_EMULATED_BOARDS=2; null otherwise.
    std::unique_ptr<DemoBoard> second;
};
