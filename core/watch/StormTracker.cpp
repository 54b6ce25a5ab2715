/*
 * Strikes go into two queues, one of all strikes for the counts and one of the storm's strikes
 * within range for the trend, while plain fields hold the storm's phase and distances. addStrike
 * first ends a storm that is over by the strike's time, then adds the strike; advance does the
 * same without a strike, so that silence too brings the all-clear. state changes nothing: it works
 * out the figures for the moment it is given, and the State it returns puts them into words or
 * JSON. Strikes must come in time order, as both queues are trimmed from the front.
 */
#include "watch/StormTracker.h"

#include "sensor/LightningHistory.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 minute = 60;
constexpr qint64 hour = 60 * minute;
constexpr qint64 trendWindow = 15 * minute;
constexpr size_t trendStrikes = 10;
// Fewer strikes, or strikes closer together, say nothing about where a storm is going.
constexpr size_t trendMinimumStrikes = 3;
constexpr qint64 trendMinimumSpan = minute;

QString clockText(qint64 time)
{
    return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("hh:mm"));
}

// Zero means "no time" here and gives an empty string, not a date in 1970.
QString isoText(qint64 time)
{
    return time ? LightningHistory::isoTimeText(time) : QString();
}

QString trendName(StormTracker::Trend trend)
{
    switch (trend) {
    case StormTracker::Trend::Approaching:
        return QStringLiteral("approaching");
    case StormTracker::Trend::Leaving:
        return QStringLiteral("leaving");
    case StormTracker::Trend::Steady:
        return QStringLiteral("steady");
    case StormTracker::Trend::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}
} // namespace

StormTracker::StormTracker(const Settings &settings)
    : config(settings)
{
}

QVector<StormTracker::Alert> StormTracker::addStrike(qint64 time, int distanceKm, qint64 now)
{
    QVector<Alert> alerts;
    // Such a strike is dropped whole: with settingsAt at 1000, one at 1119 leaves no trace and one
    // at 1120 counts. As the return comes before endStormBefore, it neither prolongs a storm nor
    // ends one.
    if (settingsAt && time >= settingsAt && time < settingsAt + statisticsRestartSeconds)
        return alerts;
    // A strike after the all-clear time has passed belongs to a new storm.
    endStormBefore(time, now, alerts);
    strikes.push_back({time, distanceKm});
    // A strike out of range is only counted: it starts no storm and does not put off the
    // all-clear.
    if (distanceKm != LightningHistory::farAwayKm) {
        if (!stormActive) {
            // The last storm's figures are reset when the next one starts. The 0 in nearestKm
            // makes the comparison below take this strike's distance.
            stormActive = true;
            stormLive = false;
            nearbyAlerted = false;
            nearestKm = 0;
            inRange.clear();
        }
        stormLive = stormLive || fresh(time, now);
        latestKm = distanceKm;
        // A strike stamped before an earlier one must not bring the all-clear forward.
        lastInRange = std::max(lastInRange, time);
        // On a tie the time of the first strike at that distance stays.
        if (nearestKm == 0 || distanceKm < nearestKm) {
            nearestKm = distanceKm;
            nearestTime = time;
        }
        inRange.push_back({time, distanceKm});
        if (inRange.size() > trendStrikes)
            inRange.pop_front();
        // nearbyAlerted is set only together with an alert, so a strike too old to be alerted does
        // not use up the storm's one alert.
        if (config.alertKm > 0 && distanceKm <= config.alertKm && !nearbyAlerted && fresh(time, now)) {
            nearbyAlerted = true;
            Alert alert;
            alert.kind = Alert::Nearby;
            alert.time = time;
            alert.distanceKm = distanceKm;
            alert.text = distanceKm == LightningHistory::overheadKm
                             ? tr("Lightning overhead at %1").arg(clockText(time))
                             : tr("Lightning %1 km away at %2").arg(distanceKm).arg(clockText(time));
            alerts.append(alert);
        }
    }
    prune(std::max(now, time));
    return alerts;
}

QVector<StormTracker::Alert> StormTracker::advance(qint64 now)
{
    QVector<Alert> alerts;
    endStormBefore(now, now, alerts);
    prune(now);
    return alerts;
}

void StormTracker::endStormBefore(qint64 at, qint64 now, QVector<Alert> &alerts)
{
    // With 30 minutes (1800 s) and the last strike within range at 10000, the storm goes on at
    // 11799 and ends at 11800, which becomes allClearAt however late the call comes. The alert is
    // given only while now is below 13600.
    if (!stormActive || at - lastInRange < allClearSeconds())
        return;
    stormActive = false;
    allClearAt = lastInRange + allClearSeconds();
    // A storm that was over before its strikes came in ends without a word.
    if (stormLive && fresh(allClearAt, now) && (config.alertKm <= 0 || nearbyAlerted)) {
        Alert alert;
        alert.kind = Alert::AllClear;
        alert.time = allClearAt;
        alert.text = tr("All clear: no lightning within range for %1 min, since %2")
                         .arg(config.allClearMinutes)
                         .arg(clockText(allClearAt));
        alerts.append(alert);
    }
}

// A strike exactly an hour old goes, in step with the "less than" tests in state, so pruning never
// changes a count.
void StormTracker::prune(qint64 now)
{
    while (!strikes.empty() && now - strikes.front().time >= hour)
        strikes.pop_front();
    while (!inRange.empty() && now - inRange.front().time >= trendWindow)
        inRange.pop_front();
}

