#include "emulator/InstalledDemoBoard.h"

#include "emulator/EmulatedApplicationFirmware.h"

#include <QtGlobal>

InstalledDemoBoard::InstalledDemoBoard(bool usbTiming)
{
    bus.setFrameTiming(usbTiming);
    board.serialNumber = QStringLiteral("YW3108-EMULATED-1");
    board.plugIn(bus);
    if (qEnvironmentVariableIntValue("YW3108_EMULATED_BOARDS") == 2) {
        second = std::make_unique<DemoBoard>();
        second->serialNumber = QStringLiteral("YW3108-EMULATED-2");
        second->plugIn(bus);
    }
    bool held = false;
    const int heldForMs = qEnvironmentVariableIntValue("YW3108_EMULATED_HELD", &held);
    if (held && board.firmware())
        bus.setHeldElsewhere(board.firmware(), true, QStringLiteral("the emulated holder"), heldForMs);
    setHidBackend(&bus);
}

InstalledDemoBoard::~InstalledDemoBoard()
{
    if (second)
        second->unplug();
    board.unplug();
    setHidBackend(nullptr);
}
