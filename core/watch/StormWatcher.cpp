/*
 * Polls the board's lightning log on a timer, journals the events not yet known and feeds the
 * strikes to the tracker, whose alerts and state go out as signals. A poll runs from beginPoll
 * through the steps of logRead to endPoll; poll runs them in one go, while pollStep lets a caller
 * take them one at a time. In endPoll the order matters: events are journaled first, then
 * announced and tracked, and only then may the board's log be cleared. Tracker times are on the
 * board's corrected clock, carried on by the PC clock between reads.
 */
#include "watch/StormWatcher.h"

#include "comm/hid/DemoBoardList.h"
#include "watch/StormJournal.h"
#include "sensor/YW3108Communication.h"
#include "base/OperationScope.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <limits>

StormWatcher::StormWatcher(YW3108Communication &communication, StormJournal &journal, const Options &options,
                           QObject *parent)
    : QObject(parent)
    , communication(communication)
    , journal(journal)
    , config(options)
    , tracker(options.tracker)
{
    // Registered so that these types can travel through queued signal connections.
    qRegisterMetaType<LightningHistory::Event>();
    qRegisterMetaType<StormTracker::State>();
    qRegisterMetaType<StormTracker::Alert>();
    timer.setInterval(interval());
    connect(&timer, &QTimer::timeout, this, &StormWatcher::due);
    connect(&communication,
            qOverload<unsigned char, unsigned char, bool, unsigned char>(&KOVCommunication::dataChanged), this,
            &StormWatcher::settingChanged);
    // The board may have been exchanged or restarted meanwhile, so the next beginPoll reads the
    // settings again.
    connect(&communication, &KOVCommunication::connectionChanged, this, [this] { settingsStale = true; });
}

void StormWatcher::start()
{
    timer.start();
    due();
}

void StormWatcher::stop()
{
    timer.stop();
    // A read left between its steps is not taken up again: the board may change meanwhile.
    logRead.reset();
}

// With inTurns set nothing is read here: whoever receives pollDue has to drive the poll.
void StormWatcher::due()
{
    if (config.inTurns)
        emit pollDue();
    else
        poll();
}

QDateTime StormWatcher::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

// Speaks only when the condition changes, so a fault lasting many polls gives one notice. The
// condition is updated even when the text is empty and nothing is said.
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
    // Until readSettings has stored a full set of registers there is nothing to change a single
    // byte in.
    if (isSubreg || reg >= SensorSettings::firstRegister + SensorSettings::registerCount
        || settingRegisters.size() < SensorSettings::registerCount)
        return;
    settingRegisters[reg - SensorSettings::firstRegister] = char(value);
    settings = SensorSettings::fromRegisters(settingRegisters);
}

void StormWatcher::readSettings()
{
    QByteArray values;
    // On failure settingsStale stays set, so the next poll tries again; the same holds below when
    // the bytes give no valid settings.
    if (communication.hwReadMultiRegister(SensorSettings::firstRegister, SensorSettings::registerCount, values) != 0)
        return;
    settingRegisters = values.left(SensorSettings::registerCount);
    settings = SensorSettings::fromRegisters(settingRegisters);
    settingsStale = !settings;
}

// Makes the board connected now the watched one. With none connected the path becomes empty, and
// watchedBoardConnected then takes the first board it meets.
void StormWatcher::acceptBoard()
{
    watchedPath = communication.isConnected() ? communication.connectedPath() : QString();
    watchedSerial = demoBoardSerial(watchedPath);
    otherBoardTold = false;
}

bool StormWatcher::watchedBoardConnected()
{
    // No board counts as no other board: the poll goes on to the log read, whose failure reports
    // the board as away.
    if (!communication.isConnected())
        return true;
    const QString path = communication.connectedPath();
    if (watchedPath.isEmpty())
        acceptBoard();
    const QString serial = demoBoardSerial(path);
    bool same = serial == watchedSerial;
    // Two boards without a serial number look alike, so the path has to decide. If the watched
    // path is no longer present, the board is taken to have moved to the new path; if it is still
    // there, this is another board.
    if (same && serial.isEmpty() && path != watchedPath) {
        const QVector<HidDeviceInfo> boards = presentDemoBoards();
        same = std::none_of(boards.cbegin(), boards.cend(),
                            [this](const HidDeviceInfo &b) { return b.path == watchedPath; });
    }
    if (same) {
        watchedPath = path;
        otherBoardTold = false;
        return true;
    }
    if (!otherBoardTold) {
        otherBoardTold = true;
        const QString connected = serial.isEmpty() ? path : serial;
        emit notice(
            tr("Another board (%1) is connected: the watch of %2 journals nothing of it").arg(connected, board()));
        emit boardChanged(board(), connected);
    }
    return false;
}

