// The MQTT publisher against Debian's real broker, started by the test on 127.0.0.1: discovery,
// strikes exactly once from the journal, retained state and availability, a broker outage in the
// middle of a storm, a restart on the same journal, credentials and TLS.

#include "publish/MqttPublisher.h"
#include "publish/StationReport.h"
#include "watch/StormJournal.h"
#include "support/MosquittoBroker.h"
#include "support/LinuxOnly.h"
#include "support/MqttProxy.h"
#include "support/MqttSubscriber.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Upper limit for a wait on the publisher's link, its text or its acknowledgements. qWaitFor
// returns as soon as its condition holds, so a passing run spends far less, and a slow machine can
// have the limit raised without slowing the others.
constexpr int waitMs = 20000;

// The watcher's journal, written by its own class: strike i is a lightning event in slot i + 1
// (the slot tells the strikes apart in what the subscriber gets).
class Journal
{
public:
    // The file name picks the journal's format: eachStrikeOnceInJournalOrder passes a .csv name
    // for its CSV row, the other tests keep the JSON Lines default.
    explicit Journal(const QString &name = QStringLiteral("lightning.jsonl"))
        : path(dir.filePath(name))
    {
        // Failure ends the whole run with qFatal. A QVERIFY here would return from the helper
        // alone and let the test go on with a journal that is not open.
        QString error;
        if (!journal.open(path, error))
            qFatal("%s", qPrintable(error));
    }
    // Writes count records in one call and returns them, so that a test can compare them with what
    // the subscriber gets. The publisher is not told: the caller follows with journalAppended().
    // Numbers come from the caller and have to go on from the last call, or two records would
    // share a slot; disturbers and noise use up numbers too.
    QVector<QJsonObject> append(int first, int count, LightningHistory::Kind kind = LightningHistory::Kind::Lightning)
    {
        QVector<QJsonObject> records;
        for (int i = first; i < first + count; ++i) {
            LightningHistory::Event event;
            // Ten seconds apart, so a higher number is also a later time: number 3 falls 60 + 30 =
            // 90 s after the log's start.
            event.recordedTime = event.correctedTime = logStarted + 60 + i * 10;
            // Runs from 40 down to 2 and begins again, so it stays positive for a number of any
            // size: 0 gives 40, 38 gives 2, 39 gives 40.
            event.distance = 40 - i % 39;
            event.slot = i + 1;
            event.kind = kind;
            records.append(StormJournal::record(event, logStarted, std::nullopt));
        }
        QString error;
        if (!journal.append(records, error))
            qFatal("%s", qPrintable(error));
        return records;
    }
    // What a crash or another writer leaves.
    void appendRaw(const QByteArray &bytes)
    {
        // Goes past StormJournal through a second handle on the same file. The bytes are written
        // as given, so the caller supplies the line end.
        QFile file(path);
        if (file.open(QIODevice::Append))
            file.write(bytes);
    }

    // Has to be declared before path, whose initializer calls dir.filePath(): members are built in
    // the order of declaration. They are destroyed in reverse, so the journal is gone before the
    // directory is removed with its contents.
    QTemporaryDir dir;
    const QString path;
    StormJournal journal;
    // A fixed start gives the same records on each run in one time zone. The text has no offset,
    // so Qt reads it as local time.
    const qint64 logStarted = QDateTime::fromString("2024-06-01T22:00:00", Qt::ISODate).toSecsSinceEpoch();
};

// Settings for a plain run against the broker. The board id shows up in the topics
// (yw3108/roof/...) and in the discovery ids (yw3108_roof). Tests change the returned copy before
// they build a publisher from it, for instance to put a proxy's URL in place of the broker's.
MqttSettings settingsFor(const MosquittoBroker &broker, const QString &board = QStringLiteral("roof"))
{
    MqttSettings settings;
    QString error;
    settings.setUrl(broker.url(), error);
    settings.boardId = board;
    return settings;
}

// The strike numbers received on the topic, in order of arrival.
QList<int> strikeNumbers(const QList<MqttSubscriber::Message> &messages)
{
    QList<int> numbers;
    // The slot is the number plus one, so slot 6 gives 5. A message without a slot gives -1, which
    // matches no expected list. Repeats are kept, flagged as duplicates or not, so a comparison
    // with range() also fails on a strike that came twice.
    for (const MqttSubscriber::Message &message : messages)
        numbers.append(message.json().value("slot").toInt() - 1);
    return numbers;
}

// The expected numbers, count of them from first on: range(5, 2) is {5, 6}. A count of 0 gives an
// empty list.
QList<int> range(int first, int count)
{
    QList<int> numbers;
    for (int i = first; i < first + count; ++i)
        numbers.append(i);
    return numbers;
}

