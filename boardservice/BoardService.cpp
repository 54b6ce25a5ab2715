/*
 * Shares the demo boards among local and remote clients that send requests line by line. A line is
 * answered at once or queued for its board; runQueues then passes one request per board and turn
 * of the event loop to execute, which checks rights and leases and calls the operation. A null
 * result goes out as a failure, any other value as an answer, while tune and flash answer later
 * through a job. Clients, boards and leases are shared without locks, and raw pointers link them,
 * so a client is freed only between requests, by forget.
 */
#include "boardservice/BoardService.h"

#include "base/KOVPause.h"
#include "base/KOVVersionInfo.h"
#include "base/OperationScope.h"
#include "boardservice/BoardWatch.h"
#include "boardservice/PeerCredentials.h"
#include "boardservice/ServiceSocket.h"
#include "boardservice/TlsListener.h"
#include "comm/hid/DemoBoardList.h"
#include "sensor/LightningHistory.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108Identification.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>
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
// A remote client that has not authenticated by then is dropped, so that connections which never
// finish their handshake or never send a token do not take the places of real clients.
constexpr int authenticationTimeoutMs = 30000;
// A peer's count of wrong tokens is forgotten once it tried none for this long.
constexpr qint64 refusalMemoryMs = 15 * 60 * 1000;

// Ends a connection of either kind; unless at once, after what was written to it is sent.
void closeConnection(QIODevice *socket, bool atOnce)
{
    // QIODevice can neither abort nor disconnect, so the socket's real class is looked up. The
    // remote sockets are handled as QAbstractSocket.
    if (auto *local = qobject_cast<QLocalSocket *>(socket))
        atOnce ? local->abort() : local->disconnectFromServer();
    else if (auto *remote = qobject_cast<QAbstractSocket *>(socket))
        atOnce ? remote->abort() : remote->disconnectFromHost();
}

// The width of 2 is a minimum: 5 becomes 0x05, 200 becomes 0xc8.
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
    // Taken before the first poll, so that boards already there are not told as arrivals.
    // watchEveryBoard sees to them instead.
    present = presentDemoBoards();
    connect(&watches, &BoardWatches::event, this, &BoardService::publish);
    connect(&watches, &BoardWatches::logged, this, &BoardService::log);
    // The watch does not poll by itself: it asks for a turn in the board's queue, so its accesses
    // do not fall inside a client's request.
    connect(&watches, &BoardWatches::pollDue, this, &BoardService::watchDue);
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
    // Aborting brings the disconnected signals, but forget is connected queued, so the list does
    // not change under this loop.
    for (auto &client : clients)
        closeConnection(client->socket, true);
}

// Serves local clients on a socket the service creates itself. On failure error holds the text to
// show and nothing is accepted.
bool BoardService::listen(const QString &path, QString &error)
{
    if (!prepareSocketPath(path, error))
        return false;
    server = new QLocalServer(this);
    // The option applies when the socket is created, so it has to be set before listen.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        error = QStringLiteral("cannot listen on %1: %2").arg(path, server->errorString());
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &BoardService::accept);
    log(QStringLiteral("listening on %1").arg(server->fullServerName()));
    return true;
}

// Takes over a socket that is already open, so neither the path nor the access rights are set
// here. Connections then go through the same accept as on a socket of the service's own.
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

// Sets up the TLS side. Tokens, certificate and address are checked before the port is opened, so
// no remote client can connect to a half-configured service. Each failure sets both error and
// code.
bool BoardService::listenRemote(const Remote &remote, QString &error, int &code)
{
    if (!tokens.load(remote.tokenFile, error, code))
        return false;
    // Held by the unique_ptr until all has worked, so that each early return deletes the listener.
    auto listener = std::make_unique<TlsListener>(this);
    if (!listener->loadIdentity(remote.certificateFile, remote.keyFile, error, code))
        return false;
    QHostAddress address;
    // setAddress reads numeric addresses only and looks up no names, so a host name is refused
    // here.
    if (!address.setAddress(remote.host)) {
        error = QStringLiteral("tls://HOST:PORT takes an IP address of this machine as HOST, not \"%1\"")
                    .arg(remote.host);
        code = ServiceProtocol::Usage;
        return false;
    }
    if (!listener->listen(address, remote.port)) {
        error = QStringLiteral("cannot listen on %1 port %2: %3").arg(remote.host).arg(remote.port).arg(listener->errorString());
        code = 69;
        return false;
    }
    // From here on the service owns the listener as its QObject parent.
    remoteServer = listener.release();
    firstRefusalDelayMs = remote.firstRefusalDelayMs;
    // The times kept for refused peers are milliseconds since this start, so changing the
    // machine's clock does not shorten a wait.
    clock.start();
    connect(remoteServer, &QTcpServer::newConnection, this, &BoardService::acceptRemote);
    // An IPv6 address is put in brackets to set it apart from the port. The port is asked of the
    // server, since a requested port of 0 lets the system choose one.
    log(QStringLiteral("listening for remote clients on tls://%1:%2")
            .arg(address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + remote.host + QLatin1Char(']')
                                                                     : remote.host)
            .arg(remoteServer->serverPort()));
    return true;
}

