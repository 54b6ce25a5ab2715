// yw3108d on the real bus, serving the virtual demo board's hidraw device: protocol clients and
// yw3108ctl at once, and the board re-plugged while clients wait.

#include "support/CtlProcess.h"
#include "support/ServiceProcess.h"
#include "support/VirtualBoardProcess.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Only a hung service or tool takes this long, also under an emulated CPU.
constexpr int hungMs = 60000;
// THRESHOLD: bits 0 to 6 writable.
constexpr int sharedRegister = 1;

QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject modify(int id, int bit, bool set)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("op"), QStringLiteral("modify")},
            {QStringLiteral("address"), sharedRegister},
            {QStringLiteral("mask"), 1 << bit},
            {QStringLiteral("value"), set ? 1 << bit : 0}};
}

QJsonObject read(int id)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("op"), QStringLiteral("read")},
            {QStringLiteral("address"), sharedRegister}};
}

int errorCode(const QJsonObject &answer)
{
    return answer.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt();
}

// A client of the service that keeps the events coming between its answers.
struct EventClient
{
    ServiceClient client;
    QList<QJsonObject> events;

    // The next answer; empty when none comes.
    QJsonObject answer()
    {
        for (;;) {
            const QJsonObject line = client.next(hungMs);
            if (line.isEmpty() || line.contains(QLatin1String("id")))
                return line;
            events << line;
        }
    }
    QJsonObject request(const QJsonObject &request)
    {
        client.send(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        return answer();
    }
    int told(const QString &event, const QString &board) const
    {
        return int(std::count_if(events.cbegin(), events.cend(), [&](const QJsonObject &each) {
            return each.value(QLatin1String("event")).toString() == event
                   && each.value(QLatin1String("board")).toString() == board;
        }));
    }
    // Waits until that event has come; false when it does not.
    bool waitFor(const QString &event, const QString &board)
    {
        return waitUntil([&] { return told(event, board) > 0; });
    }
    // Takes events until done() holds; false when it does not within the time.
    bool waitUntil(const std::function<bool()> &done)
    {
        const QDeadlineTimer deadline(hungMs);
        while (!done()) {
            const QJsonObject line = client.next(int(deadline.remainingTime()));
            if (line.isEmpty() || line.contains(QLatin1String("id")))
                return false;
            events << line;
        }
        return true;
    }
};

} // namespace

class tst_KernelService : public QObject
{
    Q_OBJECT

    std::unique_ptr<VirtualBoardProcess> board;
    std::unique_ptr<ServiceProcess> service;

    std::unique_ptr<ServiceClient> connected()
    {
        auto client = std::make_unique<ServiceClient>();
        return client->connectTo(service->socketPath()) ? std::move(client) : nullptr;
    }
    // The tool as a script runs it, finding the service at its runtime folder by itself.
    QStringList toolEnvironment() const { return {"XDG_RUNTIME_DIR=" + service->runtimeFolder()}; }
    // The paths of the boards the service lists.
    QStringList listed(EventClient &client)
    {
        QStringList paths;
        const QJsonObject answer = client.request({{"id", "list"}, {"op", "list"}});
        for (const QJsonValue &each : answer.value(QLatin1String("result")).toArray())
            paths << each.toObject().value(QLatin1String("path")).toString();
        return paths;
    }

private slots:
    void initTestCase()
    {
        const QString reason = VirtualBoardProcess::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void init()
    {
        board = std::make_unique<VirtualBoardProcess>();
        QVERIFY2(board->start(), board->errors().constData());
        service = std::make_unique<ServiceProcess>(QStringLiteral("real"));
        QVERIFY2(service->start(), service->log().constData());
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && service)
            qWarning("the service logged:\n%s", service->log().constData());
        service.reset();
        board.reset();
    }

