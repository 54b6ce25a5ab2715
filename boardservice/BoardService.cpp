#include "boardservice/BoardService.h"

#include "base/KOVVersionInfo.h"
#include "base/OperationScope.h"
#include "boardservice/BoardWatch.h"
#include "boardservice/ServiceSocket.h"
#include "comm/hid/DemoBoardList.h"
#include "sensor/LightningHistory.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108Identification.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <cstdio>

using ServiceProtocol::Error;
using ServiceProtocol::Request;

namespace {

// What one read takes from a client's socket at most, so a flood is parsed a piece at a time.
constexpr qint64 readChunk = 64 * 1024;
// How often the boards present are compared with those seen: a board that leaves during a
// request is noticed at once, by the request's failure.
constexpr int boardPollMs = 1000;
// Registers 0x00 to 0x08, which restore-defaults sets: compared before and after, so that each
// one it changed is told.
constexpr quint8 defaultedRegisters = 9;

QString hex(int value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

} // namespace

BoardService::BoardService()
    : BoardService(Limits())
{
}

BoardService::BoardService(const Limits &limits)
    : limits(limits)
{
    present = presentDemoBoards();
    connect(&watches, &BoardWatches::event, this, &BoardService::publish);
    connect(&watches, &BoardWatches::logged, this, &BoardService::log);
    boardPoll.setInterval(boardPollMs);
    connect(&boardPoll, &QTimer::timeout, this, &BoardService::noticeBoards);
    boardPoll.start();
}

BoardService::~BoardService()
{
    // The watches end after this: what they tell on their way out reaches no client.
    disconnect(&watches, nullptr, this, nullptr);
    if (server)
        server->close();
    for (auto &client : clients)
        client->socket->abort();
}

bool BoardService::listen(const QString &path, QString &error)
{
    if (!prepareSocketPath(path, error))
        return false;
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        error = QStringLiteral("cannot listen on %1: %2").arg(path, server->errorString());
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &BoardService::accept);
    log(QStringLiteral("listening on %1").arg(server->fullServerName()));
    return true;
}

bool BoardService::listen(qintptr descriptor, QString &error)
{
    server = new QLocalServer(this);
    if (!server->listen(descriptor)) {
        error = QStringLiteral("cannot serve on the socket passed: %1").arg(server->errorString());
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &BoardService::accept);
    log(QStringLiteral("serving on the socket passed by the service manager, %1").arg(server->fullServerName()));
    return true;
}

void BoardService::accept()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        auto client = std::make_unique<Client>();
        client->socket = socket;
        client->peer = peerCredentials(socket->socketDescriptor());
        client->name = client->peer.program.isEmpty()
                           ? QStringLiteral("PID %1").arg(client->peer.pid)
                           : QStringLiteral("%1 (PID %2)").arg(client->peer.program).arg(client->peer.pid);
        if (!client->peer.known || !client->peer.sameUser) {
            log(QStringLiteral("refused a client of user %1, %2: the service serves its own user alone")
                    .arg(client->peer.known ? client->peer.user : QStringLiteral("unknown"), client->name));
            refuse(socket, {ServiceProtocol::Denied, QStringLiteral("the service serves its own user alone")});
            continue;
        }
        if (int(clients.size()) >= limits.clients) {
            log(QStringLiteral("refused %1: already %2 clients").arg(client->name).arg(limits.clients));
            refuse(socket, {ServiceProtocol::Busy,
                            QStringLiteral("the service has %1 clients, its limit").arg(limits.clients)});
            continue;
        }
        Client *raw = client.get();
        clients.push_back(std::move(client));
        socket->setParent(this);
        // Qt takes no more from the system than this while the client's requests wait, so that a
        // client that sends without bound is held up by its own socket.
        socket->setReadBufferSize(readChunk);
        connect(socket, &QLocalSocket::readyRead, this, [this, raw] { readClient(raw); });
        // Queued: a client is forgotten between requests, never inside one that is answering it.
        connect(
            socket, &QLocalSocket::disconnected, this, [this, raw] { forget(raw); }, Qt::QueuedConnection);
        log(QStringLiteral("client %1 connected").arg(raw->name));
        send(raw, ServiceProtocol::hello(KOVVersionInfo::instance()->getProductVersion(), boardsJson()));
    }
}

void BoardService::refuse(QLocalSocket *socket, const Error &error)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(ServiceProtocol::failure(QJsonValue(), error));
    socket->disconnectFromServer();
}

