// watch: the library's storm watcher on the command line.

#include "ctl/YW3108Ctl.h"

#include "base/StopSignals.h"
#include "comm/hid/DemoBoardList.h"
#include "ctl/StandardOutput.h"
#include "ctl/StandardStreams.h"
#include "publish/MqttPublisher.h"
#include "publish/StationFeed.h"
#include "publish/WatchSettings.h"
#include "service/ServiceCommunication.h"
#include "service/ServiceProtocol.h"
#include "watch/StormJournal.h"
#include "watch/StormWatcher.h"
#include "sensor/YW3108Communication.h"
#include "survey/AutoSettings.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int trackerLineMs = 60 * 1000;
// Beyond a year a number of seconds is a typing error.
constexpr double longestSeconds = 366.0 * 24 * 3600;

bool parseSeconds(const QString &text, double minimum, double &seconds)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < minimum || value > longestSeconds)
        return false;
    seconds = value;
    return true;
}

// A line on the standard error that ends nothing.
void note(const QString &text)
{
    StandardStreams::write(stderr, QStringLiteral("yw3108ctl: %1\n").arg(text));
}

// From the tracker's figures as StormTracker::State::toJson() gives them, the service's too.
QString trackerLine(const QJsonObject &tracker)
{
    QString line = QStringLiteral("tracker: %1; strikes in 5/15/60 min: %2/%3/%4")
                       .arg(tracker.value(QLatin1String("summary")).toString())
                       .arg(tracker.value(QLatin1String("strikes_5_min")).toInt())
                       .arg(tracker.value(QLatin1String("strikes_15_min")).toInt())
                       .arg(tracker.value(QLatin1String("strikes_60_min")).toInt());
    const int nearestKm = tracker.value(QLatin1String("nearest_km")).toInt();
    if (tracker.value(QLatin1String("storm")).toBool() && nearestKm)
        line += QStringLiteral("; nearest %1 at %2")
                    .arg(LightningHistory::distanceText(nearestKm),
                         LightningHistory::timeText(
                             QDateTime::fromString(tracker.value(QLatin1String("nearest_time")).toString(), Qt::ISODate)
                                 .toSecsSinceEpoch()));
    const QString warning = tracker.value(QLatin1String("warning")).toString();
    return warning.isEmpty() ? line : line + QStringLiteral("; ") + warning;
}

// An event's journal record as the plain output shows it: time, distance, and a kind other than
// lightning.
QString eventText(const QJsonObject &record)
{
    const qint64 time = QDateTime::fromString(record.value(QLatin1String("time")).toString(), Qt::ISODate)
                            .toSecsSinceEpoch();
    QString line = LightningHistory::timeText(time) + QLatin1Char('\t')
                   + record.value(QLatin1String("distance")).toString();
    const QString kind = record.value(QLatin1String("kind")).toString();
    if (kind != LightningHistory::kindText(LightningHistory::Kind::Lightning))
        line += QLatin1Char('\t') + kind;
    return line;
}

// A path the service can use: its working folder is not the tool's.
QString absolute(const QString &path)
{
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

} // namespace

int YW3108Ctl::watch()
{
    WatchSettings settings;
    double runFor = -1;
    if (const int code = watchArguments(settings, runFor))
        return code;
    StopSignals stopSignals;
    HidDeviceInfo chosen;
    if (const int code = connect(false, &chosen))
        return code;
    if (service)
        return watchThroughService(settings, runFor, stopSignals);
    StormWatcher::Options watching = settings.watcherOptions();
    StormJournal journal;
    QString error;
    if (!journal.open(settings.journalPath(), error))
        return fail(File, error);
    for (const QString &warning : journal.warnings())
        note(QStringLiteral("warning: ") + warning);
    watching.reconnect = [this, chosen] { reconnect(chosen); };
    StormWatcher watcher(*communication, journal, watching);
    StationFeed feed(watcher, *communication);
    std::unique_ptr<MqttPublisher> publisher;
    if (const int code = startPublishing(feed, publisher, journal.path()))
        return code;
    if (!printCsvHeader())
        return Output;

    QEventLoop loop;
    const int endCode = options.untilAlert ? NoAlert : Ok;
    showEvents(watcher, loop);
    tellWatch(watcher, feed, publisher.get(), loop);
    const std::unique_ptr<AutoSettings> autoSettings = options.autoSettings ? followPlace(watcher, loop) : nullptr;
    stopSignals.onSignal([&loop, endCode] { loop.exit(endCode); });
    note(QStringLiteral("watching the board's log every %1 s; events go to %2")
             .arg(watching.intervalMs / 1000.0)
             .arg(QDir::toNativeSeparators(journal.path())));
    // Started inside the loop, so that an alert of the first poll can end it; the first metrics
    // follow that poll.
    QTimer::singleShot(0, &watcher, &StormWatcher::start);
    QTimer::singleShot(0, &feed, &StationFeed::refresh);
    if (runFor >= 0)
        QTimer::singleShot(int(std::min<double>(std::lround(runFor * 1000), INT_MAX)), &loop,
                           [&loop, endCode] { loop.exit(endCode); });
    const int code = loop.exec();
    // A station that ends says so itself: "offline", before the broker's last will would.
    if (publisher)
        publisher->stop();
    feed.end();
    return code;
}

