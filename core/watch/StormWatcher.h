#pragma once

#include "sensor/LightningHistory.h"
#include "watch/SensorSettings.h"
#include "watch/StormTracker.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>

class StormJournal;
class YW3108Communication;

// Watches the board's lightning log: reads it every interval, journals each event it has not
// seen, and only then tells of it, once, with the journal's record; feeds the lightning strikes
// to a storm tracker and passes its alerts on. The history window and yw3108ctl watch both run
// it; anyone else may take its signals (the record is the one to publish).
//
// Which events are new is the journal's to say, so a re-plug, a restart on the same journal or
// a log cleared and filled again neither repeats nor drops an event. A log read that fails
// counts as the board being away: told once, and the watcher goes on polling until it answers.
// A journal deleted or replaced is taken up again at its path, or, when none can be kept there,
// the watch stops (journalLost).
//
// With clearWhenFull, a log holding clearAtEvents events is read, journaled and then cleared by
// setting the board clock, so that the board never runs out of room; without it, a full log is
// told once. While events come, the poll comes sooner, so that the log is read and cleared
// before it can fill; one found full nevertheless says how many strikes may have been lost.
// Strikes the board logs between the last read and the clear are lost: logCleared
// tells how long that gap was.
class StormWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultIntervalMs = 10000;
    static constexpr int minimumIntervalMs = 200;
    static constexpr int clearAtEvents = 180;

    struct Options
    {
        int intervalMs = defaultIntervalMs;
        bool clearWhenFull = false;
        // While the board is away, each poll first calls this to connect it again: for owners of
        // the communication that have no device detector to do it on the board's arrival. A
        // board plugged in again has another path, so only the owner knows which one is its.
        std::function<void()> reconnect;
        StormTracker::Settings tracker;
        // The timer does not poll but tells pollDue: its owner then calls pollStep() whenever it
        // lets the watch use the board, for an owner that serves others between the steps.
        bool inTurns = false;
    };

    // The journal must be open; on the first poll the tracker takes the strikes it holds, their
    // alerts taken as given.
    StormWatcher(YW3108Communication &communication, StormJournal &journal, const Options &options,
                 QObject *parent = nullptr);

    // Polls at once, then every interval.
    void start();
    void stop();
    bool isRunning() const { return timer.isActive(); }
    const Options &options() const { return config; }

    // One look at the board's log, as the timer takes it: every step of it at once.
    void poll();
    // The next step of a look at the log, each a transfer or two of the board: true while more
    // follow. Between the steps of one look the board's log and clock must not change.
    bool pollStep();
    // Whether a look at the log is under way, between its steps.
    bool isPolling() const { return logRead.has_value(); }
    // When the next poll comes: the interval, or sooner while events come fast enough to fill
    // the log before it (with clearWhenFull).
    int nextPollMs() const { return timer.interval(); }
    // What the user must see beside the tracker's figures: the log full, or the strikes that may
    // have been lost to a full log; empty when nothing is amiss.
    QString logWarning() const { return fullLogText; }
    // The tracker's figures at the last poll.
    const StormTracker::State &trackerState() const { return lastState; }
    // The sensor settings were changed while watching: the tracker leaves out the strikes of
    // the minutes in which the chip's statistics start over, and its line tells the change.
    // Returns the moment of the change on the strikes' clock.
    qint64 settingsChanged(const QString &change);
    // Journals the records, where the journal's path now leads; false when they are not kept
    // (which is told). The watcher's own events and others' records, such as a change of
    // settings, go the same way.
    bool keep(const QVector<QJsonObject> &records);
    // Whether the board answered the last poll, and the sensor settings last read from it.
    bool boardAnswers() const { return !away; }
    const std::optional<SensorSettings> &sensorSettings() const { return settings; }
    // The watched board: its serial number, or its path when it reports none; set by the first
    // poll that finds one connected. A poll that finds another board journals nothing of it and
    // tells boardChanged, once, until acceptBoard() takes the new board for the watched one.
    // Boards are told apart by their serial numbers; two without one only while the watched
    // one is still attached, since a board plugged in again comes back at another path.
    QString board() const { return watchedSerial.isEmpty() ? watchedPath : watchedSerial; }
    void acceptBoard();

signals:
    // A new event, already on the disk in the journal; record is its journal record.
    void eventJournaled(const LightningHistory::Event &event, const QJsonObject &record);
    void alertRaised(const StormTracker::Alert &alert);
    // After every poll.
    void trackerChanged(const StormTracker::State &state);
    // A change of condition, told once: the board away or back, the log full, the journal
    // failing or written again.
    void notice(const QString &text);
    // The journal was deleted or replaced, and a journal at its path takes the events from now
    // on (the notice says so); the old file's readers must start on the new one.
    void journalRestarted();
    // No journal can be had at the path any more: the watch has stopped.
    void journalLost(const QString &text);
    // The full log was journaled and then cleared; gapUs is the time from the end of the last
    // read of the log to the clear.
    void logCleared(int events, qint64 gapUs);
    // Another board than the watched one is connected; the watch waits for acceptBoard().
    void boardChanged(const QString &watched, const QString &connected);
    // With inTurns: a poll is due.
    void pollDue();

protected:
    // The PC clock.
    virtual QDateTime currentDateTime() const;

private:
    int interval() const { return std::max(config.intervalMs, minimumIntervalMs); }
    void due();
    // What a poll does before its log read; false when the poll ends there.
    bool beginPoll();
    // What a poll does with its log read, or without it when it failed.
    void endPoll(bool read);
    // Tells the change once, when it is one.
    void tell(bool &condition, bool now, const QString &text);
    void readSettings();
    void settingChanged(unsigned char reg, unsigned char subreg, bool isSubreg, unsigned char value);
    // The strikes' clock: the board clock corrected like its events, run on by the PC clock
    // while the board is away.
    qint64 trackerNow(qint64 pcNow) const;
    void updateTracker(qint64 now, QVector<StormTracker::Alert> alerts);
    // False, told once, while another board than the watched one is connected; follows the
    // watched board to the path it comes back at.
    bool watchedBoardConnected();
    // The tracker takes the strikes the journal holds, their alerts taken as given.
    void resume(qint64 pcNow);
    // Tells a full log once; with clearWhenFull, one found full says how many may be lost.
    void tellFullLog(const LightningHistory &history, int usedSlots);
    void adaptInterval(int newEvents, int usedSlots, qint64 pcMs);
    // Sets the board clock, which clears the log; false when the board did not take it.
    bool clearLog(int usedSlots, const QElapsedTimer &sinceRead);

    YW3108Communication &communication;
    StormJournal &journal;
    const Options config;
    QTimer timer;
    StormTracker tracker;
    StormTracker::State lastState;
    std::optional<SensorSettings> settings;
    QByteArray settingRegisters;
    bool settingsStale = true;
    bool resumed = false;
    bool away = false;
    bool journalFailing = false;
    bool fullTold = false;
    QString watchedSerial;
    QString watchedPath;
    bool otherBoardTold = false;
    bool clearFailing = false;
    QString fullLogText;
    int lostStrikes = 0;
    // The rate of new events at the last read, and the PC clock then in ms.
    double eventsPerSecond = 0;
    qint64 pcMsAtRead = 0;
    // The strikes' clock at the last read, and the PC clock then.
    qint64 clockAtRead = 0;
    qint64 pcAtRead = 0;
    // The log read under way, and the PC clock at its start.
    std::optional<LightningHistory::LogRead> logRead;
    QDateTime pollStarted;
};

Q_DECLARE_METATYPE(LightningHistory::Event)