void BoardService::readClient(Client *client)
{
    while (!client->closing && client->queuedCount < limits.queuedRequests) {
        QByteArray line;
        const ServiceProtocol::LineReader::Next next = client->reader.next(line);
        if (next == ServiceProtocol::LineReader::Next::None) {
            if (client->socket->bytesAvailable() <= 0)
                return;
            client->reader.append(client->socket->read(readChunk));
            continue;
        }
        if (next == ServiceProtocol::LineReader::Next::Oversized) {
            send(client, ServiceProtocol::failure(QJsonValue(), {ServiceProtocol::Usage,
                                                                 QStringLiteral("line longer than %1 bytes: closing")
                                                                     .arg(ServiceProtocol::maxLineBytes)}));
            drop(client, QStringLiteral("it sent a line longer than %1 bytes").arg(ServiceProtocol::maxLineBytes));
            return;
        }
        handleLine(client, line);
    }
}

void BoardService::handleLine(Client *client, const QByteArray &line)
{
    Request request;
    Error error;
    if (!ServiceProtocol::parseRequest(line, request, error)) {
        send(client, ServiceProtocol::failure(request.id, error));
        return;
    }
    QJsonValue result;
    if (request.op == QLatin1String("list")) {
        result = boardsJson();
    } else if (request.op == QLatin1String("subscribe") || request.op == QLatin1String("unsubscribe")) {
        result = subscribe(client, request, error);
    } else if (request.op == QLatin1String("watch")) {
        result = watch(request, error);
    } else if (request.op == QLatin1String("lease")) {
        result = lease(client, request, error);
    } else if (request.op == QLatin1String("release")) {
        result = release(client, request, error);
    } else if (findOperation(request.op)) {
        Board *board = boardFor(request, error);
        if (!board) {
            send(client, ServiceProtocol::failure(request.id, error));
            return;
        }
        QQueue<Request> &queue = client->queued[board];
        queue.enqueue(request);
        ++client->queuedCount;
        if (!board->turns.contains(client))
            board->turns.append(client);
        scheduleRun();
        return;
    } else {
        error = {ServiceProtocol::Usage, QStringLiteral("unknown operation \"%1\"").arg(request.op)};
    }
    send(client,
         result.isNull() ? ServiceProtocol::failure(request.id, error) : ServiceProtocol::answer(request.id, result));
}

void BoardService::send(Client *client, const QByteArray &line)
{
    if (client->closing)
        return;
    client->socket->write(line);
    if (client->socket->bytesToWrite() > limits.unsentBytes)
        drop(client, QStringLiteral("it left %1 bytes of answers unread").arg(client->socket->bytesToWrite()));
}

void BoardService::drop(Client *client, const QString &why)
{
    if (client->closing)
        return;
    log(QStringLiteral("dropping client %1: %2").arg(client->name, why));
    client->closing = true;
    client->socket->disconnectFromServer();
}

void BoardService::forget(Client *client)
{
    for (auto &board : boards) {
        board->turns.removeAll(client);
        if (board->leaseHolder == client) {
            board->leaseHolder = nullptr;
            log(QStringLiteral("lease of %1 by %2 ended with its connection").arg(board->path, client->name));
            publish(QStringLiteral("lease-released"), board->path, {{QStringLiteral("by"), client->name}});
            leaseChanged(*board);
        }
    }
    log(QStringLiteral("client %1 left").arg(client->name));
    client->socket->deleteLater();
    clients.remove_if([client](const std::unique_ptr<Client> &each) { return each.get() == client; });
}

void BoardService::scheduleRun()
{
    if (runScheduled)
        return;
    runScheduled = true;
    QTimer::singleShot(0, this, &BoardService::runQueues);
}

// One request per board per turn of the event loop, so that new requests and clients come in
// between and take their turn.
void BoardService::runQueues()
{
    runScheduled = false;
    bool more = false;
    for (auto &owned : boards) {
        Board &board = *owned;
        if (board.turns.isEmpty())
            continue;
        Client *client = board.turns.takeFirst();
        QQueue<Request> &queue = client->queued[&board];
        const Request request = queue.dequeue();
        --client->queuedCount;
        if (!queue.isEmpty())
            board.turns.append(client);
        Error error;
        const QJsonValue result = execute(board, client, request, error);
        send(client, result.isNull() ? ServiceProtocol::failure(request.id, error)
                                     : ServiceProtocol::answer(request.id, result));
        if (error.code == ServiceProtocol::Communication)
            noticeBoards();
        readClient(client);
        more = more || !board.turns.isEmpty();
    }
    if (more)
        scheduleRun();
}

