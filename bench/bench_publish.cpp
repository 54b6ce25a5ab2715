#include "emulator/DemoBoard.h"
#include "emulator/EmulatedHidBus.h"
#include "emulator/EmulatedStorm.h"
#include "publish/MqttPublisher.h"
#include "watch/StormJournal.h"
#include "watch/StormWatcher.h"
#include "sensor/YW3108Communication.h"
#include "support/MosquittoBroker.h"
#include "support/MqttSubscriber.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {
bool startBroker(benchmark::State &state, MosquittoBroker &broker)
{
    QString error = MosquittoBroker::missing({});
    if (error.isEmpty() && broker.start(error))
        return true;
    state.SkipWithError(qPrintable(error));
    return false;
}

MqttSettings benchSettings(const MosquittoBroker &broker)
{
    MqttSettings settings;
    QString error;
    settings.setUrl(broker.url(), error);
    settings.boardId = QStringLiteral("bench");
    settings.discovery = false;
    return settings;
}

bool startPublisher(benchmark::State &state, MqttPublisher &publisher)
{
    QString error;
    if (publisher.start(error)
        && QTest::qWaitFor([&] { return publisher.link() == MqttPublisher::Link::Connected; }, 10000))
        return true;
    state.SkipWithError(qPrintable(error.isEmpty() ? publisher.linkText() : error));
    return false;
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}
} // namespace

// From the moment the board logs a strike to its message at a subscriber of the local broker, on
// the whole path of yw3108ctl watch --mqtt: the watcher polling every second (the board on USB
// frame timing), the journal on the disk, the publisher, mosquitto. The storm's strikes fall at
// every phase of the poll interval; the counters give the median and the worst of them.
static void BM_MqttPublishLatency(benchmark::State &state)
{
    const int strikes = int(state.range(0));
    MosquittoBroker broker;
    if (!startBroker(state, broker))
        return;
    std::vector<double> latencies;
    for (auto _ : state) {
        QTemporaryDir dir;
        EmulatedHidBus bus;
        bus.setFrameTiming(true);
        DemoBoard board;
        board.plugIn(bus);
        setHidBackend(&bus);
        QString text;
        for (int k = 0; k < strikes; ++k)
            text += QStringLiteral("%1,%2\n").arg(0.7 + k * 1.13, 0, 'f', 2).arg(30 - k % 25);
        EmulatedStorm storm;
        QString error;
        storm.parse(text, error);

        YW3108Communication communication;
        communication.connectDevice();
        StormJournal journal;
        journal.open(dir.filePath(QStringLiteral("lightning.jsonl")), error);
        MqttPublisher publisher(benchSettings(broker), journal.path());
        if (!startPublisher(state, publisher))
            break;
        MqttSubscriber subscriber(broker.port(), QStringLiteral("yw3108/bench/strike"));
        if (!subscriber.waitSubscribed()) {
            state.SkipWithError("the subscriber did not get its subscription");
            break;
        }
        StormWatcher::Options options;
        options.intervalMs = 1000;
        StormWatcher watcher(communication, journal, options);
        QObject::connect(&watcher, &StormWatcher::eventJournaled, &publisher, [&] { publisher.journalAppended(); });

        QElapsedTimer clock;
        clock.start();
        board.playStorm(storm);
        const qint64 stormStartMs = clock.msecsSinceReference();
        watcher.start();
        if (!subscriber.waitFor([strikes](const auto &messages) { return messages.size() >= strikes; },
                                strikes * 1200 + 10000))
            state.SkipWithError("not every strike reached the subscriber");
        for (const MqttSubscriber::Message &message : subscriber.messages()) {
            const int index = message.json().value(QStringLiteral("slot")).toInt() - 1;
            if (index >= 0 && index < storm.strikes().size())
                latencies.push_back(double(message.arrivalMs - stormStartMs - storm.strikes().at(index).ms));
        }
        watcher.stop();
        publisher.stop();
        setHidBackend(nullptr);
    }
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies.at(latencies.size() / 2);
    state.counters["worst_ms"] = latencies.back();
    state.counters["strikes"] = double(latencies.size());
}
BENCHMARK(BM_MqttPublishLatency)->Arg(12)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The memory of a station that has published 1,000 and then 100,000 strikes to the local broker.
// Arg 0: the publisher alone, reading a journal written line by line; arg 1: with the watcher's
// journal object writing it, which keeps an index of every event it holds.
static void BM_MqttPublishMemory(benchmark::State &state)
{
    const bool watcherJournal = state.range(0) == 1;
    MosquittoBroker broker;
    if (!startBroker(state, broker))
        return;
    constexpr int total = 100000;
    constexpr int batch = 500;
    double rssFirst = 0;
    double rssLast = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lightning.jsonl"));
        StormJournal journal;
        QFile lines(path);
        QString error;
        if (watcherJournal)
            journal.open(path, error);
        else
            lines.open(QIODevice::Append);
        MqttPublisher publisher(benchSettings(broker), path);
        if (!startPublisher(state, publisher))
            break;
        // As a watch that clears the full log sees them: a new log every 180 events.
        constexpr int perLog = 180;
        const qint64 nightStarted = 1717272000;
        for (int done = 0; done < total; done += batch) {
            QVector<QJsonObject> records;
            for (int i = done; i < done + batch; ++i) {
                const qint64 logStarted = nightStarted + (i / perLog) * perLog;
                LightningHistory::Event event;
                event.recordedTime = event.correctedTime = nightStarted + i;
                event.distance = 1 + i % 40;
                event.slot = 1 + i % perLog;
                records.append(StormJournal::record(event, logStarted, std::nullopt));
            }
            if (watcherJournal) {
                journal.append(records, error);
            } else {
                for (const QJsonObject &record : records)
                    lines.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n');
                lines.flush();
            }
            publisher.journalAppended();
            if (!QTest::qWaitFor([&] { return publisher.acknowledgedStrikes() >= done + batch; }, 30000))
                break;
            if (done + batch == 1000)
                rssFirst = residentMiB();
        }
        rssLast = residentMiB();
        if (publisher.acknowledgedStrikes() != total)
            state.SkipWithError("the broker did not acknowledge every strike");
        publisher.stop();
    }
    state.counters["rss_1k_MiB"] = rssFirst;
    state.counters["rss_100k_MiB"] = rssLast;
}
BENCHMARK(BM_MqttPublishMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
