#include "emulator/InstalledDemoBoard.h"

InstalledDemoBoard::InstalledDemoBoard(bool usbTiming)
{
    bus.setFrameTiming(usbTiming);
    board.plugIn(bus);
    setHidBackend(&bus);
}

InstalledDemoBoard::~InstalledDemoBoard()
{
    board.unplug();
    setHidBackend(nullptr);
}