// Admits or refuses waiting local clients. One signal may stand for several connections, so it
// loops until none is pending.
void BoardService::accept()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        const PeerCredentials peer = peerCredentials(socket->socketDescriptor());
        const QString name = peer.program.isEmpty() ? QStringLiteral("PID %1").arg(peer.pid)
                                                    : QStringLiteral("%1 (PID %2)").arg(peer.program).arg(peer.pid);
        // The user is checked before the client limit, so another user's program learns nothing
        // about how busy the service is. A peer whose user cannot be found out is refused like a
        // foreign one.
        if (!peer.known || !peer.sameUser) {
            log(QStringLiteral("refused a client of user %1, %2: the service serves its own user alone")
                    .arg(peer.known ? peer.user : QStringLiteral("unknown"), name));
            refuse(socket, {ServiceProtocol::Denied, QStringLiteral("the service serves its own user alone")});
            continue;
        }
        // Remote connections that have not authenticated are not counted here, so they cannot keep
        // local clients out.
        if (servedClients() >= limits.clients) {
            log(QStringLiteral("refused %1: already %2 clients").arg(name).arg(limits.clients));
            refuse(socket, {ServiceProtocol::Busy,
                            QStringLiteral("the service has %1 clients, its limit").arg(limits.clients)});
            continue;
        }
        // Qt takes no more from the system than this while the client's requests wait, so that a
        // client that sends without bound is held up by its own socket.
        socket->setReadBufferSize(readChunk);
        Client *client = admit(socket, name);
        // Queued: a client is forgotten between requests, never inside one that is answering it.
        connect(
            socket, &QLocalSocket::disconnected, this, [this, client] { forget(client); }, Qt::QueuedConnection);
        // A local client needs no token and gets the list of boards with its greeting.
        send(client, ServiceProtocol::hello(KOVVersionInfo::instance()->getProductVersion(), boardsJson()));
    }
}

// Takes remote connections in with no rights at all. They count against a limit of their own until
// authenticate gives them a role, and they are cut off if that takes too long.
void BoardService::acceptRemote()
{
    while (QTcpSocket *socket = remoteServer->nextPendingConnection()) {
        QHostAddress peer = socket->peerAddress();
        bool mapped = false;
        // An IPv4 client on an IPv6 socket shows up with a mapped address. It is turned into the
        // plain form, so that a peer has one entry among the refusals whichever way it came in.
        const quint32 v4 = peer.toIPv4Address(&mapped);
        if (mapped)
            peer = QHostAddress(v4);
        const QString address = peer.toString();
        const QString name = QStringLiteral("tls %1:%2")
                                 .arg(peer.protocol() == QAbstractSocket::IPv6Protocol
                                          ? QLatin1Char('[') + address + QLatin1Char(']')
                                          : address)
                                 .arg(socket->peerPort());
        // All clients less the served ones are those still waiting: with 12 connections and 9
        // served, 3 wait.
        if (int(clients.size()) - servedClients() >= limits.unauthenticated) {
            log(QStringLiteral("refused %1: already %2 connections waiting to authenticate")
                    .arg(name)
                    .arg(limits.unauthenticated));
            // Cut off without a message, unlike a local client, because encryption is not yet
            // known to be up on this socket.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(readChunk);
        Client *client = admit(socket, name);
        // Role None sends this client's lines to handleFirstRemoteLine. admit has only connected
        // the signals, so no line can have been read before the role is set.
        client->role = ServiceTokens::Role::None;
        // Besides being the key of the refusals, an address that is not empty marks a client as
        // remote: handleLine, execute and watch test it.
        client->peerAddress = address;
        connect(
            socket, &QTcpSocket::disconnected, this, [this, client] { forget(client); }, Qt::QueuedConnection);
        // Nothing of the boards before the client proved itself: it asks for them with list.
        TlsListener::whenEncrypted(socket, this, [this, client] {
            send(client, ServiceProtocol::hello(KOVVersionInfo::instance()->getProductVersion(), QJsonArray()));
        });
        // A failed handshake, and a peer's TLS close too, which leaves the connection underneath
        // open: the connection ends at once either way.
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, client, socket] {
            // The client may have been forgotten by now, and serves compares the pointers without
            // following them.
            if (!serves(client, socket))
                return;
            if (!TlsListener::isEncrypted(socket) && !client->closing)
                log(QStringLiteral("TLS with %1 failed: %2").arg(client->name, socket->errorString()));
            // Set before the abort, so that nothing more is read from or written to this client
            // while the socket goes down.
            client->closing = true;
            socket->abort();
        });
        // The socket is the timer's context, so the timer dies with it. A client in a hold sent
        // its token in time and is only waiting out its delay, so it is left alone.
        QTimer::singleShot(authenticationTimeoutMs, socket, [this, client, socket] {
            if (serves(client, socket) && client->role == ServiceTokens::Role::None && !client->holding)
                drop(client, QStringLiteral("it did not authenticate within %1 s").arg(authenticationTimeoutMs / 1000));
        });
    }
}

// Counts the clients that have a role: the local ones and the remote ones that authenticated.
int BoardService::servedClients() const
{
    return int(std::count_if(clients.cbegin(), clients.cend(), [](const std::unique_ptr<Client> &client) {
        return client->role != ServiceTokens::Role::None;
    }));
}

// Tells whether a client pointer kept by a timer or a signal is still good. The socket is compared
// too, because a new client could have been given the address of a freed one.
bool BoardService::serves(const Client *client, const QIODevice *socket) const
{
    return std::any_of(clients.cbegin(), clients.cend(), [client, socket](const std::unique_ptr<Client> &each) {
        return each.get() == client && each->socket == socket;
    });
}

// Adds the connection to the clients and starts reading it. The returned pointer is good until
// forget removes the client. The role is not set here, so a remote caller has to do that itself.
BoardService::Client *BoardService::admit(QIODevice *socket, const QString &name)
{
    auto owned = std::make_unique<Client>();
    Client *client = owned.get();
    client->socket = socket;
    client->name = name;
    clients.push_back(std::move(owned));
    // The socket would otherwise belong to the server that accepted it; now it lives until forget
    // deletes it.
    socket->setParent(this);
    connect(socket, &QIODevice::readyRead, this, [this, client] { readClient(client); });
    log(QStringLiteral("client %1 connected").arg(name));
    return client;
}

