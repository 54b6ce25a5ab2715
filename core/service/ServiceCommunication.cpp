#include "service/ServiceCommunication.h"

#include "base/KOVPause.h"
#include "base/KOVRegularFile.h"
#include "service/ServiceClientSocket.h"
#include "service/ServiceProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLibrary>
#include <QScopedValueRollback>

#include <algorithm>
#include <utility>

namespace {

// The service answers once the board did, which a board's own time-outs bound well below this.
constexpr int answerTimeoutMs = 30000;
constexpr int connectTimeoutMs = 2000;
// How often a request refused as busy is tried again.
constexpr int busyPollMs = 50;

const char *const buzzerModes[] = {"off", "lightning", "all"};

HidDeviceInfo boardInfo(const QJsonObject &json)
{
    HidDeviceInfo info;
    info.path = json.value(QLatin1String("path")).toString();
    info.vendorId = quint16(json.value(QLatin1String("vendor_id")).toString().toUInt(nullptr, 16));
    info.productId = quint16(json.value(QLatin1String("product_id")).toString().toUInt(nullptr, 16));
    info.serial = json.value(QLatin1String("serial")).toString();
    return info;
}

// The TLS module, from the program's own folder (the build tree, Windows) or where the package
// installs it; loaded once, on the first remote connection, and kept for the process.
OpenServiceTlsLink tlsModule(QString &error)
{
    if (!YW3108_SERVICE_TLS) {
        error = QStringLiteral("this build has no TLS (its Qt Network was built without it)");
        return nullptr;
    }
    static const struct Module
    {
        QLibrary library;
        OpenServiceTlsLink open = nullptr;
        QString error;
        Module()
        {
            const QDir programs(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString());
            for (const char *folder : {".", YW3108_SERVICE_TLS_FROM_BIN, YW3108_SERVICE_TLS_FROM_LIBEXEC}) {
                library.setFileName(programs.filePath(QLatin1String(folder) + QStringLiteral("/yw3108servicetls")));
                open = reinterpret_cast<OpenServiceTlsLink>(library.resolve(serviceTlsLinkSymbol));
                if (open)
                    return;
            }
            error = QStringLiteral("its TLS module cannot be loaded: %1").arg(library.errorString());
        }
    } module;
    error = module.error;
    return module.open;
}

} // namespace

ServiceCommunication::ServiceCommunication(const QString &address, const QString &tokenFile, const QString &caFile)
    : path(address)
    , tokenFile(tokenFile)
    , caFile(caFile)
    , link(std::make_unique<ServiceClientSocket>())
{
}

bool ServiceCommunication::readLine(QByteArray &line, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int end = received.indexOf('\n');
        if (end >= 0) {
            line = received.left(end);
            received.remove(0, end + 1);
            return true;
        }
        if (received.size() > ServiceProtocol::maxLineBytes)
            return false;
        const qint64 left = timeoutMs - waited.elapsed();
        if (left <= 0 || !link->readSome(received, int(left)))
            return false;
    }
}

bool ServiceCommunication::connectLink(QString &error)
{
    if (!ServiceProtocol::isTlsAddress(path)) {
        auto local = std::make_unique<ServiceClientSocket>();
        if (!local->connectTo(path, connectTimeoutMs, error))
            return false;
        link = std::move(local);
        if (eventsArrived)
            link->whenReadable([this] { announceEvents(); });
        return true;
    }
    QString host;
    quint16 port = 0;
    if (!ServiceProtocol::parseTlsAddress(path, host, port, error)) {
        lastCode = ServiceProtocol::Usage;
        return false;
    }
    const OpenServiceTlsLink openTls = tlsModule(error);
    if (!openTls) {
        lastCode = ServiceProtocol::NoBoard;
        return false;
    }
    int code = 0;
    ServiceLink *made = openTls(host, port, caFile, connectTimeoutMs, error, code);
    if (!made) {
        // Nothing answering is told as for a local socket that nobody serves.
        lastCode = code == ServiceProtocol::NoBoard ? 0 : code;
        return false;
    }
    link.reset(made);
    if (eventsArrived)
        link->whenReadable([this] { announceEvents(); });
    return true;
}

