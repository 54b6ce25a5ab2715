#pragma once

#include "publish/MqttSettings.h"
#include "watch/StormWatcher.h"

#include <QJsonObject>
#include <QString>
#include <QPair>
#include <QStringList>
#include <QVector>

// What a watch runs with, as yw3108ctl watch takes it (options, watch.conf) and the board
// service's watch carries it: where it journals, whether it clears the board's full log, how
// often it polls, the alert distance, and where it publishes. A user and password for the broker
// (from watch.conf, which only its owner may read) are taken from a request but never given back
// in toJson(), so that no answer or log line holds them.
struct WatchSettings
{
    QString journal; // empty: StormJournal::defaultPath()
    bool clearWhenFull = false;
    int intervalMs = StormWatcher::defaultIntervalMs;
    int alertKm = 0;           // 0: no distance alert
    MqttSettings::Choice mqtt; // url empty: no MQTT; station empty: the board's serial number
    QString prometheusTextfile;

    // The option names the settings take, as the tool's long options (and watch.conf's keys).
    static const QStringList &optionNames();
    // Takes one of optionNames() with its text (flags: "true" or "false"); false with the tool's
    // message for a value it refuses.
    bool take(const QString &option, const QString &text, QString &error);

    // watch.conf: $XDG_CONFIG_HOME/yw3108/watch.conf, INI lines of key=value, each key the long
    // name of an option (mqtt=mqtt://broker:1883, interval=5, jsonl=true), plus mqtt-user and
    // mqtt-password, which only a file that no one else may read holds.
    static QString defaultConfigPath();
    // The file's keys and their texts in its order; false with error when it cannot be used.
    static bool readConfig(const QString &path, QVector<QPair<QString, QString>> &values, QString &error);

    QString journalPath() const;
    StormWatcher::Options watcherOptions() const;

    // {"journal", "clear", "interval" (seconds), "alert_km", "publish": {...}}; publish holds only
    // the parts set, so {} publishes nothing.
    QJsonObject toJson() const;
    QJsonObject publishJson() const;
    // Takes the keys of toJson() that json has; false with error (and these unchanged) for a
    // value that cannot be.
    bool fromJson(const QJsonObject &json, QString &error);
    // The keys of toJson() that asked has with another value than these.
    QStringList differences(const QJsonObject &asked) const;
};
