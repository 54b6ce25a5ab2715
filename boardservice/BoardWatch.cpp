/*
 * Runs the watch of one board from opening its journal to telling its events. start() builds the
 * parts in the order they need each other: journal, watcher, feed, then a publisher if a broker is
 * configured. It then turns their signals into event() with a name and a JSON object. The watcher
 * doesn't poll by itself here: a due poll goes out as pollDue, and the owner answers by calling
 * pollStep() until it returns false. An exclusive lease acts through the paused flag, which
 * start(), pollStep() and resume() all check.
 */
#include "boardservice/BoardWatch.h"

#include "publish/MqttPublisher.h"
#include "publish/StationFeed.h"
#include "sensor/YW3108Communication.h"
#include "service/ServiceProtocol.h"
#include "watch/StormWatcher.h"

#include <QTimer>

BoardWatch::BoardWatch(YW3108Communication &communication, const WatchSettings &settings,
                       const QString &journalPath, const QString &station)
    : communication(communication)
    , config(settings)
    , requestedJournal(journalPath)
    , station(station)
{
}

BoardWatch::~BoardWatch()
{
    // A station that ends says so itself: "offline", before the broker's last will would.
    if (publisher)
        publisher->stop();
    if (feed)
        feed->end();
}

bool BoardWatch::start(QString &error, int &code)
{
    // Set before anything can fail: the journal, an MQTT file and the publisher's start all return
    // with this code, and only a usage fault replaces it.
    code = ServiceProtocol::File;
    if (!journal.open(requestedJournal, error))
        return false;
    StormWatcher::Options options = config.watcherOptions();
    // The service owns the board's path: while the board does not answer, each poll opens it again.
    options.reconnect = [this] {
        if (!this->communication.isConnected())
            this->communication.connectDevice();
    };
    options.inTurns = true;
    watcher = std::make_unique<StormWatcher>(communication, journal, options);
    connect(watcher.get(), &StormWatcher::pollDue, this, &BoardWatch::pollDue);
    feed = std::make_unique<StationFeed>(*watcher, communication);
    MqttSettings::Choice choice = config.mqtt;
    // The feed's text file and the broker use the same name, so the fallback is filled in before
    // either is set up. A name of blanks only counts as none.
    if (choice.station.trimmed().isEmpty())
        choice.station = station;
    if (!config.prometheusTextfile.isEmpty())
        feed->setTextfile(config.prometheusTextfile, choice.station);
    if (!choice.url.isEmpty()) {
        MqttSettings mqtt;
        switch (MqttSettings::fromChoice(choice, mqtt, error)) {
        case MqttSettings::Fault::Usage:
            code = ServiceProtocol::Usage;
            error = QStringLiteral("MQTT: ") + error;
            return false;
        case MqttSettings::Fault::File:
            return false;
        case MqttSettings::Fault::None:
            break;
        }
        publisher = std::make_unique<MqttPublisher>(mqtt, journal.path());
        if (!publisher->start(error)) {
            // Dropped so that the destructor doesn't stop a publisher that never started.
            publisher.reset();
            return false;
        }
        feed->setPublisher(publisher.get());
        connect(publisher.get(), &MqttPublisher::linkChanged, this,
                [this](MqttPublisher::Link, const QString &text) { notice(QStringLiteral("MQTT: ") + text); });
    }
    // These are emitted while start() still runs, so the owner must connect to event() before
    // calling it or it misses them.
    for (const QString &warning : journal.warnings())
        notice(QStringLiteral("warning: ") + warning);

    connect(watcher.get(), &StormWatcher::eventJournaled, this,
            [this](const LightningHistory::Event &, const QJsonObject &record) {
                emit event(QStringLiteral("journaled"), {{QStringLiteral("entry"), record}});
            });
    // Told when the figures change, not at every poll: a quiet board sends its clients nothing.
    connect(watcher.get(), &StormWatcher::trackerChanged, this, [this](const StormTracker::State &state) {
        QJsonObject tracker = state.toJson();
        // Added before the figures are copied, so a warning that appears or goes is told even when
        // the tracker's own figures stay the same.
        if (!watcher->logWarning().isEmpty())
            tracker.insert(QStringLiteral("warning"), watcher->logWarning());
        QJsonObject figures = tracker;
        // Only the comparison leaves the time out: equal figures at 12:00 and 12:01 give one
        // event, and that event still carries its time.
        figures.remove(QStringLiteral("time"));
        if (figures == lastTracker)
            return;
        lastTracker = figures;
        emit event(QStringLiteral("tracker"), {{QStringLiteral("tracker"), tracker}});
    });
    connect(watcher.get(), &StormWatcher::alertRaised, this, [this](const StormTracker::Alert &alert) {
        QJsonObject json{{QStringLiteral("kind"), alert.kind == StormTracker::Alert::Nearby ? QStringLiteral("nearby")
                                                                                              : QStringLiteral("all-clear")},
                         {QStringLiteral("time"), LightningHistory::isoTimeText(alert.time)},
                         {QStringLiteral("text"), alert.text}};
        if (alert.kind == StormTracker::Alert::Nearby)
            json.insert(QStringLiteral("distance_km"), alert.distanceKm);
        emit event(QStringLiteral("alert"), {{QStringLiteral("alert"), json}});
    });
    connect(watcher.get(), &StormWatcher::notice, this, &BoardWatch::notice);
    connect(feed.get(), &StationFeed::textfileProblem, this, &BoardWatch::notice);
    connect(watcher.get(), &StormWatcher::logCleared, this, [this](int events, qint64 gapUs) {
        // Divided as a double to keep the fraction: 2500 µs reads as 2.5 ms, where integer
        // division would give 2.
        notice(QStringLiteral("the board's full log (%1 events) is in the journal and was cleared, %2 ms after it "
                              "was read")
                   .arg(events)
                   .arg(double(gapUs) / 1000, 0, 'f', 1));
    });
    // The notice goes first because the owner gives up the watch on ended().
    connect(watcher.get(), &StormWatcher::journalLost, this, [this](const QString &text) {
        notice(text);
        emit ended(text);
    });
    // From the event loop, so that an exclusive lease held now pauses the watch before its
    // first poll.
    QTimer::singleShot(0, this, [this] {
        // When paused by now, the watcher is left alone, and resume() starts it once the lease
        // ends.
        if (!paused)
            watcher->start();
    });
    QTimer::singleShot(0, feed.get(), &StationFeed::refresh);
    return true;
}

void BoardWatch::pause()
{
    paused = true;
    if (watcher)
        watcher->stop();
}

void BoardWatch::resume()
{
    // A resume without a pause before it must not start a running watcher again.
    if (!paused)
        return;
    paused = false;
    if (watcher)
        watcher->start();
}

bool BoardWatch::pollStep()
{
    // While paused this returns false without touching the board, which tells the queue that no
    // further step follows.
    return watcher && !paused && watcher->pollStep();
}

bool BoardWatch::isPolling() const
{
    return watcher && watcher->isPolling();
}

QJsonObject BoardWatch::settingsJson() const
{
    // The path opened replaces the one in the settings, as the two differ when the board's name
    // was added to it.
    QJsonObject json = config.toJson();
    json.insert(QStringLiteral("journal"), journal.path());
    return json;
}

void BoardWatch::notice(const QString &text)
{
    emit event(QStringLiteral("notice"), {{QStringLiteral("text"), text}});
}
