#include "publish/MqttPublisher.h"

#include "base/KOVLogging.h"
#include "base/KOVSaveFile.h"
#include "publish/HomeAssistantDiscovery.h"
#include "publish/StationReport.h"
#include "watch/StormJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSocketNotifier>

#include <mosquitto.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
constexpr auto firstRetry = 500ms;
constexpr auto lastRetry = 60s;
// How long a stop waits for the broker to acknowledge "offline".
constexpr auto offlineGrace = 2s;

void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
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
        , wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , reportFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (settings.discovery)
            discovery = homeAssistantDiscovery(settings);
    }
    ~Session()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
        if (reportFd >= 0)
            ::close(reportFd);
    }

    bool loadPosition(QString &error);
    void run();
    void wake()
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    const MqttSettings settings;
    const QString journalPath;
    const QString positionFile;
    const StormJournal::Format journalFormat;
    const QByteArray strikeTopic;
    const QString lightning;
    QVector<MqttMessage> discovery;
    // The thread wakes the connection's thread through wakeFd, and is told of through reportFd.
    const int wakeFd;
    const int reportFd;

    // Shared with the publisher's thread, under mutex.
    std::mutex mutex;
    std::condition_variable finishedChanged;
    std::deque<std::pair<Link, QString>> reports;
    bool stopRequested = false;
    bool journalGrew = false;
    // Up to here the journal's owner has written whole records; what lies beyond may be a write
    // it is still making or will take back.
    qint64 journalEnd = 0;
    QByteArray statePayload;
    bool stateChanged = false;
    bool boardUp = true;
    bool availabilityChanged = false;
    bool finished = false;
    std::thread thread;
    std::atomic<qint64> acknowledged{0};
    std::atomic<bool> linkUp{false};

private:
    struct Outcome
    {
        bool wasConnected = false;
        bool refused = false;
        QString reason;
    };
    struct InFlight
    {
        int mid = 0;
        qint64 end = 0;  // of its journal line
        bool acknowledged = false;
    };

    Outcome serve();
    void announce();
    void publish(const QByteArray &topic, const QByteArray &payload, bool retain, int *mid = nullptr);
    void pump();
    void advance();
    void savePosition();
    QString failure(int rc) const;
    void report(Link link, const QString &text);
    bool sleepFor(std::chrono::milliseconds duration);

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
    bool lastBoardUp = true;
    QString lastLog;
    qint64 readOffset = 0;
    qint64 readableEnd = 0;
    qint64 acknowledgedOffset = 0;
    qint64 savedOffset = -1;
    std::deque<InFlight> window;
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
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(reportFd, &one, sizeof one);
}

bool MqttPublisher::Session::sleepFor(std::chrono::milliseconds duration)
{
    const Clock::time_point end = Clock::now() + duration;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopRequested)
                return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left <= 0ms)
            return true;
        pollfd wakeup{wakeFd, POLLIN, 0};
        if (::poll(&wakeup, 1, int(left.count())) > 0) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof count);
        }
    }
}

void MqttPublisher::Session::run()
{
    // A write to a socket the broker closed must fail with EPIPE here, not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    std::chrono::milliseconds retry = firstRetry;
    bool refused = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopRequested)
                break;
        }
        report(Link::Connecting, QStringLiteral("connecting to %1").arg(settings.url()));
        const Outcome outcome = serve();
        savePosition();
        if (outcome.refused) {
            report(Link::Refused, outcome.reason);
            refused = true;
            break;
        }
        if (outcome.wasConnected)
            retry = firstRetry;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopRequested)
                break;
        }
        const double seconds = std::chrono::duration<double>(retry).count();
        report(Link::Waiting, QStringLiteral("%1: %2; trying again in %3 s")
                                  .arg(settings.url(), outcome.reason, QString::number(seconds, 'g', 3)));
        if (!sleepFor(retry))
            break;
        retry = std::min<std::chrono::milliseconds>(retry * 2, lastRetry);
    }
    if (!refused)
        report(Link::Stopped, QStringLiteral("not publishing"));
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    finishedChanged.notify_all();
}

QString MqttPublisher::Session::failure(int rc) const
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!lastLog.isEmpty() && (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE))
        return lastLog;
    return QString::fromUtf8(mosquitto_strerror(rc));
}

