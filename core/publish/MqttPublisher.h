#pragma once

#include "publish/MqttSettings.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QSocketNotifier;
struct StationReport;

// A station on an MQTT broker, through libmosquitto: each strike of the journal once with QoS 1 on
// <base>/<board>/strike, the retained state on .../state, the availability on .../availability
// ("online" while connected with the board present, "offline" otherwise and as the broker's last
// will) and, unless switched off, Home Assistant's discovery.
//
// The journal is the only source of strikes: the publisher reads it from the position up to which
// the broker acknowledged every strike (PUBACK), a position it keeps in a file beside the journal.
// After a lost connection or a restart it goes on from there, in order, so an outage loses
// nothing and repeats nothing that was acknowledged. A station new to this broker and topic starts
// at the journal's end: what was journaled before is not sent.
//
// The connection lives in a thread of its own (connecting may block on an unreachable host);
// a lost or failed connection is tried again after 0.5 s, doubling up to 60 s, and only a
// connection that held a minute starts that back-off again. Only a refusal that waiting cannot
// mend ends it: rejected credentials, an untrusted or failed TLS peer. A broker that takes the
// strikes and acknowledges none is told of: "connected ..., nothing acknowledged for 30 s".
class MqttPublisher : public QObject
{
    Q_OBJECT
public:
    enum class Link { Connecting, Connected, Waiting, Refused, Stopped };
    Q_ENUM(Link)

    // The publisher's patience; tests shorten it.
    struct Timing
    {
        std::chrono::milliseconds firstRetry{500};
        std::chrono::milliseconds lastRetry{60000};
        // A connection that held this long was a good one: after it the back-off starts anew.
        std::chrono::milliseconds heldConnection{60000};
        // Publishes unacknowledged this long make a connected link say so.
        std::chrono::milliseconds silentBroker{30000};
    };

    MqttPublisher(const MqttSettings &settings, const QString &journalPath, QObject *parent = nullptr);
    // Stops as stop() does.
    ~MqttPublisher() override;

    // False (with the reason) when the acknowledged position cannot be kept beside the journal.
    bool start(QString &error);
    // Publishes "offline", disconnects and waits for the connection's thread a few seconds at most;
    // a thread still blocked in connecting is left to end by itself.
    void stop();

    // Before start.
    void setTiming(const Timing &timing);
    // The journal's owner appended records and has them on the disk.
    void journalAppended();
    // The journal's owner started a journal anew at the path: it is published from its start.
    void journalRestarted();
    // The retained state (published on each call) and the availability (on a change of boardUp).
    void setReport(const StationReport &report);

    Link link() const { return currentLink; }
    // What the link does, for a person: "connected to mqtt://...", "... retrying in 4 s", the
    // refusal.
    QString linkText() const { return currentText; }
    // Strikes the broker acknowledged since start.
    qint64 acknowledgedStrikes() const;

    // The file beside the journal that keeps the acknowledged position.
    static QString positionPath(const QString &journalPath);

signals:
    void linkChanged(MqttPublisher::Link link, const QString &text);

private:
    class Session;
    // What the connection's thread told, in order.
    void takeReports();
    void setLink(Link link, const QString &text);

    std::shared_ptr<Session> session;
    QSocketNotifier *reportNotifier = nullptr;
    Link currentLink = Link::Stopped;
    QString currentText;
};
