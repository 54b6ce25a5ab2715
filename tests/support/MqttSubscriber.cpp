#include "support/MqttSubscriber.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUuid>
#include <QtTest>

namespace {
QByteArray field(const QByteArray &text)
{
    return QByteArray(1, char(text.size() >> 8)) + char(text.size() & 0xFF) + text;
}
} // namespace

QJsonObject MqttSubscriber::Message::json() const
{
    return QJsonDocument::fromJson(payload).object();
}

MqttSubscriber::MqttSubscriber(quint16 port, const QString &filter, const QString &user, const QString &password,
                               const QString &caFile)
    : port(port)
    , filter(filter.toUtf8())
    , user(user.toUtf8())
    , password(password.toUtf8())
    , clientId("test-subscriber-" + QUuid::createUuid().toByteArray(QUuid::Id128).left(12))
    , tls(!caFile.isEmpty())
{
#if QT_CONFIG(ssl)
    if (tls) {
        QSslConfiguration configuration = socket.sslConfiguration();
        configuration.setCaCertificates(QSslCertificate::fromPath(caFile));
        socket.setSslConfiguration(configuration);
    }
    const auto ready = tls ? &QSslSocket::encrypted : &QAbstractSocket::connected;
#else
    const auto ready = &QAbstractSocket::connected;
#endif
    reconnect.setSingleShot(true);
    reconnect.setInterval(100);
    connect(&reconnect, &QTimer::timeout, this, &MqttSubscriber::connectToBroker);
    connect(&socket, &QAbstractSocket::disconnected, &reconnect, qOverload<>(&QTimer::start));
    connect(&socket, &QAbstractSocket::errorOccurred, &reconnect, [this] {
        socket.abort();
        reconnect.start();
    });
    connect(&socket, &QIODevice::readyRead, this, &MqttSubscriber::readPackets);
    connect(&socket, ready, this, [this] {
        // CONNECT: protocol level 4, a session the broker keeps (no clean session), no keep-alive.
        quint8 flags = 0;
        QByteArray credentials;
        if (!this->user.isEmpty()) {
            flags |= 0x80 | 0x40;
            credentials = field(this->user) + field(this->password);
        }
        send(0x10, field("MQTT") + char(4) + char(flags) + char(0) + char(0) + field(clientId) + credentials);
    });
    connectToBroker();
}

void MqttSubscriber::connectToBroker()
{
    buffer.clear();
#if QT_CONFIG(ssl)
    if (tls) {
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        return;
    }
#endif
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
}

void MqttSubscriber::send(quint8 type, const QByteArray &body)
{
    QByteArray packet(1, char(type));
    int length = body.size();
    do {
        quint8 digit = length % 128;
        length /= 128;
        if (length > 0)
            digit |= 0x80;
        packet += char(digit);
    } while (length > 0);
    socket.write(packet + body);
}

void MqttSubscriber::readPackets()
{
    buffer += socket.readAll();
    for (;;) {
        int length = 0;
        int multiplier = 1;
        int position = 1;
        for (;; ++position) {
            if (position >= buffer.size())
                return;
            const quint8 digit = quint8(buffer.at(position));
            length += (digit & 0x7F) * multiplier;
            multiplier *= 128;
            if (!(digit & 0x80))
                break;
        }
        const int start = position + 1;
        if (buffer.size() < start + length)
            return;
        const quint8 header = quint8(buffer.at(0));
        const QByteArray body = buffer.mid(start, length);
        buffer.remove(0, start + length);
        switch (header >> 4) {
        case 2: // CONNACK: subscribe (again: the broker may have lost the session)
            if (body.size() == 2 && body.at(1) == 0)
                send(0x82, QByteArray("\x00\x01", 2) + field(filter) + char(1));
            break;
        case 9: // SUBACK
            subscribed = true;
            break;
        case 3: { // PUBLISH
            if (body.size() < 2)
                break;
            const int topicLength = (quint8(body.at(0)) << 8) | quint8(body.at(1));
            const int qos = (header >> 1) & 3;
            const int payloadStart = 2 + topicLength + (qos > 0 ? 2 : 0);
            if (payloadStart > body.size())
                break;
            QElapsedTimer now;
            now.start();
            received.append({QString::fromUtf8(body.mid(2, topicLength)), body.mid(payloadStart), bool(header & 1),
                             bool(header & 8), now.msecsSinceReference()});
            if (qos == 1)
                send(0x40, body.mid(2 + topicLength, 2));
            break;
        }
        default:
            break;
        }
    }
}

bool MqttSubscriber::waitSubscribed(int timeoutMs)
{
    return QTest::qWaitFor([this] { return subscribed; }, timeoutMs);
}

QList<MqttSubscriber::Message> MqttSubscriber::messages(const QString &topic) const
{
    QList<Message> matching;
    for (const Message &message : received) {
        if (message.topic == topic)
            matching.append(message);
    }
    return matching;
}

bool MqttSubscriber::waitFor(const std::function<bool(const QList<Message> &)> &done, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return done(received); }, timeoutMs);
}