// Turns away a connection that never becomes a client. The error has a null id, as no request was
// read, and disconnectFromServer sends it before it closes.
void BoardService::refuse(QLocalSocket *socket, const Error &error)
{
    // Connected before the disconnect below, which may finish at once; the socket then deletes
    // itself.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(ServiceProtocol::failure(QJsonValue(), error));
    socket->disconnectFromServer();
}

// Handles complete lines until the client has as many requests waiting as it may. What is left
// stays in the socket, and no new readyRead comes for it, so runQueues and the end of a hold call
// this again.
void BoardService::readClient(Client *client)
{
    while (!client->closing && !client->holding && client->queuedCount < limits.queuedRequests) {
        QByteArray line;
        const ServiceProtocol::LineReader::Next next = client->reader.next(line);
        if (next == ServiceProtocol::LineReader::Next::None) {
            // Nothing more to read for now. The reader keeps the beginning of an unfinished line
            // until the next call.
            if (client->socket->bytesAvailable() <= 0)
                return;
            client->reader.append(client->socket->read(readChunk));
            continue;
        }
        if (next == ServiceProtocol::LineReader::Next::Oversized) {
            // Sent before the drop, since send writes nothing to a client that is closing. The id
            // is null because the line was not parsed.
            send(client, ServiceProtocol::failure(QJsonValue(), {ServiceProtocol::Usage,
                                                                 QStringLiteral("line longer than %1 bytes: closing")
                                                                     .arg(ServiceProtocol::maxLineBytes)}));
            drop(client, QStringLiteral("it sent a line longer than %1 bytes").arg(ServiceProtocol::maxLineBytes));
            return;
        }
        handleLine(client, line);
    }
}

