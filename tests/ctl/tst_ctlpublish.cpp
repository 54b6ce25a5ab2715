// yw3108ctl watch publishing, end to end: the real executable on the emulated board playing a
// scripted storm, Debian's mosquitto started by the test on 127.0.0.1, a subscriber that sees
// every PUBLISH as it comes; the metrics file and the config file.

#include "support/BoardForm.h"
#include "support/CtlProcess.h"
#include "support/MosquittoBroker.h"
#include "support/MqttSubscriber.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <csignal>

namespace {
constexpr int waitMs = 30000;
const QString strikeTopic = QStringLiteral("yw3108/roof/strike");

// A watch of the emulated board in a folder of its own: its storm, its data and config folders.
struct Station
{
    // count strikes, the first after first seconds of board time, then one every step seconds.
    Station(int count, double first = 1, double step = 1)
    {
        QString storm;
        for (int i = 0; i < count; ++i)
            storm += QStringLiteral("%1,%2\n").arg(first + i * step).arg(40 - i % 39);
        writeFile(dir.filePath("storm.csv"), storm.toUtf8());
        environment << "YW3108_BOARD=emulated"
                    << "XDG_DATA_HOME=" + dir.filePath("data") << "XDG_CONFIG_HOME=" + dir.filePath("config")
                    << "YW3108_EMULATED_STORM=" + dir.filePath("storm.csv") << BoardForm::current().environment();
        process.setProcessChannelMode(QProcess::SeparateChannels);
    }
    ~Station()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    static void writeFile(const QString &path, const QByteArray &contents, int mode = 0600)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(contents);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
    }
    void start(const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("YW3108_EMULATED_UNPLUG_AFTER");
        env.remove("YW3108_EMULATED_TIME_SCALE");
        for (const QString &variable : environment)
            env.insert(variable.section('=', 0, 0), variable.section('=', 1));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(YW3108CTL_PATH), QStringList{"watch"} + arguments);
    }
    // Ends the watch as a service manager does; its exit code.
    int terminate()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(waitMs))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QString journalPath() const { return dir.filePath("data/yw3108/lightning.jsonl"); }
    QList<QByteArray> journal() const
    {
        QFile file(journalPath());
        file.open(QIODevice::ReadOnly);
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeAll({});
        return lines;
    }

    QTemporaryDir dir;
    QStringList environment;
    QProcess process;
};

QStringList watchArguments(const MosquittoBroker &broker, const QStringList &more = {})
{
    return QStringList{"--interval", "0.2", "--mqtt", broker.url(), "--name", "roof"} + more;
}

// The strikes' slots in the order they first arrived (the broker's redeliveries, flagged as
// duplicates, left out).
QList<int> firstDeliveries(const QList<MqttSubscriber::Message> &messages)
{
    QList<int> numbers;
    for (const MqttSubscriber::Message &message : messages) {
        if (!message.duplicate)
            numbers.append(message.json().value("slot").toInt());
    }
    return numbers;
}

QList<int> slotsOf(const QList<QByteArray> &journal)
{
    QList<int> numbers;
    for (const QByteArray &line : journal)
        numbers.append(QJsonDocument::fromJson(line).object().value("slot").toInt());
    return numbers;
}
} // namespace

class TestCtlPublish : public QObject
{
    Q_OBJECT

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data();
    void stormPublishedOnceWithDiscovery();
    void availabilityOfflineAfterKill();
    void brokerStoppedInTheMiddleOfAStorm();
    void stationNamedBySerialNumber();
    void refusedCredentials_data();
    void refusedCredentials();
    void badPublishingOptions_data();
    void badPublishingOptions();
    void configFile();
    void metricsFileEachMinute();
    void commandsOpenNoMqtt_data();
    void commandsOpenNoMqtt();
    void watchOpensMqttOnlyToPublish_data();
    void watchOpensMqttOnlyToPublish();
};

void TestCtlPublish::initTestCase_data()
{
    BoardForm::addRows();
}

