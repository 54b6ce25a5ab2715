/*
 * Multiplies what comes in by 1000 before handing it to Qwt's date engine and divides what comes
 * back, so callers deal in seconds on both sides.
 */
#include "sensor/plot/TimeScaleEngine.h"

namespace {
constexpr double msPerSecond = 1000.0;
}

TimeScaleEngine::TimeScaleEngine()
    : QwtDateScaleEngine(Qt::LocalTime)
{
}

void TimeScaleEngine::autoScale(int maxNumSteps, double &x1, double &x2, double &stepSize) const
{
    // Bounds and step are both input and result, so they are converted in place and must be
    // converted back after the call.
    x1 *= msPerSecond;
    x2 *= msPerSecond;
    stepSize *= msPerSecond;
    QwtDateScaleEngine::autoScale(maxNumSteps, x1, x2, stepSize);
    x1 /= msPerSecond;
    x2 /= msPerSecond;
    stepSize /= msPerSecond;
}

QwtScaleDiv TimeScaleEngine::divideScale(double x1, double x2, int maxMajorSteps, int maxMinorSteps,
                                         double stepSize) const
{
    const QwtScaleDiv div = QwtDateScaleEngine::divideScale(x1 * msPerSecond, x2 * msPerSecond, maxMajorSteps,
                                                            maxMinorSteps, stepSize * msPerSecond);
    // The tick lists are indexed by tick type; a tick at 60000 ms becomes 60 s.
    QList<double> ticks[QwtScaleDiv::NTickTypes];
    for (int type = 0; type < QwtScaleDiv::NTickTypes; ++type) {
        for (double tick : div.ticks(type))
            ticks[type].append(tick / msPerSecond);
    }
    return QwtScaleDiv(div.lowerBound() / msPerSecond, div.upperBound() / msPerSecond, ticks);
}