// Answers requests that need no turn at the board at once and queues the others. A list or a lease
// may therefore overtake board requests that the same client sent earlier.
void BoardService::handleLine(Client *client, const QByteArray &line)
{
    if (client->role == ServiceTokens::Role::None) {
        handleFirstRemoteLine(client, line);
        return;
    }
    Request request;
    Error error;
    if (!ServiceProtocol::parseRequest(line, request, error)) {
        // Even a request that is refused carries the id as far as it was read, so that the client
        // can match the error to it.
        send(client, ServiceProtocol::failure(request.id, error));
        return;
    }
    QJsonValue result;
    if (request.op == QLatin1String("list")) {
        result = boardsJson();
    } else if (request.op == QLatin1String("authenticate")) {
        // A local client is this user's own, with or without a token.
        if (client->peerAddress.isEmpty())
            result = QJsonObject{{QStringLiteral("role"), ServiceTokens::roleName(client->role)}};
        else
            error = {ServiceProtocol::Usage, QStringLiteral("this connection is authenticated already")};
    } else if (request.op == QLatin1String("subscribe") || request.op == QLatin1String("unsubscribe")) {
        result = subscribe(client, request, error);
    } else if (request.op == QLatin1String("watch")) {
        result = watch(client, request, error);
    } else if (request.op == QLatin1String("lease")) {
        result = lease(client, request, error);
    } else if (request.op == QLatin1String("release")) {
        result = release(client, request, error);
    } else if (findOperation(request.op)) {
        // The board is settled when the request comes in, so a board plugged in afterwards does
        // not make a request without "board" ambiguous.
        Board *board = boardFor(request, error);
        if (!board) {
            send(client, ServiceProtocol::failure(request.id, error));
            return;
        }
        // One queue for each board: a client's requests to one board keep their order, while those
        // to two boards do not wait for each other. queuedCount adds up all the queues for the
        // limit in readClient.
        QQueue<Request> &queue = client->queued[board];
        queue.enqueue(request);
        ++client->queuedCount;
        // A client stands in line once however many requests it has queued; runQueues puts it back
        // at the end while some remain.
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

// Accepts only an authenticate request and closes the connection on anything else. A peer address
// that gave wrong tokens before may have to wait its turn until the token is looked at.
void BoardService::handleFirstRemoteLine(Client *client, const QByteArray &line)
{
    Request request;
    Error error;
    if (!ServiceProtocol::parseRequest(line, request, error) || request.op != QLatin1String("authenticate")) {
        send(client, ServiceProtocol::failure(
                         request.id, {ServiceProtocol::Denied,
                                      QStringLiteral("authenticate first: a remote client's first request is "
                                                     "{\"id\":1,\"op\":\"authenticate\",\"token\":\"...\"}")}));
        drop(client, QStringLiteral("its first request was no authenticate"));
        return;
    }
    // Not a string: no token, refused as a wrong one.
    const QString token = request.arguments.value(QLatin1String("token")).toString();
    // The wait is worked out before the token is checked, so a right token from a peer that gave
    // wrong ones is delayed as well and the delay gives nothing away.
    const qint64 now = clock.elapsed();
    qint64 when = now;
    const auto found = refusals.find(client->peerAddress);
    if (found != refusals.end()) {
        // Each attempt of a peer that gave wrong tokens takes its own turn after the one before,
        // so that attempts on several connections at once wait as long as one after another.
        when = qMax(now, found->notBefore);
        // Reserves the turn for the attempt after this one. With a delay of 2000 ms, notBefore at
        // 6000 and two attempts at 5000, the first is checked at 6000 and the second at 8000.
        found->notBefore = when + refusalDelay(found->count);
    }
    if (when <= now) {
        authenticate(client, token, request.id);
        return;
    }
    // While this is set, readClient takes no further lines and the authentication time-out leaves
    // the client alone.
    client->holding = true;
    QIODevice *socket = client->socket;
    const QJsonValue id = request.id;
    KOVPause::later(int(when - now), socket, [this, client, socket, token, id] {
        if (!serves(client, socket))
            return;
        // Cleared before authenticate and readClient, or the lines that came in during the hold
        // would stay unread.
        client->holding = false;
        authenticate(client, token, id);
        readClient(client);
    });
}

// Gives the client its role, or refuses it and lengthens the wait of its address. Either way the
// client has been answered when this returns.
void BoardService::authenticate(Client *client, const QString &token, const QJsonValue &id)
{
    const ServiceTokens::Role role = tokens.roleOf(token);
    if (role != ServiceTokens::Role::None) {
        // The right token wipes out the earlier wrong ones, and does so before the limit check, so
        // a full service does not leave the peer with a penalty.
        refusals.remove(client->peerAddress);
        // This client still has no role and is not counted yet, so the last free place can be
        // taken.
        if (servedClients() >= limits.clients) {
            send(client, ServiceProtocol::failure(id, {ServiceProtocol::Busy,
                                                       QStringLiteral("the service has %1 clients, its limit")
                                                           .arg(limits.clients)}));
            drop(client, QStringLiteral("already %1 clients").arg(limits.clients));
            return;
        }
        client->role = role;
        log(QStringLiteral("%1 authenticated with a %2 token").arg(client->name, ServiceTokens::roleName(role)));
        send(client, ServiceProtocol::answer(id, QJsonObject{{QStringLiteral("role"), ServiceTokens::roleName(role)}}));
        return;
    }
    const qint64 now = clock.elapsed();
    // Old entries are cleared whenever a wrong token arrives, which keeps the table from growing
    // for good. The time runs from notBefore, so an entry is not forgotten while its wait is still
    // on.
    for (auto it = refusals.begin(); it != refusals.end();)
        it = now - it->notBefore > refusalMemoryMs ? refusals.erase(it) : std::next(it);
    // Creates the entry on the first wrong token, and also when this peer's own old entry has just
    // been cleared.
    Refusals &peer = refusals[client->peerAddress];
    ++peer.count;
    const qint64 delay = refusalDelay(peer.count);
    // The later time wins, because attempts that are already waiting may have reserved turns
    // beyond now plus the new delay.
    peer.notBefore = qMax(peer.notBefore, now + delay);
    send(client, ServiceProtocol::failure(id, {ServiceProtocol::Denied, QStringLiteral("the token is not accepted")}));
    drop(client, QStringLiteral("a wrong token, %1 in a row from %2: the next attempt from there waits %3 ms")
                     .arg(peer.count)
                     .arg(client->peerAddress)
                     .arg(delay));
}

// Doubles the wait with each wrong token up to a maximum. If the first delay is 500 ms, counts 1,
// 2, 3 and 4 give 500, 1000, 2000 and 4000 ms, as far as the maximum allows. The shift stops at
// 20, which keeps the value within 64 bits for large counts.
qint64 BoardService::refusalDelay(int count) const
{
    return count <= 0 ? 0 : qMin(qint64(firstRefusalDelayMs) << qMin(count - 1, 20), qint64(maxRefusalDelayMs));
}

// Writes a line without waiting for it to go out. A client that does not read its answers is
// dropped once too much is waiting for it. Dropping does not free the client, so callers may go on
// using the pointer.
void BoardService::send(Client *client, const QByteArray &line)
{
    if (client->closing)
        return;
    client->socket->write(line);
    if (client->socket->bytesToWrite() > limits.unsentBytes)
        drop(client, QStringLiteral("it left %1 bytes of answers unread").arg(client->socket->bytesToWrite()));
}

// Starts closing the connection after what is already written has been sent. The client stays in
// the list until its socket reports the disconnect and forget runs. A second call does nothing, so
// only the first reason is logged.
void BoardService::drop(Client *client, const QString &why)
{
    if (client->closing)
        return;
    log(QStringLiteral("dropping client %1: %2").arg(client->name, why));
    client->closing = true;
    closeConnection(client->socket, false);
}

// Removes each trace of a client from the boards before it frees it, since turns, jobs and leases
// hold raw pointers to it. Its queued requests are its own and go with it.
void BoardService::forget(Client *client)
{
    for (auto &board : boards) {
        board->turns.removeAll(client);
        // Done before the lease is given up, so a tune is cancelled and its register put back
        // while the board is still the client's.
        if (board->job && board->job->client == client)
            abandonJob(*board);
        if (board->leaseHolder == client) {
            board->leaseHolder = nullptr;
            log(QStringLiteral("lease of %1 by %2 ended with its connection").arg(board->path, client->name));
            publish(QStringLiteral("lease-released"), board->path, {{QStringLiteral("by"), client->name}});
            // An exclusive lease had the watch paused; now it may go on.
            leaseChanged(*board);
        }
    }
    log(QStringLiteral("client %1 left").arg(client->name));
    client->socket->deleteLater();
    // Destroys the client. Neither this function nor its callers may use the pointer afterwards.
    clients.remove_if([client](const std::unique_ptr<Client> &each) { return each.get() == client; });
}

// Asks for one runQueues on the next turn of the event loop, however often it is called before
// then. The timer of 0 ms lets waiting socket events in first.
void BoardService::scheduleRun()
{
    if (runScheduled)
        return;
    runScheduled = true;
    QTimer::singleShot(0, this, &BoardService::runQueues);
}

// One request per board per turn of the event loop, so that new requests and clients come in
// between and take their turn. The watch's poll is a step per turn like a request; while one is
// under way, a client whose next request could change the log or the clock keeps its place
// until the poll's last step, and the clients behind it go ahead.
void BoardService::runQueues()
{
    // Cleared first, so that a request queued during this run can schedule the next one.
    runScheduled = false;
    bool more = false;
    for (auto &owned : boards) {
        Board &board = *owned;
        BoardWatch *watch = watches.find(board.path);
        const bool polling = watch && watch->isPolling();
        // Finds the first turn that may go now. A null entry is the watch's poll step. Each client
        // in line has at least one request for this board, so head is valid: a client is added
        // after its request is queued and put back only while some are left.
        const auto next = std::find_if(board.turns.begin(), board.turns.end(), [&](Client *client) {
            return !client || !polling || !waitsForPoll(client->queued[&board].head());
        });
        if (next == board.turns.end())
            continue;
        Client *client = *next;
        board.turns.erase(next);
        if (!client) {
            const OperationScope scope;
            // True means that the poll has more steps, so it joins the end of the line and the
            // clients waiting get their turn in between. If the watch is gone by now, its turn
            // just lapses.
            if (watch && watch->pollStep())
                board.turns.append(nullptr);
            more = more || !board.turns.isEmpty();
            continue;
        }
        QQueue<Request> &queue = client->queued[&board];
        const Request request = queue.dequeue();
        --client->queuedCount;
        // Back to the end of the line, so clients alternate: with three requests from A and one
        // from B, the order is A, B, A, A.
        if (!queue.isEmpty())
            board.turns.append(client);
        Error error;
        bool later = false;
        const QJsonValue result = execute(board, client, request, error, later);
        // A started tune or flash is not answered here, as endJob does that. The exchange empties
        // failureDetails, so a later failure does not carry them again.
        if (!later)
            send(client, result.isNull()
                             ? ServiceProtocol::failure(request.id, error, std::exchange(failureDetails, {}))
                             : ServiceProtocol::answer(request.id, result));
        // A board that did not answer may have been unplugged; looking now tells subscribers
        // without waiting for the next poll.
        if (error.code == ServiceProtocol::Communication)
            noticeBoards();
        // The queue has a free place again, so lines that readClient left in the socket can be
        // read.
        readClient(client);
        more = more || !board.turns.isEmpty();
    }
    if (more)
        scheduleRun();
}

// Puts the poll in line as a null client. If one is still waiting there, another is not added, so
// polls do not pile up on a busy board.
void BoardService::watchDue(const QString &path)
{
    for (auto &board : boards) {
        if (board->path != path || board->turns.contains(nullptr))
            continue;
        board->turns.append(nullptr);
        scheduleRun();
    }
}

// Tells whether a request has to wait while a poll is under way: sync-clock and restore do, read
// and write do not. An unknown operation does not wait either.
bool BoardService::waitsForPoll(const Request &request)
{
    // Register writes leave the log and the clock alone; every other change may clear or rewrite
    // them (setting the clock clears the log).
    const Operation *operation = findOperation(request.op);
    return operation && operation->changes && request.op != QLatin1String("write")
           && request.op != QLatin1String("modify");
}

// Picks the board a request is for, or returns null with error set. "board" may be left out only
// when exactly one board is present; with several the request is refused, so that no change lands
// on the wrong one.
BoardService::Board *BoardService::boardFor(const Request &request, Error &error)
{
    const QStringList present = presentPaths();
    const QJsonValue named = request.arguments.value(QLatin1String("board"));
    QString path;
    if (named.isString()) {
        path = named.toString();
        // Checked before boardAt, which would otherwise make an entry for a path where there is no
        // board.
        if (!present.contains(path)) {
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
        path = present.first();
    }
    return &boardAt(path);
}

// Finds the entry of a path or makes one, without opening the board. An entry stays when its board
// leaves, so a board plugged in again at the same path finds its lease and connection as they
// were.
BoardService::Board &BoardService::boardAt(const QString &path)
{
    for (auto &board : boards)
        if (board->path == path)
            return *board;
    auto board = std::make_unique<Board>();
    board->path = path;
    board->communication = std::make_unique<YW3108Communication>();
    board->communication->setDevicePath(path);
    // The lambda keeps this pointer, as jobs and queues do, so an entry must not be moved to
    // another address. It is owned by pointer for that reason.
    Board *raw = board.get();
    connect(board->communication.get(),
            qOverload<unsigned char, unsigned char, bool, unsigned char>(&KOVCommunication::dataChanged), this,
            [this, raw](uchar reg, uchar subreg, bool isSubreg, uchar value) {
                registerChanged(*raw, reg, subreg, isSubreg, value);
            });
    boards.push_back(std::move(board));
    return *raw;
}

// Takes the lease or changes its kind. The holder may ask again to switch between ordinary and
// exclusive; another client is refused for as long as the lease lasts.
QJsonValue BoardService::lease(Client *client, const Request &request, Error &error)
{
    bool exclusive = false;
    if (!ServiceProtocol::boolArgument(request, QStringLiteral("exclusive"), false, exclusive, error))
        return {};
    Board *board = boardFor(request, error);
    if (!board)
        return {};
    if (client->role == ServiceTokens::Role::Read) {
        error = {ServiceProtocol::Denied,
                 QStringLiteral("read-only token: a lease keeps the board from other clients' changes")};
        return {};
    }
    if (board->leaseHolder && board->leaseHolder != client) {
        error = {ServiceProtocol::Busy,
                 QStringLiteral("the demo board at %1 is leased by %2").arg(board->path, board->leaseHolder->name)};
        return {};
    }
    // A flash whose requester left holds the board to its end.
    if (board->job && !board->job->client) {
        error = {ServiceProtocol::Busy,
                 QStringLiteral("the demo board at %1 is being flashed by %2").arg(board->path, board->job->holder)};
        return {};
    }
    // Compared before the fields are overwritten. Asking again for the same lease publishes
    // nothing, while going from ordinary to exclusive is told as taken.
    const bool taken = board->leaseHolder != client || board->exclusiveLease != exclusive;
    board->leaseHolder = client;
    board->exclusiveLease = exclusive;
    log(QStringLiteral("%1 leased %2%3")
            .arg(client->name, board->path, exclusive ? QStringLiteral(" exclusively") : QString()));
    if (taken)
        publish(QStringLiteral("lease-taken"), board->path,
                {{QStringLiteral("by"), client->name}, {QStringLiteral("exclusive"), exclusive}});
    // An exclusive lease pauses the board's watch, and going back to an ordinary one lets it run
    // again.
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
    // The job runs under this lease, so the lease cannot be given up before endJob puts back the
    // earlier state.
    if (board->job && board->job->client == client) {
        error = {ServiceProtocol::Busy, QStringLiteral("the lease of %1 holds until this client's %2 ends")
                                            .arg(board->path, board->job->sweep ? QStringLiteral("tune")
                                                                                : QStringLiteral("flash"))};
        return {};
    }
    board->leaseHolder = nullptr;
    log(QStringLiteral("%1 released %2").arg(client->name, board->path));
    publish(QStringLiteral("lease-released"), board->path, {{QStringLiteral("by"), client->name}});
    leaseChanged(*board);
    return QJsonObject{{QStringLiteral("board"), board->path}};
}

// Connects the board if it is not connected yet and leaves it open for later requests. On failure
// the driver's reason becomes an error the client can act on: held by another program, no
// permission, no usable reports, or lost.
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
    // Both leave the switch for the message below, which covers a board that is gone and a driver
    // that gave no particular reason.
    case HidComDriver::OpenProblem::None:
    case HidComDriver::OpenProblem::NoDevice:
        break;
    }
    // The board was present when the request was queued.
    error = {ServiceProtocol::Communication,
             QStringLiteral("the demo board at %1 was lost (unplugged or restarted)").arg(board.path)};
    return false;
}

// Words a failed access for the client. A value that reads back differently has its own code, as
// the board did answer. Otherwise the bus is looked at again to tell a board that left from one
// that stays silent; both have the code that makes runQueues call noticeBoards.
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
    // The register that selects sub-registers, and the bits of it that do so. They are used only
    // when isSub is set.
    int control = 0;
    int controlMask = 0;
    // Address 3 with sub-register 2 reads as 0x03-0x02.
    QString text() const { return isSub ? QStringLiteral("%1-%2").arg(hex(address), hex(sub)) : hex(address); }
};

