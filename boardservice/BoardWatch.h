#pragma once

#include "publish/WatchSettings.h"
#include "watch/StormJournal.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

class MqttPublisher;
class StationFeed;
class StormWatcher;
class YW3108Communication;

// The service's watch of one board: its journal, the storm watcher on the board's communication
// and what it publishes, told as the service's events. The watch is one more client of the
// board's queue: a due poll is told (pollDue), and the service runs it a step at a turn between
// the clients' requests, so that none waits behind a whole log read.
class BoardWatch : public QObject
{
    Q_OBJECT

public:
    // station names the board in what is published when the settings give no name.
    BoardWatch(YW3108Communication &communication, const WatchSettings &settings, const QString &journalPath,
               const QString &station);
    ~BoardWatch() override;

    // Opens the journal and starts publishing, then the watcher; false with error and its exit
    // code otherwise.
    bool start(QString &error, int &code);
    // An exclusive lease keeps the watcher's reads away from the board while it is held.
    void pause();
    void resume();
    // The next step of a due poll, as the service's queue gives the watch its turn: true while
    // more follow, and the poll is then under way (isPolling).
    bool pollStep();
    bool isPolling() const;

    const WatchSettings &settings() const { return config; }
    QString journalPath() const { return journal.path(); }
    // toJson() of the settings with the journal at its path.
    QJsonObject settingsJson() const;

signals:
    // An event of the watch: journaled, tracker, alert, notice; details without the board.
    void event(const QString &name, const QJsonObject &details);
    // No journal can be kept any more: the watch has stopped.
    void ended(const QString &text);
    // A poll is due: the watch wants its turns of the board.
    void pollDue();

private:
    void notice(const QString &text);

    YW3108Communication &communication;
    const WatchSettings config;
    const QString requestedJournal;
    const QString station;
    StormJournal journal;
    std::unique_ptr<StormWatcher> watcher;
    std::unique_ptr<StationFeed> feed;
    std::unique_ptr<MqttPublisher> publisher;
    QJsonObject lastTracker; // without its time
    bool paused = false;
};