StormTracker::State StormTracker::state(qint64 now) const
{
    State state;
    state.now = now;
    state.settingsChangedAt = settingsAt;
    state.settingsChange = settingsText;
    // Strikes stamped after now (a board clock set back) count as just now.
    for (const Strike &strike : strikes) {
        // The ages are tested again because prune last ran at an earlier moment. Each comparison
        // adds 0 or 1: a strike 400 s old counts for 15 and 60 minutes but not for 5.
        const qint64 age = now - strike.time;
        state.strikes5 += age < 5 * minute;
        state.strikes15 += age < 15 * minute;
        state.strikes60 += age < hour;
    }
    state.lastStrikeTime = lastInRange;
    state.storm = stormActive && now - lastInRange < allClearSeconds();
    if (!state.storm) {
        // The all-clear time may have passed since the last advance.
        state.allClearSince = stormActive ? lastInRange + allClearSeconds() : allClearAt;
        return state;
    }

    state.distanceKm = latestKm;
    state.nearestKm = nearestKm;
    state.nearestTime = nearestTime;

    QVector<Strike> recent;
    for (const Strike &strike : inRange)
        if (now - strike.time < trendWindow)
            recent.append(strike);
    // On this return the trend stays Unknown and kmPerMinute 0, while the distances are already
    // set.
    if (recent.size() < int(trendMinimumStrikes) || recent.last().time - recent.first().time < trendMinimumSpan)
        return state;
    // Least squares over the recent strikes, time in minutes from the first.
    double sumT = 0, sumD = 0, sumTT = 0, sumTD = 0;
    // Strikes at 0, 1 and 2 minutes with 12, 10 and 8 km give sumT 3, sumD 30, sumTT 5 and sumTD
    // 26. The denominator is 3 * 5 - 9 = 6 and the slope (78 - 90) / 6 = -2 km per minute:
    // approaching.
    for (const Strike &strike : recent) {
        const double t = double(strike.time - recent.first().time) / minute;
        sumT += t;
        sumD += strike.km;
        sumTT += t * t;
        sumTD += t * strike.km;
    }
    const double n = recent.size();
    const double denominator = n * sumTT - sumT * sumT;
    if (denominator <= 0)
        return state;
    state.kmPerMinute = (n * sumTD - sumT * sumD) / denominator;
    state.trend = state.kmPerMinute <= -steadyKmPerMinute  ? Trend::Approaching
                  : state.kmPerMinute >= steadyKmPerMinute ? Trend::Leaving
                                                           : Trend::Steady;
    return state;
}

QString StormTracker::State::stormText() const
{
    QString text = distanceKm == LightningHistory::overheadKm ? tr("Storm overhead")
                                                              : tr("Storm %1 km").arg(distanceKm);
    // The sign is dropped because the words tell the direction: -1.46 reads "approaching 1.5
    // km/min".
    const QString speed = QString::number(std::abs(kmPerMinute), 'f', 1);
    switch (trend) {
    case Trend::Approaching:
        return text + tr(", approaching %1 km/min").arg(speed);
    case Trend::Leaving:
        return text + tr(", leaving %1 km/min").arg(speed);
    case Trend::Steady:
        return text + tr(", steady");
    case Trend::Unknown:
        break;
    }
    return text;
}

// Only the latest change is kept, and strikes counted before it stay counted.
void StormTracker::settingsChanged(qint64 time, const QString &change)
{
    settingsAt = time;
    settingsText = change;
}

QString StormTracker::State::summary() const
{
    if (settingsChange.isEmpty() || now - settingsChangedAt >= 3600)
        return weather();
    return weather() + tr("; settings %1: %2").arg(clockText(settingsChangedAt), settingsChange);
}

// The order decides: once a storm has ended, its all-clear is told even while strikes out of range
// come in.
QString StormTracker::State::weather() const
{
    const auto strikesIn15 = [this] {
        return strikes15 == 1 ? tr("1 strike in 15 min") : tr("%1 strikes in 15 min").arg(strikes15);
    };
    if (storm)
        return stormText() + QStringLiteral(", ") + strikesIn15();
    if (allClearSince)
        return tr("All clear since %1").arg(clockText(allClearSince));
    if (strikes15 > 0)
        return tr("Lightning out of range, %1").arg(strikesIn15());
    return tr("No lightning");
}

QJsonObject StormTracker::State::toJson() const
{
    QJsonObject json{
        {QStringLiteral("time"), isoText(now)},
        {QStringLiteral("strikes_5_min"), strikes5},
        {QStringLiteral("strikes_15_min"), strikes15},
        {QStringLiteral("strikes_60_min"), strikes60},
        {QStringLiteral("storm"), storm},
        {QStringLiteral("summary"), summary()},
    };
    if (storm) {
        json.insert(QStringLiteral("distance_km"), distanceKm);
        json.insert(QStringLiteral("nearest_km"), nearestKm);
        json.insert(QStringLiteral("nearest_time"), isoText(nearestTime));
        json.insert(QStringLiteral("trend"), trendName(trend));
        // An unknown trend leaves the key out, so that a reader does not take 0 for a measured
        // speed. The rounding keeps two decimals and the sign: -1.456 becomes -1.46.
        if (trend != Trend::Unknown)
            json.insert(QStringLiteral("km_per_min"), std::round(kmPerMinute * 100) / 100);
    }
    if (lastStrikeTime)
        json.insert(QStringLiteral("last_strike_time"), isoText(lastStrikeTime));
    if (allClearSince)
        json.insert(QStringLiteral("all_clear_since"), isoText(allClearSince));
    return json;
}
