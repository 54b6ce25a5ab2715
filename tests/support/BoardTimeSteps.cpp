/*
 * Turns waits into steps of a host clock: the time is added first, so the queued step already sees
 * it.
 */
#include "support/BoardTimeSteps.h"

#include "base/KOVPause.h"
#include "emulator/EmulatedClock.h"

#include <QTimer>

BoardTimeSteps::BoardTimeSteps(EmulatedClock &clock)
{
    clock.setHostClock([this] { return hostMs; });
    KOVPause::setLaterHandler([this](int ms, std::function<void()> step) {
        hostMs += std::max(ms, 0);
        QTimer::singleShot(0, std::move(step));
    });
}

BoardTimeSteps::~BoardTimeSteps()
{
    // The handler holds a pointer to this object and must not outlive it.
    KOVPause::setLaterHandler({});
}
