#pragma once

#include "publish/StationReport.h"

#include <QObject>
#include <QString>
#include <QTimer>

class MqttPublisher;
class StormWatcher;
class YW3108Communication;

// Feeds what a storm watcher sees to the systems a station publishes to: each journaled strike
// and the station's report to an MQTT publisher (the report after every change and each minute),
// and the report to a Prometheus textfile each minute. yw3108ctl watch and the history window
// both feed their publishing through it.
class StationFeed : public QObject
{
    Q_OBJECT
public:
    StationFeed(StormWatcher &watcher, YW3108Communication &communication, QObject *parent = nullptr);

    // Either may stay unset; the publisher is not owned.
    void setPublisher(MqttPublisher *publisher);
    // board labels the metrics; empty: unlabelled.
    void setTextfile(const QString &path, const QString &board);

    // The report now (the tracker's figures at the watcher's last poll).
    StationReport report() const;
    // Reads what the watcher does not (the tuning capacitor), reports and writes the textfile, as
    // each minute does.
    void refresh();
    // The watch ends: the textfile is written once more, with the board no longer up, so that it
    // never shows a watch that ended as running.
    void end();

    static constexpr int refreshMs = 60 * 1000;

signals:
    // The textfile could not be written, or could be again: told once per change.
    void textfileProblem(const QString &text);

private:
    void trackerChanged();
    void writeTextfile(const StationReport &now);

    StormWatcher &watcher;
    YW3108Communication &communication;
    MqttPublisher *publisher = nullptr;
    QString textfile;
    QString board;
    bool textfileFailing = false;
    bool ended = false;
    qint64 strikes = 0;
    std::optional<int> tuningPf;
    QJsonObject lastPublished;
    QTimer minute;
};
