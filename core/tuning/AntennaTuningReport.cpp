#include "tuning/AntennaTuningReport.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

QString kHz(double hz)
{
    return QStringLiteral("%1 kHz").arg(hz / 1000, 0, 'f', 1);
}

QString percent(double value)
{
    return QStringLiteral("%1%2 %").arg(value >= 0 ? QStringLiteral("+") : QString()).arg(value, 0, 'f', 2);
}

QString targetText()
{
    return QStringLiteral("%1 kHz").arg(AntennaTuningReport::TargetHz / 1000);
}

QString stepText(const AntennaTuningReport::Step &step)
{
    return QStringLiteral("step %1 (%2 pF)").arg(step.step).arg(step.capacitancePf());
}

} // namespace

double AntennaTuningReport::Step::meanHz() const
{
    if (samplesHz.isEmpty())
        return 0;
    double sum = 0;
    for (quint32 sample : samplesHz)
        sum += sample;
    return sum / samplesHz.size();
}

quint32 AntennaTuningReport::Step::lowestHz() const
{
    return samplesHz.isEmpty() ? 0 : *std::min_element(samplesHz.cbegin(), samplesHz.cend());
}

quint32 AntennaTuningReport::Step::highestHz() const
{
    return samplesHz.isEmpty() ? 0 : *std::max_element(samplesHz.cbegin(), samplesHz.cend());
}

double AntennaTuningReport::Step::spreadPercent() const
{
    const double mean = meanHz();
    return mean > 0 ? spreadHz() / mean * 100 : 0;
}

AntennaTuningReport AntennaTuningReport::evaluate(const QVector<Step> &steps, int settleMs)
{
    AntennaTuningReport report;
    report.steps = steps;
    report.settleMs = settleMs;
    if (steps.isEmpty())
        return report;

    for (int i = 1; i < steps.size(); ++i) {
        if (std::abs(steps.at(i).deviationPercent()) < std::abs(steps.at(report.bestStep).deviationPercent()))
            report.bestStep = i;
    }
    const int bestNumber = report.best().step;
    report.atEdge = bestNumber == 0 || bestNumber == StepCount - 1;

    // 1 / f^2 = 4 pi^2 L (C_antenna + C_tuning): a straight line over the tuning capacitance,
    // fitted by least squares.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Step &step : steps) {
        const double x = step.capacitancePf();
        const double mean = step.meanHz();
        const double y = mean > 0 ? 1 / (mean * mean) : 0;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = steps.size();
    const double denominator = n * sxx - sx * sx;
    if (denominator > 0) {
        const double slope = (n * sxy - sx * sy) / denominator; // s^2 per pF
        const double intercept = (sy - slope * sx) / n;
        if (slope > 0 && intercept > 0) {
            report.estimated = true;
            const double inductanceH = slope / (4 * pi * pi * 1e-12);
            report.inductanceUh = inductanceH * 1e6;
            report.antennaCapacitancePf = intercept / slope;
            report.neededTuningPf = 1 / (4 * pi * pi * TargetHz * TargetHz * inductanceH) * 1e12
                                    - report.antennaCapacitancePf;
        }
    }

    // The judgement: a curve that cannot be trusted first, then the best step's deviation.
    for (int i = 0; i < steps.size(); ++i) {
        if (steps.at(i).spreadPercent() > SpreadLimitPercent) {
            report.verdict = Verdict::Erratic;
            report.erraticStep = i;
            return report;
        }
    }
    for (int i = 0; i + 1 < steps.size(); ++i) {
        if (steps.at(i + 1).lowestHz() > steps.at(i).highestHz()) {
            report.verdict = Verdict::Erratic;
            report.erraticStep = i;
            report.erraticRise = true;
            return report;
        }
    }
    if (std::abs(report.best().deviationPercent()) <= TolerancePercent)
        report.verdict = Verdict::Tuned;
    else if (report.lowestMeanHz() > TargetHz)
        report.verdict = Verdict::CapacitanceTooSmall;
    else if (report.highestMeanHz() < TargetHz)
        report.verdict = Verdict::CapacitanceTooLarge;
    else
        report.verdict = Verdict::OutOfTolerance;
    return report;
}

double AntennaTuningReport::lowestMeanHz() const
{
    double lowest = steps.isEmpty() ? 0 : steps.first().meanHz();
    for (const Step &step : steps)
        lowest = std::min(lowest, step.meanHz());
    return lowest;
}

double AntennaTuningReport::highestMeanHz() const
{
    double highest = 0;
    for (const Step &step : steps)
        highest = std::max(highest, step.meanHz());
    return highest;
}

QString AntennaTuningReport::verdictText() const
{
    switch (verdict) {
    case Verdict::Tuned:
        return QStringLiteral("tuned");
    case Verdict::OutOfTolerance:
        return QStringLiteral("out of tolerance");
    case Verdict::CapacitanceTooLarge:
        return QStringLiteral("cannot reach: the antenna's capacitance is too large");
    case Verdict::CapacitanceTooSmall:
        return QStringLiteral("cannot reach: the antenna's capacitance is too small");
    case Verdict::Erratic:
        return QStringLiteral("erratic");
    }
    return QString();
}