// With clockAtRead 1000 and pcAtRead 1003, a PC time of 1013 gives 1010: the offset between the
// clocks at the last read is kept.
qint64 StormWatcher::trackerNow(qint64 pcNow) const
{
    return clockAtRead + (pcNow - pcAtRead);
}

void StormWatcher::resume(qint64 pcNow)
{
    // A restart goes on with the storm it left: the strikes already journaled count, and their
    // alerts were given then.
    for (const StormJournal::Entry &entry : journal.entries())
        if (entry.kind == LightningHistory::Kind::Lightning)
            tracker.addStrike(entry.time, entry.distanceKm, pcNow);
    tracker.advance(pcNow);
    // Until the first read gives the board's clock, the tracker runs on the PC clock.
    clockAtRead = pcAtRead = pcNow;
    resumed = true;
}

void StormWatcher::poll()
{
    // A poll is one operation, also for a caller that polls without an event loop.
    const OperationScope operation;
    while (pollStep()) {
    }
}

// True means that the poll is unfinished and pollStep must be called again; false means that it
// ended, failed or never began. The first call both begins the poll and takes a step.
bool StormWatcher::pollStep()
{
    if (!logRead) {
        if (!beginPoll())
            return false;
        logRead.emplace();
    }
    if (!logRead->step(communication)) {
        endPoll(false);
        return false;
    }
    if (!logRead->done())
        return true;
    endPoll(true);
    return false;
}

bool StormWatcher::beginPoll()
{
    // A journal lost to its path ended the watch.
    if (!journal.isOpen())
        return false;
    pollStarted = currentDateTime();
    const qint64 pcNow = pollStarted.toSecsSinceEpoch();
    if (!resumed)
        resume(pcNow);
    // Only a poll after a failed read reconnects.
    if (away && config.reconnect) {
        communication.disconnectDevice();
        config.reconnect();
    }
    // Another board's events are not the watched board's: they would go into its journal as if
    // they were, and its log's slots and clock are another's.
    if (!watchedBoardConnected()) {
        // The tracker's clock still moves on, so a storm can get its all-clear while another board
        // is connected.
        updateTracker(trackerNow(pcNow), {});
        return false;
    }
    // The settings in force are read once the board is there and then followed through the
    // communication's change reports, so a poll without news costs the log read only.
    if (settingsStale)
        readSettings();
    return true;
}

void StormWatcher::endPoll(bool read)
{
    // Taken out before anything else, so that each return below leaves logRead empty and the next
    // pollStep begins a new poll.
    const LightningHistory::LogRead log = std::move(*logRead);
    logRead.reset();
    const QDateTime pc = pollStarted;
    const qint64 pcNow = pc.toSecsSinceEpoch();
    if (!read) {
        tell(away, true, tr("The board does not answer: waiting for it ..."));
        settingsStale = true;
        // A board away is looked for at the interval, however fast its strikes came.
        timer.setInterval(interval());
        updateTracker(trackerNow(pcNow), {});
        return;
    }
    LightningHistory history;
    history.evaluate(log.image(), log.boardNow(), pc);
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
        // Each poll reads the log again, so events journaled earlier come back and are passed over
        // here.
        if (journal.contains(StormJournal::key(event, logStarted)))
            continue;
        events.append(event);
        records.append(StormJournal::record(event, logStarted, settings, board()));
    }
    const bool kept = keep(records);
    tellFullLog(history, usedSlots);
    // The events are not in the journal, so neither strikes nor signals may come of them and the
    // log must not be cleared. A later poll finds them unknown and tries again.
    if (!kept) {
        updateTracker(clockAtRead, {});
        return;
    }

    QVector<StormTracker::Alert> alerts;
    for (int i = 0; i < events.size(); ++i) {
        emit eventJournaled(events.at(i), records.at(i));
        if (events.at(i).kind == LightningHistory::Kind::Lightning)
            alerts += tracker.addStrike(events.at(i).correctedTime, events.at(i).distance, clockAtRead);
    }

    if (config.clearWhenFull) {
        // The number of slots is set to 0 after clearing, so that adaptInterval reckons with the
        // room of an empty log.
        if (usedSlots >= clearAtEvents && clearLog(usedSlots, sinceRead))
            usedSlots = 0;
        adaptInterval(int(events.size()), usedSlots, pc.toMSecsSinceEpoch());
    }
    updateTracker(clockAtRead, alerts);
}