// Runs the event loop between looks at the link and returns true at once if the state is already
// there. After waitMs it returns false without failing the test, so callers wrap it in QVERIFY or
// keep the result.
bool waitLink(const MqttPublisher &publisher, MqttPublisher::Link link)
{
    return QTest::qWaitFor([&] { return publisher.link() == link; }, waitMs);
}
} // namespace

// Each test builds its own broker, journal and publisher, so none depends on what another left
// behind. Tests that count strikes subscribe and wait for waitSubscribed() before the first strike
// is written: strikes are not retained, and one published earlier would be missed. Where an exact
// count matters, a short qWait follows the wait for the expected number, so that a surplus message
// has time to arrive and be noticed.
class TestMqttBroker : public QObject
{
    Q_OBJECT

private slots:
    void discoveryIsRetainedAndComplete();
    void discoveryUnderPrefixOrLeftOut_data();
    void discoveryUnderPrefixOrLeftOut();
    void eachStrikeOnceInJournalOrder_data();
    void eachStrikeOnceInJournalOrder();
    void stateAndAvailabilityAreRetained();
    void brokerStoppedInTheMiddleOfAStorm();
    void restartGoesOnFromTheAcknowledgedStrike();
    void newBrokerStartsAtTheJournalsEnd();
    void brokerDownAtStartIsWaitedFor();
    void journalStartedAnewIsPublishedFromItsStart();
    void silentBrokerIsToldOf();
    void inFlightStrikesGoAgainAfterADisconnect();
    void brokerThatDropsEachPublishIsBackedOff();
    void credentials_data();
    void credentials();
    void tls_data();
    void tls();
};

// A macro because QVERIFY2 returns from the function it stands in: inside a helper it would leave
// the helper and the test would go on. The block gives error its own scope, so it can stand beside
// a test's own error variable and be used twice in one function.
#define START_PUBLISHER(publisher)                                                                                     \
    do {                                                                                                               \
        QString error;                                                                                                 \
        QVERIFY2((publisher).start(error), qPrintable(error));                                                         \
    } while (false)

void TestMqttBroker::discoveryIsRetainedAndComplete()
{
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    Journal journal;
    const MqttSettings settings = settingsFor(broker);
    {
        // The publisher lives in this block alone. It is stopped and destroyed before the next
        // subscriber connects, so what that one receives comes from the broker's store.
        MqttPublisher publisher(settings, journal.path);
        START_PUBLISHER(publisher);
        QVERIFY(waitLink(publisher, MqttPublisher::Link::Connected));
        // Connected says nothing about what has been published yet. The availability message is
        // taken as the sign that the configs are out, and the publisher is stopped after it has
        // been seen.
        MqttSubscriber probe(broker.port(), "yw3108/roof/availability");
        QVERIFY(probe.waitFor([](const auto &messages) { return !messages.isEmpty(); }));
        publisher.stop();
    }

    // A subscriber that comes later still gets every config: they are retained.
    MqttSubscriber homeAssistant(broker.port(), "homeassistant/#");
    QVERIFY(homeAssistant.waitFor([](const auto &messages) { return messages.size() >= 11; }));
    // The wait above ends at the eleventh message; a twelfth would show up in this pause and fail
    // the exact count.
    QTest::qWait(200);
    const QList<MqttSubscriber::Message> configs = homeAssistant.messages();
    QCOMPARE(configs.size(), 11);

    // A report with default values is enough here, since its keys are what the templates are
    // checked against, not its figures.
    const QJsonObject report = StationReport().toJson();
    // The first capture is the kind of entity. It decides below which topic the config must read,
    // and is counted for the totals at the end.
    const QRegularExpression topicForm("^homeassistant/(sensor|binary_sensor|event)/yw3108_roof/([a-z0-9_]+)/config$");
    const QRegularExpression templateKey("value_json\\.([a-z0-9_]+)");
    QSet<QString> uniqueIds;
    QMap<QString, int> components;
    for (const MqttSubscriber::Message &message : configs) {
        // A broker sets the retain flag on a message it delivers from its store to a new
        // subscription, so the flag shows that the config was kept.
        QVERIFY2(message.retain, qPrintable(message.topic));
        const QRegularExpressionMatch topic = topicForm.match(message.topic);
        QVERIFY2(topic.hasMatch(), qPrintable(message.topic));
        QJsonParseError error{};
        const QJsonObject config = QJsonDocument::fromJson(message.payload, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(message.topic));
        const QString component = topic.captured(1);
        ++components[component];

        // What Home Assistant requires of every entity, and of a device's entities.
        QVERIFY(!config.value("name").toString().isEmpty());
        const QString uniqueId = config.value("unique_id").toString();
        QVERIFY(uniqueId.startsWith("yw3108_roof_"));
        // Home Assistant tells entities apart by unique_id and ignores a second one with the same
        // id, so a repeated id would silently cost an entity.
        QVERIFY2(!uniqueIds.contains(uniqueId), qPrintable(uniqueId));
        uniqueIds.insert(uniqueId);
        QCOMPARE(config.value("availability_topic").toString(), QString("yw3108/roof/availability"));
        QCOMPARE(config.value("payload_available").toString(), QString("online"));
        QCOMPARE(config.value("payload_not_available").toString(), QString("offline"));
        const QJsonObject device = config.value("device").toObject();
        QCOMPARE(device.value("identifiers").toArray(), QJsonArray{"yw3108_roof"});
        QVERIFY(!device.value("name").toString().isEmpty());
        QVERIFY(config.value("state_topic").isString());

        // The event entity follows the strike topic, where each message is one strike; the others
        // pick one value each out of the shared state message.
        if (component == "event") {
            QCOMPARE(config.value("state_topic").toString(), QString("yw3108/roof/strike"));
            QCOMPARE(config.value("event_types").toArray(), QJsonArray{"strike"});
            // An MQTT event entity needs an event_type in its payload, and it has to be one of
            // those listed in event_types. The template supplies it.
            QVERIFY(config.value("value_template").toString().contains("\"event_type\": \"strike\""));
        } else {
            QCOMPARE(config.value("state_topic").toString(), QString("yw3108/roof/state"));
            // Every figure a template reads is a key of the state message.
            const QRegularExpressionMatch key = templateKey.match(config.value("value_template").toString());
            QVERIFY2(key.hasMatch() && report.contains(key.captured(1)), qPrintable(message.topic));
        }
    }
    // 9 + 1 + 1 makes the 11 configs counted above. Adding or removing an entity means changing
    // these figures, both elevens above and the one in discoveryUnderPrefixOrLeftOut.
    QCOMPARE(components.value("sensor"), 9);
    QCOMPARE(components.value("binary_sensor"), 1);
    QCOMPARE(components.value("event"), 1);
}

