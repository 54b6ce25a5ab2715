#include "survey/SiteSurveyReport.h"

#include "survey/StrikeReach.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>

namespace {

constexpr int defaultLevel = 2;

QString kmList(const QVector<int> &km)
{
    QStringList texts;
    for (const int distance : km)
        texts << QString::number(distance);
    return texts.join(QStringLiteral(", "));
}

} // namespace

QJsonObject SiteSurveyReport::settingsJson(const Settings &settings)
{
    return {
        {QStringLiteral("noise_floor"), settings.noiseFloor},
        {QStringLiteral("watchdog"), settings.watchdog},
        {QStringLiteral("spike_rejection"), settings.spikeRejection},
        {QStringLiteral("mask_disturbers"), settings.maskDisturbers},
    };
}

SiteSurveyReport SiteSurveyReport::evaluate(const QVector<Measurement> &measurements, bool complete)
{
    SiteSurveyReport report;
    report.measurements = measurements;
    report.complete = complete;

    // Events seen at a setting overrule a spell without events at the same or a lower one,
    // which may have missed a rare source.
    int mostNoisy = -1;
    for (const Measurement &m : measurements)
        if (!m.noiseQuiet())
            mostNoisy = std::max(mostNoisy, m.settings.noiseFloor);
    int noiseFloor = NoNoiseFloor;
    for (const Measurement &m : measurements)
        if (m.noiseQuiet() && m.settings.noiseFloor > mostNoisy)
            noiseFloor = std::min(noiseFloor, m.settings.noiseFloor);
    const PairEvidence both(measurements, PairEvidence::Of::Both);
    const PairEvidence falseStrikes(measurements, PairEvidence::Of::FalseStrikes);
    const PairEvidence disturbers(measurements, PairEvidence::Of::Disturbers);
    const Measurement *pair = both.best();
    report.recommended.maskDisturbers = !disturbers.best();
    if (!pair && report.recommended.maskDisturbers)
        pair = falseStrikes.best();
    report.noPairForFalseStrikes = !pair;
    report.noiseAboveEvery = noiseFloor == NoNoiseFloor;
    report.recommended.noiseFloor = std::min(noiseFloor, int(MaxNoiseFloor));
    if (pair) {
        report.recommended.watchdog = pair->settings.watchdog;
        report.recommended.spikeRejection = pair->settings.spikeRejection;
    } else {
        report.recommended.watchdog = report.recommended.spikeRejection = MaxPairSetting;
    }
    report.rejectedKm = StrikeReach::rejectedDistances(report.recommended.watchdog, report.recommended.spikeRejection);

    // The defaults suffice when watchdog and spike rejection 2 are known to be quiet.
    const bool defaultsQuiet = both.knownQuiet(defaultLevel, defaultLevel);
    if (noiseFloor == NoNoiseFloor || report.noPairForFalseStrikes)
        report.verdict = Verdict::Unusable;
    else if (report.recommended.maskDisturbers || !defaultsQuiet)
        report.verdict = Verdict::Disturbed;
    else if (noiseFloor > defaultLevel)
        report.verdict = Verdict::Noisy;
    else
        report.verdict = Verdict::Quiet;
    return report;
}

SiteSurveyReport::PairEvidence::PairEvidence(const QVector<Measurement> &measurements, Of of)
    : of(of)
{
    for (const Measurement &m : measurements) {
        if (m.settings.maskDisturbers)
            continue;
        spells.append(m);
        const auto same = std::find_if(pairs.begin(), pairs.end(), [&m](const Measurement &pair) {
            return pair.settings.watchdog == m.settings.watchdog
                   && pair.settings.spikeRejection == m.settings.spikeRejection;
        });
        if (same == pairs.end()) {
            pairs.append(m);
            continue;
        }
        same->minutes += m.minutes;
        same->noise += m.noise;
        same->disturbers += m.disturbers;
        same->lightning += m.lightning;
    }
    if (of == Of::Disturbers)
        return;
    // The spells at a pair that lets a false strike source through, though they showed none,
    // belong to its interval as much as those that ended with one.
    double exposed = 0;
    int strikes = 0;
    for (const Measurement &pair : pairs) {
        if (pair.lightning > 0)
            interval = std::max(interval, pair.minutes / pair.lightning);
        strikes += pair.lightning;
        const bool passes = std::any_of(pairs.begin(), pairs.end(), [&pair](const Measurement &m) {
            return m.lightning > 0 && m.settings.watchdog >= pair.settings.watchdog
                   && m.settings.spikeRejection >= pair.settings.spikeRejection;
        });
        if (passes)
            exposed += pair.minutes;
    }
    if (strikes > 0)
        interval = std::max(interval, exposed / strikes);
}

