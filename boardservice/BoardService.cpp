#include "boardservice/BoardService.h"

#include "base/KOVVersionInfo.h"
#include "comm/hid/DemoBoardList.h"
#include "sensor/YW3108Communication.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using ServiceProtocol::Error;
using ServiceProtocol::Request;

namespace {

// What one read takes from a client's socket at most, so a flood is parsed a piece at a time.
constexpr qint64 readChunk = 64 * 1024;

// The operations that change the board: refused to all but the holder of a lease.
bool changesBoard(const QString &op)
{
    static const char *const changing[] = {"write", "modify", "store", "restore-defaults", "sync-clock"};
    return std::any_of(std::begin(changing), std::end(changing), [&op](const char *name) { return op == QLatin1String(name); });
}

bool isBoardOperation(const QString &op)
{
    return changesBoard(op) || op == QLatin1String("read") || op == QLatin1String("measure")
           || op == QLatin1String("clock");
}

QString hex(int value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

} // namespace

BoardService::BoardService() : BoardService(Limits()) {}

BoardService::BoardService(const Limits &limits) : limits(limits) {}

BoardService::~BoardService()
{
    if (server)
        server->close();
    for (auto &client : clients)
        client->socket->abort();
}

bool BoardService::listen(const QString &path, QString &error)
{
#ifndef Q_OS_WIN
    const QFileInfo socketFile(path);
    QDir folder = socketFile.dir();
    if (!folder.exists() && !folder.mkpath(QStringLiteral("."))) {
        error = QStringLiteral("cannot make the folder %1").arg(folder.path());
        return false;
    }
    // The folder keeps other users away from the socket whatever its own mode.
    if (!QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        error = QStringLiteral("cannot make the folder %1 this user's alone").arg(folder.path());
        return false;
    }
    // A socket left by a service that ended without removing it; one that answers is refused.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(200)) {
        error = QStringLiteral("another service already listens on %1").arg(path);
        return false;
    }
    QLocalServer::removeServer(path);
#endif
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

void BoardService::accept()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        auto client = std::make_unique<Client>();
        client->socket = socket;
        client->peer = peerCredentials(socket->socketDescriptor());
        client->name = client->peer.program.isEmpty() ? QStringLiteral("PID %1").arg(client->peer.pid)
                                                       : QStringLiteral("%1 (PID %2)").arg(client->peer.program).arg(client->peer.pid);
        if (!client->peer.known || !client->peer.sameUser) {
            log(QStringLiteral("refused a client of user %1, %2: the service serves its own user alone")
                    .arg(client->peer.known ? client->peer.user : QStringLiteral("unknown"), client->name));
            refuse(socket, {ServiceProtocol::Denied, QStringLiteral("the service serves its own user alone")});
            continue;
        }
        if (int(clients.size()) >= limits.clients) {
            log(QStringLiteral("refused %1: already %2 clients").arg(client->name).arg(limits.clients));
            refuse(socket, {ServiceProtocol::Busy, QStringLiteral("the service has %1 clients, its limit").arg(limits.clients)});
            continue;
        }
        Client *raw = client.get();
        clients.push_back(std::move(client));
        socket->setParent(this);
        connect(socket, &QLocalSocket::readyRead, this, [this, raw] { readClient(raw); });
        // Queued: a client is forgotten between requests, never inside one that is answering it.
        connect(socket, &QLocalSocket::disconnected, this, [this, raw] { forget(raw); }, Qt::QueuedConnection);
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
            send(client, ServiceProtocol::failure(
                             QJsonValue(), {ServiceProtocol::Usage, QStringLiteral("line longer than %1 bytes: closing")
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
    } else if (request.op == QLatin1String("lease")) {
        result = lease(client, request, error);
    } else if (request.op == QLatin1String("release")) {
        result = release(client, request, error);
    } else if (isBoardOperation(request.op)) {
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
    send(client, result.isNull() ? ServiceProtocol::failure(request.id, error) : ServiceProtocol::answer(request.id, result));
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
        send(client, result.isNull() ? ServiceProtocol::failure(request.id, error) : ServiceProtocol::answer(request.id, result));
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
        if (std::none_of(present.cbegin(), present.cend(), [&path](const HidDeviceInfo &board) { return board.path == path; })) {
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
    for (auto &board : boards)
        if (board->path == path)
            return board.get();
    auto board = std::make_unique<Board>();
    board->path = path;
    board->communication = std::make_unique<YW3108Communication>();
    board->communication->setDevicePath(path);
    boards.push_back(std::move(board));
    return boards.back().get();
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
    board->leaseHolder = client;
    board->exclusiveLease = exclusive;
    log(QStringLiteral("%1 leased %2%3").arg(client->name, board->path, exclusive ? QStringLiteral(" exclusively") : QString()));
    return QJsonObject {{QStringLiteral("board"), board->path}, {QStringLiteral("exclusive"), exclusive}};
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
    return QJsonObject {{QStringLiteral("board"), board->path}};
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
        error = {ServiceProtocol::Busy, QStringLiteral("the demo board at %1 is held by another program%2")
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
    error = {ServiceProtocol::NoBoard, QStringLiteral("the demo board at %1 left before it could be opened").arg(board.path)};
    return false;
}

Error BoardService::communicationFailure(const Board &board, const QString &what, int status) const
{
    if (status == KOVCommunication::VerifyError)
        return {ServiceProtocol::Verify, QStringLiteral("%1: the value read back differs").arg(what)};
    const QVector<HidDeviceInfo> present = presentDemoBoards();
    if (std::none_of(present.cbegin(), present.cend(), [&board](const HidDeviceInfo &each) { return each.path == board.path; }))
        return {ServiceProtocol::Communication,
                QStringLiteral("%1: the demo board at %2 was lost (unplugged or restarted)").arg(what, board.path)};
    return {ServiceProtocol::Communication, QStringLiteral("%1: the demo board at %2 did not answer (%3)")
                                                .arg(what, board.path, KOVCommunication::statusText(status))};
}

QJsonValue BoardService::execute(Board &board, Client *client, const Request &request, Error &error)
{
    if (board.leaseHolder && board.leaseHolder != client && (board.exclusiveLease || changesBoard(request.op))) {
        error = {ServiceProtocol::Busy,
                 QStringLiteral("the demo board at %1 is leased by %2").arg(board.path, board.leaseHolder->name)};
        return {};
    }
    YW3108Communication &chip = *board.communication;
    const QString &op = request.op;
    int address = 0;
    int value = 0;
    int mask = 0xFF;
    bool verify = false;
    if (op == QLatin1String("read") || op == QLatin1String("write") || op == QLatin1String("modify")) {
        if (!ServiceProtocol::byteArgument(request, QStringLiteral("address"), address, error))
            return {};
        if (op != QLatin1String("read") && !ServiceProtocol::byteArgument(request, QStringLiteral("value"), value, error))
            return {};
        if (op == QLatin1String("modify") && !ServiceProtocol::byteArgument(request, QStringLiteral("mask"), mask, error))
            return {};
        if (op == QLatin1String("write") && !ServiceProtocol::boolArgument(request, QStringLiteral("verify"), false, verify, error))
            return {};
    }
    if (!open(board, error))
        return {};

    if (op == QLatin1String("read")) {
        uchar raw = 0;
        if (const int status = chip.readRegister(uchar(address), &raw, false, 1)) {
            error = communicationFailure(board, QStringLiteral("reading register %1").arg(hex(address)), status);
            return {};
        }
        return QJsonObject {{QStringLiteral("address"), address}, {QStringLiteral("value"), raw}};
    }
    if (op == QLatin1String("write")) {
        if (const int status = chip.writeRegister(uchar(address), uchar(value), verify, false, 1)) {
            error = communicationFailure(board, QStringLiteral("writing register %1").arg(hex(address)), status);
            return {};
        }
        return QJsonObject {{QStringLiteral("address"), address}, {QStringLiteral("value"), value}};
    }
    if (op == QLatin1String("modify")) {
        // The board's own read-modify-write: no other request runs between its read and write.
        if (const int status = chip.modifyRegister(uchar(address), uchar(mask), uchar(value), false, false, 1)) {
            error = communicationFailure(board, QStringLiteral("modifying register %1").arg(hex(address)), status);
            return {};
        }
        return QJsonObject {{QStringLiteral("address"), address}, {QStringLiteral("mask"), mask}, {QStringLiteral("value"), value & mask}};
    }
    if (op == QLatin1String("measure")) {
        static const char *const names[] = {"trco", "srco", "lco"};
        QJsonObject frequencies;
        for (quint8 oscillator = 1; oscillator <= 3; ++oscillator) {
            quint32 frequency = 0;
            const QString name = QLatin1String(names[oscillator - 1]);
            if (const int status = chip.getFrequencyResult(oscillator, frequency)) {
                error = communicationFailure(board, QStringLiteral("measuring %1").arg(name.toUpper()), status);
                return {};
            }
            frequencies.insert(name + QStringLiteral("_hz"), qint64(frequency));
        }
        return frequencies;
    }
    if (op == QLatin1String("clock")) {
        QDateTime time;
        if (const int status = chip.getRTCTime(time)) {
            error = communicationFailure(board, QStringLiteral("reading the board clock"), status);
            return {};
        }
        return QJsonObject {{QStringLiteral("board_time"), time.toString(Qt::ISODate)}};
    }
    if (op == QLatin1String("sync-clock")) {
        if (const int status = chip.setRTCTime()) {
            error = communicationFailure(board, QStringLiteral("setting the board clock"), status);
            return {};
        }
        return QJsonObject {};
    }
    int status = 0;
    QString what;
    if (op == QLatin1String("store")) {
        status = chip.saveSettings();
        what = QStringLiteral("storing the settings");
    } else if (op == QLatin1String("restore-defaults")) {
        status = chip.restoreDefaultSettings();
        what = QStringLiteral("restoring the default settings");
    } else {
        error = {ServiceProtocol::Usage, QStringLiteral("unknown operation \"%1\"").arg(op)};
        return {};
    }
    if (status) {
        error = communicationFailure(board, what, status);
        return {};
    }
    return QJsonObject {};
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
