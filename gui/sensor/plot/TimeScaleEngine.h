#pragma once

#include <qwt_date_scale_engine.h>

// Bottom axis of the history plot: Qwt's date engine, which steps in round local times (10 s,
// 5 min, 1 h, 1 day, ...), over values that are seconds since 1970 where Qwt counts milliseconds.
class TimeScaleEngine : public QwtDateScaleEngine
{
public:
    TimeScaleEngine();
    void autoScale(int maxNumSteps, double &x1, double &x2, double &stepSize) const override;
    QwtScaleDiv divideScale(double x1, double x2, int maxMajorSteps, int maxMinorSteps,
                            double stepSize = 0.0) const override;
};