int YW3108Ctl::watchArguments(WatchSettings &settings, double &runFor)
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("watch takes no arguments"));
    if (options.jsonl && options.csv)
        return fail(Usage, QStringLiteral("--jsonl and --csv exclude each other"));
    QString error;
    if (!options.interval.isEmpty() && !settings.take(QStringLiteral("interval"), options.interval, error))
        return fail(Usage, error);
    if (!options.runFor.isEmpty() && !parseSeconds(options.runFor, 0, runFor))
        return fail(Usage, QStringLiteral("--for needs seconds, 0 or more, not \"%1\"").arg(options.runFor));
    if (!options.alertKm.isEmpty() && !settings.take(QStringLiteral("alert-km"), options.alertKm, error))
        return fail(Usage, error);
    if (options.mqtt.isEmpty()) {
        for (const auto &[given, name] :
             {std::pair{&options.mqttCredentials, "--mqtt-credentials"},
              std::pair{&options.mqttCaFile, "--mqtt-cafile"}, std::pair{&options.mqttBase, "--mqtt-base"},
              std::pair{&options.discoveryPrefix, "--discovery-prefix"}}) {
            if (!given->isEmpty())
                return fail(Usage, QStringLiteral("%1 is an option of --mqtt").arg(QLatin1String(name)));
        }
    }
    settings.journal = options.journal;
    settings.clearWhenFull = options.clearWhenFull;
    settings.mqtt.url = options.mqtt;
    settings.mqtt.credentialsFile = absolute(options.mqttCredentials);
    settings.mqtt.caFile = absolute(options.mqttCaFile);
    settings.mqtt.baseTopic = options.mqttBase;
    settings.mqtt.discoveryPrefix = options.discoveryPrefix;
    settings.mqtt.discovery = !options.noDiscovery;
    settings.mqtt.station = options.name.trimmed();
    settings.prometheusTextfile = absolute(options.prometheusTextfile);
    return Ok;
}