BoardService::Board *BoardService::boardFor(const Request &request, Error &error)
{
    const QVector<HidDeviceInfo> present = presentDemoBoards();
    const QJsonValue named = request.arguments.value(QLatin1String("board"));
    QString path;
    if (named.isString()) {
        path = named.toString();
        if (std::none_of(present.cbegin(), present.cend(),
                         [&path](const HidDeviceInfo &board) { return board.path == path; })) {
            error = {ServiceProtocol::NoBoard, QStringLiteral("no demo board at %1").arg(path)};
            return nullptr;
        }
    } else if (!named.isUndefined()) {
        error = {ServiceProtocol::Usage, QStringLiteral("\"board\" is a board's path as list gives it")};
        return nullptr;
    } else if (present.isEmpty()) {
        error = {ServiceProtocol::NoBoard, QStringLiteral("no demo board found")};
        return nullptr;
    } else if (present.size() > 1) {
        error = {ServiceProtocol::Usage,
                 QStringLiteral("%1 demo boards are present: say which one with \"board\"").arg(present.size())};
        return nullptr;
    } else {
        path = present.first().path;
    }
    return &boardAt(path);
}

BoardService::Board &BoardService::boardAt(const QString &path)
{
    for (auto &board : boards)
        if (board->path == path)
            return *board;
    auto board = std::make_unique<Board>();
    board->path = path;
    board->communication = std::make_unique<YW3108Communication>();
    board->communication->setDevicePath(path);
    Board *raw = board.get();
    connect(board->communication.get(),
            qOverload<unsigned char, unsigned char, bool, unsigned char>(&KOVCommunication::dataChanged), this,
            [this, raw](uchar reg, uchar subreg, bool isSubreg, uchar value) {
                registerChanged(*raw, reg, subreg, isSubreg, value);
            });
    boards.push_back(std::move(board));
    return *raw;
}

QJsonValue BoardService::lease(Client *client, const Request &request, Error &error)
{
    bool exclusive = false;
    if (!ServiceProtocol::boolArgument(request, QStringLiteral("exclusive"), false, exclusive, error))
        return {};
    Board *board = boardFor(request, error);
    if (!board)
        return {};
    if (board->leaseHolder && board->leaseHolder != client) {
        error = {ServiceProtocol::Busy,
                 QStringLiteral("the demo board at %1 is leased by %2").arg(board->path, board->leaseHolder->name)};
        return {};
    }
    const bool taken = board->leaseHolder != client || board->exclusiveLease != exclusive;
    board->leaseHolder = client;
    board->exclusiveLease = exclusive;
    log(QStringLiteral("%1 leased %2%3")
            .arg(client->name, board->path, exclusive ? QStringLiteral(" exclusively") : QString()));
    if (taken)
        publish(QStringLiteral("lease-taken"), board->path,
                {{QStringLiteral("by"), client->name}, {QStringLiteral("exclusive"), exclusive}});
    leaseChanged(*board);
    return QJsonObject{{QStringLiteral("board"), board->path}, {QStringLiteral("exclusive"), exclusive}};
}

QJsonValue BoardService::release(Client *client, const Request &request, Error &error)
{
    Board *board = boardFor(request, error);
    if (!board)
        return {};
    if (board->leaseHolder != client) {
        error = {ServiceProtocol::Usage, QStringLiteral("this client holds no lease of %1").arg(board->path)};
        return {};
    }
    board->leaseHolder = nullptr;
    log(QStringLiteral("%1 released %2").arg(client->name, board->path));
    publish(QStringLiteral("lease-released"), board->path, {{QStringLiteral("by"), client->name}});
    leaseChanged(*board);
    return QJsonObject{{QStringLiteral("board"), board->path}};
}