void TestMqttBroker::discoveryUnderPrefixOrLeftOut_data()
{
    QTest::addColumn<bool>("discovery");
    QTest::addColumn<QString>("prefix");
    // A prefix with a slash in it spans two topic levels and has to be taken over whole.
    QTest::newRow("own prefix") << true << "site/ha";
    QTest::newRow("left out") << false << "homeassistant";
}

void TestMqttBroker::discoveryUnderPrefixOrLeftOut()
{
    QFETCH(bool, discovery);
    QFETCH(QString, prefix);
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    Journal journal;
    // Subscribed to all topics before the publisher starts, so configs are seen live and in the
    // order in which they were sent.
    MqttSubscriber everything(broker.port(), "#");
    QVERIFY(everything.waitSubscribed());
    MqttSettings settings = settingsFor(broker);
    settings.discovery = discovery;
    settings.discoveryPrefix = prefix;
    MqttPublisher publisher(settings, journal.path);
    START_PUBLISHER(publisher);
    // Availability marks the end of the configs. Without this wait the count of 0 in the "left
    // out" row would prove nothing, since it could just have been taken too early.
    QVERIFY(everything.waitFor([](const auto &messages) {
        return std::any_of(messages.begin(), messages.end(),
                           [](const auto &message) { return message.topic == "yw3108/roof/availability"; });
    }));
    int configs = 0;
    for (const MqttSubscriber::Message &message : everything.messages()) {
        if (message.topic.endsWith("/config")) {
            // The slash belongs to the check: without it a topic under "site/hax" would pass for
            // "site/ha".
            QVERIFY2(message.topic.startsWith(prefix + '/'), qPrintable(message.topic));
            ++configs;
        }
    }
    QCOMPARE(configs, discovery ? 11 : 0);
}

void TestMqttBroker::eachStrikeOnceInJournalOrder_data()
{
    QTest::addColumn<QString>("journalName");
    // The same storm is run through both formats, and the subscriber must get the same JSON
    // objects either way.
    QTest::newRow("JSON Lines") << "lightning.jsonl";
    QTest::newRow("CSV") << "lightning.csv";
}

