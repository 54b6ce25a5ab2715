#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>
#include <QtGlobal>

// What a sweep over the antenna's 16 tuning capacitor steps measured, and what it means for the
// chip's 500 kHz: the best step, the verdict with its reason, and the antenna's inductance and
// own capacitance estimated from the curve (f = 1 / (2 pi sqrt(L C))).
class AntennaTuningReport
{
public:
    static constexpr int StepCount = 16;
    static constexpr double StepPf = 8;
    static constexpr double TargetHz = 500000;
    static constexpr double TolerancePercent = 3.5;
    // Measurements of one step further apart than this share of their mean are no curve to go by.
    static constexpr double SpreadLimitPercent = 1;

    enum class Verdict { Tuned, OutOfTolerance, CapacitanceTooLarge, CapacitanceTooSmall, Erratic };

    struct Step
    {
        int step = 0;
        QVector<quint32> samplesHz;

        double capacitancePf() const { return step * StepPf; }
        double meanHz() const;
        quint32 lowestHz() const;
        quint32 highestHz() const;
        // The highest measurement less the lowest.
        quint32 spreadHz() const { return highestHz() - lowestHz(); }
        double spreadPercent() const;
        double deviationPercent() const { return (meanHz() - TargetHz) / TargetHz * 100; }
    };

    // Judges a whole sweep: steps 0 to 15 in order, each with one or more measurements.
    static AntennaTuningReport evaluate(const QVector<Step> &steps, int settleMs);

    // The verdict in the words the user reads: "tuned", "out of tolerance", "cannot reach: the
    // antenna's capacitance is too large" (or "too small"), "erratic".
    QString verdictText() const;
    // The verdict with its reason and, at the edge, the warning, in one or two sentences.
    QString sentence() const;
    bool isTuned() const { return verdict == Verdict::Tuned; }

    // The steps, one row each, with a header line.
    QByteArray csv() const;
    // The whole report; the best step is "best_step".
    QJsonObject json() const;

    QVector<Step> steps;
    int settleMs = 0;
    Verdict verdict = Verdict::Erratic;
    int bestStep = 0;
    // The best step is 0 or 15: a warning beside the verdict.
    bool atEdge = false;
    // For Erratic: the step whose spread is too large, or the step from which the frequency rises
    // (to the next one) beyond the spread.
    int erraticStep = 0;
    bool erraticRise = false;

    // From the straight line that 1 / f^2 makes over the tuning capacitance; false when the
    // curve gives no positive inductance and capacitance.
    bool estimated = false;
    double inductanceUh = 0;
    double antennaCapacitancePf = 0;
    // The tuning capacitance that would give 500 kHz with that antenna (may lie outside 0 to
    // 120 pF, or below 0).
    double neededTuningPf = 0;

    const Step &best() const { return steps.at(bestStep); }
    double lowestMeanHz() const;
    double highestMeanHz() const;
};