MqttPublisher::Session::Outcome MqttPublisher::Session::serve()
{
    Outcome outcome;
    const QByteArray clientId = ("yw3108-" + MqttSettings::topicId(settings.stationTopic())).toUtf8();
    client = mosquitto_new(clientId.constData(), true, this);
    if (!client) {
        outcome.reason = QStringLiteral("no MQTT client could be made");
        return outcome;
    }
    connack = -1;
    connected = false;
    closing = false;
    offlineMid = -1;
    offlineAcknowledged = false;
    lastLog.clear();
    window.clear();
    readOffset = acknowledgedOffset;

    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client, &Session::onConnect);
    mosquitto_publish_callback_set(client, &Session::onPublish);
    mosquitto_log_callback_set(client, &Session::onLog);
    const QByteArray availability = settings.availabilityTopic().toUtf8();
    mosquitto_will_set(client, availability.constData(), 7, "offline", 1, true);
    const QByteArray user = settings.user.toUtf8();
    const QByteArray password = settings.password.toUtf8();
    if (!user.isEmpty())
        mosquitto_username_pw_set(client, user.constData(), password.isEmpty() ? nullptr : password.constData());
    const QByteArray caFile = QFile::encodeName(settings.caFile);
    int rc = MOSQ_ERR_SUCCESS;
    if (settings.tls) {
        // The peer's certificate and its host name are always checked, against the CA given or
        // the system's store.
        if (caFile.isEmpty()) {
            mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            rc = mosquitto_tls_set(client, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
        } else {
            rc = mosquitto_tls_set(client, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
        }
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(client, 1, "tlsv1.2", nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            outcome.refused = true;
            outcome.reason = QStringLiteral("TLS for %1 cannot be set up: %2").arg(settings.url(), failure(rc));
        }
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        const QByteArray host = settings.host.toUtf8();
        rc = mosquitto_connect(client, host.constData(), settings.port, keepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) {
            outcome.refused = rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE;
            outcome.reason = outcome.refused ? QStringLiteral("TLS with %1 failed: %2").arg(settings.url(), failure(rc))
                                             : failure(rc);
        }
    }
    Clock::time_point offlineDeadline;
    while (rc == MOSQ_ERR_SUCCESS) {
        int timeout = 1000;
        if (closing)
            timeout = int(std::max<qint64>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(offlineDeadline - Clock::now()).count()));
        pollfd fds[2] = {{wakeFd, POLLIN, 0},
                         {mosquitto_socket(client), short(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            rc = MOSQ_ERR_ERRNO;
            break;
        }
        if (fds[0].revents & POLLIN) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof count);
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            rc = mosquitto_loop_read(client, 1);
        if (rc == MOSQ_ERR_SUCCESS && (fds[1].revents & POLLOUT))
            rc = mosquitto_loop_write(client, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(client);
        // A refusing broker closes the connection right after its answer.
        if (connack > 0) {
            // 1 protocol, 2 client identifier, 4 user name or password, 5 not authorised: nothing
            // that waiting mends. 3 is a broker that is not ready yet.
            outcome.refused = connack != 3;
            QString answer = QString::fromUtf8(mosquitto_connack_string(connack));
            if (answer.endsWith(QLatin1Char('.')))
                answer.chop(1);
            outcome.reason = QStringLiteral("the broker at %1 refused the connection: %2").arg(settings.url(), answer);
            if (connack == 4 || connack == 5)
                outcome.reason += QStringLiteral(" (check the user and password)");
            break;
        }
        if (rc != MOSQ_ERR_SUCCESS)
            break;
        if (connack == 0 && !connected) {
            connected = true;
            linkUp = true;
            outcome.wasConnected = true;
            report(Link::Connected, QStringLiteral("connected to %1").arg(settings.url()));
            announce();
        }

        bool stop = false;
        bool grew = false;
        QByteArray state;
        bool availability = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = stopRequested;
            grew = journalGrew;
            journalGrew = false;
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
        if (connected && !closing) {
            if (availability)
                publish(settings.availabilityTopic().toUtf8(), lastBoardUp ? "online" : "offline", true);
            if (!state.isEmpty())
                publish(settings.stateTopic().toUtf8(), state, true);
            if (grew || window.size() < maxInFlight)
                pump();
        }
        savePosition();
        if (stop) {
            if (!connected)
                break;
            if (!closing) {
                closing = true;
                offlineDeadline = Clock::now() + offlineGrace;
                publish(settings.availabilityTopic().toUtf8(), "offline", true, &offlineMid);
            }
            if (offlineAcknowledged || Clock::now() >= offlineDeadline) {
                mosquitto_disconnect(client);
                break;
            }
        }
    }
    if (rc != MOSQ_ERR_SUCCESS && outcome.reason.isEmpty()) {
        outcome.reason = failure(rc);
        // A TLS failure before the broker answered is the handshake's: the certificate or the
        // protocol, which waiting does not mend.
        if ((rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE) && connack < 0) {
            outcome.refused = true;
            outcome.reason = QStringLiteral("TLS with %1 failed: %2").arg(settings.url(), outcome.reason);
        }
    }
    mosquitto_destroy(client);
    client = nullptr;
    connected = false;
    linkUp = false;
    window.clear();
    return outcome;
}

void MqttPublisher::Session::publish(const QByteArray &topic, const QByteArray &payload, bool retain, int *mid)
{
    mosquitto_publish(client, mid, topic.constData(), payload.size(), payload.constData(), 1, retain);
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
                break;  // the rest of the line is still to be written
            // Far too long for an event: skipped up to its end.
            while (!line.endsWith('\n')) {
                line = journal.readLine(StormJournal::maxLineBytes + 1);
                if (line.isEmpty())
                    return;  // its end is still to come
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
            if (mosquitto_publish(client, &entry.mid, strikeTopic.constData(), payload.size(), payload.constData(), 1,
                                  false)
                != MOSQ_ERR_SUCCESS) {
                readOffset = end - length;
                break;
            }
            entry.acknowledged = false;
        }
        window.push_back(entry);
    }
    advance();
}

void MqttPublisher::Session::acknowledge(int mid)
{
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
    initialiseLibrary();
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

bool MqttPublisher::available()
{
    return true;
}

bool MqttPublisher::start(QString &error)
{
    if (session->thread.joinable() || session->finished)
        return true;
    if (session->wakeFd < 0 || session->reportFd < 0) {
        error = QStringLiteral("no event descriptor for the MQTT connection: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!session->loadPosition(error))
        return false;
    reportNotifier = new QSocketNotifier(session->reportFd, QSocketNotifier::Read, this);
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

void MqttPublisher::journalAppended()
{
    const qint64 size = QFileInfo(session->journalPath).size();
    std::lock_guard<std::mutex> lock(session->mutex);
    session->journalEnd = size;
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
    quint64 count = 0;
    [[maybe_unused]] const ssize_t got = ::read(session->reportFd, &count, sizeof count);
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