bool BoardService::open(Board &board, Error &error)
{
    if (board.communication->isConnected())
        return true;
    if (board.communication->connectDevice() == 0)
        return true;
    const HidComDriver::OpenProblem &problem = board.communication->openProblem();
    switch (problem.kind) {
    case HidComDriver::OpenProblem::Held:
        error = {ServiceProtocol::Busy,
                 QStringLiteral("the demo board at %1 is held by another program%2")
                     .arg(board.path, problem.holder.isEmpty() ? QString() : QStringLiteral(": ") + problem.holder)};
        return false;
    case HidComDriver::OpenProblem::Denied:
        error = {ServiceProtocol::Denied, QStringLiteral("no permission to open the demo board at %1").arg(board.path)};
        return false;
    case HidComDriver::OpenProblem::NoUsableReports:
        error = {ServiceProtocol::NoBoard, QStringLiteral("the device at %1 has no usable reports").arg(board.path)};
        return false;
    case HidComDriver::OpenProblem::None:
    case HidComDriver::OpenProblem::NoDevice:
        break;
    }
    // The board was present when the request was queued.
    error = {ServiceProtocol::Communication,
             QStringLiteral("the demo board at %1 was lost (unplugged or restarted)").arg(board.path)};
    return false;
}

Error BoardService::communicationFailure(const Board &board, const QString &what, int status) const
{
    if (status == KOVCommunication::VerifyError)
        return {ServiceProtocol::Verify, QStringLiteral("%1: the value read back differs").arg(what)};
    const QVector<HidDeviceInfo> present = presentDemoBoards();
    if (std::none_of(present.cbegin(), present.cend(),
                     [&board](const HidDeviceInfo &each) { return each.path == board.path; }))
        return {ServiceProtocol::Communication,
                QStringLiteral("%1: the demo board at %2 was lost (unplugged or restarted)").arg(what, board.path)};
    return {ServiceProtocol::Communication, QStringLiteral("%1: the demo board at %2 did not answer (%3)")
                                                .arg(what, board.path, KOVCommunication::statusText(status))};
}

namespace {

// A register, or a sub-register selected through its control register, as a request names it.
struct Place
{
    int address = 0;
    bool isSub = false;
    int sub = 0;
    int control = 0;
    int controlMask = 0;
    QString text() const { return isSub ? QStringLiteral("%1-%2").arg(hex(address), hex(sub)) : hex(address); }
};

bool placeArgument(const Request &request, Place &place, Error &error)
{
    if (!ServiceProtocol::byteArgument(request, QStringLiteral("address"), place.address, error))
        return false;
    place.isSub = request.arguments.contains(QLatin1String("sub"));
    return !place.isSub
           || (ServiceProtocol::byteArgument(request, QStringLiteral("sub"), place.sub, error)
               && ServiceProtocol::byteArgument(request, QStringLiteral("control"), place.control, error)
               && ServiceProtocol::byteArgument(request, QStringLiteral("control_mask"), place.controlMask, error));
}

QJsonObject placeJson(const Place &place)
{
    QJsonObject json{{QStringLiteral("address"), place.address}};
    if (place.isSub)
        json.insert(QStringLiteral("sub"), place.sub);
    return json;
}

} // namespace

// One row per board operation: its name, whether a lease keeps it from all but the holder, and
// what runs it. Operations not named here are answered as unknown.
const BoardService::Operation BoardService::operations[] = {
    {"read", false, &BoardService::readOperation},       {"write", true, &BoardService::writeOperation},
    {"modify", true, &BoardService::writeOperation},     {"info", false, &BoardService::infoOperation},
    {"measure", false, &BoardService::measureOperation}, {"calibrate", true, &BoardService::calibrateOperation},
    {"buzzer", false, &BoardService::buzzerOperation},   {"clock", false, &BoardService::clockOperation},
    {"history", false, &BoardService::historyOperation}, {"sync-clock", true, &BoardService::settingsOperation},
    {"store", true, &BoardService::settingsOperation},   {"restore-defaults", true, &BoardService::settingsOperation},
    {"read-log", false, &BoardService::readLogOperation},
};

const BoardService::Operation *BoardService::findOperation(const QString &op)
{
    for (const Operation &operation : operations)
        if (op == QLatin1String(operation.name))
            return &operation;
    return nullptr;
}

QJsonValue BoardService::execute(Board &board, Client *client, const Request &request, Error &error)
{
    // A board that stops answering costs this request one time-out, and the next request its own.
    const OperationScope scope;
    const Operation *operation = findOperation(request.op);
    // A buzzer request with a mode changes the board; one without only reads it.
    const bool changes = operation->changes
                         || (request.op == QLatin1String("buzzer")
                             && request.arguments.contains(QLatin1String("mode")));
    if (board.leaseHolder && board.leaseHolder != client && (board.exclusiveLease || changes)) {
        error = {ServiceProtocol::Busy,
                 QStringLiteral("the demo board at %1 is leased by %2").arg(board.path, board.leaseHolder->name)};
        return {};
    }
    // Only what a request changes is told: the watch's and other requests' reads are not.
    changing = changes ? client : nullptr;
    const QJsonValue result = (this->*operation->run)(board, request, error);
    changing = nullptr;
    return result;
}

