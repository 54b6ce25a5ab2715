/*
 * Steps sensor settings up on trouble and back down in quiet times while a storm watch runs.
 * eventSeen() judges journaled events and raises the noise floor or the pair of watchdog and spike
 * rejection; timePassed() runs at tracker changes, reads the chip's settings at the outset and
 * lowers later. Both change settings through apply(), which writes the chip before it moves
 * current and journals the step. The spells noise and pair hold the times by which raise(),
 * mayLower() and lowered() decide.
 */
#include "survey/AutoSettings.h"

#include "watch/StormJournal.h"
#include "watch/StormWatcher.h"
#include "survey/SiteSurvey.h"
#include "survey/StrikeReach.h"

#include <algorithm>

AutoSettings::AutoSettings(YW3108Communication &communication, StormWatcher &watcher, const Rules &rules,
                           QObject *parent)
    : QObject(parent)
    , communication(communication)
    , watcher(watcher)

    , rules(rules)
{
    noise.quietNeeded = pair.quietNeeded = rules.quietSeconds;
    connect(&watcher, &StormWatcher::eventJournaled, this, &AutoSettings::eventSeen);
    connect(&watcher, &StormWatcher::trackerChanged, this, &AutoSettings::timePassed);
}

// Tells whether a step up is due; the caller makes the change and stamps lastChange itself.
// Trouble is noted even when the answer is no, so an event during settling still puts off the next
// lowering. With the default rules, repeated flapping takes the spell from 900 seconds to 1800,
// 3600, 7200 and at most 14400.
bool AutoSettings::raise(Spell &spell, qint64 at)
{
    spell.lastTrouble = at;
    if (spell.lastChange && at - spell.lastChange < rules.settleSeconds)
        return false;
    // Lowered and needed again within a spell: the next spell waits longer.
    if (spell.lastWasLowering && at - spell.lastChange < spell.quietNeeded)
        spell.quietNeeded = std::min(2 * spell.quietNeeded, rules.longestQuietSeconds);
    return true;
}

// Quiet counts from the later of change and trouble: a change at 1000 and trouble at 1300, with
// 900 needed, allow a lowering from 2200 on.
bool AutoSettings::mayLower(const Spell &spell, qint64 at) const
{
    return at - std::max(spell.lastChange, spell.lastTrouble) >= spell.quietNeeded;
}

// Two lowerings in a row mean that the first one held, since a raise between them would have
// cleared lastWasLowering; only then is the longer spell dropped.
void AutoSettings::lowered(Spell &spell, qint64 at)
{
    if (spell.lastWasLowering)
        spell.quietNeeded = rules.quietSeconds;
    spell.lastWasLowering = true;
    spell.lastChange = at;
}

void AutoSettings::eventSeen(const LightningHistory::Event &event)
{
    if (!firstPollSeen || !known)
        return;
    const qint64 at = event.correctedTime;
    if (event.kind == LightningHistory::Kind::Noise) {
        if (current.noiseFloor >= SiteSurveyReport::MaxNoiseFloor || !raise(noise, at))
            return;
        SiteSurveyReport::Settings next = current;
        ++next.noiseFloor;
        noise.lastWasLowering = false;
        noise.lastChange = at;
        apply(next, tr("noise floor %1 to %2").arg(current.noiseFloor).arg(next.noiseFloor),
              tr("noise at noise floor %1").arg(current.noiseFloor));
        return;
    }
    if (event.kind != LightningHistory::Kind::Disturber)
        return;
    disturbers.push_back(at);
    while (!disturbers.empty() && disturbers.front() <= at - rules.floodSeconds)
        disturbers.pop_front();
    // At the default 300 seconds five disturbers give 300 and are let be; the sixth gives 360 and
    // is a flood.
    if (qint64(disturbers.size()) * 60 <= rules.floodSeconds)
        return;
    // Set here too because raise() is skipped while disturbers are masked; a flood then still puts
    // off the unmasking.
    pair.lastTrouble = at;
    if (current.maskDisturbers || !raise(pair, at))
        return;
    const int floodCount = int(disturbers.size());
    // The highest settings that still hear a strike at keptKm.
    const int watchdogCap = StrikeReach::rejectingWatchdog(rules.keptKm) - 1;
    const int spikeCap = StrikeReach::rejectingSpikeRejection(rules.keptKm) - 1;
    SiteSurveyReport::Settings next = current;
    QString what;
    const bool spikeFirst = current.spikeRejection <= current.watchdog;
    // From 2 and 2 with room in both, floods lead to spike rejection 3, watchdog 3, then spike
    // rejection 4. Once one is at its cap the other rises alone.
    if (current.spikeRejection < spikeCap && (spikeFirst || current.watchdog >= watchdogCap)) {
        ++next.spikeRejection;
        what = tr("spike rejection %1 to %2").arg(current.spikeRejection).arg(next.spikeRejection);
    } else if (current.watchdog < watchdogCap) {
        ++next.watchdog;
        what = tr("watchdog %1 to %2").arg(current.watchdog).arg(next.watchdog);
    } else {
        next.maskDisturbers = true;
        what = tr("disturbers masked");
    }
    pair.lastWasLowering = false;
    pair.lastChange = at;
    // These events came at the old settings; the next flood has to be counted from disturbers that
    // come at the new ones.
    disturbers.clear();
    apply(next, what, tr("%1 disturbers in %2 min").arg(floodCount).arg(rules.floodSeconds / 60));
}

