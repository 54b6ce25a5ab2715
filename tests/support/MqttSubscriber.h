#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslSocket>
#include <QTcpSocket>
#include <QString>
#include <QTimer>

#include <functional>

// A subscriber as Home Assistant or a script would be one: MQTT 3.1.1 with QoS 1 on one topic
// filter and a session the broker keeps while it is away (and across the broker's restart),
// reconnecting by itself. It speaks the protocol itself, on the test's thread, so that it sees
// each PUBLISH as it came: its duplicate flag too, which client libraries keep to themselves.
class MqttSubscriber : public QObject
{
    Q_OBJECT
public:
    struct Message
    {
        QString topic;
        QByteArray payload;
        bool retain = false;
        bool duplicate = false; // the broker's redelivery of a message it may have sent before
        qint64 arrivalMs = 0;   // QElapsedTimer's clock (monotonic)
        QJsonObject json() const;
    };

    // caFile makes it a TLS client of the broker, where Qt has TLS (the Windows toolchain's Qt is
    // built without OpenSSL: there it connects in the clear, which a TLS broker refuses).
    MqttSubscriber(quint16 port, const QString &filter, const QString &user = {}, const QString &password = {},
                   const QString &caFile = {});

    // Waits (spinning the event loop) until subscribed.
    bool waitSubscribed(int timeoutMs = 10000);
    QList<Message> messages() const { return received; }
    QList<Message> messages(const QString &topic) const;
    // Waits until what was received satisfies done.
    bool waitFor(const std::function<bool(const QList<Message> &)> &done, int timeoutMs = 20000) const;

private:
    void connectToBroker();
    void readPackets();
    void send(quint8 type, const QByteArray &body);

    const quint16 port;
    const QByteArray filter;
    const QByteArray user;
    const QByteArray password;
    const QByteArray clientId;
    const bool tls;
#if QT_CONFIG(ssl)
    QSslSocket socket;
#else
    QTcpSocket socket;
#endif
    QTimer reconnect;
    QByteArray buffer;
    QList<Message> received;
    bool subscribed = false;
};
