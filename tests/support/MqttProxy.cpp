#include "support/MqttProxy.h"

#include <QHostAddress>

namespace {
constexpr quint8 publishType = 3;
constexpr quint8 acknowledgementType = 4;

// The length of the whole packet at the start of bytes, or 0 while it is not all there.
int packetLength(const QByteArray &bytes)
{
    int remaining = 0;
    int multiplier = 1;
    for (int i = 1; i < bytes.size() && i <= 4; ++i) {
        const quint8 byte = quint8(bytes.at(i));
        remaining += (byte & 0x7F) * multiplier;
        multiplier *= 128;
        if (!(byte & 0x80))
            return 1 + i + remaining <= bytes.size() ? 1 + i + remaining : 0;
    }
    return 0;
}
} // namespace

MqttProxy::MqttProxy(quint16 brokerPort)
    : brokerPort(brokerPort)
{
    connect(&server, &QTcpServer::newConnection, this, &MqttProxy::accept);
    server.listen(QHostAddress::LocalHost, 0);
}

MqttProxy::~MqttProxy()
{
    dropConnections();
}

QString MqttProxy::url() const
{
    return QStringLiteral("mqtt://127.0.0.1:%1").arg(port());
}

void MqttProxy::dropConnections()
{
    for (const std::unique_ptr<Relay> &relay : relays) {
        relay->client->disconnect(this);
        relay->broker->disconnect(this);
        relay->client->abort();
        relay->broker->abort();
    }
    relays.clear();
}

void MqttProxy::accept()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        auto relay = std::make_unique<Relay>();
        relay->client.reset(socket);
        socket->setParent(nullptr);
        relay->broker = std::make_unique<QTcpSocket>();
        Relay *const r = relay.get();
        const auto close = [this, r] {
            r->client->disconnect(this);
            r->broker->disconnect(this);
            r->client->abort();
            r->broker->abort();
        };
        connect(r->client.get(), &QTcpSocket::readyRead, this, [this, r, close] {
            r->fromClient += r->client->readAll();
            if (r->broker->state() == QAbstractSocket::ConnectedState && !pass(r->fromClient, *r->broker, true))
                close();
        });
        connect(r->broker.get(), &QTcpSocket::connected, this, [this, r, close] {
            if (!pass(r->fromClient, *r->broker, true))
                close();
        });
        connect(r->broker.get(), &QTcpSocket::readyRead, this, [this, r] {
            r->fromBroker += r->broker->readAll();
            pass(r->fromBroker, *r->client, false);
        });
        connect(r->client.get(), &QTcpSocket::disconnected, this, close);
        connect(r->broker.get(), &QTcpSocket::disconnected, this, close);
        r->broker->connectToHost(QHostAddress::LocalHost, brokerPort);
        relays.push_back(std::move(relay));
    }
}

bool MqttProxy::pass(QByteArray &pending, QTcpSocket &to, bool fromClient)
{
    for (int length = packetLength(pending); length > 0; length = packetLength(pending)) {
        const QByteArray packet = pending.left(length);
        pending.remove(0, length);
        const quint8 type = quint8(packet.at(0)) >> 4;
        if (!fromClient && type == acknowledgementType && holdAcknowledgements) {
            ++heldCount;
            continue;
        }
        to.write(packet);
        if (fromClient && type == publishType && closeAfterPublish) {
            to.flush();
            return false;
        }
    }
    return true;
}