QJsonValue BoardService::readOperation(Board &board, const Request &request, Error &error)
{
    Place place;
    int count = 1;
    if (!placeArgument(request, place, error))
        return {};
    if (request.arguments.contains(QLatin1String("count"))) {
        if (place.isSub || !ServiceProtocol::byteArgument(request, QStringLiteral("count"), count, error) || count < 1
            || place.address + count > 256) {
            if (error.message.isEmpty())
                error = {ServiceProtocol::Usage,
                         QStringLiteral("\"count\" takes 1 to the registers from \"address\" to 0xff, "
                                        "of plain registers")};
            return {};
        }
    }
    if (!open(board, error))
        return {};
    YW3108Communication &chip = *board.communication;
    QJsonObject result = placeJson(place);
    if (count > 1) {
        QByteArray values;
        if (const int status = chip.hwReadMultiRegister(quint8(place.address), quint8(count), values)) {
            error = communicationFailure(board,
                                         QStringLiteral("reading %1 registers from %2").arg(count).arg(place.text()),
                                         status);
            return {};
        }
        QJsonArray list;
        for (const char value : qAsConst(values))
            list.append(int(uchar(value)));
        result.insert(QStringLiteral("values"), list);
        return result;
    }
    uchar raw = 0;
    int status = 0;
    if (place.isSub) {
        chip.setControlRegister(quint16(place.control), uchar(place.controlMask));
        status = chip.readSubRegister(uchar(place.address), &raw, uchar(place.sub), false, 1);
    } else {
        status = chip.readRegister(uchar(place.address), &raw, false, 1);
    }
    if (status) {
        error = communicationFailure(board, QStringLiteral("reading register %1").arg(place.text()), status);
        return {};
    }
    result.insert(QStringLiteral("value"), raw);
    return result;
}

// write, and modify: the bits of mask set to value in one step of the board's (no other request
// runs between its read and its write).
QJsonValue BoardService::writeOperation(Board &board, const Request &request, Error &error)
{
    const bool modify = request.op == QLatin1String("modify");
    Place place;
    int value = 0;
    int mask = 0xFF;
    bool verify = false;
    if (!placeArgument(request, place, error)
        || !ServiceProtocol::byteArgument(request, QStringLiteral("value"), value, error)
        || (modify && !ServiceProtocol::byteArgument(request, QStringLiteral("mask"), mask, error))
        || !ServiceProtocol::boolArgument(request, QStringLiteral("verify"), false, verify, error))
        return {};
    if (!open(board, error))
        return {};
    YW3108Communication &chip = *board.communication;
    int status = 0;
    if (place.isSub) {
        chip.setControlRegister(quint16(place.control), uchar(place.controlMask));
        status = modify ? chip.modifySubRegister(uchar(place.address), uchar(mask), uchar(value), uchar(place.sub),
                                                 verify, true, 1)
                        : chip.writeSubRegister(uchar(place.address), uchar(value), uchar(place.sub), verify, true, 1);
    } else {
        status = modify ? chip.modifyRegister(uchar(place.address), uchar(mask), uchar(value), verify, true, 1)
                        : chip.writeRegister(uchar(place.address), uchar(value), verify, true, 1);
    }
    if (status) {
        error = communicationFailure(board,
                                     QStringLiteral("%1 register %2")
                                         .arg(modify ? QStringLiteral("modifying") : QStringLiteral("writing"),
                                              place.text()),
                                     status);
        return {};
    }
    QJsonObject result = placeJson(place);
    result.insert(QStringLiteral("value"), value & mask);
    if (modify)
        result.insert(QStringLiteral("mask"), mask);
    return result;
}