void TestMqttBroker::eachStrikeOnceInJournalOrder()
{
    QFETCH(QString, journalName);
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    Journal journal(journalName);
    journal.append(0, 3); // journaled before this broker knew the station: not sent
    MqttSubscriber subscriber(broker.port(), "yw3108/roof/strike");
    QVERIFY(subscriber.waitSubscribed());
    MqttPublisher publisher(settingsFor(broker), journal.path);
    START_PUBLISHER(publisher);
    QVERIFY(waitLink(publisher, MqttPublisher::Link::Connected));

    // Gathers what must arrive: 3 to 42 here, then 46 and 47, then 48, which makes 40 + 2 + 1 = 43
    // strikes. Numbers 0 to 2 were there before the start, 43 to 45 are not lightning.
    QVector<QJsonObject> strikes = journal.append(3, 40);
    publisher.journalAppended();
    // Disturbers and noise are no strikes, nor is a line that holds no record.
    journal.append(43, 2, LightningHistory::Kind::Disturber);
    journal.append(45, 1, LightningHistory::Kind::Noise);
    // Valid JSON, but an array and not an object. The two strikes appended after it show that
    // reading goes on past such a line.
    journal.appendRaw("[1,2]\n");
    strikes += journal.append(46, 2);
    publisher.journalAppended();
    QVERIFY(subscriber.waitFor([](const auto &messages) { return messages.size() >= 42; }));
    // A line written after the owner last said what it holds waits until it says so again.
    strikes += journal.append(48, 1);
    // Time for strike 48 to arrive if it were sent without being announced; the count must still
    // be 42.
    QTest::qWait(50);
    QCOMPARE(subscriber.messages().size(), 42);
    publisher.journalAppended();
    QVERIFY(subscriber.waitFor([](const auto &messages) { return messages.size() >= 43; }));
    // The three strikes from before the start are not in the count, so 43 matches what was sent.
    // Waiting for the last acknowledgement and a little longer leaves room for a repeat to appear.
    QVERIFY(QTest::qWaitFor([&] { return publisher.acknowledgedStrikes() == 43; }, waitMs));
    QTest::qWait(100);

    // Each strike once, in journal order, as the journal's object (JSON whatever the journal's
    // format), keys with their units.
    const QList<MqttSubscriber::Message> received = subscriber.messages();
    // Compared before the loop, because the loop uses one index for both lists.
    QCOMPARE(received.size(), strikes.size());
    for (int i = 0; i < received.size(); ++i) {
        QCOMPARE(received.at(i).json(), strikes.at(i));
        // A retained strike would be handed to each later subscriber as if lightning had just
        // struck.
        QVERIFY(!received.at(i).retain);
        QVERIFY(!received.at(i).duplicate);
    }
    // Checked by type, so that a figure read from a CSV line goes out as a JSON number and not as
    // text.
    QVERIFY(received.first().json().value("distance_km").isDouble());
    QVERIFY(QDateTime::fromString(received.first().json().value("time").toString(), Qt::ISODate).isValid());
}

void TestMqttBroker::stateAndAvailabilityAreRetained()
{
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    Journal journal;
    MqttSubscriber live(broker.port(), "yw3108/roof/availability");
    QVERIFY(live.waitSubscribed());
    MqttPublisher publisher(settingsFor(broker), journal.path);
    START_PUBLISHER(publisher);
    QVERIFY(live.waitFor([](const auto &messages) { return !messages.isEmpty(); }));
    QCOMPARE(live.messages().last().payload, QByteArray("online"));

    // Four reports follow: two with the board up, one with it down, one with it up again. The
    // availability topic must see just the changes, while the state topic must end up holding the
    // newest figures.
    StationReport report;
    report.tracker.now = QDateTime::fromString("2024-06-01T22:10:00+02:00", Qt::ISODate).toSecsSinceEpoch();
    report.boardUp = true;
    report.tracker.storm = true;
    report.tracker.strikes5 = 4;
    report.tracker.nearestKm = 12;
    report.tracker.distanceKm = 14;
    report.tracker.trend = StormTracker::Trend::Approaching;
    report.tracker.kmPerMinute = -1.5;
    publisher.setReport(report);
    report.tracker.strikes5 = 5;
    publisher.setReport(report);
    report.boardUp = false; // the board unplugged: the station is offline
    publisher.setReport(report);
    QVERIFY(live.waitFor([](const auto &messages) { return messages.size() >= 2; }));
    // Message 0 was the "online" at connecting. That "offline" comes right after it shows that the
    // two reports with the board up did not repeat "online".
    QCOMPARE(live.messages().at(1).payload, QByteArray("offline"));
    report.boardUp = true;
    publisher.setReport(report);
    QVERIFY(live.waitFor([](const auto &messages) { return messages.size() >= 3; }));
    QCOMPARE(live.messages().at(2).payload, QByteArray("online"));

    // The plus sign matches one topic level, so state, availability and strike would all fit. No
    // strike was journaled here, and strikes are not retained, which leaves two messages.
    MqttSubscriber later(broker.port(), "yw3108/roof/+");
    QVERIFY(later.waitFor([](const auto &messages) { return messages.size() >= 2; }));
    const QList<MqttSubscriber::Message> state = later.messages("yw3108/roof/state");
    QCOMPARE(state.size(), 1);
    QVERIFY(state.first().retain);
    QCOMPARE(state.first().json(), report.toJson());
    // Spelled out besides the comparison with toJson(), which would still hold if a key were
    // renamed on both sides. The 5 also shows that the later report replaced the one with 4.
    QCOMPARE(state.first().json().value("nearest_km").toInt(), 12);
    QCOMPARE(state.first().json().value("strikes_5_min").toInt(), 5);
    QCOMPARE(later.messages("yw3108/roof/availability").size(), 1);
    QVERIFY(later.messages("yw3108/roof/availability").first().retain);

    // A clean stop says "offline" itself (the last will is for a station that dies).
    publisher.stop();
    QVERIFY(live.waitFor([](const auto &messages) { return messages.size() >= 4; }));
    QCOMPARE(live.messages().last().payload, QByteArray("offline"));
    QCOMPARE(publisher.link(), MqttPublisher::Link::Stopped);
}

