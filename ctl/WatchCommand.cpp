// watch: the library's storm watcher on the command line.

#include "ctl/YW3108Ctl.h"

#include "ctl/StandardStreams.h"
#include "ctl/StopSignals.h"

#include "comm/hid/DemoBoardList.h"
#include "publish/MqttPublisher.h"
#include "publish/StationFeed.h"
#include "watch/StormJournal.h"
#include "watch/StormWatcher.h"
#include "sensor/YW3108Communication.h"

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
                    .arg(LightningHistory::distanceText(state.nearestKm), LightningHistory::timeText(state.nearestTime));
    return line;
}


} // namespace

int YW3108Ctl::watch()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("watch takes no arguments"));
    if (options.json)
        return fail(Usage, QStringLiteral("watch writes JSON Lines with --jsonl, not --json"));
    if (options.jsonl && options.csv)
        return fail(Usage, QStringLiteral("--jsonl and --csv exclude each other"));
    double interval = StormWatcher::defaultIntervalMs / 1000.0;
    if (!options.interval.isEmpty()
        && !parseSeconds(options.interval, StormWatcher::minimumIntervalMs / 1000.0, interval))
        return fail(Usage, QStringLiteral("--interval needs seconds, 0.2 or more, not \"%1\"").arg(options.interval));
    double runFor = -1;
    if (!options.runFor.isEmpty() && !parseSeconds(options.runFor, 0, runFor))
        return fail(Usage, QStringLiteral("--for needs seconds, 0 or more, not \"%1\"").arg(options.runFor));
    int alertKm = 0;
    if (!options.alertKm.isEmpty() && (!parseNumber(options.alertKm, 62, alertKm) || alertKm < 1))
        return fail(Usage, QStringLiteral("--alert-km needs a distance from 1 to 62 km, not \"%1\"").arg(options.alertKm));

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

    StormWatcher::Options watchOptions;
    watchOptions.intervalMs = int(std::lround(interval * 1000));
    watchOptions.clearWhenFull = options.clearWhenFull;
    // No device detector here: the watcher itself connects a board that came back, found again
    // by what names it, since a board plugged in again has another path. Without a serial or
    // --device, only a board that is alone again is taken for the one that left.
    watchOptions.reconnect = [this, chosen] {
        QVector<HidDeviceInfo> candidates;
        for (const HidDeviceInfo &board : presentDemoBoards()) {
            const bool same = !chosen.serial.isEmpty() ? board.serial == chosen.serial
                              : !options.device.isEmpty() ? board.path == options.device
                                                          : true;
            if (same && !runsBootloader(board))
                candidates.append(board);
        }
        if (candidates.size() != 1)
            return;
        communication->setDevicePath(candidates.first().path);
        communication->connectDevice();
    };
    watchOptions.tracker.alertKm = alertKm;
    StormWatcher watcher(*communication, journal, watchOptions);
    StationFeed feed(watcher, *communication);
    std::unique_ptr<MqttPublisher> publisher;
    if (const int code = startPublishing(feed, publisher, journal.path()))
        return code;

    QEventLoop loop;
    if (publisher)
        QObject::connect(publisher.get(), &MqttPublisher::linkChanged, &loop,
                         [&loop](MqttPublisher::Link link, const QString &text) {
                             if (link == MqttPublisher::Link::Refused)
                                 loop.exit(fail(Refused, QStringLiteral("MQTT: ") + text));
                             else if (link == MqttPublisher::Link::Connected || link == MqttPublisher::Link::Waiting)
                                 note(QStringLiteral("MQTT: ") + text);
                         });
    QObject::connect(&feed, &StationFeed::textfileProblem, &note);
    const int endCode = options.untilAlert ? NoAlert : Ok;
    if (options.csv) {
        printLine(StormJournal::csvHeader());
        std::fflush(stdout);
    }
    QObject::connect(&watcher, &StormWatcher::eventJournaled,
                     [this](const LightningHistory::Event &event, const QJsonObject &record) {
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
                         std::fflush(stdout);
                     });
    QObject::connect(&watcher, &StormWatcher::notice, &note);
    QObject::connect(&watcher, &StormWatcher::logCleared, [](int events, qint64 gapUs) {
        note(QStringLiteral("the board's full log (%1 events) is in the journal and was cleared, %2 ms after it was read")
                 .arg(events)
                 .arg(double(gapUs) / 1000, 0, 'f', 1));
    });
    QObject::connect(&watcher, &StormWatcher::alertRaised, [this, &loop](const StormTracker::Alert &alert) {
        note(QStringLiteral("alert: ") + alert.text);
        if (options.untilAlert)
            loop.exit(Ok);
    });
    QTimer trackerTimer;
    trackerTimer.setInterval(trackerLineMs);
    QObject::connect(&trackerTimer, &QTimer::timeout, [&watcher] { note(trackerLine(watcher.trackerState())); });
    trackerTimer.start();
    stopSignals.onSignal([&loop, endCode] { loop.exit(endCode); });

    note(QStringLiteral("watching the board's log every %1 s; events go to %2")
             .arg(interval)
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
    return code;
}