double SiteSurveyReport::PairEvidence::quietMinutesNeeded() const
{
    return std::clamp(3 * interval, 1.0, maxQuietMinutes);
}

double SiteSurveyReport::PairEvidence::searchMinutes() const
{
    return std::clamp(interval, 1.0, maxQuietMinutes);
}

bool SiteSurveyReport::PairEvidence::noisy(const Measurement &m) const
{
    return (of != Of::Disturbers && !m.strikeQuiet()) || (of != Of::FalseStrikes && !m.disturberQuiet());
}

bool SiteSurveyReport::PairEvidence::knownNoisy(int watchdog, int spikeRejection) const
{
    return std::any_of(pairs.begin(), pairs.end(), [&](const Measurement &m) {
        return noisy(m) && m.settings.watchdog >= watchdog && m.settings.spikeRejection >= spikeRejection;
    });
}

bool SiteSurveyReport::PairEvidence::quiet(const Measurement &m) const
{
    return !noisy(m) && !knownNoisy(m.settings.watchdog, m.settings.spikeRejection);
}

double SiteSurveyReport::PairEvidence::minutesAt(int watchdog, int spikeRejection) const
{
    for (const Measurement &m : pairs)
        if (m.settings.watchdog == watchdog && m.settings.spikeRejection == spikeRejection)
            return m.minutes;
    return 0;
}

const SiteSurveyReport::Measurement *SiteSurveyReport::PairEvidence::highestQuiet(int maxSum, bool watchdog) const
{
    const auto level = [watchdog](const Measurement &m) {
        return watchdog ? m.settings.watchdog : m.settings.spikeRejection;
    };
    const Measurement *highest = nullptr;
    for (const Measurement &m : pairs)
        if (quiet(m) && m.settings.watchdog + m.settings.spikeRejection <= maxSum
            && (!highest || level(m) > level(*highest)))
            highest = &m;
    return highest;
}

int SiteSurveyReport::PairEvidence::highestNoisySum() const
{
    int highest = -1;
    for (const Measurement &m : pairs)
        if (noisy(m))
            highest = std::max(highest, m.settings.watchdog + m.settings.spikeRejection);
    return highest;
}

double SiteSurveyReport::PairEvidence::quietMinutes(int watchdog, int spikeRejection) const
{
    double minutes = 0;
    for (const Measurement &m : spells)
        if (m.strikeQuiet() && m.settings.watchdog <= watchdog && m.settings.spikeRejection <= spikeRejection)
            minutes += m.minutes;
    return minutes;
}

bool SiteSurveyReport::PairEvidence::knownQuiet(int watchdog, int spikeRejection) const
{
    return std::any_of(pairs.begin(), pairs.end(), [&](const Measurement &m) {
        return quiet(m) && m.settings.watchdog <= watchdog && m.settings.spikeRejection <= spikeRejection;
    });
}

int SiteSurveyReport::PairEvidence::leastSum() const
{
    const Measurement *pair = best();
    return pair ? pair->settings.watchdog + pair->settings.spikeRejection : 2 * MaxPairSetting + 1;
}

const SiteSurveyReport::Measurement *SiteSurveyReport::PairEvidence::best() const
{
    const Measurement *chosen = nullptr;
    for (const Measurement &m : pairs) {
        if (!quiet(m))
            continue;
        const int sum = m.settings.watchdog + m.settings.spikeRejection;
        const int chosenSum = chosen ? chosen->settings.watchdog + chosen->settings.spikeRejection : 0;
        if (!chosen || sum < chosenSum || (sum == chosenSum && m.settings.watchdog < chosen->settings.watchdog))
            chosen = &m;
    }
    return chosen;
}

QString SiteSurveyReport::verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Quiet:
        return QStringLiteral("quiet");
    case Verdict::Noisy:
        return QStringLiteral("noisy");
    case Verdict::Disturbed:
        return QStringLiteral("disturbed");
    case Verdict::Unusable:
        return QStringLiteral("unusable");
    }
    return QString();
}

