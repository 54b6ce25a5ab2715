#include "publish/MqttPublisher.h"

#include "base/KOVLogging.h"
#include "base/KOVSaveFile.h"
#include "publish/HomeAssistantDiscovery.h"
#include "publish/MosquittoLibrary.h"
#include "publish/MqttWait.h"
#include "publish/StationReport.h"
#include "watch/StormJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int keepAliveSeconds = 30;
// Strikes handed to the broker and not yet acknowledged; libmosquitto's own window.
constexpr size_t maxInFlight = 20;
// How long a stop waits for the broker to acknowledge "offline".
constexpr auto offlineGrace = 2s;

qint64 secondsSince(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count();
}
} // namespace

class MqttPublisher::Session
{
public:
    Session(const MqttSettings &settings, const QString &journalPath)
        : settings(settings)
        , journalPath(journalPath)
        , positionFile(positionPath(journalPath))
        , journalFormat(StormJournal::formatOf(journalPath))
        , strikeTopic(settings.strikeTopic().toUtf8())
        , lightning(LightningHistory::kindText(LightningHistory::Kind::Lightning))
    {
        if (settings.discovery)
            discovery = homeAssistantDiscovery(settings);
    }

    bool loadPosition(QString &error);
    void run();
    void wake() { wakeup.raise(); }

    const MqttSettings settings;
    const QString journalPath;
    const QString positionFile;
    const StormJournal::Format journalFormat;
    const QByteArray strikeTopic;
    const QString lightning;
    QVector<MqttMessage> discovery;
    Timing timing;
    // The thread wakes the connection's thread through wakeup, and is told of through reported.
    MqttWait::Wakeup wakeup;
    MqttWait::Wakeup reported;

    // Shared with the publisher's thread, under mutex.
    std::mutex mutex;
    std::condition_variable finishedChanged;
    std::deque<std::pair<Link, QString>> reports;
    bool stopRequested = false;
    bool journalGrew = false;
    // Up to here the journal's owner has written whole records; what lies beyond may be a write
    // it is still making or will take back.
    qint64 journalEnd = 0;
    // The file the owner writes; another file at its path is not read.
    std::pair<quint64, quint64> journalIdentity;
    bool journalStartedAnew = false;
    QByteArray statePayload;
    bool stateChanged = false;
    bool boardUp = true;
    bool availabilityChanged = false;
    bool finished = false;
    std::thread thread;
    // Set by start() before the connection's thread runs.
    const MosquittoLibrary *libmosquitto = nullptr;
    std::atomic<qint64> acknowledged{0};
    std::atomic<bool> linkUp{false};

private:
    struct Outcome
    {
        bool wasConnected = false;
        bool refused = false;
        bool done = false;
        QString reason;
    };
    struct InFlight
    {
        int mid = 0;
        qint64 end = 0; // of its journal line
        bool acknowledged = false;
    };

    Outcome serve();
    bool setUpClient(Outcome &outcome);
    bool setUpTls(Outcome &outcome);
    int connectClient(Outcome &outcome);
    int turn(Outcome &outcome);
    int exchange(const MqttWait::Readiness &socket);
    bool answered(Outcome &outcome);
    void takeShared(bool &stop);
    bool closeWhenStopped(bool stop);
    void tellSilence();
    void endSession(int rc, Outcome &outcome);
    void announce();
    void publish(const QByteArray &topic, const QByteArray &payload, bool retain, int *mid = nullptr);
    void pump();
    void advance();
    void savePosition();
    QString failure(const QString &step, int rc) const;
    void sent();
    void report(Link link, const QString &text);
    bool sleepFor(std::chrono::milliseconds duration);
    bool stopping();

    static void onConnect(mosquitto *, void *self, int code) { static_cast<Session *>(self)->connack = code; }
    static void onPublish(mosquitto *, void *self, int mid) { static_cast<Session *>(self)->acknowledge(mid); }
    static void onLog(mosquitto *, void *self, int level, const char *text)
    {
        if (level == MOSQ_LOG_ERR)
            static_cast<Session *>(self)->lastLog = QString::fromUtf8(text);
    }
    void acknowledge(int mid);