bool ServiceCommunication::readToken(QByteArray &token, QString &error)
{
    KOVRegularFile::Refusal refusal = KOVRegularFile::Refusal::None;
    if (!KOVRegularFile::readPrivateFile(tokenFile, token, error, &refusal)) {
        lastCode = refusal == KOVRegularFile::Refusal::OpenToOthers || refusal == KOVRegularFile::Refusal::OtherOwner
                       ? ServiceProtocol::Denied
                       : ServiceProtocol::File;
        error = QStringLiteral("token file ") + error;
        return false;
    }
    token = token.trimmed();
    if (token.isEmpty()) {
        lastCode = ServiceProtocol::File;
        error = QStringLiteral("the token file %1 holds no token").arg(tokenFile);
        return false;
    }
    return true;
}

bool ServiceCommunication::authenticate(QByteArray &token, QJsonArray &boards, QString &error)
{
    QJsonValue result;
    const bool accepted = requestOnce(QStringLiteral("authenticate"),
                                      {{QStringLiteral("token"), QString::fromUtf8(token)}}, result, {});
    token.fill('\0');
    if (!accepted) {
        error = lastMessage;
        return false;
    }
    grantedRole = result.toObject().value(QLatin1String("role")).toString();
    if (!request(QStringLiteral("list"), {}, result)) {
        error = lastMessage;
        return false;
    }
    boards = result.toArray();
    return true;
}

bool ServiceCommunication::open(QString &error)
{
    const bool remote = ServiceProtocol::isTlsAddress(path);
    // The token is read first: a file that cannot serve ends here, before the service sees anything.
    QByteArray token;
    if (remote && tokenFile.isEmpty()) {
        lastCode = ServiceProtocol::Usage;
        error = QStringLiteral("a remote service takes a token: give the file that holds it");
        return false;
    }
    if ((remote && !readToken(token, error)) || !connectLink(error))
        return false;
    QByteArray line;
    if (!readLine(line, connectTimeoutMs)) {
        error = QStringLiteral("it sent no hello");
        link->close();
        return false;
    }
    const QJsonObject message = QJsonDocument::fromJson(line).object();
    const QJsonObject hello = message.value(QLatin1String("hello")).toObject();
    if (hello.isEmpty()) {
        // Another user's service (or one that takes no more clients) answers with an error.
        const QJsonObject refused = message.value(QLatin1String("error")).toObject();
        lastCode = refused.value(QLatin1String("code")).toInt(ServiceProtocol::Communication);
        error = refused.value(QLatin1String("message")).toString(QStringLiteral("its hello is not understood"));
        link->close();
        return false;
    }
    if (hello.value(QLatin1String("protocol")).toInt() != ServiceProtocol::version) {
        lastCode = ServiceProtocol::Communication;
        error = QStringLiteral("it speaks protocol %1, not %2")
                    .arg(hello.value(QLatin1String("protocol")).toInt())
                    .arg(ServiceProtocol::version);
        link->close();
        return false;
    }
    // A remote service names its boards to a client that authenticated only.
    QJsonArray boards = hello.value(QLatin1String("boards")).toArray();
    if (remote && !authenticate(token, boards, error)) {
        link->close();
        return false;
    }
    present.clear();
    for (const QJsonValue &board : qAsConst(boards))
        present.append(boardInfo(board.toObject()));
    return true;
}

bool ServiceCommunication::request(const QString &op, QJsonObject arguments, QJsonValue &result,
                                   const std::function<void(const QJsonObject &)> &onEvent)
{
    QElapsedTimer waited;
    waited.start();
    // A refused request did not reach the board, so sending it again changes nothing twice.
    while (!requestOnce(op, arguments, result, onEvent)) {
        if (lastCode != ServiceProtocol::Busy || waited.elapsed() >= busyWaitMs) {
            // As a failed transfer of the board's own: a window looks again, and finds the
            // service gone or the board held.
            emit transferFailed();
            return false;
        }
        KOVPause::wait(int(qMin<qint64>(busyWaitMs - waited.elapsed(), busyPollMs)));
    }
    return true;
}