QJsonValue BoardService::infoOperation(Board &board, const Request &, Error &error)
{
    if (!open(board, error))
        return {};
    YW3108Communication &chip = *board.communication;
    uchar identity = 0;
    if (const int status = chip.readRegister(YW3108Identification::Register, &identity, false,
                                             YW3108Identification::TraceLevel)) {
        error = communicationFailure(board, QStringLiteral("reading the chip identification"), status);
        return {};
    }
    QString firmware;
    if (const int status = chip.getFirmwareInformation(firmware)) {
        error = communicationFailure(board, QStringLiteral("reading the firmware information"), status);
        return {};
    }
    quint32 number = 0;
    if (const int status = chip.getFirmwareNumber(number)) {
        error = communicationFailure(board, QStringLiteral("reading the firmware number"), status);
        return {};
    }
    return QJsonObject{{QStringLiteral("identification"), identity},
                       {QStringLiteral("identified"), identity == YW3108Identification::Value},
                       {QStringLiteral("firmware"), firmware},
                       {QStringLiteral("firmware_major"), int(number >> 16 & 0xFF)},
                       {QStringLiteral("firmware_minor"), int(number >> 8 & 0xFF)},
                       {QStringLiteral("firmware_marker"), int(number & 0xFF)}};
}

QJsonValue BoardService::measureOperation(Board &board, const Request &request, Error &error)
{
    if (!open(board, error))
        return {};
    static const char *const names[] = {"trco", "srco", "lco"};
    // "oscillator" names one of them, measured alone; none: all three.
    const QJsonValue only = request.arguments.value(QLatin1String("oscillator"));
    quint8 first = 1;
    quint8 last = 3;
    if (!only.isUndefined()) {
        const auto named = std::find_if(std::begin(names), std::end(names),
                                        [&only](const char *name) { return only.toString() == QLatin1String(name); });
        if (named == std::end(names)) {
            error = {ServiceProtocol::Usage, QStringLiteral("\"oscillator\" of measure is trco, srco or lco")};
            return {};
        }
        first = last = quint8(named - std::begin(names) + 1);
    }
    QJsonObject frequencies;
    for (quint8 oscillator = first; oscillator <= last; ++oscillator) {
        quint32 frequency = 0;
        const QString name = QLatin1String(names[oscillator - 1]);
        if (const int status = board.communication->getFrequencyResult(oscillator, frequency)) {
            error = communicationFailure(board, QStringLiteral("measuring %1").arg(name.toUpper()), status);
            return {};
        }
        frequencies.insert(name + QStringLiteral("_hz"), qint64(frequency));
    }
    return frequencies;
}

QJsonValue BoardService::calibrateOperation(Board &board, const Request &request, Error &error)
{
    const QString which = request.arguments.value(QLatin1String("oscillator")).toString();
    if (which != QLatin1String("rco") && which != QLatin1String("lco")) {
        error = {ServiceProtocol::Usage, QStringLiteral("calibrate takes \"oscillator\": \"rco\" or \"lco\"")};
        return {};
    }
    if (!open(board, error))
        return {};
    if (which == QLatin1String("rco")) {
        if (const int status = board.communication->calibrateRCOs()) {
            error = communicationFailure(board, QStringLiteral("calibrating the RC oscillators"), status);
            return {};
        }
        // All three, as a measure without "oscillator".
        Request measure = request;
        measure.arguments.remove(QStringLiteral("oscillator"));
        return measureOperation(board, measure, error);
    }
    quint8 step = 0;
    quint32 frequency = 0;
    if (const int status = board.communication->calibrateLCO(step, frequency)) {
        error = communicationFailure(board, QStringLiteral("calibrating the LC oscillator"), status);
        return {};
    }
    return QJsonObject{{QStringLiteral("lco_hz"), qint64(frequency)},
                       {QStringLiteral("tuning_step"), step},
                       {QStringLiteral("tuning_capacitor_pf"), step * 8}};
}

QJsonValue BoardService::buzzerOperation(Board &board, const Request &request, Error &error)
{
    static const char *const modes[] = {"off", "lightning", "all"};
    int mode = -1;
    const QJsonValue given = request.arguments.value(QLatin1String("mode"));
    for (int i = 0; i < 3; ++i)
        if (given.toString() == QLatin1String(modes[i]))
            mode = i;
    if (!given.isUndefined() && mode < 0) {
        error = {ServiceProtocol::Usage, QStringLiteral("buzzer takes \"mode\": \"off\", \"lightning\" or \"all\"")};
        return {};
    }
    if (!open(board, error))
        return {};
    if (mode >= 0)
        board.communication->setBuzzer(mode);
    // The mode command brings no answer: the board's own state tells whether it took it.
    int state = 0;
    if (const int status = board.communication->getBuzzerState(state)) {
        error = communicationFailure(board, QStringLiteral("reading the buzzer mode"), status);
        return {};
    }
    if (mode >= 0 && state != mode) {
        error = {ServiceProtocol::Verify,
                 QStringLiteral("the board's buzzer mode is %1 after setting %2").arg(state).arg(mode)};
        return {};
    }
    return QJsonObject{{QStringLiteral("buzzer"),
                        state >= 0 && state <= 2 ? QLatin1String(modes[state]) : QString::number(state)},
                       {QStringLiteral("mode"), state}};
}

