#include "publish/StationFeed.h"

#include "publish/MqttPublisher.h"
#include "publish/PrometheusTextfile.h"
#include "watch/StormWatcher.h"
#include "sensor/YW3108Communication.h"

StationFeed::StationFeed(StormWatcher &watcher, YW3108Communication &communication, QObject *parent)
    : QObject(parent)
    , watcher(watcher)
    , communication(communication)
{
    connect(&watcher, &StormWatcher::eventJournaled, this,
            [this](const LightningHistory::Event &event, const QJsonObject &) {
                if (event.kind == LightningHistory::Kind::Lightning)
                    ++strikes;
                if (publisher)
                    publisher->journalAppended();
            });
    connect(&watcher, &StormWatcher::journalRestarted, this, [this] {
        if (publisher)
            publisher->journalRestarted();
    });
    connect(&watcher, &StormWatcher::trackerChanged, this, &StationFeed::trackerChanged);
    minute.setInterval(refreshMs);
    connect(&minute, &QTimer::timeout, this, &StationFeed::refresh);
    minute.start();
}

void StationFeed::setPublisher(MqttPublisher *newPublisher)
{
    publisher = newPublisher;
    lastPublished = {};
    if (publisher)
        publisher->setReport(report());
}

void StationFeed::setTextfile(const QString &path, const QString &label)
{
    textfile = path;
    board = label;
}

StationReport StationFeed::report() const
{
    StationReport report;
    report.tracker = watcher.trackerState();
    report.boardUp = !ended && watcher.boardAnswers();
    report.strikesTotal = strikes;
    report.alertKm = watcher.options().tracker.alertKm;
    if (watcher.sensorSettings())
        report.noiseFloorLevel = watcher.sensorSettings()->noiseFloor;
    report.tuningCapacitorPf = tuningPf;
    return report;
}

void StationFeed::trackerChanged()
{
    if (!publisher)
        return;
    const StationReport now = report();
    const QJsonObject json = now.toJson();
    // The clock in the tracker's figures moves with every poll; a change is one of the rest.
    QJsonObject figures = json;
    figures.remove(QStringLiteral("time"));
    if (figures == lastPublished)
        return;
    lastPublished = figures;
    publisher->setReport(now);
}

void StationFeed::refresh()
{
    if (watcher.boardAnswers()) {
        uchar value = 0;
        if (communication.readRegister(StationReport::tuningRegister, &value, false, 99) == 0)
            tuningPf = (value & StationReport::tuningMask) * StationReport::tuningStepPf;
    }
    const StationReport now = report();
    if (publisher)
        publisher->setReport(now);
    writeTextfile(now);
}

void StationFeed::end()
{
    ended = true;
    minute.stop();
    writeTextfile(report());
}

void StationFeed::writeTextfile(const StationReport &now)
{
    if (textfile.isEmpty())
        return;
    std::optional<PrometheusTextfile::Publishing> publishing;
    if (publisher)
        publishing = PrometheusTextfile::Publishing{publisher->link() == MqttPublisher::Link::Connected,
                                                    publisher->acknowledgedStrikes()};
    QString error;
    const bool written = PrometheusTextfile::write(textfile, PrometheusTextfile::render(now, board, publishing), error);
    if (written == textfileFailing) {
        textfileFailing = !written;
        emit textfileProblem(written ? tr("The metrics file %1 is written again").arg(textfile) : error);
    }
}
