// watch: the library's storm watcher on the command line.

#include "ctl/YW3108Ctl.h"

#include "base/StopSignals.h"
#include "comm/hid/DemoBoardList.h"
#include "ctl/StandardOutput.h"
#include "ctl/StandardStreams.h"
#include "publish/MqttPublisher.h"
#include "publish/StationFeed.h"
#include "watch/StormJournal.h"
#include "watch/StormWatcher.h"
#include "sensor/YW3108Communication.h"
#include "survey/AutoSettings.h"

#include <QDir>
#include <QEventLoop>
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

QString trackerLine(const StormTracker::State &state)
{
    QString line = QStringLiteral("tracker: %1; strikes in 5/15/60 min: %2/%3/%4")
                       .arg(state.summary())
                       .arg(state.strikes5)
                       .arg(state.strikes15)
                       .arg(state.strikes60);
    if (state.storm && state.nearestKm)
        line += QStringLiteral("; nearest %1 at %2")
                    .arg(LightningHistory::distanceText(state.nearestKm),
                         LightningHistory::timeText(state.nearestTime));
    return line;
}

} // namespace

int YW3108Ctl::watch()
{
    StormWatcher::Options watching;
    double runFor = -1;
    if (const int code = watchArguments(watching, runFor))
        return code;
    StopSignals stopSignals;
    HidDeviceInfo chosen;
    if (const int code = connect(false, &chosen))
        return code;
    StormJournal journal;
    QString error;
    if (!journal.open(options.journal.isEmpty() ? StormJournal::defaultPath() : options.journal, error))
        return fail(File, error);
    for (const QString &warning : journal.warnings())
        note(QStringLiteral("warning: ") + warning);
    watching.reconnect = [this, chosen] { reconnect(chosen); };
    StormWatcher watcher(*communication, journal, watching);
    StationFeed feed(watcher, *communication);
    std::unique_ptr<MqttPublisher> publisher;
    if (const int code = startPublishing(feed, publisher, journal.path()))
        return code;
    if (options.csv) {
        printLine(StormJournal::csvHeader());
        if (!StandardOutput::flush())
            return Output;
    }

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

int YW3108Ctl::watchArguments(StormWatcher::Options &watching, double &runFor)
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("watch takes no arguments"));
    if (options.jsonl && options.csv)
        return fail(Usage, QStringLiteral("--jsonl and --csv exclude each other"));
    double interval = StormWatcher::defaultIntervalMs / 1000.0;
    if (!options.interval.isEmpty()
        && !parseSeconds(options.interval, StormWatcher::minimumIntervalMs / 1000.0, interval))
        return fail(Usage, QStringLiteral("--interval needs seconds, 0.2 or more, not \"%1\"").arg(options.interval));
    if (!options.runFor.isEmpty() && !parseSeconds(options.runFor, 0, runFor))
        return fail(Usage, QStringLiteral("--for needs seconds, 0 or more, not \"%1\"").arg(options.runFor));
    int alertKm = 0;
    if (!options.alertKm.isEmpty() && (!RegisterTarget::parseNumber(options.alertKm, 62, alertKm) || alertKm < 1))
        return fail(Usage,
                    QStringLiteral("--alert-km needs a distance from 1 to 62 km, not \"%1\"").arg(options.alertKm));
    watching.intervalMs = int(std::lround(interval * 1000));
    watching.clearWhenFull = options.clearWhenFull;
    watching.tracker.alertKm = alertKm;
    return Ok;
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
                     [this, &loop](const LightningHistory::Event &event, const QJsonObject &record) {
                         if (options.jsonl) {
                             printLine(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
                         } else if (options.csv) {
                             printLine(StormJournal::csvLine(record));
                         } else {
                             QString line = LightningHistory::timeText(event.correctedTime) + QLatin1Char('\t')
                                            + LightningHistory::distanceText(event.distance);
                             if (event.kind != LightningHistory::Kind::Lightning)
                                 line += QLatin1Char('\t') + LightningHistory::kindText(event.kind);
                             printLine(line);
                         }
                         if (!StandardOutput::flush())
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
        const QString warning = watcher.logWarning();
        note(trackerLine(watcher.trackerState()) + (warning.isEmpty() ? QString() : QStringLiteral("; ") + warning));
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
