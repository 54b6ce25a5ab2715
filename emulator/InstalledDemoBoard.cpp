#include "emulator/InstalledDemoBoard.h"

#include "emulator/EmulatedApplicationFirmware.h"

#include <QtGlobal>

InstalledDemoBoard::InstalledDemoBoard(bool usbTiming)
{
    bus.setFrameTiming(usbTiming);
    // A board with another antenna than asked for would give verdicts about the wrong one: with
    // an antenna that cannot be read, no board is plugged in.
    EmulatedChip::Antenna antenna;
    if (qEnvironmentVariableIsSet("YW3108_EMULATED_ANTENNA")
        && !EmulatedChip::Antenna::parse(qEnvironmentVariable("YW3108_EMULATED_ANTENNA"), antenna, problem))
        problem = QStringLiteral("YW3108_EMULATED_ANTENNA: %1").arg(problem);
    if (problem.isEmpty()) {
        board.chip().setAntenna(antenna);
        board.serialNumber = QStringLiteral("YW3108-EMULATED-1");
        board.plugIn(bus);
        if (qEnvironmentVariableIntValue("YW3108_EMULATED_BOARDS") == 2) {
            second = std::make_unique<DemoBoard>();
            second->chip().setAntenna(antenna);
            second->serialNumber = QStringLiteral("YW3108-EMULATED-2");
            second->plugIn(bus);
        }
        bool held = false;
        const int heldForMs = qEnvironmentVariableIntValue("YW3108_EMULATED_HELD", &held);
        if (held && board.firmware())
            bus.setHeldElsewhere(board.firmware(), true, QStringLiteral("the emulated holder"), heldForMs);
    }
    setHidBackend(&bus);
}

InstalledDemoBoard::~InstalledDemoBoard()
{
    if (second)
        second->unplug();
    board.unplug();
    setHidBackend(nullptr);
}