void TestCtlPublish::stormPublishedOnceWithDiscovery()
{
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    MqttSubscriber subscriber(broker.port(), "#");
    QVERIFY(subscriber.waitSubscribed());
    Station station(12, 1, 0.25);
    station.start(watchArguments(broker));
    QVERIFY(subscriber.waitFor(
        [](const auto &messages) {
            return std::count_if(messages.begin(), messages.end(),
                                 [](const auto &message) { return message.topic == strikeTopic; })
                   >= 12;
        },
        waitMs));
    QTest::qWait(300);
    QCOMPARE(station.terminate(), 0);
    QVERIFY(subscriber.waitFor(
        [](const auto &messages) {
            return messages.last().topic == "yw3108/roof/availability" && messages.last().payload == "offline";
        },
        waitMs));

    // Each strike of the storm once, in order, as the journal holds it.
    const QList<QByteArray> journal = station.journal();
    QCOMPARE(journal.size(), 12);
    const QList<MqttSubscriber::Message> strikes = subscriber.messages(strikeTopic);
    QCOMPARE(firstDeliveries(strikes), slotsOf(journal));
    QCOMPARE(strikes.size(), 12);
    for (int i = 0; i < strikes.size(); ++i)
        QCOMPARE(strikes.at(i).json(), QJsonDocument::fromJson(journal.at(i)).object());

    // Discovery of the station, retained, tied to its availability; then online, and offline at
    // the end of a clean stop.
    int configs = 0;
    for (const MqttSubscriber::Message &message : subscriber.messages()) {
        if (!message.topic.startsWith("homeassistant/"))
            continue;
        ++configs;
        QVERIFY(message.topic.endsWith("/yw3108_roof/" + message.topic.section('/', 3, 3) + "/config"));
        const QJsonObject config = message.json();
        QCOMPARE(config.value("availability_topic").toString(), QString("yw3108/roof/availability"));
        QVERIFY(!config.value("unique_id").toString().isEmpty());
        QVERIFY(!config.value("state_topic").toString().isEmpty());
    }
    QCOMPARE(configs, 11);
    const QList<MqttSubscriber::Message> availability = subscriber.messages("yw3108/roof/availability");
    QVERIFY(availability.size() >= 2);
    QCOMPARE(availability.first().payload, QByteArray("online"));
    QCOMPARE(availability.last().payload, QByteArray("offline"));
    const QJsonObject state = subscriber.messages("yw3108/roof/state").last().json();
    QCOMPARE(state.value("board_up").toBool(), true);
    QCOMPARE(state.value("strikes_total").toInt(), 12);
    QCOMPARE(state.value("noise_floor_level").toInt(), 2);
    QVERIFY(state.value("tuning_capacitor_pf").isDouble());

    const QByteArray err = station.process.readAllStandardError();
    QVERIFY2(err.contains("MQTT: connected to " + broker.url().toUtf8()), err.constData());
}

void TestCtlPublish::availabilityOfflineAfterKill()
{
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    MqttSubscriber subscriber(broker.port(), "yw3108/roof/availability");
    QVERIFY(subscriber.waitSubscribed());
    Station station(1);
    station.start(watchArguments(broker));
    QVERIFY(subscriber.waitFor([](const auto &messages) { return !messages.isEmpty(); }, waitMs));
    QCOMPARE(subscriber.messages().last().payload, QByteArray("online"));
    // A station that dies cannot say so: the broker does, with its last will.
    station.process.kill();
    QVERIFY(station.process.waitForFinished(waitMs));
    QVERIFY(subscriber.waitFor([](const auto &messages) { return messages.size() >= 2; }, waitMs));
    QCOMPARE(subscriber.messages().last().payload, QByteArray("offline"));
    MqttSubscriber later(broker.port(), "yw3108/roof/availability");
    QVERIFY(later.waitFor([](const auto &messages) { return !messages.isEmpty(); }, waitMs));
    QVERIFY(later.messages().first().retain);
    QCOMPARE(later.messages().first().payload, QByteArray("offline"));
}