// The strikes fall into three groups: 20 before the stop, 15 during the outage, 5 after the link
// is back. One subscriber object is kept throughout, so its list covers both sides of the outage.
void TestMqttBroker::brokerStoppedInTheMiddleOfAStorm()
{
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    Journal journal;
    const auto subscriber = std::make_unique<MqttSubscriber>(broker.port(), "yw3108/roof/strike");
    QVERIFY(subscriber->waitSubscribed());
    MqttPublisher publisher(settingsFor(broker), journal.path);
    START_PUBLISHER(publisher);
    QVERIFY(waitLink(publisher, MqttPublisher::Link::Connected));

    // One record per announcement, 2 ms apart, and no wait for acknowledgements before the stop,
    // so strikes may still be under way when the broker goes.
    for (int i = 0; i < 20; ++i) {
        journal.append(i, 1);
        publisher.journalAppended();
        QTest::qWait(2);
    }
    broker.stop();
    QVERIFY(waitLink(publisher, MqttPublisher::Link::Waiting));
    QVERIFY2(publisher.linkText().contains("trying again"), qPrintable(publisher.linkText()));
    // The storm goes on while the broker is away: journaled, not lost.
    for (int i = 20; i < 35; ++i) {
        journal.append(i, 1);
        publisher.journalAppended();
    }
    // The publisher keeps the URL it was built with, so the broker has to come back on the same
    // port for the link to recover.
    START(broker);
    QVERIFY(waitLink(publisher, MqttPublisher::Link::Connected));
    journal.append(35, 5);
    publisher.journalAppended();

    QVERIFY(subscriber->waitFor([](const auto &messages) { return messages.size() >= 40; }));
    // The 40 messages waited for may include repeats; the pause lets the remaining first
    // deliveries come in as well.
    QTest::qWait(300);
    // Every strike arrives once. The broker may deliver one again that it had sent before the stop
    // without hearing the subscriber's acknowledgement: QoS 1 allows that, flagged as a duplicate.
    QList<int> firstDeliveries;
    for (const MqttSubscriber::Message &message : subscriber->messages()) {
        if (!message.duplicate)
            firstDeliveries.append(message.json().value("slot").toInt() - 1);
    }
    QCOMPARE(firstDeliveries, range(0, 40));
    QCOMPARE(publisher.acknowledgedStrikes(), qint64(40));
}

void TestMqttBroker::restartGoesOnFromTheAcknowledgedStrike()
{
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    Journal journal;
    MqttSubscriber subscriber(broker.port(), "yw3108/roof/strike");
    QVERIFY(subscriber.waitSubscribed());
    {
        MqttPublisher first(settingsFor(broker), journal.path);
        START_PUBLISHER(first);
        QVERIFY(waitLink(first, MqttPublisher::Link::Connected));
        journal.append(0, 5);
        first.journalAppended();
        // The first publisher must have heard of all five before it goes. A strike without an
        // acknowledgement would be sent again by the second one, and the list below would hold a
        // repeat.
        QVERIFY(QTest::qWaitFor([&] { return first.acknowledgedStrikes() == 5; }, waitMs));
    }
    journal.append(5, 5); // while no station ran
    // journalAppended() is not called on this one: start() by itself has to find strikes 5 to 9,
    // going on from the position the first publisher left beside the journal.
    MqttPublisher second(settingsFor(broker), journal.path);
    START_PUBLISHER(second);
    QVERIFY(subscriber.waitFor([](const auto &messages) { return messages.size() >= 10; }));
    QTest::qWait(200);
    QCOMPARE(strikeNumbers(subscriber.messages()), range(0, 10));
}