// The service's watch of the board, started if none runs: its events and alerts shown as the
// watch's own. Only the settings the user gave are asked for; the service's are told when they
// differ.
int YW3108Ctl::watchThroughService(const WatchSettings &settings, double runFor, StopSignals &stopSignals)
{
    if (options.autoSettings)
        return fail(Usage, QStringLiteral("--auto-settings changes the board's settings from the watch itself: "
                                          "through the board service (at %1) give --direct")
                               .arg(service->socketPath()));
    QJsonObject asked;
    if (!options.journal.isEmpty())
        asked.insert(QStringLiteral("journal"), absolute(options.journal));
    if (options.clearWhenFull)
        asked.insert(QStringLiteral("clear"), true);
    if (!options.interval.isEmpty())
        asked.insert(QStringLiteral("interval"), settings.intervalMs / 1000.0);
    if (!options.alertKm.isEmpty())
        asked.insert(QStringLiteral("alert_km"), settings.alertKm);
    QJsonObject publish = settings.publishJson();
    // Only to the service of the same user, on its own socket; it never repeats them.
    if (!options.mqtt.isEmpty() && !options.mqttUser.isEmpty())
        publish.insert(QStringLiteral("mqtt_user"), options.mqttUser);
    if (!options.mqtt.isEmpty() && !options.mqttPassword.isEmpty())
        publish.insert(QStringLiteral("mqtt_password"), options.mqttPassword);
    if (!publish.isEmpty())
        asked.insert(QStringLiteral("publish"), publish);

    // A remote service takes no settings: its journal, files and brokers are its machine's, and
    // this machine's secrets stay here.
    if (ServiceProtocol::isTlsAddress(service->socketPath()) && !asked.isEmpty())
        return fail(Usage, QStringLiteral("the watch of a remote service (%1) keeps its own settings: give no "
                                          "journal, clearing, interval, alert or publishing settings (--no-config "
                                          "leaves those of watch.conf out)")
                               .arg(service->socketPath()));
    QJsonValue answer;
    if (!service->request(QStringLiteral("subscribe"),
                          {{QStringLiteral("events"),
                            QJsonArray{QStringLiteral("journaled"), QStringLiteral("tracker"), QStringLiteral("alert"),
                                       QStringLiteral("notice"), QStringLiteral("board-left")}}},
                          answer)
        || !service->request(QStringLiteral("watch"), asked, answer))
        return fail(service->errorCode(), service->errorMessage());
    const QJsonObject watching = answer.toObject();
    const QString journal = QDir::toNativeSeparators(watching.value(QLatin1String("journal")).toString());
    const QStringList differing = watching.value(QLatin1String("differs")).toVariant().toStringList();
    if (!differing.isEmpty()) {
        const QJsonObject publishing = watching.value(QLatin1String("publish")).toObject();
        note(QStringLiteral("the board service's watch of this board runs already and keeps its settings, not the "
                            "%1 asked for: journal %2, clearing the full log %3, publishing %4")
                 .arg(differing.join(QStringLiteral(", ")), journal,
                      watching.value(QLatin1String("clear")).toBool() ? QStringLiteral("on") : QStringLiteral("off"),
                      publishing.isEmpty()
                          ? QStringLiteral("nothing")
                          : QString::fromUtf8(QJsonDocument(publishing).toJson(QJsonDocument::Compact))));
    }
    if (!printCsvHeader())
        return Output;

    QEventLoop loop;
    const int endCode = options.untilAlert ? NoAlert : Ok;
    stopSignals.onSignal([&loop, endCode] { loop.exit(endCode); });
    note(QStringLiteral("watching the board's log every %1 s; events go to %2")
             .arg(watching.value(QLatin1String("interval")).toDouble())
             .arg(journal));
    QJsonObject tracker;
    auto *trackerTimer = new QTimer(&loop);
    trackerTimer->setInterval(trackerLineMs);
    QObject::connect(trackerTimer, &QTimer::timeout, &loop, [&tracker] {
        if (!tracker.isEmpty())
            note(trackerLine(tracker));
    });
    trackerTimer->start();
    // The service's lines are read in short slices, so that the loop's timers and signals come
    // between them.
    auto *reader = new QTimer(&loop);
    reader->setInterval(0);
    QObject::connect(reader, &QTimer::timeout, &loop, [this, &loop, &tracker] {
        QJsonObject event;
        if (!service->nextEvent(event, 50)) {
            if (!service->isOpen())
                loop.exit(
                    fail(Communication,
                         QStringLiteral("the board service at %1 closed the connection").arg(service->socketPath())));
            return;
        }
        const QString name = event.value(QLatin1String("event")).toString();
        if (name == QLatin1String("journaled")) {
            if (!showRecord(event.value(QLatin1String("entry")).toObject()))
                loop.exit(Output);
        } else if (name == QLatin1String("alert")) {
            note(QStringLiteral("alert: ")
                 + event.value(QLatin1String("alert")).toObject().value(QLatin1String("text")).toString());
            if (options.untilAlert)
                loop.exit(Ok);
        } else if (name == QLatin1String("notice")) {
            note(event.value(QLatin1String("text")).toString());
        } else if (name == QLatin1String("tracker")) {
            tracker = event.value(QLatin1String("tracker")).toObject();
        } else if (name == QLatin1String("board-left")) {
            loop.exit(fail(Communication,
                           QStringLiteral("the demo board at %1 left the board service; its watch goes on when it "
                                          "is back")
                               .arg(event.value(QLatin1String("board")).toString())));
        }
    });
    reader->start();
    if (runFor >= 0)
        QTimer::singleShot(int(std::min<double>(std::lround(runFor * 1000), INT_MAX)), &loop,
                           [&loop, endCode] { loop.exit(endCode); });
    return loop.exec();
}

bool YW3108Ctl::showRecord(const QJsonObject &record) const
{
    printLine(options.jsonl ? QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact))
              : options.csv ? StormJournal::csvLine(record)
                            : eventText(record));
    return StandardOutput::flush();
}

