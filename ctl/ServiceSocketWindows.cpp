/*
 * Gives blocking calls with time limits over a QLocalSocket, which on Windows is a named pipe.
 * connectTo comes first; write and readSome return false at once without a connection. The waitFor
 * calls move the data themselves, so no event loop has to run.
 */
#include "ctl/ServiceSocket.h"

#include <QLocalSocket>

namespace {

// A service that stops reading for that long is taken as gone, not waited for.
constexpr int writeTimeoutMs = 30000;

} // namespace

struct ServiceSocket::Native
{
    QLocalSocket socket;
};

ServiceSocket::ServiceSocket()
    : native(std::make_unique<Native>())
{
}

ServiceSocket::~ServiceSocket() = default;

bool ServiceSocket::connectTo(const QString &path, int timeoutMs, QString &error)
{
    native->socket.connectToServer(path);
    if (native->socket.waitForConnected(timeoutMs))
        return true;
    error = native->socket.errorString();
    // Drops the unfinished attempt, so that a later connectTo starts from an unconnected socket.
    native->socket.abort();
    return false;
}

bool ServiceSocket::isConnected() const
{
    return native->socket.state() == QLocalSocket::ConnectedState;
}

bool ServiceSocket::write(const QByteArray &bytes)
{
    if (!isConnected() || native->socket.write(bytes) != bytes.size())
        return false;
    // QLocalSocket::write may only queue the bytes, so this waits until they are handed over. The
    // limit applies to each wait, not to the whole transfer.
    while (native->socket.bytesToWrite() > 0)
        if (!native->socket.waitForBytesWritten(writeTimeoutMs))
            return false;
    return true;
}

bool ServiceSocket::readSome(QByteArray &buffer, int timeoutMs)
{
    if (!isConnected())
        return false;
    // Bytes already buffered are returned without waiting. False means a time-out as well as a
    // lost connection; isConnected tells them apart.
    if (native->socket.bytesAvailable() == 0 && !native->socket.waitForReadyRead(timeoutMs))
        return false;
    buffer += native->socket.readAll();
    return true;
}

void ServiceSocket::close()
{
    native->socket.abort();
}
