#pragma once

#include "sensor/LightningHistory.h"
#include "watch/StormTracker.h"
#include "survey/SiteSurveyReport.h"

#include <QObject>

#include <deque>

class StormWatcher;
class YW3108Communication;

// Keeps the sensor settings right for the place while a watcher runs, by the site survey's
// rules: a noise event raises the noise floor a step; a disturber flood (more than one a minute
// over floodSeconds) raises the lower of watchdog and spike rejection (spike rejection on a tie,
// so that the watchdog stays the lower), up to the highest that still hears strikes within
// keptKm, and masks disturbers once neither may rise. After a quiet spell each is taken back a
// step, never below what the chip had when the watch began. A setting lowered and raised again
// within a spell flaps: its next spell lasts twice as long (up to longestQuietSeconds); a
// lowering that holds brings the spell back to quietSeconds.
//
// Each change is written to the chip, journaled as a record of its own (kind "settings", with
// the old and new values and the reason) and told to the watcher for its tracker. The events of
// the watcher's first poll, the log as it stood, raise nothing. Times are the events' own clock,
// that of the watcher's tracker.
class AutoSettings : public QObject
{
    Q_OBJECT

public:
    struct Rules
    {
        qint64 settleSeconds = 60; // after a change the chip settles before the next raise
        qint64 floodSeconds = 5 * 60;
        qint64 quietSeconds = 15 * 60;
        qint64 longestQuietSeconds = 4 * 3600;
        int keptKm = 20;
    };

    AutoSettings(YW3108Communication &communication, StormWatcher &watcher, const Rules &rules,
                 QObject *parent = nullptr);

    // The settings in force as last written or read; valid once the first poll was seen.
    const SiteSurveyReport::Settings &settings() const { return current; }

signals:
    // A change, with its journal record, after it was written to the chip.
    void changed(const QJsonObject &record);
    // A change that the board did not take.
    void problem(const QString &text);

private:
    // The hysteresis of one group of settings.
    struct Spell
    {
        qint64 lastChange = 0;
        qint64 lastTrouble = 0; // the latest event that asked for more
        qint64 quietNeeded = 0;
        bool lastWasLowering = false;
    };

    void eventSeen(const LightningHistory::Event &event);
    void timePassed(const StormTracker::State &state);
    bool raise(Spell &spell, qint64 at);
    bool mayLower(const Spell &spell, qint64 at) const;
    void lowered(Spell &spell, qint64 at);
    void apply(const SiteSurveyReport::Settings &next, const QString &what, const QString &reason);

    YW3108Communication &communication;
    StormWatcher &watcher;
    const Rules rules;
    SiteSurveyReport::Settings base;
    SiteSurveyReport::Settings current;
    bool known = false;
    bool firstPollSeen = false;
    bool applying = false;
    Spell noise;
    Spell pair;
    std::deque<qint64> disturbers; // since the last change of the pair, within floodSeconds
};