void TestCtlPublish::brokerStoppedInTheMiddleOfAStorm()
{
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    MqttSubscriber subscriber(broker.port(), strikeTopic);
    QVERIFY(subscriber.waitSubscribed());
    Station station(30, 1, 0.2);
    station.start(watchArguments(broker));
    QVERIFY(subscriber.waitFor([](const auto &messages) { return messages.size() >= 5; }, waitMs));
    broker.stop();
    QTest::qWait(1500); // the storm goes on: journaled while the broker is away
    START(broker);
    QVERIFY(subscriber.waitFor([](const auto &messages) { return firstDeliveries(messages).size() >= 30; }, waitMs));
    QTest::qWait(300);
    QCOMPARE(station.terminate(), 0);
    // Every strike arrives, in journal order; a second delivery only as QoS 1's flagged duplicate.
    QCOMPARE(firstDeliveries(subscriber.messages()), slotsOf(station.journal()));
    QCOMPARE(station.journal().size(), 30);
    const QByteArray err = station.process.readAllStandardError();
    QVERIFY2(err.contains("trying again in"), err.constData());
}

void TestCtlPublish::stationNamedBySerialNumber()
{
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    MqttSubscriber subscriber(broker.port(), "yw3108/+/availability");
    QVERIFY(subscriber.waitSubscribed());
    Station station(0);
    station.start({"--interval", "0.2", "--mqtt", broker.url(), "--mqtt-base", "site/lightning", "--no-discovery"});
    MqttSubscriber everything(broker.port(), "#");
    QVERIFY(everything.waitFor([](const auto &messages) { return !messages.isEmpty(); }, waitMs));
    QTest::qWait(300);
    QCOMPARE(station.terminate(), 0);
    // The emulated board's serial number, as a topic level.
    QVERIFY(!everything.messages("site/lightning/YW3108-EMULATED-1/availability").isEmpty());
    for (const MqttSubscriber::Message &message : everything.messages())
        QVERIFY2(!message.topic.startsWith("homeassistant/"), qPrintable(message.topic));
}

void TestCtlPublish::refusedCredentials_data()
{
    QTest::addColumn<QByteArray>("credentials");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("right") << QByteArray("user=station\npassword=correct horse battery staple\n") << 0600 << 0 << "";
    QTest::newRow("wrong password") << QByteArray("user=station\npassword=correct horse\n") << 0600 << 78
                                    << "refused the connection: Connection Refused: not authorised (check the user "
                                       "and password)";
    QTest::newRow("readable by others") << QByteArray("user=station\npassword=correct horse battery staple\n") << 0644
                                        << 66 << "can be read or changed by other users (mode 0644)";
    QTest::newRow("missing") << QByteArray() << 0 << 66 << "cannot be read: No such file or directory";
}

void TestCtlPublish::refusedCredentials()
{
    QFETCH(QByteArray, credentials);
    QFETCH(int, mode);
    QFETCH(int, code);
    QFETCH(QString, errorPart);
    const MosquittoBroker::Options options{true, false};
    REQUIRE_BROKER(options);
    MosquittoBroker broker(options);
    START(broker);
    Station station(1);
    const QString file = station.dir.filePath("mqtt.credentials");
    if (mode)
        Station::writeFile(file, credentials, mode);
    station.start(watchArguments(broker, {"--mqtt-credentials", file, "--for", code ? "20" : "1"}));
    QVERIFY(station.process.waitForFinished(waitMs));
    const QByteArray err = station.process.readAllStandardError();
    QVERIFY2(station.process.exitCode() == code, err.constData());
    if (code) {
        QVERIFY2(err.contains(errorPart.toUtf8()), err.constData());
        QVERIFY(!err.contains("correct horse"));
    }
}

void TestCtlPublish::badPublishingOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("password in the URL") << QStringList{"--mqtt", "mqtt://station:s3cret@127.0.0.1", "--name", "roof"}
                                         << 64 << "credentials file";
    QTest::newRow("no broker URL") << QStringList{"--mqtt", "127.0.0.1:1883", "--name", "roof"} << 64
                                   << "mqtt://HOST[:PORT]";
    QTest::newRow("CA file without TLS") << QStringList{"--mqtt",        "mqtt://127.0.0.1:1",
                                                        "--mqtt-cafile", "/etc/hostname",
                                                        "--name",        "roof"}
                                         << 64 << "mqtts://";
    QTest::newRow("CA file missing") << QStringList{"--mqtt",        "mqtts://127.0.0.1:1",
                                                    "--mqtt-cafile", "/nonexistent/ca",
                                                    "--name",        "roof"}
                                     << 66 << "CA file /nonexistent/ca cannot be read";
    QTest::newRow("wildcard in the base")
        << QStringList{"--mqtt", "mqtt://127.0.0.1:1", "--mqtt-base", "site/#", "--name", "roof"} << 64
        << "\"site/#\" is no topic to publish under";
    QTest::newRow("a name that is no topic level")
        << QStringList{"--mqtt", "mqtt://127.0.0.1:1", "--name", "roof/1"} << 64
        << "the station's name \"roof/1\" is no topic level: take letters, digits, _ and - only (roof_1)";
    QTest::newRow("another name that would share its topics")
        << QStringList{"--mqtt", "mqtt://127.0.0.1:1", "--name", "roof 1"} << 64 << "\"roof 1\" is no topic level";
    QTest::newRow("credentials without a broker")
        << QStringList{"--mqtt-credentials", "/etc/hostname"} << 64 << "--mqtt-credentials is an option of --mqtt";
    QTest::newRow("MQTT option for another command") << QStringList{} << 64 << "--mqtt is an option of watch only";
}