void AutoSettings::timePassed(const StormTracker::State &state)
{
    // A tracker change that arrives from within apply() must not start a second change before the
    // first is journaled.
    if (applying)
        return;
    if (!known) {
        known = SiteSurvey::readSettings(communication, current);
        base = current;
    }
    const bool first = !firstPollSeen;
    firstPollSeen = true;
    if (first || !known || !watcher.boardAnswers())
        return;
    const qint64 at = state.now;
    const auto quietFor = [](const Spell &spell, qint64 now) {
        return tr("quiet for %1 min").arg((now - std::max(spell.lastChange, spell.lastTrouble)) / 60);
    };
    if (current.noiseFloor > base.noiseFloor && mayLower(noise, at)) {
        SiteSurveyReport::Settings next = current;
        --next.noiseFloor;
        // Worded before lowered() sets lastChange to now, after which it would say 0 min.
        const QString reason = quietFor(noise, at);
        lowered(noise, at);
        apply(next, tr("noise floor %1 to %2").arg(current.noiseFloor).arg(next.noiseFloor), reason);
    }
    const bool pairAbove = current.maskDisturbers != base.maskDisturbers || current.watchdog > base.watchdog
                           || current.spikeRejection > base.spikeRejection;
    if (pairAbove && mayLower(pair, at)) {
        SiteSurveyReport::Settings next = current;
        QString what;
        // Steps are undone in the reverse of the order eventSeen() takes them: the mask first,
        // then watchdog on a tie, so 3 and 3 become watchdog 2, then spike rejection 2. In the
        // last branch pairAbove ensures that spike rejection is above its base.
        const bool watchdogFirst = current.watchdog >= current.spikeRejection;
        if (current.maskDisturbers && !base.maskDisturbers) {
            next.maskDisturbers = false;
            what = tr("disturbers unmasked");
        } else if (current.watchdog > base.watchdog
                   && (watchdogFirst || current.spikeRejection <= base.spikeRejection)) {
            --next.watchdog;
            what = tr("watchdog %1 to %2").arg(current.watchdog).arg(next.watchdog);
        } else {
            --next.spikeRejection;
            what = tr("spike rejection %1 to %2").arg(current.spikeRejection).arg(next.spikeRejection);
        }
        const QString reason = quietFor(pair, at);
        lowered(pair, at);
        disturbers.clear();
        apply(next, what, reason);
    }
}

void AutoSettings::apply(const SiteSurveyReport::Settings &next, const QString &what, const QString &reason)
{
    if (SiteSurvey::writeSettings(communication, next) != 0) {
        emit problem(tr("Could not change the settings (%1): the board did not take them").arg(what));
        return;
    }
    const SiteSurveyReport::Settings old = current;
    current = next;
    // The tracker's line follows at once; this change is not judged again meanwhile.
    applying = true;
    const qint64 at = watcher.settingsChanged(QStringLiteral("%1 (%2)").arg(what, reason));
    applying = false;
    const QJsonObject record = StormJournal::settingsRecord(at, SiteSurveyReport::settingsJson(old),
                                                            SiteSurveyReport::settingsJson(next), reason);
    // A journal that cannot be written is told by the watcher; the change stands on the chip.
    watcher.keep({record});
    emit changed(record);
}
