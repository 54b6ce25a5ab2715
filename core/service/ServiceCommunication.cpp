#include "service/ServiceCommunication.h"

#include "base/KOVPause.h"
#include "service/ServiceProtocol.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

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

} // namespace

ServiceCommunication::ServiceCommunication(const QString &socketPath)
    : path(socketPath)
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
        if (left <= 0 || !socket.readSome(received, int(left)))
            return false;
    }
}

bool ServiceCommunication::open(QString &error)
{
    if (!socket.connectTo(path, connectTimeoutMs, error))
        return false;
    QByteArray line;
    if (!readLine(line, connectTimeoutMs)) {
        error = QStringLiteral("it sent no hello");
        socket.close();
        return false;
    }
    const QJsonObject message = QJsonDocument::fromJson(line).object();
    const QJsonObject hello = message.value(QLatin1String("hello")).toObject();
    if (hello.isEmpty()) {
        // Another user's service (or one that takes no more clients) answers with an error.
        const QJsonObject refused = message.value(QLatin1String("error")).toObject();
        lastCode = refused.value(QLatin1String("code")).toInt(ServiceProtocol::Communication);
        error = refused.value(QLatin1String("message")).toString(QStringLiteral("its hello is not understood"));
        socket.close();
        return false;
    }
    if (hello.value(QLatin1String("protocol")).toInt() != ServiceProtocol::version) {
        lastCode = ServiceProtocol::Communication;
        error = QStringLiteral("it speaks protocol %1, not %2")
                    .arg(hello.value(QLatin1String("protocol")).toInt())
                    .arg(ServiceProtocol::version);
        socket.close();
        return false;
    }
    present.clear();
    for (const QJsonValue &board : hello.value(QLatin1String("boards")).toArray())
        present.append(boardInfo(board.toObject()));
    return true;
}

bool ServiceCommunication::request(const QString &op, QJsonObject arguments, QJsonValue &result)
{
    QElapsedTimer waited;
    waited.start();
    // A refused request did not reach the board, so sending it again changes nothing twice.
    while (!requestOnce(op, arguments, result)) {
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

bool ServiceCommunication::requestOnce(const QString &op, QJsonObject arguments, QJsonValue &result)
{
    const qint64 id = nextId++;
    arguments.insert(QStringLiteral("id"), id);
    arguments.insert(QStringLiteral("op"), op);
    if (!board.isEmpty())
        arguments.insert(QStringLiteral("board"), board);
    lastCode = ServiceProtocol::Communication;
    if (!socket.isConnected()) {
        lastMessage = QStringLiteral("the board service at %1 closed the connection").arg(path);
        return false;
    }
    socket.write(QJsonDocument(arguments).toJson(QJsonDocument::Compact) + '\n');
    QByteArray line;
    // Events of subscriptions are kept for nextEvent and takeEvents; answers to nothing this
    // asked are passed over.
    while (readLine(line, answerTimeoutMs)) {
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        if (answer.contains(QLatin1String("event")) && !answer.contains(QLatin1String("id"))) {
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
        lastCode = error.value(QLatin1String("code")).toInt(ServiceProtocol::Communication);
        lastMessage = error.value(QLatin1String("message")).toString();
        return false;
    }
    lastMessage = socket.isConnected() ? QStringLiteral("the board service at %1 did not answer").arg(path)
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

int ServiceCommunication::failed(int status) const
{
    return lastCode == ServiceProtocol::Verify ? VerifyError : status;
}

void ServiceCommunication::close()
{
    socket.close();
    received.clear();
}

bool ServiceCommunication::subscribe()
{
    QJsonValue result;
    QJsonObject arguments;
    // Every board's events, also of boards that arrive later, whichever board requests name.
    const QString chosen = std::exchange(board, QString());
    const bool subscribed = request(QStringLiteral("subscribe"), arguments, result);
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
    // One read a call: the socket's notifier calls again while more waits.
    socket.readSome(received, 0);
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
    socket.whenReadable([this] { announceEvents(); });
}

int ServiceCommunication::hwConnect()
{
    // The connection is made by open(): connecting picks the board requests name.
    return socket.isConnected() ? 0 : ConnectionError;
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