void TestCtlPublish::badPublishingOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, errorPart);
    Station station(0);
    const CtlResult result = arguments.isEmpty()
                                 ? runCtl({"history", "--mqtt", "mqtt://127.0.0.1"}, station.environment)
                                 : runCtl(QStringList{"watch", "--for", "1"} + arguments, station.environment);
    verifyCtlFailure(result, code);
    QVERIFY2(result.err.contains(errorPart.toUtf8()), result.err.constData());
    QVERIFY(!result.err.contains("s3cret"));
}

void TestCtlPublish::configFile()
{
    const MosquittoBroker::Options options{true, false};
    REQUIRE_BROKER(options);
    MosquittoBroker broker(options);
    START(broker);
    MqttSubscriber subscriber(broker.port(), "#", MosquittoBroker::user, MosquittoBroker::password);
    QVERIFY(subscriber.waitSubscribed());
    Station station(2);
    QDir().mkpath(station.dir.filePath("config/yw3108"));
    const QString config = station.dir.filePath("config/yw3108/watch.conf");
    const QByteArray contents = "# the station on the roof\n"
                                "mqtt="
                                + broker.url().toUtf8()
                                + "\n"
                                  "name=roof\n"
                                  "interval=0.2\n"
                                  "mqtt-base=from-config\n"
                                  "no-discovery=true\n"
                                  "mqtt-user=station\n"
                                  "mqtt-password=\"correct horse battery staple\"\n"
                                  "jsonl=yes\n";
    Station::writeFile(config, contents);
    // The command line wins over the file.
    station.start({"--mqtt-base", "from-line", "--for", "3"});
    QVERIFY(station.process.waitForFinished(waitMs));
    const QByteArray err = station.process.readAllStandardError();
    QVERIFY2(station.process.exitCode() == 0, err.constData());
    QVERIFY(subscriber.waitFor([](const auto &messages) { return messages.size() >= 4; }, waitMs));
    QCOMPARE(firstDeliveries(subscriber.messages("from-line/roof/strike")), QList<int>({1, 2}));
    for (const MqttSubscriber::Message &message : subscriber.messages())
        QVERIFY2(message.topic.startsWith("from-line/roof/"), qPrintable(message.topic));
    // jsonl from the file: the journal's objects on the standard output.
    const QList<QByteArray> out = station.process.readAllStandardOutput().split('\n');
    QCOMPARE(QJsonDocument::fromJson(out.first()).object().value("slot").toInt(), 1);

    // A file with a password that others may read is refused; so is a key of no option.
    for (const auto &[text, mode, errorPart] :
         {std::tuple{contents, 0644,
                     QByteArray("config file " + config.toUtf8() + " can be read or changed by other users")},
          std::tuple{QByteArray("mqtt=mqtt://127.0.0.1\nmqtt-pasword=x\n"), 0600,
                     QByteArray("key \"mqtt-pasword\": no option of watch")},
          std::tuple{QByteArray("jsonl=maybe\n"), 0600, QByteArray("key \"jsonl\": true or false, not \"maybe\"")}}) {
        Station::writeFile(config, text, mode);
        const CtlResult refused = runCtl({"watch", "--for", "1"}, station.environment);
        QVERIFY2(refused.code == 64 || refused.code == 66, refused.err.constData());
        QVERIFY2(refused.err.contains(errorPart), refused.err.constData());
        QVERIFY(!refused.err.contains("correct horse"));
    }
    // --no-config reads none; --config names another, which must exist.
    QCOMPARE(runCtl({"watch", "--for", "0", "--no-config"}, station.environment).code, 0);
    const CtlResult missing = runCtl({"watch", "--for", "0", "--config", station.dir.filePath("none.conf")},
                                     station.environment);
    verifyCtlFailure(missing, 66);
}