bool ServiceCommunication::requestOnce(const QString &op, QJsonObject arguments, QJsonValue &result,
                                       const std::function<void(const QJsonObject &)> &onEvent)
{
    const qint64 id = nextId++;
    arguments.insert(QStringLiteral("id"), id);
    arguments.insert(QStringLiteral("op"), op);
    if (!board.isEmpty())
        arguments.insert(QStringLiteral("board"), board);
    lastCode = ServiceProtocol::Communication;
    if (!link->isConnected()) {
        lastMessage = QStringLiteral("the board service at %1 closed the connection").arg(path);
        return false;
    }
    if (requesting) {
        lastCode = ServiceProtocol::Busy;
        lastMessage = QStringLiteral("another request to the board service at %1 is under way").arg(path);
        return false;
    }
    const QScopedValueRollback<bool> waiting(requesting, true);
    link->write(QJsonDocument(arguments).toJson(QJsonDocument::Compact) + '\n');
    QByteArray line;
    // Events go to onEvent or wait for nextEvent and takeEvents; answers to nothing this asked
    // are passed over.
    while (readLine(line, answerTimeoutMs)) {
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        if (answer.contains(QLatin1String("event")) && !answer.contains(QLatin1String("id"))) {
            if (onEvent)
                onEvent(answer);
            else
                keepEvent(answer);
            continue;
        }
        if (answer.value(QLatin1String("id")).toDouble(-1) != double(id))
            continue;
        if (answer.value(QLatin1String("ok")).toBool()) {
            lastCode = 0;
            lastMessage.clear();
            result = answer.value(QLatin1String("result"));
            return true;
        }
        const QJsonObject error = answer.value(QLatin1String("error")).toObject();
        lastError = error;
        lastCode = error.value(QLatin1String("code")).toInt(ServiceProtocol::Communication);
        lastMessage = error.value(QLatin1String("message")).toString();
        return false;
    }
    lastMessage = link->isConnected() ? QStringLiteral("the board service at %1 did not answer").arg(path)
                                      : QStringLiteral("the board service at %1 closed the connection").arg(path);
    return false;
}

bool ServiceCommunication::nextEvent(QJsonObject &event, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    QByteArray line;
    while (events.isEmpty()) {
        const qint64 left = timeoutMs - waited.elapsed();
        if (left < 0 || !readLine(line, int(left)))
            return false;
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        if (message.contains(QLatin1String("event")) && !message.contains(QLatin1String("id")))
            keepEvent(message);
    }
    event = events.takeFirst();
    return true;
}

bool ServiceCommunication::lease()
{
    QJsonValue result;
    return request(QStringLiteral("lease"), {}, result);
}

bool ServiceCommunication::flash(const QString &image, const std::function<void(int)> &progress, QByteArray &output)
{
    QJsonValue result;
    lastError = {};
    const bool flashed = request(QStringLiteral("flash"), {{QStringLiteral("file"), image}}, result,
                                 [this, &progress](const QJsonObject &event) {
                                     if (event.value(QLatin1String("event")).toString()
                                             == QLatin1String("flash-progress")
                                         && event.value(QLatin1String("board")).toString() == board)
                                         progress(event.value(QLatin1String("done")).toInt());
                                 });
    const QJsonObject told = flashed ? result.toObject() : lastError;
    output = told.value(QLatin1String("output")).toString().toLocal8Bit();
    // The board comes back from its bootloader at a path of its own.
    if (flashed && result.toObject().contains(QLatin1String("board")))
        board = result.toObject().value(QLatin1String("board")).toString();
    return flashed;
}

bool ServiceCommunication::beginSequence(QString &error)
{
    if (lease())
        return true;
    error = lastMessage;
    return false;
}

void ServiceCommunication::endSequence()
{
    QJsonValue result;
    request(QStringLiteral("release"), {}, result);
}

void ServiceCommunication::close()
{
    link->close();
    received.clear();
}

bool ServiceCommunication::subscribe()
{
    QJsonValue result;
    // Every board's events, also of boards that arrive later, whichever board requests name.
    const QString chosen = std::exchange(board, QString());
    const bool subscribed = request(QStringLiteral("subscribe"), {}, result);
    board = chosen;
    return subscribed;
}

