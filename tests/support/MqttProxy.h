#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

// A broker that misbehaves, made of a real one: a TCP relay on 127.0.0.1 in front of it that
// passes MQTT packets through, except that it may hold back the broker's acknowledgements of the
// client's publishes (PUBACK) or close the connection after each publish of the client.
class MqttProxy : public QObject
{
    Q_OBJECT
public:
    explicit MqttProxy(quint16 brokerPort);
    ~MqttProxy() override;

    quint16 port() const { return server.serverPort(); }
    QString url() const;

    bool holdAcknowledgements = false;
    bool closeAfterPublish = false;
    // Acknowledgements held back so far.
    int held() const { return heldCount; }
    // Closes every connection, as a broker that goes away does.
    void dropConnections();

private:
    struct Relay
    {
        std::unique_ptr<QTcpSocket> client;
        std::unique_ptr<QTcpSocket> broker;
        QByteArray fromClient;
        QByteArray fromBroker;
    };
    void accept();
    // Passes on the whole packets of pending; false once the relay is to close.
    bool pass(QByteArray &pending, QTcpSocket &to, bool fromClient);

    const quint16 brokerPort;
    QTcpServer server;
    std::vector<std::unique_ptr<Relay>> relays;
    int heldCount = 0;
};