QString AntennaTuningReport::sentence() const
{
    if (steps.isEmpty())
        return QString();
    const Step &top = best();
    // What the best step gives, after its name.
    const QString bestText = QStringLiteral("gives %1, %2 from %3 (tolerance %4 %)")
                                 .arg(kHz(top.meanHz()), percent(top.deviationPercent()), targetText())
                                 .arg(TolerancePercent);
    const QString range = QStringLiteral("the steps cover %1 to %2").arg(kHz(lowestMeanHz()), kHz(highestMeanHz()));
    QString text;
    switch (verdict) {
    case Verdict::Tuned:
        text = QStringLiteral("tuned: %1 %2.").arg(stepText(top), bestText);
        if (atEdge)
            text += QStringLiteral(" At the edge: step %1 is the %2 step, so the antenna may need another capacitor.")
                        .arg(top.step)
                        .arg(top.step == 0 ? QStringLiteral("lowest") : QStringLiteral("highest"));
        return text;
    case Verdict::OutOfTolerance:
        return QStringLiteral("out of tolerance: the steps pass %1, but none comes within %2 %; the nearest, %3, %4.")
            .arg(targetText())
            .arg(TolerancePercent)
            .arg(stepText(top), bestText);
    case Verdict::CapacitanceTooLarge:
    case Verdict::CapacitanceTooSmall:
        text = QStringLiteral("%1: %2, all %3 %4.")
                   .arg(verdictText(), range,
                        verdict == Verdict::CapacitanceTooLarge ? QStringLiteral("below") : QStringLiteral("above"),
                        targetText());
        if (estimated)
            text += verdict == Verdict::CapacitanceTooLarge
                        ? QStringLiteral(" About %1 pF less capacitance would reach it.")
                              .arg(-neededTuningPf, 0, 'f', 0)
                        : QStringLiteral(" About %1 pF more than step %2's %3 pF would reach it.")
                              .arg(neededTuningPf - (StepCount - 1) * StepPf, 0, 'f', 0)
                              .arg(StepCount - 1)
                              .arg((StepCount - 1) * StepPf);
        return text;
    case Verdict::Erratic: {
        const Step &step = steps.at(erraticStep);
        if (!erraticRise)
            return QStringLiteral("erratic: the measurements of %1 spread over %2 % of their mean (more than %3 %).")
                .arg(stepText(step))
                .arg(step.spreadPercent(), 0, 'f', 2)
                .arg(SpreadLimitPercent);
        const Step &next = steps.at(erraticStep + 1);
        return QStringLiteral("erratic: the frequency rises from %1 at step %2 to %3 at step %4, beyond the measured "
                              "spread, where more capacitance must lower it.")
            .arg(kHz(step.meanHz()))
            .arg(step.step)
            .arg(kHz(next.meanHz()))
            .arg(next.step);
    }
    }
    return text;
}

QByteArray AntennaTuningReport::csv() const
{
    int repeats = 0;
    for (const Step &step : steps)
        repeats = std::max(repeats, step.samplesHz.size());
    QString text = QStringLiteral("step,capacitance_pf,mean_hz,lowest_hz,highest_hz,spread_hz,deviation_percent");
    for (int i = 1; i <= repeats; ++i)
        text += QStringLiteral(",sample_%1_hz").arg(i);
    text += QLatin1Char('\n');
    for (const Step &step : steps) {
        text += QStringLiteral("%1,%2,%3,%4,%5,%6,%7")
                    .arg(step.step)
                    .arg(step.capacitancePf())
                    .arg(step.meanHz(), 0, 'f', 1)
                    .arg(step.lowestHz())
                    .arg(step.highestHz())
                    .arg(step.spreadHz())
                    .arg(step.deviationPercent(), 0, 'f', 3);
        for (quint32 sample : step.samplesHz)
            text += QStringLiteral(",%1").arg(sample);
        text += QLatin1Char('\n');
    }
    return text.toUtf8();
}

QJsonObject AntennaTuningReport::json() const
{
    QJsonArray rows;
    for (const Step &step : steps) {
        QJsonArray samples;
        for (quint32 sample : step.samplesHz)
            samples.append(qint64(sample));
        rows.append(QJsonObject{{QStringLiteral("step"), step.step},
                                {QStringLiteral("capacitance_pf"), step.capacitancePf()},
                                {QStringLiteral("mean_hz"), step.meanHz()},
                                {QStringLiteral("lowest_hz"), qint64(step.lowestHz())},
                                {QStringLiteral("highest_hz"), qint64(step.highestHz())},
                                {QStringLiteral("spread_hz"), qint64(step.spreadHz())},
                                {QStringLiteral("deviation_percent"), step.deviationPercent()},
                                {QStringLiteral("samples_hz"), samples}});
    }
    QJsonObject report{
        {QStringLiteral("target_hz"), TargetHz},    {QStringLiteral("tolerance_percent"), TolerancePercent},
        {QStringLiteral("settle_ms"), settleMs},    {QStringLiteral("steps"), rows},
        {QStringLiteral("verdict"), verdictText()}, {QStringLiteral("tuned"), isTuned()},
        {QStringLiteral("at_edge"), atEdge},        {QStringLiteral("sentence"), sentence()}};
    if (!steps.isEmpty()) {
        report.insert(QStringLiteral("best_step"), best().step);
        report.insert(QStringLiteral("best_capacitance_pf"), best().capacitancePf());
        report.insert(QStringLiteral("best_hz"), best().meanHz());
        report.insert(QStringLiteral("deviation_percent"), best().deviationPercent());
        report.insert(QStringLiteral("lowest_hz"), lowestMeanHz());
        report.insert(QStringLiteral("highest_hz"), highestMeanHz());
    }
    // Without an estimate the keys are null rather than missing: every report has the same keys.
    report.insert(QStringLiteral("inductance_uh"), estimated ? QJsonValue(inductanceUh) : QJsonValue());
    report.insert(QStringLiteral("antenna_capacitance_pf"),
                  estimated ? QJsonValue(antennaCapacitancePf) : QJsonValue());
    report.insert(QStringLiteral("needed_tuning_pf"), estimated ? QJsonValue(neededTuningPf) : QJsonValue());
    return report;
}