void ServiceCommunication::keepEvent(const QJsonObject &event)
{
    const QString name = event.value(QLatin1String("event")).toString();
    const QString eventBoard = event.value(QLatin1String("board")).toString();
    if (name == QLatin1String("board-arrived") || name == QLatin1String("board-left")) {
        present.erase(std::remove_if(present.begin(), present.end(),
                                     [&eventBoard](const HidDeviceInfo &info) { return info.path == eventBoard; }),
                      present.end());
        if (name == QLatin1String("board-arrived")) {
            HidDeviceInfo info = boardInfo(event.value(QLatin1String("info")).toObject());
            info.path = eventBoard;
            present.append(info);
        }
    }
    events.append(event);
    announceEvents();
}

void ServiceCommunication::announceEvents()
{
    if (!eventsArrived || announced)
        return;
    announced = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            announced = false;
            eventsArrived();
        },
        Qt::QueuedConnection);
}

QVector<QJsonObject> ServiceCommunication::takeEvents()
{
    // Inside a request, what arrives is the request's to read.
    if (requesting)
        return std::exchange(events, {});
    // One read a call: the link calls again while more waits.
    link->readSome(received, 0);
    QByteArray line;
    while (readLine(line, 0)) {
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        if (message.contains(QLatin1String("event")) && !message.contains(QLatin1String("id")))
            keepEvent(message);
    }
    // A line without its end beyond the limit is no protocol of ours.
    if (received.size() > ServiceProtocol::maxLineBytes)
        close();
    return std::exchange(events, {});
}

void ServiceCommunication::whenEventsArrive(std::function<void()> arrived)
{
    eventsArrived = std::move(arrived);
    link->whenReadable([this] { announceEvents(); });
}

int ServiceCommunication::failed(int status) const
{
    return lastCode == ServiceProtocol::Verify ? VerifyError : status;
}

int ServiceCommunication::hwConnect()
{
    // The connection is made by open(): connecting picks the board requests name.
    return link->isConnected() ? 0 : ConnectionError;
}

// The connection stays for the events of the service's other boards: close() ends it.
void ServiceCommunication::hwDisconnect() {}

int ServiceCommunication::hwReadRegister(uchar reg, uchar *value)
{
    QJsonValue result;
    if (!request(QStringLiteral("read"), {{QStringLiteral("address"), int(reg)}}, result))
        return failed(ReadError);
    *value = uchar(result.toObject().value(QLatin1String("value")).toInt());
    return 0;
}

int ServiceCommunication::hwWriteRegister(uchar reg, uchar value)
{
    QJsonValue result;
    if (!request(QStringLiteral("write"),
                 {{QStringLiteral("address"), int(reg)}, {QStringLiteral("value"), int(value)}}, result))
        return failed(WriteError);
    return 0;
}

int ServiceCommunication::modifyRegister(uchar reg, uchar mask, uchar value, bool, bool doEmit, uchar)
{
    QJsonValue result;
    if (!request(QStringLiteral("modify"),
                 {{QStringLiteral("address"), int(reg)},
                  {QStringLiteral("mask"), int(mask)},
                  {QStringLiteral("value"), int(value)}},
                 result))
        return failed(WriteError);
    if (doEmit)
        emit dataChanged(reg, 0, false, uchar(result.toObject().value(QLatin1String("value")).toInt()));
    return 0;
}

int ServiceCommunication::hwReadMultiRegister(quint8 address, quint8 count, QByteArray &values)
{
    QJsonValue result;
    if (!request(QStringLiteral("read"),
                 {{QStringLiteral("address"), int(address)}, {QStringLiteral("count"), int(count)}}, result))
        return failed(ReadError);
    const QJsonArray read = result.toObject().value(QLatin1String("values")).toArray();
    if (read.size() != count)
        return ReadError;
    values.clear();
    for (const QJsonValue &value : read)
        values.append(char(value.toInt()));
    return 0;
}

int ServiceCommunication::readLogMemory(QByteArray &log, quint8 block, quint8 count)
{
    QJsonValue result;
    if (!request(QStringLiteral("read-log"),
                 {{QStringLiteral("block"), int(block)}, {QStringLiteral("count"), int(count)}}, result))
        return failed(ReadError);
    const QJsonArray read = result.toObject().value(QLatin1String("values")).toArray();
    if (read.size() != count)
        return ReadError;
    for (const QJsonValue &value : read)
        log.append(char(value.toInt()));
    return 0;
}