// No device detector here: the watcher itself connects a board that came back, found again by
// what names it, since a board plugged in again has another path. Without a serial or --device,
// only a board that is alone again is taken for the one that left.
void YW3108Ctl::reconnect(const HidDeviceInfo &chosen)
{
    QVector<HidDeviceInfo> candidates;
    for (const HidDeviceInfo &board : presentDemoBoards()) {
        const bool same = !chosen.serial.isEmpty()    ? board.serial == chosen.serial
                          : !options.device.isEmpty() ? board.path == options.device
                                                      : true;
        if (same && !runsBootloader(board))
            candidates.append(board);
    }
    if (candidates.size() != 1)
        return;
    communication->setDevicePath(candidates.first().path);
    communication->connectDevice();
}

void YW3108Ctl::showEvents(StormWatcher &watcher, QEventLoop &loop)
{
    // An event that cannot be shown ends the watch: it is in the journal, but the reader of the
    // standard output would miss it and every later one.
    QObject::connect(&watcher, &StormWatcher::eventJournaled, &loop,
                     [this, &loop](const LightningHistory::Event &, const QJsonObject &record) {
                         if (!showRecord(record))
                             loop.exit(Output);
                     });
}

void YW3108Ctl::tellWatch(StormWatcher &watcher, StationFeed &feed, MqttPublisher *publisher, QEventLoop &loop)
{
    if (publisher)
        QObject::connect(publisher, &MqttPublisher::linkChanged, &loop,
                         [&loop](MqttPublisher::Link link, const QString &text) {
                             if (link == MqttPublisher::Link::Refused)
                                 loop.exit(fail(Refused, QStringLiteral("MQTT: ") + text));
                             else if (link == MqttPublisher::Link::Connected || link == MqttPublisher::Link::Waiting)
                                 note(QStringLiteral("MQTT: ") + text);
                         });
    QObject::connect(&feed, &StationFeed::textfileProblem, &loop, &note);
    QObject::connect(&watcher, &StormWatcher::notice, &loop, &note);
    QObject::connect(&watcher, &StormWatcher::journalLost, &loop,
                     [&loop](const QString &text) { loop.exit(fail(File, text)); });
    QObject::connect(&watcher, &StormWatcher::logCleared, &loop, [](int events, qint64 gapUs) {
        note(QStringLiteral(
                 "the board's full log (%1 events) is in the journal and was cleared, %2 ms after it was read")
                 .arg(events)
                 .arg(double(gapUs) / 1000, 0, 'f', 1));
    });
    QObject::connect(&watcher, &StormWatcher::alertRaised, &loop, [this, &loop](const StormTracker::Alert &alert) {
        note(QStringLiteral("alert: ") + alert.text);
        if (options.untilAlert)
            loop.exit(Ok);
    });
    auto *trackerTimer = new QTimer(&loop);
    trackerTimer->setInterval(trackerLineMs);
    QObject::connect(trackerTimer, &QTimer::timeout, &loop, [&watcher] {
        QJsonObject tracker = watcher.trackerState().toJson();
        if (!watcher.logWarning().isEmpty())
            tracker.insert(QStringLiteral("warning"), watcher.logWarning());
        note(trackerLine(tracker));
    });
    trackerTimer->start();
}

std::unique_ptr<AutoSettings> YW3108Ctl::followPlace(StormWatcher &watcher, QEventLoop &loop)
{
    auto autoSettings = std::make_unique<AutoSettings>(*communication, watcher, AutoSettings::Rules{});
    QObject::connect(autoSettings.get(), &AutoSettings::problem, &loop, &note);
    // A change goes where the events go, so that a reader of JSON Lines or CSV sees the journal.
    QObject::connect(autoSettings.get(), &AutoSettings::changed, &loop, [this, &loop](const QJsonObject &record) {
        if (!options.jsonl && !options.csv) {
            const QJsonObject after = record.value(QLatin1String("new")).toObject();
            note(QStringLiteral("settings: noise floor %1, watchdog %2, spike rejection %3%4 (%5)")
                     .arg(after.value(QLatin1String("noise_floor")).toInt())
                     .arg(after.value(QLatin1String("watchdog")).toInt())
                     .arg(after.value(QLatin1String("spike_rejection")).toInt())
                     .arg(after.value(QLatin1String("mask_disturbers")).toBool() ? QStringLiteral(", disturbers masked")
                                                                                 : QString(),
                          record.value(QLatin1String("reason")).toString()));
            return;
        }
        printLine(options.jsonl ? QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact))
                                : StormJournal::csvLine(record));
        if (!StandardOutput::flush())
            loop.exit(Output);
    });
    return autoSettings;
}

bool YW3108Ctl::printCsvHeader() const
{
    if (!options.csv)
        return true;
    printLine(StormJournal::csvHeader());
    return StandardOutput::flush();
}
