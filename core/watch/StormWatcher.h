#pragma once

#include "sensor/LightningHistory.h"
#include "watch/SensorSettings.h"
#include "watch/StormTracker.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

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
//
// With clearWhenFull, a log holding clearAtEvents events is read, journaled and then cleared by
// setting the board clock, so that the board never runs out of room; without it, a full log is
// told once. Strikes the board logs between the last read and the clear are lost: logCleared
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

    // One look at the board's log, as the timer takes it.
    void poll();
    // The tracker's figures at the last poll.
    const StormTracker::State &trackerState() const { return lastState; }
    // Whether the board answered the last poll, and the sensor settings last read from it.
    bool boardAnswers() const { return !away; }
    const std::optional<SensorSettings> &sensorSettings() const { return settings; }

signals:
    // A new event, already on the disk in the journal; record is its journal record.
    void eventJournaled(const LightningHistory::Event &event, const QJsonObject &record);
    void alertRaised(const StormTracker::Alert &alert);
    // After every poll.
    void trackerChanged(const StormTracker::State &state);
    // A change of condition, told once: the board away or back, the log full, the journal
    // failing or written again.
    void notice(const QString &text);
    // The full log was journaled and then cleared; gapUs is the time from the end of the last
    // read of the log to the clear.
    void logCleared(int events, qint64 gapUs);

protected:
    // The PC clock.
    virtual QDateTime currentDateTime() const;

private:
    // Tells the change once, when it is one.
    void tell(bool &condition, bool now, const QString &text);
    void readSettings();
    void settingChanged(unsigned char reg, unsigned char subreg, bool isSubreg, unsigned char value);
    // The strikes' clock: the board clock corrected like its events, run on by the PC clock
    // while the board is away.
    qint64 trackerNow(qint64 pcNow) const;
    void updateTracker(qint64 now, QVector<StormTracker::Alert> alerts);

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
    bool clearFailing = false;
    // The strikes' clock at the last read, and the PC clock then.
    qint64 clockAtRead = 0;
    qint64 pcAtRead = 0;
};

Q_DECLARE_METATYPE(LightningHistory::Event)
