#include "emulator/InstalledDemoBoard.h"

InstalledDemoBoard::InstalledDemoBoard(bool usbTiming)
{
    bus.setFrameTiming(usbTiming);
    // A board with another antenna than asked for would give verdicts about the wrong one: it
    // stays unplugged.
    if (qEnvironmentVariableIsSet("YW3108_EMULATED_ANTENNA")) {
        EmulatedChip::Antenna antenna;
        if (EmulatedChip::Antenna::parse(qEnvironmentVariable("YW3108_EMULATED_ANTENNA"), antenna, problem))
            board.chip().setAntenna(antenna);
        else
            problem = QStringLiteral("YW3108_EMULATED_ANTENNA: %1").arg(problem);
    }
    if (problem.isEmpty())
        board.plugIn(bus);
    setHidBackend(&bus);
}

InstalledDemoBoard::~InstalledDemoBoard()
{
    board.unplug();
    setHidBackend(nullptr);
}