// Reads the place a request names. Having "sub" is what makes it a sub-register, and then
// "control" and "control_mask" are read too; without it they are not looked at. False means that
// error is set.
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

// Repeats the place in the answer, so that a client with several requests under way sees which
// register a value belongs to.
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
    {"read-log", false, &BoardService::readLogOperation}, {"dump", false, &BoardService::dumpOperation},
    {"restore", true, &BoardService::restoreOperation},  {"run", true, &BoardService::runOperation},
    {"tune", true, nullptr, &BoardService::startTune},   {"flash", true, nullptr, &BoardService::startFlash},
};

// Searches the table by name and returns null for an unknown one. handleLine tests this before it
// queues a request, and execute relies on that.
const BoardService::Operation *BoardService::findOperation(const QString &op)
{
    for (const Operation &operation : operations)
        if (op == QLatin1String(operation.name))
            return &operation;
    return nullptr;
}

// Checks whether the client may do this to the board now, then runs the operation or starts its
// job. The checks are made when the request's turn comes and not when it is queued, so a lease
// taken in the meantime counts. A null result with later set means that the answer is still to
// come.
QJsonValue BoardService::execute(Board &board, Client *client, const Request &request, Error &error, bool &later)
{
    // A board that stops answering costs this request one time-out, and the next request its own.
    const OperationScope scope;
    const Operation *operation = findOperation(request.op);
    // A buzzer request with a mode changes the board; one without only reads it.
    const bool changes = operation->changes
                         || (request.op == QLatin1String("buzzer")
                             && request.arguments.contains(QLatin1String("mode")));
    if (changes && client->role == ServiceTokens::Role::Read) {
        error = {ServiceProtocol::Denied, QStringLiteral("read-only token: %1 changes the board").arg(request.op)};
        return {};
    }
    // The image flash takes is a file of the service's machine, which a remote client has no say in.
    if (!client->peerAddress.isEmpty() && request.op == QLatin1String("flash")) {
        error = {ServiceProtocol::Denied, QStringLiteral("a remote client cannot flash: the image would be a file of "
                                                         "the service's machine (flash there, or with --direct)")};
        return {};
    }
    // The board is in its bootloader while it is flashed, for its requester too.
    if (board.job && !board.job->sweep) {
        error = {ServiceProtocol::Busy,
                 QStringLiteral("the demo board at %1 is being flashed by %2").arg(board.path, board.job->holder)};
        return {};
    }
    // An ordinary lease keeps other clients from changes but lets them read; an exclusive one
    // keeps them from both. The holder itself passes.
    if (board.leaseHolder && board.leaseHolder != client && (board.exclusiveLease || changes)) {
        error = {ServiceProtocol::Busy,
                 QStringLiteral("the demo board at %1 is leased by %2").arg(board.path, board.leaseHolder->name)};
        return {};
    }
    if (!operation->start) {
        // Only what a request changes is told: the watch's and other requests' reads are not.
        changing = changes ? client : nullptr;
        const QJsonValue result = (this->*operation->run)(board, request, error);
        // registerChanged publishes only while this is set, so it must be cleared once the
        // operation returns, or reads of the watch would be told as this client's changes.
        changing = nullptr;
        return result;
    }
    // Only a tune can be under way here, as a flash was refused above. It keeps a second job off
    // the board, while ordinary requests that pass the lease run between its steps.
    if (board.job) {
        error = {ServiceProtocol::Busy,
                 QStringLiteral("the demo board at %1 is being tuned by %2").arg(board.path, board.job->holder)};
        return {};
    }
    // False when the start failed, and then runQueues sends the error straight away.
    later = (this->*operation->start)(board, client, request, error);
    return {};
}