QJsonValue BoardService::clockOperation(Board &board, const Request &, Error &error)
{
    if (!open(board, error))
        return {};
    QDateTime time;
    if (const int status = board.communication->getRTCTime(time)) {
        error = communicationFailure(board, QStringLiteral("reading the board clock"), status);
        return {};
    }
    // The board counts its year within the century.
    return QJsonObject{
        {QStringLiteral("board_time"), QDateTime(time.date().addYears(2000), time.time()).toString(Qt::ISODate)}};
}

QJsonValue BoardService::historyOperation(Board &board, const Request &, Error &error)
{
    if (!open(board, error))
        return {};
    LightningHistory log;
    const QDateTime now = QDateTime::currentDateTime();
    if (!log.read(*board.communication, now)) {
        error = {ServiceProtocol::Communication,
                 QStringLiteral("could not read the lightning log of the demo board at %1").arg(board.path)};
        return {};
    }
    return log.json(now);
}

// One block of the log memory as the board keeps it, for a client that evaluates the log itself.
QJsonValue BoardService::readLogOperation(Board &board, const Request &request, Error &error)
{
    int block = 0;
    int count = 0;
    if (!ServiceProtocol::byteArgument(request, QStringLiteral("block"), block, error)
        || !ServiceProtocol::byteArgument(request, QStringLiteral("count"), count, error))
        return {};
    if (count == 0) {
        error = {ServiceProtocol::Usage, QStringLiteral("\"count\" of read-log is 1 or more")};
        return {};
    }
    if (!open(board, error))
        return {};
    QByteArray bytes;
    if (const int status = board.communication->readLogMemory(bytes, quint8(block), quint8(count))) {
        error = communicationFailure(board, QStringLiteral("reading block %1 of the lightning log").arg(block), status);
        return {};
    }
    QJsonArray values;
    for (const char byte : bytes)
        values.append(int(uchar(byte)));
    return QJsonObject{{QStringLiteral("block"), block}, {QStringLiteral("values"), values}};
}

// store, restore-defaults and sync-clock: one command each, without an answer of its own.
QJsonValue BoardService::settingsOperation(Board &board, const Request &request, Error &error)
{
    if (!open(board, error))
        return {};
    YW3108Communication &chip = *board.communication;
    const QString &op = request.op;
    int status = 0;
    QString what;
    if (op == QLatin1String("store")) {
        status = chip.saveSettings();
        what = QStringLiteral("storing the settings");
    } else if (op == QLatin1String("restore-defaults")) {
        QByteArray before;
        QByteArray after;
        status = chip.hwReadMultiRegister(0, defaultedRegisters, before);
        if (!status)
            status = chip.restoreDefaultSettings();
        if (!status)
            status = chip.hwReadMultiRegister(0, defaultedRegisters, after);
        for (int reg = 0; !status && reg < std::min(before.size(), after.size()); ++reg)
            if (before.at(reg) != after.at(reg))
                chip.notifyRegisterChanged(uchar(reg), uchar(after.at(reg)));
        what = QStringLiteral("restoring the default settings");
    } else {
        status = chip.setRTCTime();
        what = QStringLiteral("setting the board clock");
    }
    if (status) {
        error = communicationFailure(board, what, status);
        return {};
    }
    return QJsonObject{};
}

QJsonValue BoardService::subscribe(Client *client, const Request &request, Error &error)
{
    const QJsonValue named = request.arguments.value(QLatin1String("board"));
    if (named.isString() && std::none_of(present.cbegin(), present.cend(), [&named](const HidDeviceInfo &board) {
            return board.path == named.toString();
        })) {
        error = {ServiceProtocol::NoBoard, QStringLiteral("no demo board at %1").arg(named.toString())};
        return {};
    }
    return client->subscriptions.change(request, request.op == QLatin1String("subscribe"), error);
}