    // Four protocol clients and two runs of the tool change their own bits of one register at once;
    // the service owns the hidraw device, so the tools go through it, and no update is lost.
    void clientsAtOnce()
    {
        std::vector<std::unique_ptr<ServiceClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(connected());
            QVERIFY(clients.back());
        }
        const QJsonArray boards = clients[0]->hello.value(QLatin1String("boards")).toArray();
        QCOMPARE(boards.size(), 1);
        QCOMPARE(boards.first().toObject().value(QLatin1String("path")).toString(), board->node());
        QVERIFY(clients[0]
                    ->request({{"id", 0}, {"op", "write"}, {"address", sharedRegister}, {"value", 0}})
                    .value(QLatin1String("ok"))
                    .toBool());
        constexpr int rounds = 50;
        for (int i = 0; i < 4; ++i) {
            QByteArray requests;
            for (int round = 0; round < rounds; ++round)
                requests += line(modify(round, i, round % 2));
            clients[i]->send(requests);
        }
        std::vector<std::unique_ptr<QProcess>> tools;
        for (int bit : {4, 5}) {
            auto tool = std::make_unique<QProcess>();
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove(QStringLiteral("YW3108_BOARD"));
            environment.remove(QStringLiteral("YW3108_SERVICE"));
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), service->runtimeFolder());
            tool->setProcessEnvironment(environment);
            tool->start(QStringLiteral(YW3108CTL_PATH), {"modify", QString::number(sharedRegister),
                                                         QString::number(1 << bit), QString::number(1 << bit)});
            tools.push_back(std::move(tool));
        }
        for (int i = 0; i < 4; ++i)
            for (int round = 0; round < rounds; ++round) {
                const QJsonObject answer = clients[i]->next(hungMs);
                QCOMPARE(answer.value(QLatin1String("id")).toInt(), round);
                QVERIFY2(answer.value(QLatin1String("ok")).toBool(), QJsonDocument(answer).toJson().constData());
            }
        for (const auto &tool : tools) {
            QVERIFY(tool->waitForFinished(hungMs));
            QVERIFY2(tool->exitStatus() == QProcess::NormalExit && tool->exitCode() == 0,
                     tool->readAllStandardError().constData());
        }
        QVERIFY(service->logShows("client yw3108ctl (PID"));
        const CtlResult after = runCtl({"read", QString::number(sharedRegister)}, toolEnvironment());
        QCOMPARE(after.code, 0);
        QCOMPARE(after.out.trimmed(), QByteArray("0x3f"));
    }

    // The board leaves while three clients have requests queued: each of them is answered, the
    // pending ones with 74, and the two that subscribed to the board's events are told it left,
    // once; the tool finds no board (69). The board comes back, they are told it arrived, and the
    // same connections and the tool are served on its new device, whether the kernel gives it the
    // node it had or, while another device holds that one, a new one.
    void replugWhileClientsWait_data()
    {
        QTest::addColumn<bool>("newNode");
        QTest::newRow("the same node") << false;
        QTest::newRow("a new node") << true;
    }

    void replugWhileClientsWait()
    {
        QFETCH(bool, newNode);
        std::vector<std::unique_ptr<EventClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<EventClient>());
            QVERIFY(clients.back()->client.connectTo(service->socketPath()));
        }
        const int subscribed = 2;
        for (int i = 0; i < subscribed; ++i)
            QVERIFY(
                clients[i]
                    ->request({{"id", "s"}, {"op", "subscribe"}, {"events", QJsonArray{"board-left", "board-arrived"}}})
                    .value(QLatin1String("ok"))
                    .toBool());
        constexpr int reads = 200;
        for (const auto &client : clients) {
            QByteArray requests;
            for (int id = 0; id < reads; ++id)
                requests += line(read(id));
            client->client.send(requests);
        }
        for (const auto &client : clients)
            QVERIFY(client->answer().value(QLatin1String("ok")).toBool());
        const QString before = board->node();
        board->kill();
        for (const auto &client : clients) {
            int lost = 0;
            for (int id = 1; id < reads; ++id) {
                const QJsonObject answer = client->answer();
                QCOMPARE(answer.value(QLatin1String("id")).toInt(), id);
                if (answer.value(QLatin1String("ok")).toBool()) {
                    QVERIFY2(lost == 0, "a request was served after one failed for the board's leaving");
                    continue;
                }
                QCOMPARE(errorCode(answer), 74);
                ++lost;
            }
            QVERIFY2(lost > 0, "every request was served before the board left");
        }
        for (int i = 0; i < subscribed; ++i)
            QVERIFY(clients[i]->waitFor("board-left", before));
        QCOMPARE(runCtl({"read", QString::number(sharedRegister)}, toolEnvironment()).code, 69);

        // The kernel gives a new device the lowest node free.
        VirtualBoardProcess placeholder;
        if (newNode)
            QVERIFY2(placeholder.start(), placeholder.errors().constData());
        board = std::make_unique<VirtualBoardProcess>();
        QVERIFY2(board->start(), board->errors().constData());
        QCOMPARE(board->node() != before, newNode);
        if (newNode)
            QVERIFY(placeholder.stop());
        const QDeadlineTimer deadline(hungMs);
        while (listed(*clients.back()) != QStringList{board->node()} && !deadline.hasExpired())
            QTest::qWait(20);
        QCOMPARE(listed(*clients.back()), QStringList{board->node()});
        for (int i = 0; i < subscribed; ++i) {
            QVERIFY(clients[i]->waitFor("board-arrived", board->node()));
            // The placeholder is a demo board too: when the service saw it come, it is told leaving as
            // well; the board's own return to its node is no leaving.
            const int returned = newNode ? 0 : 1;
            const auto leftOnce = [&client = *clients[i], &before, returned] {
                return client.told("board-left", before) == 1 + client.told("board-arrived", before) - returned;
            };
            QVERIFY2(clients[i]->waitUntil(leftOnce),
                     "the board's leaving was not told once for each arrival at its node");
        }
        QVERIFY(clients.back()->events.isEmpty());
        for (const auto &client : clients) {
            const QJsonObject answer = client->request(read(reads));
            QVERIFY2(answer.value(QLatin1String("ok")).toBool(), QJsonDocument(answer).toJson().constData());
        }
        QCOMPARE(runCtl({"read", QString::number(sharedRegister)}, toolEnvironment()).code, 0);
    }
};

QTEST_GUILESS_MAIN(tst_KernelService)
#include "tst_kernelservice.moc"