// Reads one register or sub-register and answers "value", or a run of plain registers and answers
// "values". A count of 1 takes the single path, so its answer has the form of a read without
// "count".
QJsonValue BoardService::readOperation(Board &board, const Request &request, Error &error)
{
    Place place;
    int count = 1;
    if (!placeArgument(request, place, error))
        return {};
    if (request.arguments.contains(QLatin1String("count"))) {
        // The last register read must be at most 0xff: from address 240 a count of 16 just fits,
        // as the sum is 256, and 17 is refused.
        if (place.isSub || !ServiceProtocol::byteArgument(request, QStringLiteral("count"), count, error) || count < 1
            || place.address + count > 256) {
            // byteArgument may have explained the problem already, and its message is then kept.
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
        // A char can be signed, so without the cast 0xC8 could come out as -56 instead of 200.
        for (const char value : qAsConst(values))
            list.append(int(uchar(value)));
        result.insert(QStringLiteral("values"), list);
        return result;
    }
    uchar raw = 0;
    int status = 0;
    if (place.isSub) {
        // The chip object has to know the control register and its mask before a sub-register is
        // accessed, as the read itself names only the address and the sub-register.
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
    // A plain write keeps this full mask, so the answer below gives its value unchanged.
    int mask = 0xFF;
    bool verify = false;
    // The arguments are checked in turn up to the first bad one, and all of them before the board
    // is opened. "mask" is asked for only by modify.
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
        // As in readOperation, the selector must be set before the sub-register is written or
        // modified.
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
    // Only the bits that mask lets through are reported: value 0x3F with mask 0x0F gives 0x0F.
    result.insert(QStringLiteral("value"), value & mask);
    if (modify)
        result.insert(QStringLiteral("mask"), mask);
    return result;
}

// Reads the identification and then the firmware's text and number; the first failure ends the
// request. An unexpected identification is no error: it is answered with "identified" false.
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
    // The firmware number holds one part in each of its low three bytes: 0x020503 gives major 2,
    // minor 5 and marker 3.
    return QJsonObject{{QStringLiteral("identification"), identity},
                       {QStringLiteral("identified"), identity == YW3108Identification::Value},
                       {QStringLiteral("firmware"), firmware},
                       {QStringLiteral("firmware_major"), int(number >> 16 & 0xFF)},
                       {QStringLiteral("firmware_minor"), int(number >> 8 & 0xFF)},
                       {QStringLiteral("firmware_marker"), int(number & 0xFF)}};
}

// Measures one oscillator or all three in turn. If one fails, the request fails and the
// frequencies already measured are not sent.
QJsonValue BoardService::measureOperation(Board &board, const Request &request, Error &error)
{
    if (!open(board, error))
        return {};
    static const char *const names[] = {"trco", "srco", "lco"};
    // "oscillator" names one of them, measured alone; none: all three.
    const QJsonValue only = request.arguments.value(QLatin1String("oscillator"));
    // The board numbers its oscillators from 1 in the order of names, so the number is the index
    // plus 1.
    quint8 first = 1;
    quint8 last = 3;
    if (!only.isUndefined()) {
        const auto named = std::find_if(std::begin(names), std::end(names),
                                        [&only](const char *name) { return only.toString() == QLatin1String(name); });
        // A value that is not a string reads as empty text, matches no name and is refused here as
        // well.
        if (named == std::end(names)) {
            error = {ServiceProtocol::Usage, QStringLiteral("\"oscillator\" of measure is trco, srco or lco")};
            return {};
        }
        // First and last are made equal, so the loop runs once: srco has index 1 and gives number
        // 2.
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
        // The keys come out as trco_hz, srco_hz and lco_hz. The value is cast because QJsonValue
        // has no constructor for an unsigned 32-bit number.
        frequencies.insert(name + QStringLiteral("_hz"), qint64(frequency));
    }
    return frequencies;
}

// Calibrates the RC oscillators together or the LC oscillator. The RC answer is a new measurement,
// while the LC calibration itself returns its frequency and tuning step.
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
        // Removed from a copy of the request, because "rco" is no name that measureOperation knows
        // and would be refused.
        measure.arguments.remove(QStringLiteral("oscillator"));
        return measureOperation(board, measure, error);
    }
    quint8 step = 0;
    quint32 frequency = 0;
    if (const int status = board.communication->calibrateLCO(step, frequency)) {
        error = communicationFailure(board, QStringLiteral("calibrating the LC oscillator"), status);
        return {};
    }
    // Each tuning step adds 8 pF, so step 5 is reported as 40 pF.
    return QJsonObject{{QStringLiteral("lco_hz"), qint64(frequency)},
                       {QStringLiteral("tuning_step"), step},
                       {QStringLiteral("tuning_capacitor_pf"), step * 8}};
}