// The saved position counts for the broker that acknowledged it. For another broker the same
// journal starts at its end, so strikes 3 and 4, written while no publisher ran, are not sent and
// 5 is the first to arrive.
void TestMqttBroker::newBrokerStartsAtTheJournalsEnd()
{
    REQUIRE_BROKER({});
    MosquittoBroker first;
    START(first);
    MosquittoBroker second;
    START(second);
    Journal journal;
    {
        MqttPublisher publisher(settingsFor(first), journal.path);
        START_PUBLISHER(publisher);
        QVERIFY(waitLink(publisher, MqttPublisher::Link::Connected));
        journal.append(0, 3);
        publisher.journalAppended();
        QVERIFY(QTest::qWaitFor([&] { return publisher.acknowledgedStrikes() == 3; }, waitMs));
    }
    journal.append(3, 2);
    MqttSubscriber subscriber(second.port(), "yw3108/roof/strike");
    QVERIFY(subscriber.waitSubscribed());
    MqttPublisher publisher(settingsFor(second), journal.path);
    START_PUBLISHER(publisher);
    QVERIFY(waitLink(publisher, MqttPublisher::Link::Connected));
    journal.append(5, 1);
    publisher.journalAppended();
    QVERIFY(subscriber.waitFor([](const auto &messages) { return !messages.isEmpty(); }));
    QTest::qWait(200);
    QCOMPARE(strikeNumbers(subscriber.messages()), QList<int>{5});
}

void TestMqttBroker::brokerDownAtStartIsWaitedFor()
{
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    // Started once to have a URL to connect to, then stopped, so that nothing listens on that port
    // and the connection is refused at once.
    broker.stop();
    Journal journal;
    MqttPublisher publisher(settingsFor(broker), journal.path);
    START_PUBLISHER(publisher);
    QVERIFY(waitLink(publisher, MqttPublisher::Link::Waiting));
    QVERIFY2(publisher.linkText().contains("Connection refused"), qPrintable(publisher.linkText()));
    // Written after start() but before any connection. Both are acknowledged later, so the place
    // to begin is settled before the broker is first reached; taken at connecting, the journal's
    // end would lie behind them.
    journal.append(0, 2);
    publisher.journalAppended();
    START(broker);
    MqttSubscriber subscriber(broker.port(), "yw3108/roof/strike");
    QVERIFY(waitLink(publisher, MqttPublisher::Link::Connected));
    QVERIFY(QTest::qWaitFor([&] { return publisher.acknowledgedStrikes() == 2; }, waitMs));
}

void TestMqttBroker::journalStartedAnewIsPublishedFromItsStart()
{
    LINUX_ONLY("Windows does not delete a file that is open without sharing", {});
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    Journal journal;
    MqttSubscriber subscriber(broker.port(), "yw3108/roof/strike");
    QVERIFY(subscriber.waitSubscribed());
    MqttPublisher publisher(settingsFor(broker), journal.path);
    START_PUBLISHER(publisher);
    QVERIFY(waitLink(publisher, MqttPublisher::Link::Connected));
    journal.append(0, 6);
    publisher.journalAppended();
    QVERIFY(QTest::qWaitFor([&] { return publisher.acknowledgedStrikes() == 6; }, waitMs));

    // On Linux this removes the name while handles already open go on reading and writing the old
    // file.
    QVERIFY(QFile::remove(journal.path));
    QString text;
    // Called before the next append, so that the new records go to a new file at the path instead
    // of the removed one.
    QCOMPARE(journal.journal.followPath(text), StormJournal::PathState::Restarted);
    // More than the old file held, before the publisher hears of it: the old position means
    // nothing in the new file.
    journal.append(6, 7);
    // Told before journalAppended(), so that the reading which follows begins at the start of the
    // new file and not at the old offset. The count of acknowledged strikes carries on across the
    // change: 6 + 7 = 13.
    publisher.journalRestarted();
    publisher.journalAppended();
    QVERIFY(QTest::qWaitFor([&] { return publisher.acknowledgedStrikes() == 13; }, waitMs));
    QVERIFY(subscriber.waitFor([](const auto &messages) { return messages.size() >= 13; }));
    QTest::qWait(200);
    QCOMPARE(strikeNumbers(subscriber.messages()), range(0, 13));
}

