// The service client's events: kept when they come in the middle of a request, told from the
// event loop when they come while the client idles, and the connection's end told the same way.
// The peer is a scripted service on a thread of its own, since the client waits on its own.

#include "service/ServiceCommunication.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

const QJsonObject changed{{"event", "register-changed"}, {"board", "b1"}, {"address", 1}, {"value", 7}};

// A read is answered after an event; subscribe is answered, and an event follows a moment
// later; lease is answered, and the connection is closed a moment later.
void serve(const QString &path)
{
    QLocalServer server;
    if (!server.listen(path))
        return;
    QEventLoop loop;
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        QLocalSocket *client = server.nextPendingConnection();
        client->write(
            line({{"hello", QJsonObject{{"protocol", 1}, {"boards", QJsonArray{QJsonObject{{"path", "b1"}}}}}}}));
        QObject::connect(client, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
        QObject::connect(client, &QLocalSocket::readyRead, [client] {
            while (client->canReadLine()) {
                const QJsonObject request = QJsonDocument::fromJson(client->readLine()).object();
                const QString op = request.value("op").toString();
                const QJsonValue id = request.value("id");
                if (op == "read") {
                    client->write(line(changed));
                    client->write(line({{"id", id}, {"ok", true}, {"result", QJsonObject{{"value", 5}}}}));
                } else {
                    client->write(line({{"id", id}, {"ok", true}, {"result", QJsonObject{}}}));
                    if (op == "subscribe")
                        QTimer::singleShot(20, client, [client] {
                            client->write(line({{"event", "board-left"}, {"board", "b1"}}));
                        });
                    else
                        QTimer::singleShot(20, client, [client] { client->disconnectFromServer(); });
                }
            }
        });
    });
    loop.exec();
}

} // namespace

class tst_ServiceEvents : public QObject
{
    Q_OBJECT

private slots:
    void eventsAroundRequests()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("service.sock");
        std::unique_ptr<QThread> peer(QThread::create(serve, path));
        peer->start();
        ServiceCommunication service(path);
        QString error;
        for (int tries = 0; !service.open(error) && tries < 200; ++tries)
            QThread::msleep(5);
        QVERIFY2(service.isOpen(), qPrintable(error));
        // As a window does: whenever told, it takes what waits.
        QVector<QJsonObject> taken;
        service.whenEventsArrive([&] { taken += service.takeEvents(); });

        // The event that came before the answer is kept, and told once the loop runs.
        uchar value = 0;
        QCOMPARE(service.readRegister(1, &value), 0);
        QCOMPARE(value, uchar(5));
        QVERIFY(taken.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(taken, QVector<QJsonObject>{changed});

        // One that comes while the client idles wakes it; the board's list follows it.
        QVERIFY(service.subscribe());
        QTRY_COMPARE(taken.size(), 2);
        QCOMPARE(taken.last().value("event").toString(), QString("board-left"));
        QVERIFY(service.boards().isEmpty());

        // The connection's end wakes it too.
        QVERIFY(service.lease());
        QTRY_VERIFY(!service.isOpen());
        QCOMPARE(taken.size(), 2);
        peer->wait(5000);
    }
};

QTEST_GUILESS_MAIN(tst_ServiceEvents)
#include "tst_serviceevents.moc"
