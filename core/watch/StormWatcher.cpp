#include "watch/StormWatcher.h"

#include "watch/StormJournal.h"
#include "sensor/YW3108Communication.h"

#include <QElapsedTimer>

#include <algorithm>

StormWatcher::StormWatcher(YW3108Communication &communication, StormJournal &journal, const Options &options,
                           QObject *parent)
    : QObject(parent)
    , communication(communication)
    , journal(journal)
    , config(options)
    , tracker(options.tracker)
{
    qRegisterMetaType<LightningHistory::Event>();
    qRegisterMetaType<StormTracker::State>();
    qRegisterMetaType<StormTracker::Alert>();
    timer.setInterval(std::max(config.intervalMs, minimumIntervalMs));
    connect(&timer, &QTimer::timeout, this, &StormWatcher::poll);
    connect(&communication, qOverload<unsigned char, unsigned char, bool, unsigned char>(&KOVCommunication::dataChanged),
            this, &StormWatcher::settingChanged);
    connect(&communication, &KOVCommunication::connectionChanged, this, [this] { settingsStale = true; });
}

void StormWatcher::start()
{
    timer.start();
    poll();
}

void StormWatcher::stop()
{
    timer.stop();
}

QDateTime StormWatcher::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

void StormWatcher::tell(bool &condition, bool now, const QString &text)
{
    if (condition == now)
        return;
    condition = now;
    if (!text.isEmpty())
        emit notice(text);
}

void StormWatcher::settingChanged(unsigned char reg, unsigned char, bool isSubreg, unsigned char value)
{
    if (isSubreg || reg >= SensorSettings::firstRegister + SensorSettings::registerCount
        || settingRegisters.size() < SensorSettings::registerCount)
        return;
    settingRegisters[reg - SensorSettings::firstRegister] = char(value);
    settings = SensorSettings::fromRegisters(settingRegisters);
}

void StormWatcher::readSettings()
{
    QByteArray values;
    if (communication.hwReadMultiRegister(SensorSettings::firstRegister, SensorSettings::registerCount, values) != 0)
        return;
    settingRegisters = values.left(SensorSettings::registerCount);
    settings = SensorSettings::fromRegisters(settingRegisters);
    settingsStale = !settings;
}

qint64 StormWatcher::trackerNow(qint64 pcNow) const
{
    return clockAtRead + (pcNow - pcAtRead);
}

void StormWatcher::poll()
{
    const QDateTime pc = currentDateTime();
    const qint64 pcNow = pc.toSecsSinceEpoch();
    if (!resumed) {
        // A restart goes on with the storm it left: the strikes already journaled count, and
        // their alerts were given then.
        resumed = true;
        for (const StormJournal::Entry &entry : journal.entries())
            if (entry.kind == LightningHistory::Kind::Lightning)
                tracker.addStrike(entry.time, entry.distanceKm, pcNow);
        tracker.advance(pcNow);
        clockAtRead = pcAtRead = pcNow;
    }
    if (away && config.reconnect) {
        communication.disconnectDevice();
        config.reconnect();
    }
    // The settings in force are read once the board is there and then followed through the
    // communication's change reports, so a poll without news costs the log read only.
    if (settingsStale)
        readSettings();

    LightningHistory history;
    if (!history.read(communication, pc)) {
        tell(away, true, tr("The board does not answer: waiting for it ..."));
        settingsStale = true;
        updateTracker(trackerNow(pcNow), {});
        return;
    }
    QElapsedTimer sinceRead;
    sinceRead.start();
    tell(away, false, tr("The board answers again: watching its log"));

    const qint64 logStarted = history.referenceTime().isValid() ? history.referenceTime().toSecsSinceEpoch() : 0;
    pcAtRead = pcNow;
    clockAtRead = history.boardTime().isValid() ? history.corrected(history.boardTime().toSecsSinceEpoch()) : pcNow;

    QVector<LightningHistory::Event> events;
    QVector<QJsonObject> records;
    int usedSlots = 0;
    for (const LightningHistory::Event &event : history.events()) {
        usedSlots = std::max(usedSlots, event.slot);
        if (journal.contains(StormJournal::key(event, logStarted)))
            continue;
        events.append(event);
        records.append(StormJournal::record(event, logStarted, settings));
    }
    QString error;
    if (!journal.append(records, error)) {
        // Nothing is shown that is not kept, and the log stays on the board for the next try.
        tell(journalFailing, true, tr("Could not write the journal (%1): the events stay on the board").arg(error));
        updateTracker(clockAtRead, {});
        return;
    }
    if (!records.isEmpty())
        tell(journalFailing, false, tr("The journal is written again"));

    QVector<StormTracker::Alert> alerts;
    for (int i = 0; i < events.size(); ++i) {
        emit eventJournaled(events.at(i), records.at(i));
        if (events.at(i).kind == LightningHistory::Kind::Lightning)
            alerts += tracker.addStrike(events.at(i).correctedTime, events.at(i).distance, clockAtRead);
    }

    if (config.clearWhenFull && usedSlots >= clearAtEvents) {
        const bool cleared = communication.setRTCTime(currentDateTime()) == 0;
        const qint64 gapUs = sinceRead.nsecsElapsed() / 1000;
        tell(clearFailing, !cleared, cleared ? QString() : tr("Could not clear the board's full log: trying again"));
        if (cleared)
            emit logCleared(usedSlots, gapUs);
    } else {
        tell(fullTold, usedSlots >= LightningHistory::eventSlots,
             usedSlots >= LightningHistory::eventSlots ? tr("The board's log is full: new strikes are not recorded")
                                                       : QString());
    }
    updateTracker(clockAtRead, alerts);
}

void StormWatcher::updateTracker(qint64 now, QVector<StormTracker::Alert> alerts)
{
    alerts += tracker.advance(now);
    for (const StormTracker::Alert &alert : alerts)
        emit alertRaised(alert);
    lastState = tracker.state(now);
    emit trackerChanged(lastState);
}