// Setting the board's clock is what empties its log. The gap reported runs from the evaluation of
// the read to the end of this call, in microseconds.
bool StormWatcher::clearLog(int usedSlots, const QElapsedTimer &sinceRead)
{
    const bool cleared = communication.setRTCTime(currentDateTime()) == 0;
    const qint64 gapUs = sinceRead.nsecsElapsed() / 1000;
    tell(clearFailing, !cleared, cleared ? QString() : tr("Could not clear the board's full log: trying again"));
    if (cleared)
        emit logCleared(usedSlots, gapUs);
    return cleared;
}

bool StormWatcher::keep(const QVector<QJsonObject> &records)
{
    QString error;
    switch (journal.followPath(error)) {
    case StormJournal::PathState::Same:
        break;
    case StormJournal::PathState::Restarted:
        emit notice(error);
        emit journalRestarted();
        break;
    case StormJournal::PathState::Lost:
        // followPath has closed the journal by now, so beginPoll would refuse any further poll.
        stop();
        emit journalLost(error);
        return false;
    }
    if (!journal.append(records, error)) {
        // Nothing is shown that is not kept, and the log stays on the board for the next try.
        tell(journalFailing, true, tr("Could not write the journal (%1): the events stay on the board").arg(error));
        return false;
    }
    // An append without records proves nothing about the disk, so only one with records ends the
    // failure.
    if (!records.isEmpty())
        tell(journalFailing, false, tr("The journal is written again"));
    return true;
}

void StormWatcher::tellFullLog(const LightningHistory &history, int usedSlots)
{
    const bool full = usedSlots >= LightningHistory::eventSlots;
    if (full == fullTold)
        return;
    if (!config.clearWhenFull) {
        fullLogText = full ? tr("The board's log is full: new strikes are not recorded") : QString();
        tell(fullTold, full, fullLogText);
        return;
    }
    if (!full) {
        // Cleared without a notice, so that the next full log is reported again.
        fullTold = false;
        return;
    }
    // The log filled before the watch could clear it: strikes logged since the newest event are
    // lost, as many as the rate it filled at gives.
    qint64 first = std::numeric_limits<qint64>::max();
    qint64 last = 0;
    for (const LightningHistory::Event &event : history.events()) {
        first = std::min(first, event.recordedTime);
        last = std::max(last, event.recordedTime);
    }
    // 101 events over 50 s give 2 per second; if the board's clock stands 10 s after the newest,
    // about 20 strikes are reckoned lost. The lower bound of 1 avoids a division by zero when all
    // events share one second.
    const double perSecond = double(history.events().size() - 1) / double(std::max<qint64>(1, last - first));
    const qint64 fullFor = history.boardTime().isValid() ? history.boardTime().toSecsSinceEpoch() - last : 0;
    const int lost = int(std::lround(perSecond * double(std::max<qint64>(0, fullFor))));
    lostStrikes += lost;
    fullLogText = tr("%1 strikes may have been lost to a full log").arg(lostStrikes);
    tell(fullTold, true,
         tr("The board's log was full when read: about %1 strikes since %2 may have been lost")
             .arg(lost)
             .arg(LightningHistory::timeText(history.corrected(last))));
}

// 10 new events in 5000 ms are 2 per second; with 100 slots free that leaves 50000 ms, so the next
// read comes after 25000 ms, within the two limits. minimumIntervalMs must not exceed interval(),
// as std::clamp needs its bounds in order.
void StormWatcher::adaptInterval(int newEvents, int usedSlots, qint64 pcMs)
{
    // Without an earlier read, or with the PC clock set back, no rate can be measured and the last
    // one stays.
    if (pcMsAtRead > 0 && pcMs > pcMsAtRead)
        eventsPerSecond = newEvents * 1000.0 / double(pcMs - pcMsAtRead);
    pcMsAtRead = pcMs;
    if (eventsPerSecond <= 0) {
        timer.setInterval(interval());
        return;
    }
    // Read again by the time half the room left in the log would be taken at the rate events
    // came: the log is read and cleared before it fills.
    const double roomMs = (LightningHistory::eventSlots - usedSlots) * 1000.0 / eventsPerSecond;
    timer.setInterval(int(std::clamp<double>(roomMs / 2, minimumIntervalMs, interval())));
}

// The change is stamped with the clock of the last read, not the present moment, and that time is
// returned to the caller.
qint64 StormWatcher::settingsChanged(const QString &change)
{
    tracker.settingsChanged(clockAtRead, change);
    updateTracker(clockAtRead, {});
    return clockAtRead;
}

void StormWatcher::updateTracker(qint64 now, QVector<StormTracker::Alert> alerts)
{
    // The strikes' alerts come before an all-clear, and the state is taken after advance so that
    // it agrees with the alerts sent.
    alerts += tracker.advance(now);
    for (const StormTracker::Alert &alert : alerts)
        emit alertRaised(alert);
    lastState = tracker.state(now);
    emit trackerChanged(lastState);
}