// Sets the buzzer mode if one is given, then reads it back. Without "mode" it only reads, and
// execute accordingly counts it as a change only when "mode" is there.
QJsonValue BoardService::buzzerOperation(Board &board, const Request &request, Error &error)
{
    static const char *const modes[] = {"off", "lightning", "all"};
    // Stays -1 when no known name is given. Together with the undefined test below, this tells a
    // missing mode, which is fine, from a wrong one.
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
    // A mode that did not take is a verify failure, not a communication failure, since the board
    // did answer.
    if (mode >= 0 && state != mode) {
        error = {ServiceProtocol::Verify,
                 QStringLiteral("the board's buzzer mode is %1 after setting %2").arg(state).arg(mode)};
        return {};
    }
    // A state outside 0 to 2 has no name and is given as a number in text form, which also keeps
    // the index inside the array.
    return QJsonObject{{QStringLiteral("buzzer"),
                        state >= 0 && state <= 2 ? QLatin1String(modes[state]) : QString::number(state)},
                       {QStringLiteral("mode"), state}};
}

QJsonValue BoardService::clockOperation(Board &board, const Request &, Error &error)
{
    if (!open(board, error))
        return {};
    // The year arrives without its century: a date in year 24 becomes 2024 when 2000 years are
    // added below.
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
    // Taken once and used both for reading and for the report, so that the two refer to the same
    // moment.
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
    // Zero is a valid byte and gets through byteArgument, but it would ask for no data, so it is
    // refused here.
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
    // Cast as in readOperation, so that bytes from 0x80 up are sent as 128 to 255 and not as
    // negative numbers.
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
        // The command does not say which registers it changed, so they are read before and after
        // it. Each step runs only if the one before it worked, and the first bad status is
        // reported.
        QByteArray before;
        QByteArray after;
        status = chip.hwReadMultiRegister(0, defaultedRegisters, before);
        if (!status)
            status = chip.restoreDefaultSettings();
        if (!status)
            status = chip.hwReadMultiRegister(0, defaultedRegisters, after);
        // Runs only if all three steps worked, and only over what both reads returned. A register
        // that already had its default value is not told as changed.
        for (int reg = 0; !status && reg < std::min(before.size(), after.size()); ++reg)
            if (before.at(reg) != after.at(reg))
                chip.notifyRegisterChanged(uchar(reg), uchar(after.at(reg)));
        what = QStringLiteral("restoring the default settings");
    } else {
        // The table brings only three operations here, so what is left is sync-clock.
        status = chip.setRTCTime();
        what = QStringLiteral("setting the board clock");
    }
    if (status) {
        error = communicationFailure(board, what, status);
        return {};
    }
    // The commands have nothing to report, but a null value would count as a failure, so an empty
    // object is returned.
    return QJsonObject{};
}