// A broker that takes the strikes and acknowledges none is connected in name only.
void TestMqttBroker::silentBrokerIsToldOf()
{
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    // The proxy stands between publisher and broker; the settings get its URL in place of the
    // broker's further down.
    MqttProxy silent(broker.port());
    silent.holdAcknowledgements = true;
    Journal journal;
    MqttSettings settings = settingsFor(broker);
    QString error;
    QVERIFY(settings.setUrl(silent.url(), error));
    MqttPublisher publisher(settings, journal.path);
    MqttPublisher::Timing timing;
    // Shortened so that the test need not sit through the normal limit. Timing is set before
    // start().
    timing.silentBroker = std::chrono::milliseconds(300);
    publisher.setTiming(timing);
    START_PUBLISHER(publisher);
    // The link still gets this far, so what the proxy holds back are the acknowledgements of
    // publishes and not the answer to the connection itself.
    QVERIFY(waitLink(publisher, MqttPublisher::Link::Connected));
    journal.append(0, 3);
    publisher.journalAppended();
    QVERIFY2(QTest::qWaitFor([&] { return publisher.linkText().contains("nothing acknowledged for"); }, waitMs),
             qPrintable(publisher.linkText()));
    // Silence changes the text alone. The link does not fall back to Waiting, and no strike counts
    // as acknowledged.
    QCOMPARE(publisher.link(), MqttPublisher::Link::Connected);
    QVERIFY(publisher.linkText().startsWith("connected to " + silent.url() + ", nothing acknowledged for "));
    QCOMPARE(publisher.acknowledgedStrikes(), qint64(0));
}

// Strikes the broker had and did not acknowledge when the connection went are sent again: the
// position is the acknowledged one, not the one read up to.
void TestMqttBroker::inFlightStrikesGoAgainAfterADisconnect()
{
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    MqttProxy holding(broker.port());
    holding.holdAcknowledgements = true;
    Journal journal;
    // Connected to the broker directly and not through the proxy, so it sees the strikes even
    // while their acknowledgements are held.
    MqttSubscriber subscriber(broker.port(), "yw3108/roof/strike");
    QVERIFY(subscriber.waitSubscribed());
    MqttSettings settings = settingsFor(broker);
    QString error;
    QVERIFY(settings.setUrl(holding.url(), error));
    MqttPublisher publisher(settings, journal.path);
    START_PUBLISHER(publisher);
    QVERIFY(waitLink(publisher, MqttPublisher::Link::Connected));
    journal.append(0, 5);
    publisher.journalAppended();
    // The broker has them all; the station has heard of none.
    QVERIFY(subscriber.waitFor([](const auto &messages) { return messages.size() >= 5; }));
    // All five acknowledgements must have reached the proxy before the hold is lifted. One
    // arriving later could get through to the publisher, and that strike would then not be sent
    // again.
    QVERIFY(QTest::qWaitFor([&] { return holding.held() >= 5; }, waitMs));
    QCOMPARE(publisher.acknowledgedStrikes(), qint64(0));

    // Lifted before the connections are dropped, so that the next connection hears its
    // acknowledgements.
    holding.holdAcknowledgements = false;
    holding.dropConnections();
    journal.append(5, 2);
    publisher.journalAppended();
    QVERIFY(QTest::qWaitFor([&] { return publisher.acknowledgedStrikes() == 7; }, waitMs));
    QVERIFY(subscriber.waitFor([](const auto &messages) { return messages.size() >= 12; }));
    QTest::qWait(200);
    // The first five arrive twice: 0 to 4 from the lost connection, then 0 to 6 from the new one,
    // 12 messages in all. The acknowledged count is still 7, as each strike is counted once.
    QCOMPARE(strikeNumbers(subscriber.messages()), range(0, 5) + range(0, 7));
    publisher.stop();
    QFile position(MqttPublisher::positionPath(journal.path));
    QVERIFY(position.open(QIODevice::ReadOnly));
    // The saved offset is in bytes, so with everything acknowledged it equals the size of the
    // journal. The file is read after stop(). JSON numbers are doubles, hence the cast.
    QCOMPARE(qint64(QJsonDocument::fromJson(position.readAll()).object().value("journal_offset").toDouble()),
             QFileInfo(journal.path).size());
}

// A connection that is dropped as soon as it is used is no reason to start the back-off anew,
// and the reason names the step that failed.
void TestMqttBroker::brokerThatDropsEachPublishIsBackedOff()
{
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    MqttProxy dropping(broker.port());
    dropping.closeAfterPublish = true;
    Journal journal;
    MqttSettings settings = settingsFor(broker);
    QString error;
    QVERIFY(settings.setUrl(dropping.url(), error));
    MqttPublisher publisher(settings, journal.path);
    MqttPublisher::Timing timing;
    // Small enough that the fourth wait begins after 20 + 40 + 80 = 140 ms of delays.
    timing.firstRetry = std::chrono::milliseconds(20);
    publisher.setTiming(timing);
    QStringList waits;
    // Connected before start(), so that the first change to Waiting is recorded too.
    connect(&publisher, &MqttPublisher::linkChanged, this, [&waits](MqttPublisher::Link link, const QString &text) {
        if (link == MqttPublisher::Link::Waiting)
            waits << text;
    });
    START_PUBLISHER(publisher);
    QVERIFY(QTest::qWaitFor([&] { return waits.size() >= 4; }, waitMs));
    publisher.stop();
    QStringList delays;
    // More waits may have been recorded by now, so the check is cut to the first four.
    for (const QString &text : waits.mid(0, 4)) {
        QVERIFY2(!text.contains("Unknown error"), qPrintable(text));
        QVERIFY2(text.contains(": reading from the broker: ") || text.contains(": writing to the broker: "),
                 qPrintable(text));
        // Takes what follows the separator: a text ending in "trying again in 0.04 s" gives "0.04
        // s".
        delays << text.section("trying again in ", 1);
    }
    // Each delay is twice the last. If merely getting connected reset the back-off, all four would
    // read 0.02 s.
    QCOMPARE(delays, (QStringList{"0.02 s", "0.04 s", "0.08 s", "0.16 s"}));
}

