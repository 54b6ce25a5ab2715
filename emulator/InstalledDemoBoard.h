#pragma once

#include "emulator/EmulatedHidBus.h"
#include "emulator/DemoBoard.h"

#include <memory>

// The demo board plugged into an emulated bus that is the program's HID backend while this
// lives: what an entry point sets up for YW3108_BOARD=emulated. On destruction the boards leave
// first, then the backend is taken back, then the bus goes.
//
// Two knobs of the environment, read here only, set up a bench for trying the choice of board:
// YW3108_EMULATED_BOARDS=2 plugs a second board in after the first, and
// YW3108_EMULATED_HELD=MS lets another program hold the first board for MS milliseconds
// (-1: for good). The boards report the serial numbers YW3108-EMULATED-1 and -2.
//
// Two more set up a storm for watching: YW3108_EMULATED_STORM=FILE plays the scripted storm of
// FILE (EmulatedStorm) on the first board instead of its demo log, and
// YW3108_EMULATED_TIME_SCALE=N runs its clock (and the second board's) N times as fast as the PC's.
//
// YW3108_EMULATED_SITE=FILE sets the first board in the place of FILE (EmulatedSite): its noise,
// disturbers and false strikes, as the chip's settings let them through, for a site survey.
//
// YW3108_EMULATED_ANTENNA=L_uH,C_pF[,noise_percent] gives the boards' chips that antenna, so that
// every verdict of the antenna tuning can be tried.
//
// YW3108_EMULATED_MUTE_AFTER=N makes the first board stop answering after N output reports (0:
// it never answers), as a board whose chip or firmware hangs: the program's time-outs run.
// YW3108_EMULATED_BOOTLOADER_REFUSES=1 makes its bootloader refuse every erase and program, as
// the virtual board's --bootloader-refuses does.
//
// Two make the boards answer with only what the host may rely on, as the virtual board's
// --leading-byte and --bootloader-replies do: YW3108_EMULATED_LEADING_BYTE=N leads every chip
// command answer with the byte N instead of the command code, and
// YW3108_EMULATED_BOOTLOADER_REPLIES=plain-older|plain-newer gives them that bootloader, whose
// replies carry nothing but byte 1 of the erase reply (0 or 0xFC) and 0xFF at byte 2 of a
// packet's.
//
// YW3108_EMULATED_FRAME_TIMING=1 puts the board on USB full-speed frame timing (one report per
// 1 ms frame each way) whatever the entry point chose, 0 takes it off, so that whole programs
// can be measured against the link's floor.
class InstalledDemoBoard
{
public:
    // usbTiming: one report per 1 ms frame in each direction, so the board takes a real one's time
    // (unless YW3108_EMULATED_FRAME_TIMING says otherwise).
    explicit InstalledDemoBoard(bool usbTiming);
    ~InstalledDemoBoard();
    InstalledDemoBoard(const InstalledDemoBoard &) = delete;
    InstalledDemoBoard &operator=(const InstalledDemoBoard &) = delete;

    // False when the board did not arrive on the bus.
    bool isPlugged() const { return board.isPlugged(); }
    // Why a knob of the environment could not be followed; empty when all were.
    QString setupError;

    EmulatedHidBus bus;
    DemoBoard board;
    // With YW3108_EMULATED_BOARDS=2; null otherwise.
    std::unique_ptr<DemoBoard> second;
};