    // The connection's thread alone.
    mosquitto *client = nullptr;
    int connack = -1;
    bool connected = false;
    bool closing = false;
    int offlineMid = -1;
    bool offlineAcknowledged = false;
    Clock::time_point offlineDeadline;
    bool lastBoardUp = true;
    QString lastLog;
    // errno where libmosquitto last failed with MOSQ_ERR_ERRNO, before anything else sets it.
    int failedErrno = 0;
    QString lastStep;
    qint64 readOffset = 0;
    qint64 readableEnd = 0;
    qint64 acknowledgedOffset = 0;
    qint64 savedOffset = -1;
    std::deque<InFlight> window;
    // Publishes the broker has not acknowledged, and since when it has said nothing of them.
    int unacknowledged = 0;
    Clock::time_point silentSince;
    qint64 silenceTold = 0;
};

QString MqttPublisher::positionPath(const QString &journalPath)
{
    return journalPath + QStringLiteral(".mqtt-position");
}

bool MqttPublisher::Session::loadPosition(QString &error)
{
    const QString broker = settings.url();
    QFile file(positionFile);
    bool known = false;
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject position = QJsonDocument::fromJson(file.read(4096)).object();
        // Open, the file could not be replaced on Windows when the position is saved below.
        file.close();
        const qint64 offset = qint64(position.value(QStringLiteral("journal_offset")).toDouble(-1));
        known = position.value(QStringLiteral("broker")).toString() == broker
                && position.value(QStringLiteral("topic")).toString() == QString::fromUtf8(strikeTopic) && offset >= 0;
        if (known)
            acknowledgedOffset = offset;
    }
    const qint64 size = QFileInfo(journalPath).size();
    if (!known)
        acknowledgedOffset = size;
    readOffset = acknowledgedOffset;
    journalEnd = readableEnd = size;
    journalIdentity = MqttWait::fileIdentity(journalPath);
    QDir().mkpath(QFileInfo(positionFile).absolutePath());
    savePosition();
    if (savedOffset != acknowledgedOffset) {
        error = QStringLiteral("the position of the published strikes cannot be kept in %1").arg(positionFile);
        return false;
    }
    return true;
}

void MqttPublisher::Session::savePosition()
{
    if (savedOffset == acknowledgedOffset)
        return;
    QSaveFile file(positionFile);
    const QJsonObject position{{QStringLiteral("broker"), settings.url()},
                               {QStringLiteral("topic"), QString::fromUtf8(strikeTopic)},
                               {QStringLiteral("journal_offset"), acknowledgedOffset}};
    if (file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(position).toJson(QJsonDocument::Compact)) > 0
        && commitSaveFile(file))
        savedOffset = acknowledgedOffset;
    else
        qCWarning(lcFiles) << "cannot keep the published position in" << positionFile << file.errorString();
}

void MqttPublisher::Session::report(Link link, const QString &text)
{
    std::lock_guard<std::mutex> lock(mutex);
    reports.emplace_back(link, text);
    reported.raise();
}

bool MqttPublisher::Session::stopping()
{
    std::lock_guard<std::mutex> lock(mutex);
    return stopRequested;
}

bool MqttPublisher::Session::sleepFor(std::chrono::milliseconds duration)
{
    const Clock::time_point end = Clock::now() + duration;
    for (;;) {
        if (stopping())
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left <= 0ms)
            return true;
        MqttWait::Readiness ready;
        int error = 0;
        if (MqttWait::poll(wakeup, -1, false, int(left.count()), ready, error) && ready.woken)
            wakeup.clear();
    }
}

void MqttPublisher::Session::run()
{
    MqttWait::prepareThread();

    std::chrono::milliseconds retry = timing.firstRetry;
    bool refused = false;
    while (!stopping()) {
        report(Link::Connecting, QStringLiteral("connecting to %1").arg(settings.url()));
        const Clock::time_point began = Clock::now();
        const Outcome outcome = serve();
        savePosition();
        if (outcome.refused) {
            report(Link::Refused, outcome.reason);
            refused = true;
            break;
        }
        // A broker that takes each connection and soon drops it is waited for as one that is down.
        if (outcome.wasConnected && Clock::now() - began >= timing.heldConnection)
            retry = timing.firstRetry;
        if (stopping())
            break;
        const double seconds = std::chrono::duration<double>(retry).count();
        report(Link::Waiting, QStringLiteral("%1: %2; trying again in %3 s")
                                  .arg(settings.url(), outcome.reason, QString::number(seconds, 'g', 3)));
        if (!sleepFor(retry))
            break;
        retry = std::min<std::chrono::milliseconds>(retry * 2, timing.lastRetry);
    }
    if (!refused)
        report(Link::Stopped, QStringLiteral("not publishing"));
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    finishedChanged.notify_all();
}