int ServiceCommunication::getFrequencyResult(quint8 oscillator, quint32 &frequency)
{
    static const char *const names[] = {"trco", "srco", "lco"};
    if (oscillator < 1 || oscillator > 3)
        return ReadError;
    const QString name = QLatin1String(names[oscillator - 1]);
    QJsonValue result;
    if (!request(QStringLiteral("measure"), {{QStringLiteral("oscillator"), name}}, result))
        return failed(ReadError);
    frequency = quint32(result.toObject().value(name + QStringLiteral("_hz")).toDouble());
    return 0;
}

int ServiceCommunication::calibrateRCOs()
{
    QJsonValue result;
    return request(QStringLiteral("calibrate"), {{QStringLiteral("oscillator"), QStringLiteral("rco")}}, result)
               ? 0
               : failed(WriteError);
}

int ServiceCommunication::calibrateLCO(quint8 &step, quint32 &frequency)
{
    QJsonValue result;
    if (!request(QStringLiteral("calibrate"), {{QStringLiteral("oscillator"), QStringLiteral("lco")}}, result))
        return failed(ReadError);
    step = quint8(result.toObject().value(QLatin1String("tuning_step")).toInt());
    frequency = quint32(result.toObject().value(QLatin1String("lco_hz")).toDouble());
    return 0;
}

int ServiceCommunication::restoreDefaultSettings()
{
    QJsonValue result;
    return request(QStringLiteral("restore-defaults"), {}, result) ? 0 : failed(WriteError);
}

int ServiceCommunication::saveSettings()
{
    QJsonValue result;
    return request(QStringLiteral("store"), {}, result) ? 0 : failed(WriteError);
}

int ServiceCommunication::getBuzzerState(int &mode)
{
    QJsonValue result;
    if (!request(QStringLiteral("buzzer"), {}, result))
        return failed(ReadError);
    mode = result.toObject().value(QLatin1String("mode")).toInt();
    return 0;
}

void ServiceCommunication::setBuzzer(int mode)
{
    // The read of the state that follows tells whether the board took it.
    QJsonValue result;
    if (mode >= 0 && mode <= 2)
        request(QStringLiteral("buzzer"), {{QStringLiteral("mode"), QLatin1String(buzzerModes[mode])}}, result);
}

int ServiceCommunication::setRTCTime()
{
    QJsonValue result;
    return request(QStringLiteral("sync-clock"), {}, result) ? 0 : failed(WriteError);
}

// The service sets the time of its own machine, which a local socket shares with the tool.
int ServiceCommunication::setRTCTime(const QDateTime &)
{
    return setRTCTime();
}

int ServiceCommunication::getRTCTime(QDateTime &time)
{
    QJsonValue result;
    if (!request(QStringLiteral("clock"), {}, result))
        return failed(ReadError);
    // The board's own year within the century, as the board gives it.
    QDateTime read = QDateTime::fromString(result.toObject().value(QLatin1String("board_time")).toString(),
                                           Qt::ISODate);
    if (!read.isValid())
        return ReadError;
    read.setTimeSpec(Qt::UTC);
    time = read.addYears(-2000);
    return 0;
}

int ServiceCommunication::getFirmwareInformation(QString &text)
{
    QJsonValue result;
    if (!request(QStringLiteral("info"), {}, result))
        return failed(ReadError);
    text = result.toObject().value(QLatin1String("firmware")).toString();
    return 0;
}

int ServiceCommunication::getFirmwareNumber(quint32 &number)
{
    QJsonValue result;
    if (!request(QStringLiteral("info"), {}, result))
        return failed(ReadError);
    const QJsonObject info = result.toObject();
    number = quint32(info.value(QLatin1String("firmware_major")).toInt()) << 16
             | quint32(info.value(QLatin1String("firmware_minor")).toInt()) << 8
             | quint32(info.value(QLatin1String("firmware_marker")).toInt());
    return 0;
}
