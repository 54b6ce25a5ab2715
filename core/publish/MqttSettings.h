#pragma once

#include <QString>
#include <QtGlobal>

// Where and as whom a station publishes: the broker's address, the credentials, the trust for
// TLS and the topics. Every part that comes from outside (the URL, the credentials file, the
// names that end up in topics) is checked here, with an error text a user can act on.
struct MqttSettings
{
    QString host;
    quint16 port = 1883;
    bool tls = false;
    QString caFile; // empty: the system's CA store
    QString user;
    QString password;
    QString baseTopic = QStringLiteral("yw3108");
    QString boardId;
    bool discovery = true;
    QString discoveryPrefix = QStringLiteral("homeassistant");

    // What a user chose, on the command line or in the window.
    struct Choice
    {
        QString url;
        QString credentialsFile; // else user and password as given
        QString user;
        QString password;
        QString caFile;
        QString baseTopic;       // empty: the default
        QString discoveryPrefix; // empty: the default
        bool discovery = true;
        QString station; // the name given, else the board's serial number
    };
    enum class Fault { None, Usage, File };
    // The settings of that choice, each part checked: Usage for a choice that cannot be, File for
    // a file that cannot be used, with the reason in error.
    static Fault fromChoice(const Choice &choice, MqttSettings &settings, QString &error);

    // mqtt://host[:port] or mqtts://host[:port] (default ports 1883 and 8883). A URL with a user or
    // password in it is refused: the command line is visible to every user of the machine.
    bool setUrl(const QString &url, QString &error);
    QString url() const;

    // Reads "user=NAME" and "password=SECRET" lines (blank lines and "#" comments aside). The file
    // must be a regular file of this user that no one else may read or write.
    bool loadCredentials(const QString &path, QString &error);

    // A topic level of our own making: letters, digits, "_" and "-" (what Home Assistant takes in
    // a discovery topic); every other character becomes "_".
    static QString topicId(const QString &name);
    // A base topic or discovery prefix given by the user: one or more levels, without wildcards,
    // without an empty level and without a leading "$" (the broker's own topics).
    static bool validTopicPrefix(const QString &prefix);

    // The station's topics.
    QString stationTopic() const { return baseTopic + QLatin1Char('/') + boardId; }
    QString strikeTopic() const { return stationTopic() + QStringLiteral("/strike"); }
    QString stateTopic() const { return stationTopic() + QStringLiteral("/state"); }
    QString availabilityTopic() const { return stationTopic() + QStringLiteral("/availability"); }
};