QString MqttPublisher::Session::failure(const QString &step, int rc) const
{
    QString why;
    if (rc == MOSQ_ERR_ERRNO)
        why = MqttWait::errorText(failedErrno);
    else if (rc == MOSQ_ERR_KEEPALIVE)
        why = QStringLiteral("the broker did not answer within the keep-alive time (%1 s)").arg(keepAliveSeconds);
    else if (rc == MOSQ_ERR_EAI)
        why = QStringLiteral("the broker's host name cannot be looked up");
    else if (!lastLog.isEmpty() && (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE))
        why = lastLog;
    else if (rc == MOSQ_ERR_UNKNOWN || QByteArray(libmosquitto->strerror(rc)) == "Unknown error.")
        why = QStringLiteral("libmosquitto error %1").arg(rc);
    else
        why = QString::fromUtf8(libmosquitto->strerror(rc));
    if (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    return step + QStringLiteral(": ") + why;
}

MqttPublisher::Session::Outcome MqttPublisher::Session::serve()
{
    Outcome outcome;
    if (!setUpClient(outcome))
        return outcome;
    int rc = connectClient(outcome);
    while (rc == MOSQ_ERR_SUCCESS && !outcome.done)
        rc = turn(outcome);
    endSession(rc, outcome);
    return outcome;
}

bool MqttPublisher::Session::setUpClient(Outcome &outcome)
{
    const QByteArray clientId = ("yw3108-" + MqttSettings::topicId(settings.stationTopic())).toUtf8();
    client = libmosquitto->create(clientId.constData(), true, this);
    if (!client) {
        outcome.reason = QStringLiteral("no MQTT client could be made");
        return false;
    }
    connack = -1;
    connected = false;
    closing = false;
    offlineMid = -1;
    offlineAcknowledged = false;
    lastLog.clear();
    window.clear();
    readOffset = acknowledgedOffset;
    unacknowledged = 0;
    silenceTold = 0;

    libmosquitto->intOption(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    libmosquitto->connectCallbackSet(client, &Session::onConnect);
    libmosquitto->publishCallbackSet(client, &Session::onPublish);
    libmosquitto->logCallbackSet(client, &Session::onLog);
    const QByteArray availability = settings.availabilityTopic().toUtf8();
    libmosquitto->willSet(client, availability.constData(), 7, "offline", 1, true);
    const QByteArray user = settings.user.toUtf8();
    const QByteArray password = settings.password.toUtf8();
    if (!user.isEmpty())
        libmosquitto->usernamePwSet(client, user.constData(), password.isEmpty() ? nullptr : password.constData());
    if (!settings.tls || setUpTls(outcome))
        return true;
    libmosquitto->destroy(client);
    client = nullptr;
    return false;
}

bool MqttPublisher::Session::setUpTls(Outcome &outcome)
{
    // The peer's certificate and its host name are always checked, against the CA given or the
    // system's store.
    const QByteArray caFile = QFile::encodeName(settings.caFile);
    int rc = MOSQ_ERR_SUCCESS;
    if (caFile.isEmpty()) {
        libmosquitto->intOption(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        rc = libmosquitto->tlsSet(client, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
    } else {
        rc = libmosquitto->tlsSet(client, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS)
        rc = libmosquitto->tlsOptsSet(client, 1, "tlsv1.2", nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
        return true;
    failedErrno = errno;
    outcome.refused = true;
    outcome.reason = failure(QStringLiteral("TLS for %1 cannot be set up").arg(settings.url()), rc);
    return false;
}

int MqttPublisher::Session::connectClient(Outcome &outcome)
{
    const QByteArray host = settings.host.toUtf8();
    const int rc = libmosquitto->connect(client, host.constData(), settings.port, keepAliveSeconds);
    if (rc == MOSQ_ERR_SUCCESS)
        return rc;
    failedErrno = errno;
    outcome.refused = rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE;
    outcome.reason = failure(outcome.refused ? QStringLiteral("TLS with %1 failed").arg(settings.url())
                                             : QStringLiteral("connecting"),
                             rc);
    return rc;
}

// One turn of the connection: what the socket has, what the broker answered, what the owner
// handed over.
int MqttPublisher::Session::turn(Outcome &outcome)
{
    int timeout = 1000;
    if (closing)
        timeout = int(std::max<qint64>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(offlineDeadline - Clock::now()).count()));
    MqttWait::Readiness ready;
    if (!MqttWait::poll(wakeup, libmosquitto->socket(client), libmosquitto->wantWrite(client), timeout, ready,
                        failedErrno)) {
        outcome.reason = failure(QStringLiteral("waiting for the broker"), MOSQ_ERR_ERRNO);
        return MOSQ_ERR_ERRNO;
    }
    if (ready.woken)
        wakeup.clear();
    const int rc = exchange(ready);
    if (answered(outcome) || rc != MOSQ_ERR_SUCCESS)
        return rc;
    bool stop = false;
    takeShared(stop);
    savePosition();
    outcome.done = closeWhenStopped(stop);
    tellSilence();
    return MOSQ_ERR_SUCCESS;
}

int MqttPublisher::Session::exchange(const MqttWait::Readiness &socket)
{
    int rc = MOSQ_ERR_SUCCESS;
    const char *step = nullptr;
    if (socket.readable) {
        rc = libmosquitto->loopRead(client, 1);
        step = "reading from the broker";
    }
    if (rc == MOSQ_ERR_SUCCESS && socket.writable) {
        rc = libmosquitto->loopWrite(client, 1);
        step = "writing to the broker";
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = libmosquitto->loopMisc(client);
        step = "keeping the connection";
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        failedErrno = errno;
        lastStep = QString::fromLatin1(step);
    }
    return rc;
}

// The broker's answer to the connection: false while it stands.
bool MqttPublisher::Session::answered(Outcome &outcome)
{
    if (connack > 0) {
        // A refusing broker closes the connection right after its answer. 1 protocol, 2 client
        // identifier, 4 user name or password, 5 not authorised: nothing that waiting mends. 3 is
        // a broker that is not ready yet.
        outcome.refused = connack != 3;
        QString answer = QString::fromUtf8(libmosquitto->connackString(connack));
        if (answer.endsWith(QLatin1Char('.')))
            answer.chop(1);
        outcome.reason = QStringLiteral("the broker at %1 refused the connection: %2").arg(settings.url(), answer);
        if (connack == 4 || connack == 5)
            outcome.reason += QStringLiteral(" (check the user and password)");
        outcome.done = true;
        return true;
    }
    if (connack == 0 && !connected) {
        connected = true;
        linkUp = true;
        outcome.wasConnected = true;
        report(Link::Connected, QStringLiteral("connected to %1").arg(settings.url()));
        announce();
    }
    return false;
}

void MqttPublisher::Session::takeShared(bool &stop)
{
    bool grew = false;
    bool anew = false;
    QByteArray state;
    bool availability = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = stopRequested;
        grew = journalGrew;
        journalGrew = false;
        anew = journalStartedAnew;
        journalStartedAnew = false;
        readableEnd = journalEnd;
        if (connected && stateChanged) {
            state = statePayload;
            stateChanged = false;
        }
        if (connected && availabilityChanged) {
            availability = true;
            lastBoardUp = boardUp;
            availabilityChanged = false;
        }
    }
    if (anew) {
        // What was in flight came from the old file; its acknowledgements no longer move the
        // position.
        window.clear();
        readOffset = acknowledgedOffset = 0;
    }
    if (!connected || closing)
        return;
    if (availability)
        publish(settings.availabilityTopic().toUtf8(), lastBoardUp ? "online" : "offline", true);
    if (!state.isEmpty())
        publish(settings.stateTopic().toUtf8(), state, true);
    if (grew || anew || window.size() < maxInFlight)
        pump();
}

// On a stop, "offline" first, acknowledged or given up on after a grace; true when the
// connection is done.
bool MqttPublisher::Session::closeWhenStopped(bool stop)
{
    if (!stop)
        return false;
    if (!connected)
        return true;
    if (!closing) {
        closing = true;
        offlineDeadline = Clock::now() + offlineGrace;
        publish(settings.availabilityTopic().toUtf8(), "offline", true, &offlineMid);
    }
    if (!offlineAcknowledged && Clock::now() < offlineDeadline)
        return false;
    libmosquitto->disconnect(client);
    return true;
}

// A broker that keeps the connection and acknowledges nothing is no connection to count on:
// said at the first silence and at each doubling of it.
void MqttPublisher::Session::tellSilence()
{
    if (!connected || unacknowledged == 0 || Clock::now() - silentSince < timing.silentBroker)
        return;
    const qint64 seconds = std::max<qint64>(1, secondsSince(silentSince));
    if (silenceTold > 0 && seconds < 2 * silenceTold)
        return;
    silenceTold = seconds;
    report(Link::Connected,
           QStringLiteral("connected to %1, nothing acknowledged for %2 s").arg(settings.url()).arg(seconds));
}

void MqttPublisher::Session::endSession(int rc, Outcome &outcome)
{
    if (rc != MOSQ_ERR_SUCCESS && outcome.reason.isEmpty()) {
        // A TLS failure before the broker answered is the handshake's: the certificate or the
        // protocol, which waiting does not mend.
        if ((rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE) && connack < 0) {
            outcome.refused = true;
            outcome.reason = failure(QStringLiteral("TLS with %1 failed").arg(settings.url()), rc);
        } else {
            outcome.reason = failure(lastStep, rc);
        }
    }
    libmosquitto->destroy(client);
    client = nullptr;
    connected = false;
    linkUp = false;
    window.clear();
}

void MqttPublisher::Session::publish(const QByteArray &topic, const QByteArray &payload, bool retain, int *mid)
{
    if (libmosquitto->publish(client, mid, topic.constData(), payload.size(), payload.constData(), 1, retain)
        == MOSQ_ERR_SUCCESS)
        sent();
}

void MqttPublisher::Session::sent()
{
    if (unacknowledged++ == 0)
        silentSince = Clock::now();
}

void MqttPublisher::Session::announce()
{
    for (const MqttMessage &message : discovery)
        publish(message.topic.toUtf8(), message.payload, message.retain);
    QByteArray state;
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastBoardUp = boardUp;
        availabilityChanged = false;
        state = statePayload;
        stateChanged = false;
    }
    publish(settings.availabilityTopic().toUtf8(), lastBoardUp ? "online" : "offline", true);
    if (!state.isEmpty())
        publish(settings.stateTopic().toUtf8(), state, true);
    pump();
}

void MqttPublisher::Session::pump()
{
    if (window.size() >= maxInFlight)
        return;
    QFile journal(journalPath);
    if (!journal.open(QIODevice::ReadOnly))
        return;
    {
        // Only the owner's journal is published: a file put at its path is not, until the owner
        // starts on it.
        std::lock_guard<std::mutex> lock(mutex);
        if (MqttWait::fileIdentity(journal) != journalIdentity)
            return;
    }
    if (readableEnd < readOffset) {
        qCWarning(lcFiles) << "the journal" << journalPath << "is shorter than the strikes published from it:"
                           << "publishing it from its start";
        window.clear();
        readOffset = acknowledgedOffset = 0;
    }
    if (!journal.seek(readOffset))
        return;
    while (window.size() < maxInFlight && readOffset < readableEnd) {
        QByteArray line = journal.readLine(StormJournal::maxLineBytes + 1);
        if (line.isEmpty())
            break;
        qint64 length = line.size();
        if (!line.endsWith('\n')) {
            if (length <= StormJournal::maxLineBytes)
                break; // the rest of the line is still to be written
            // Far too long for an event: skipped up to its end.
            while (!line.endsWith('\n')) {
                line = journal.readLine(StormJournal::maxLineBytes + 1);
                if (line.isEmpty())
                    return; // its end is still to come
                length += line.size();
            }
            line.clear();
        }
        const qint64 end = readOffset + length;
        if (end > readableEnd)
            break;
        readOffset = end;
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        // Disturbers, noise, a CSV journal's header and what a crash left of a line are no strikes.
        const std::optional<QJsonObject> record = StormJournal::parseLine(line, journalFormat);
        InFlight entry{0, end, true};
        if (record && record->value(QLatin1String("kind")).toString() == lightning) {
            const QByteArray payload = QJsonDocument(*record).toJson(QJsonDocument::Compact);
            if (libmosquitto->publish(client, &entry.mid, strikeTopic.constData(), payload.size(), payload.constData(),
                                      1, false)
                != MOSQ_ERR_SUCCESS) {
                readOffset = end - length;
                break;
            }
            sent();
            entry.acknowledged = false;
        }
        window.push_back(entry);
    }
    advance();
}

void MqttPublisher::Session::acknowledge(int mid)
{
    if (unacknowledged > 0)
        --unacknowledged;
    silentSince = Clock::now();
    if (silenceTold > 0) {
        silenceTold = 0;
        report(Link::Connected, QStringLiteral("connected to %1").arg(settings.url()));
    }
    if (closing && mid == offlineMid)
        offlineAcknowledged = true;
    for (InFlight &entry : window) {
        if (!entry.acknowledged && entry.mid == mid) {
            entry.acknowledged = true;
            ++acknowledged;
            break;
        }
    }
    advance();
}

void MqttPublisher::Session::advance()
{
    while (!window.empty() && window.front().acknowledged) {
        acknowledgedOffset = window.front().end;
        window.pop_front();
    }
}

MqttPublisher::MqttPublisher(const MqttSettings &settings, const QString &journalPath, QObject *parent)
    : QObject(parent)
    , session(std::make_shared<Session>(settings, journalPath))
{
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

bool MqttPublisher::start(QString &error)
{
    if (session->thread.joinable() || session->finished)
        return true;
    session->libmosquitto = MosquittoLibrary::load(error);
    if (!session->libmosquitto)
        return false;
    for (const MqttWait::Wakeup *wakeup : {&session->wakeup, &session->reported}) {
        if (wakeup->descriptor() == -1) {
            error = QStringLiteral("no event descriptor for the MQTT connection: %1").arg(wakeup->error());
            return false;
        }
    }
    if (!session->loadPosition(error))
        return false;
    reportNotifier = new QSocketNotifier(session->reported.descriptor(), QSocketNotifier::Read, this);
    connect(reportNotifier, &QSocketNotifier::activated, this, &MqttPublisher::takeReports);
    setLink(Link::Connecting, QStringLiteral("connecting to %1").arg(session->settings.url()));
    const std::shared_ptr<Session> running = session;
    session->thread = std::thread([running] { running->run(); });
    return true;
}

void MqttPublisher::stop()
{
    if (!session->thread.joinable())
        return;
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(session->mutex);
        session->stopRequested = true;
        session->wake();
        // A connected link says "offline" first; any other is asleep or blocked in connecting.
        const auto patience = session->linkUp ? offlineGrace + 1s : 200ms;
        finished = session->finishedChanged.wait_for(lock, patience, [this] { return session->finished; });
    }
    takeReports();
    delete reportNotifier;
    reportNotifier = nullptr;
    if (finished)
        session->thread.join();
    else
        session->thread.detach();
    setLink(currentLink == Link::Refused ? Link::Refused : Link::Stopped,
            currentLink == Link::Refused ? currentText : QStringLiteral("not publishing"));
}

void MqttPublisher::setTiming(const Timing &timing)
{
    if (!session->thread.joinable())
        session->timing = timing;
}

void MqttPublisher::journalAppended()
{
    const qint64 size = QFileInfo(session->journalPath).size();
    std::lock_guard<std::mutex> lock(session->mutex);
    session->journalEnd = size;
    session->journalGrew = true;
    session->wake();
}

void MqttPublisher::journalRestarted()
{
    const qint64 size = QFileInfo(session->journalPath).size();
    const auto identity = MqttWait::fileIdentity(session->journalPath);
    std::lock_guard<std::mutex> lock(session->mutex);
    session->journalIdentity = identity;
    session->journalEnd = size;
    session->journalStartedAnew = true;
    session->journalGrew = true;
    session->wake();
}

void MqttPublisher::setReport(const StationReport &report)
{
    std::lock_guard<std::mutex> lock(session->mutex);
    session->statePayload = QJsonDocument(report.toJson()).toJson(QJsonDocument::Compact);
    session->stateChanged = true;
    if (report.boardUp != session->boardUp) {
        session->boardUp = report.boardUp;
        session->availabilityChanged = true;
    }
    session->wake();
}

qint64 MqttPublisher::acknowledgedStrikes() const
{
    return session->acknowledged;
}

void MqttPublisher::takeReports()
{
    session->reported.clear();
    std::deque<std::pair<Link, QString>> taken;
    {
        std::lock_guard<std::mutex> lock(session->mutex);
        taken.swap(session->reports);
    }
    for (const auto &[link, text] : taken)
        setLink(link, text);
}

void MqttPublisher::setLink(Link link, const QString &text)
{
    if (link == currentLink && text == currentText)
        return;
    currentLink = link;
    currentText = text;
    emit linkChanged(link, text);
}