// Changes what events the client gets. A named board is looked up in the list that noticeBoards
// keeps and not on the bus, so a subscription agrees with the arrivals and departures already
// told.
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

// Builds the event once and sends it to each client whose subscriptions want it. A client dropped
// by send stays in the list until later, so the loop is not disturbed.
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

// Called when a register changes through the board's connection. It tells subscribers only while
// execute runs a changing request, and names that request's client as the one who did it.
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

// Compares the boards on the bus with those last seen and tells the difference. It runs from the
// timer and also after a request that failed to reach its board.
void BoardService::noticeBoards()
{
    const QVector<HidDeviceInfo> now = presentDemoBoards();
    // Path and serial number must both match, so another board plugged in at the same path is told
    // as one that left and one that arrived.
    const auto holds = [](const QVector<HidDeviceInfo> &list, const HidDeviceInfo &board) {
        return std::any_of(list.cbegin(), list.cend(), [&board](const HidDeviceInfo &each) {
            return each.path == board.path && each.serial == board.serial;
        });
    };
    // Departures come first, so a board swapped at one path has its old watch ended before the new
    // board gets one.
    for (const HidDeviceInfo &board : qAsConst(present)) {
        if (!holds(now, board)) {
            log(QStringLiteral("the demo board at %1 left").arg(board.path));
            watches.left(board.path);
            publish(QStringLiteral("board-left"), board.path, {});
        }
    }
    const QVector<HidDeviceInfo> before = present;
    // Updated before the arrivals are handled, because watchArrived and boardKey look the new
    // board up in this list.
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

// Turns on watching for the boards present and, through noticeBoards, for those that arrive later.
// The first board that fails ends the loop with its error and code; watches started before it
// stay.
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

// Starts or changes the watch of a board for a client. A remote client may send no settings, and
// one with a read-only token may only ask for a watch that is already running.
QJsonValue BoardService::watch(Client *client, const Request &request, Error &error)
{
    Board *board = boardFor(request, error);
    if (!board || !open(*board, error))
        return {};
    // What is left after the general fields are removed are the watch's own settings; an empty
    // object means that the client asks for none.
    QJsonObject asked = request.arguments;
    for (const char *key : {"id", "op", "board"})
        asked.remove(QLatin1String(key));
    if (!client->peerAddress.isEmpty() && !asked.isEmpty()) {
        error = {ServiceProtocol::Denied,
                 QStringLiteral("a remote client takes the watch's settings as they are: they name files and "
                                "brokers of the service's machine")};
        return {};
    }
    if (client->role == ServiceTokens::Role::Read && !watches.find(board->path)) {
        error = {ServiceProtocol::Denied,
                 QStringLiteral("read-only token: no watch runs on %1, and starting one changes it").arg(board->path)};
        return {};
    }
    const QJsonValue result = watches.request(watched(*board), asked, error.message, error.code);
    // A watch started while the board is under an exclusive lease has to be paused at once.
    leaseChanged(*board);
    return result;
}

// Starts the watch of a board that is to be followed. It returns true as well when there is
// nothing to do: the board is in its bootloader, it is not followed, or it has a watch already.
// False means that opening or starting failed, with error set.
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

// Names a board by its serial number where it has one, so that it is known again at another path.
// A board without one is known by its path alone.
QString BoardService::boardKey(const QString &path) const
{
    for (const HidDeviceInfo &board : present)
        if (board.path == path && !board.serial.isEmpty())
            return board.serial;
    return path;
}

// Brings the watch in line with the lease: paused while a client holds the board exclusively,
// running otherwise. It works from the current state, so it has to be called after the lease
// fields are set.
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

// Looks at the bus afresh and numbers the boards from 1 in the order found, as noticeBoards does
// for an arrival. A number can change when a board leaves, so requests name the path.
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
    // The text is passed as an argument and not as the format, so a percent sign in a client's
    // name or a path is printed as it is.
    std::fprintf(stderr, "yw3108d: %s\n", text.toLocal8Bit().constData());
}