void TestMqttBroker::credentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right") << MosquittoBroker::user << MosquittoBroker::password << true;
    QTest::newRow("wrong password") << MosquittoBroker::user << "correct horse battery" << false;
    QTest::newRow("none") << ""
                          << "" << false;
}

void TestMqttBroker::credentials()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    // The first flag makes the broker ask for a user and password, the second turns on TLS; tls()
    // uses them the other way round.
    const MosquittoBroker::Options options{true, false};
    REQUIRE_BROKER(options);
    MosquittoBroker broker(options);
    START(broker);
    Journal journal;
    MqttSettings settings = settingsFor(broker);
    settings.user = user;
    settings.password = password;
    MqttPublisher publisher(settings, journal.path);
    START_PUBLISHER(publisher);
    if (accepted) {
        QVERIFY(waitLink(publisher, MqttPublisher::Link::Connected));
        // One acknowledged strike shows that the user may publish as well as connect.
        journal.append(0, 1);
        publisher.journalAppended();
        QVERIFY(QTest::qWaitFor([&] { return publisher.acknowledgedStrikes() == 1; }, waitMs));
        return;
    }
    // Waiting does not mend a refusal: the link ends and says why.
    QVERIFY(waitLink(publisher, MqttPublisher::Link::Refused));
    QVERIFY2(publisher.linkText().contains("refused the connection: Connection Refused: not authorised")
                 && publisher.linkText().contains("check the user and password"),
             qPrintable(publisher.linkText()));
}

void TestMqttBroker::tls_data()
{
    QTest::addColumn<QString>("trust");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("CA file") << "cafile" << true;
    QTest::newRow("system store with the CA") << "system" << true;
    // Neither a CA file nor the variable is set for this row, so the broker's certificate has no
    // issuer the publisher knows.
    QTest::newRow("system store without it") << "none" << false;
}

void TestMqttBroker::tls()
{
    QFETCH(QString, trust);
    QFETCH(bool, accepted);
    const MosquittoBroker::Options options{false, true};
    REQUIRE_BROKER(options);
    MosquittoBroker broker(options);
    START(broker);
    Journal journal;
    MqttSettings settings = settingsFor(broker);
    // settingsFor() does not set this itself: it comes from the broker's URL through setUrl().
    QVERIFY(settings.tls);
    if (trust == "cafile")
        settings.caFile = broker.caFile();
    // OpenSSL's default store (the system's) takes this file instead of /etc/ssl/certs.
    const QByteArray certFile = qgetenv("SSL_CERT_FILE");
    if (trust == "system")
        qputenv("SSL_CERT_FILE", QFile::encodeName(broker.caFile()));
    MqttPublisher publisher(settings, journal.path);
    START_PUBLISHER(publisher);
    // The result is kept and checked further down. A QVERIFY at this point would return on failure
    // before the variable is restored, and later tests would run with this broker's CA.
    const bool reached = waitLink(publisher, accepted ? MqttPublisher::Link::Connected : MqttPublisher::Link::Refused);
    if (certFile.isEmpty())
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", certFile);
    QVERIFY2(reached, qPrintable(publisher.linkText()));
    if (accepted) {
#if !QT_CONFIG(ssl)
        QSKIP("connected over TLS; the subscriber that would see the strikes needs Qt's TLS, which the "
              "Windows toolchain's Qt is built without");
#endif
        // Given the CA file directly, since SSL_CERT_FILE has been put back by now.
        MqttSubscriber subscriber(broker.port(), "yw3108/roof/strike", {}, {}, broker.caFile());
        QVERIFY(subscriber.waitSubscribed());
        journal.append(0, 2);
        publisher.journalAppended();
        QVERIFY(subscriber.waitFor([](const auto &messages) { return messages.size() == 2; }));
    } else {
        QVERIFY2(publisher.linkText().contains("certificate verify failed"), qPrintable(publisher.linkText()));
    }
}

// Supplies a main() that runs the private slots under a QCoreApplication, so no display is needed.
// The moc file is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestMqttBroker)
#include "tst_mqttbroker.moc"
