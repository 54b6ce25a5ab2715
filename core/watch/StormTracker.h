#pragma once

#include <QCoreApplication>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <deque>

// Follows a storm from its lightning strikes: strikes in the last 5, 15 and 60 minutes, the
// nearest distance and when, the trend of the distance, and the all-clear once no strike within
// the sensor's range came for a while. Times are seconds since 1970 on one clock, the strikes'
// own; the tracker never reads a clock itself.
//
// A storm begins with a strike within range (not "out of range") and ends with its all-clear.
// Alerts come at most once per storm: the first strike within alertKm, and the all-clear after a
// storm that raised it (after any storm when alertKm is 0). Only what happens while watching is
// alerted: a strike older than the all-clear time when it comes in, or a storm that ended before
// its strikes came in, raises nothing.
class StormTracker
{
    Q_DECLARE_TR_FUNCTIONS(StormTracker)

public:
    struct Settings
    {
        int alertKm = 0; // 0: no distance alert
        int allClearMinutes = 30;
    };

    enum class Trend { Unknown, Approaching, Leaving, Steady };

    struct Alert
    {
        enum Kind { Nearby, AllClear };
        Kind kind = Nearby;
        qint64 time = 0;    // the strike's time, or the moment of the all-clear
        int distanceKm = 0; // of the strike (Nearby)
        QString text;       // one line for a notification or the status bar
    };

    struct State
    {
        qint64 now = 0;
        int strikes5 = 0;
        int strikes15 = 0;
        int strikes60 = 0;
        bool storm = false; // a storm is going on
        int distanceKm = 0; // its latest strike within range
        int nearestKm = 0;  // its nearest strike, 0 when none
        qint64 nearestTime = 0;
        Trend trend = Trend::Unknown;
        double kmPerMinute = 0;       // change of distance, negative while approaching
        qint64 lastStrikeTime = 0;    // the latest strike within range, 0 when none yet
        qint64 allClearSince = 0;     // set once a storm has ended
        qint64 settingsChangedAt = 0; // the latest change of the sensor settings, 0 when none
        QString settingsChange;       // "noise floor 2 to 3 (noise)"
        // "Storm 12 km, approaching 1.5 km/min, 14 strikes in 15 min", "All clear since 03:10",
        // followed for an hour by the latest change of settings: "; settings 03:12: noise floor 2 to 3 (noise)".
        QString summary() const;
        // The storm's part of it, "Storm 12 km, approaching 1.5 km/min"; only while storm is set.
        QString stormText() const;
        // The storm's part of the summary alone.
        QString weather() const;
        // The figures for another consumer, keys in snake case.
        QJsonObject toJson() const;
    };

    explicit StormTracker(const Settings &settings);

    const Settings &settings() const { return config; }

    // A lightning strike at time, seen at now; strikes come in time order. Returns the alerts it
    // raises.
    QVector<Alert> addStrike(qint64 time, int distanceKm, qint64 now);
    // The clock stands at now: may end the storm with its all-clear.
    QVector<Alert> advance(qint64 now);
    State state(qint64 now) const;

    // The sensor settings changed at time: the chip's statistics start over, so strikes of the
    // next statisticsRestartSeconds are not counted; change says what changed, for the summary.
    void settingsChanged(qint64 time, const QString &change);
    static constexpr qint64 statisticsRestartSeconds = 2 * 60;

    // Minimum change of distance, in km per minute, that counts as approaching or leaving.
    static constexpr double steadyKmPerMinute = 0.1;

private:
    struct Strike
    {
        qint64 time;
        int km;
    };

    bool fresh(qint64 time, qint64 now) const { return now - time < allClearSeconds(); }
    qint64 allClearSeconds() const { return qint64(config.allClearMinutes) * 60; }
    // Ends the storm when its last strike within range came the all-clear time or more before
    // at; its all-clear is alerted only when that moment is recent at now.
    void endStormBefore(qint64 at, qint64 now, QVector<Alert> &alerts);
    void prune(qint64 now);

    Settings config;
    std::deque<Strike> strikes; // the last hour's strikes, out of range ones included
    std::deque<Strike> inRange; // the current storm's recent strikes within range, for the trend
    bool stormActive = false;
    bool stormLive = false; // a strike of the storm came in while it was going on
    bool nearbyAlerted = false;
    int latestKm = 0;
    int nearestKm = 0;
    qint64 nearestTime = 0;
    qint64 lastInRange = 0;
    qint64 allClearAt = 0;
    qint64 settingsAt = 0;
    QString settingsText;
};

Q_DECLARE_METATYPE(StormTracker::State)
Q_DECLARE_METATYPE(StormTracker::Alert)