QString SiteSurveyReport::sentence() const
{
    const Settings &r = recommended;
    QString text;
    switch (verdict) {
    case Verdict::Quiet:
        text = tr("Quiet: the common defaults (noise floor 2, watchdog 2, spike rejection 2) suffice here; "
                  "noise floor %1, watchdog %2 and spike rejection %3 are the most sensitive settings that stay quiet.")
                   .arg(r.noiseFloor)
                   .arg(r.watchdog)
                   .arg(r.spikeRejection);
        break;
    case Verdict::Noisy:
        text = tr("Noisy: noise floor %1 is the least found free of noise, above the default 2; "
                  "watchdog %2 and spike rejection %3 keep the disturbers and false strikes out.")
                   .arg(r.noiseFloor)
                   .arg(r.watchdog)
                   .arg(r.spikeRejection);
        break;
    case Verdict::Disturbed:
        text = r.maskDisturbers
                   ? tr("Disturbed: no watchdog and spike rejection setting stops the disturbers, so they are masked; "
                        "watchdog %1 and spike rejection %2 reject the false strikes, at noise floor %3.")
                         .arg(r.watchdog)
                         .arg(r.spikeRejection)
                         .arg(r.noiseFloor)
                   : tr("Disturbed: watchdog 2 and spike rejection 2 let disturbers or false strikes through; "
                        "watchdog %1 and spike rejection %2 are the least that reject them, at noise floor %3.")
                         .arg(r.watchdog)
                         .arg(r.spikeRejection)
                         .arg(r.noiseFloor);
        break;
    case Verdict::Unusable:
        text = noiseAboveEvery && noPairForFalseStrikes
                   ? tr("Unusable: the noise stays above every noise floor, and no watchdog and spike rejection "
                        "setting rejects the false strikes.")
               : noPairForFalseStrikes
                   ? tr("Unusable: no watchdog and spike rejection setting rejects the false strikes that the place "
                        "makes; the sensor would report lightning that is not there.")
                   : tr("Unusable: the noise stays above every noise floor setting (0 to 7); "
                        "the sensor would hear nothing else.");
        break;
    }
    if (!complete)
        text += QLatin1Char(' ')
                + tr("The survey's time ran out before its search was done: a more sensitive pair may do.");
    return text;
}

QString SiteSurveyReport::costSentence() const
{
    if (rejectedKm.isEmpty())
        return tr("These settings reject no real strike within 40 km.");
    return tr("These settings reject real strikes at %1 km (from the chip's rule of how far a stroke is still heard; "
              "on a real board, an estimate).")
        .arg(kmList(rejectedKm));
}

QJsonObject SiteSurveyReport::json() const
{
    QJsonArray table;
    for (const Measurement &m : measurements) {
        QJsonObject row = settingsJson(m.settings);
        row.insert(QStringLiteral("minutes"), m.minutes);
        row.insert(QStringLiteral("noise"), m.noise);
        row.insert(QStringLiteral("disturbers"), m.disturbers);
        row.insert(QStringLiteral("lightning"), m.lightning);
        row.insert(QStringLiteral("noise_per_minute"), m.perMinute(m.noise));
        row.insert(QStringLiteral("disturbers_per_minute"), m.perMinute(m.disturbers));
        row.insert(QStringLiteral("lightning_per_minute"), m.perMinute(m.lightning));
        table.append(row);
    }
    QJsonArray lost;
    for (const int km : rejectedKm)
        lost.append(km);
    return {
        {QStringLiteral("recommended"), settingsJson(recommended)},
        {QStringLiteral("verdict"), verdictText(verdict)},
        {QStringLiteral("sentence"), sentence()},
        {QStringLiteral("cost"), costSentence()},
        {QStringLiteral("rejected_strikes_km"), lost},
        {QStringLiteral("complete"), complete},
        {QStringLiteral("measurements"), table},
    };
}

QByteArray SiteSurveyReport::csv() const
{
    QByteArray csv = "noise_floor,watchdog,spike_rejection,mask_disturbers,minutes,noise,disturbers,lightning\n";
    for (const Measurement &m : measurements)
        csv += QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8\n")
                   .arg(m.settings.noiseFloor)
                   .arg(m.settings.watchdog)
                   .arg(m.settings.spikeRejection)
                   .arg(m.settings.maskDisturbers ? 1 : 0)
                   .arg(m.minutes, 0, 'f', 2)
                   .arg(m.noise)
                   .arg(m.disturbers)
                   .arg(m.lightning)
                   .toUtf8();
    return csv;
}