void TestCtlPublish::metricsFileEachMinute()
{
    Station station(3, 0.5, 0.2);
    const QString metrics = station.dir.filePath("textfile/yw3108.prom");
    const auto read = [&metrics] {
        QFile file(metrics);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Up while it watches; once it has ended the file says so, rather than the last minute's up.
    station.start({"--interval", "0.2", "--name", "roof", "--alert-km", "30", "--prometheus-textfile", metrics});
    QTRY_VERIFY_WITH_TIMEOUT(read().contains("\nyw3108_board_up{board=\"roof\"} 1\n"), waitMs);
    QCOMPARE(station.terminate(), 0);
    const QByteArray text = read();
    QVERIFY2(text.contains("\nyw3108_board_up{board=\"roof\"} 0\n"), text.constData());
    QVERIFY(text.contains("# TYPE yw3108_strikes_total counter\n"));
    QVERIFY(text.contains("\nyw3108_nearest_distance_km{board=\"roof\"} NaN\n")
            || text.contains("\nyw3108_nearest_distance_km{board=\"roof\"} "));
    const QString promtool = QStandardPaths::findExecutable("promtool");
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (Debian package prometheus)");
    QProcess check;
    check.setStandardInputFile(metrics);
    check.start(promtool, {"check", "metrics"});
    QVERIFY(check.waitForFinished(30000));
    QVERIFY2(check.exitCode() == 0, check.readAll().constData());
}

// A command that publishes nothing starts without libmosquitto, libssl and libcrypto.
void TestCtlPublish::commandsOpenNoMqtt_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("read") << QStringList{"--board=emulated", "read", "1"};
    QTest::newRow("info") << QStringList{"--board=emulated", "info"};
    QTest::newRow("history") << QStringList{"--board=emulated", "history"};
}

void TestCtlPublish::commandsOpenNoMqtt()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    const CtlResult result = runCtl(arguments, loaderLogging(dir) << "XDG_DATA_HOME=" + dir.filePath("data"));
    QVERIFY2(result.code == 0, result.err.constData());
    QVERIFY(!QDir(dir.path()).entryList({"ld.*"}, QDir::Files).isEmpty());
    QVERIFY(!libraryOpened(dir, "libmosquitto.so"));
    QVERIFY(!libraryOpened(dir, "libssl.so"));
    QVERIFY(!libraryOpened(dir, "libcrypto.so"));
}

// The watch opens libmosquitto (and TLS with it) when it publishes, not to journal alone.
void TestCtlPublish::watchOpensMqttOnlyToPublish_data()
{
    QTest::addColumn<bool>("publishes");
    QTest::newRow("journal only") << false;
    QTest::newRow("--mqtt") << true;
}

void TestCtlPublish::watchOpensMqttOnlyToPublish()
{
    QFETCH(bool, publishes);
    REQUIRE_BROKER({});
    MosquittoBroker broker;
    START(broker);
    MqttSubscriber subscriber(broker.port(), strikeTopic);
    QVERIFY(subscriber.waitSubscribed());
    Station station(1);
    QTemporaryDir logs;
    station.environment << loaderLogging(logs);
    station.start(publishes ? watchArguments(broker) : QStringList{"--interval", "0.2"});
    if (publishes)
        QVERIFY(subscriber.waitFor([](const auto &messages) { return !messages.isEmpty(); }, waitMs));
    else
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(station.journalPath()) && station.journal().size() == 1, waitMs);
    QCOMPARE(station.terminate(), 0);
    QCOMPARE(libraryOpened(logs, "libmosquitto.so"), publishes);
    QCOMPARE(libraryOpened(logs, "libssl.so"), publishes);
}

QTEST_GUILESS_MAIN(TestCtlPublish)
#include "tst_ctlpublish.moc"
