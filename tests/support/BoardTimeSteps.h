#pragma once

#include <QtGlobal>

class EmulatedClock;

// For the fixture's lifetime every KOVPause::later wait passes at once on the clock's PC side
// (scaled by the board's time scale) instead of in real time: the step runs from the event
// loop as soon as it is back, with the board's clock advanced by the wait.
class BoardTimeSteps
{
public:
    explicit BoardTimeSteps(EmulatedClock &clock);
    ~BoardTimeSteps();
    qint64 hostMs = 1'800'000'000'000;
};