void BoardService::publish(const QString &name, const QString &board, const QJsonObject &details)
{
    QJsonObject fields = details;
    if (!board.isEmpty())
        fields.insert(QStringLiteral("board"), board);
    const QByteArray line = ServiceProtocol::event(name, fields);
    for (auto &client : clients)
        if (client->subscriptions.wants(name, board))
            send(client.get(), line);
}

void BoardService::registerChanged(const Board &board, uchar reg, uchar subreg, bool isSubreg, uchar value)
{
    if (!changing)
        return;
    QJsonObject details{{QStringLiteral("address"), reg},
                        {QStringLiteral("value"), value},
                        {QStringLiteral("by"), changing->name}};
    if (isSubreg)
        details.insert(QStringLiteral("sub"), subreg);
    publish(QStringLiteral("register-changed"), board.path, details);
}

void BoardService::noticeBoards()
{
    const QVector<HidDeviceInfo> now = presentDemoBoards();
    const auto holds = [](const QVector<HidDeviceInfo> &list, const HidDeviceInfo &board) {
        return std::any_of(list.cbegin(), list.cend(), [&board](const HidDeviceInfo &each) {
            return each.path == board.path && each.serial == board.serial;
        });
    };
    for (const HidDeviceInfo &board : qAsConst(present)) {
        if (!holds(now, board)) {
            log(QStringLiteral("the demo board at %1 left").arg(board.path));
            watches.left(board.path);
            publish(QStringLiteral("board-left"), board.path, {});
        }
    }
    const QVector<HidDeviceInfo> before = present;
    present = now;
    for (int i = 0; i < now.size(); ++i) {
        const HidDeviceInfo &board = now.at(i);
        if (holds(before, board))
            continue;
        log(QStringLiteral("a demo board arrived at %1").arg(board.path));
        publish(QStringLiteral("board-arrived"), board.path, {{QStringLiteral("info"), demoBoardJson(board, i + 1)}});
        Error error;
        if (!watchArrived(boardAt(board.path), error))
            log(QStringLiteral("cannot watch the demo board at %1: %2").arg(board.path, error.message));
    }
}

bool BoardService::watchEveryBoard(const WatchSettings &settings, QString &error, int &code)
{
    watches.watchEveryBoard(settings);
    for (const HidDeviceInfo &board : qAsConst(present)) {
        Error failure;
        if (!watchArrived(boardAt(board.path), failure)) {
            error = failure.message;
            code = failure.code;
            return false;
        }
    }
    return true;
}

QJsonValue BoardService::watch(const Request &request, Error &error)
{
    Board *board = boardFor(request, error);
    if (!board || !open(*board, error))
        return {};
    QJsonObject asked = request.arguments;
    for (const char *key : {"id", "op", "board"})
        asked.remove(QLatin1String(key));
    const QJsonValue result = watches.request(watched(*board), asked, error.message, error.code);
    leaseChanged(*board);
    return result;
}

bool BoardService::watchArrived(Board &board, Error &error)
{
    const bool bootloader = std::any_of(present.cbegin(), present.cend(), [&board](const HidDeviceInfo &each) {
        return each.path == board.path && runsBootloader(each);
    });
    if (bootloader || !watches.follows(boardKey(board.path)) || watches.find(board.path))
        return true;
    if (!open(board, error) || !watches.startFollowed(watched(board), error.message, error.code))
        return false;
    leaseChanged(board);
    return true;
}

BoardWatches::Board BoardService::watched(Board &board) const
{
    return {board.path, boardKey(board.path), *board.communication};
}

QString BoardService::boardKey(const QString &path) const
{
    for (const HidDeviceInfo &board : present)
        if (board.path == path && !board.serial.isEmpty())
            return board.serial;
    return path;
}

void BoardService::leaseChanged(Board &board)
{
    BoardWatch *watch = watches.find(board.path);
    if (!watch)
        return;
    if (board.leaseHolder && board.exclusiveLease)
        watch->pause();
    else
        watch->resume();
}

QJsonArray BoardService::boardsJson()
{
    QJsonArray list;
    const QVector<HidDeviceInfo> present = presentDemoBoards();
    for (int i = 0; i < present.size(); ++i)
        list.append(demoBoardJson(present.at(i), i + 1));
    return list;
}

void BoardService::log(const QString &text)
{
    std::fprintf(stderr, "yw3108d: %s\n", text.toLocal8Bit().constData());
}
