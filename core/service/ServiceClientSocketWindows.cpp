#include "service/ServiceClientSocket.h"

#include <QLocalSocket>

namespace {

// A service that stops reading for that long is taken as gone, not waited for.
constexpr int writeTimeoutMs = 30000;

} // namespace

struct ServiceClientSocket::Native
{
    QLocalSocket socket;
    // The context of the readable calls: they end with it.
    std::unique_ptr<QObject> reader;
};

ServiceClientSocket::ServiceClientSocket()
    : native(std::make_unique<Native>())
{
}

ServiceClientSocket::~ServiceClientSocket() = default;

bool ServiceClientSocket::connectTo(const QString &path, int timeoutMs, QString &error)
{
    native->socket.connectToServer(path);
    if (native->socket.waitForConnected(timeoutMs))
        return true;
    error = native->socket.errorString();
    native->socket.abort();
    return false;
}

bool ServiceClientSocket::isConnected() const
{
    return native->socket.state() == QLocalSocket::ConnectedState;
}

bool ServiceClientSocket::write(const QByteArray &bytes)
{
    if (!isConnected() || native->socket.write(bytes) != bytes.size())
        return false;
    while (native->socket.bytesToWrite() > 0)
        if (!native->socket.waitForBytesWritten(writeTimeoutMs))
            return false;
    return true;
}

bool ServiceClientSocket::readSome(QByteArray &buffer, int timeoutMs)
{
    if (!isConnected())
        return false;
    if (native->socket.bytesAvailable() == 0 && !native->socket.waitForReadyRead(timeoutMs))
        return false;
    buffer += native->socket.readAll();
    return true;
}

void ServiceClientSocket::whenReadable(std::function<void()> readable)
{
    native->reader = std::make_unique<QObject>();
    QObject::connect(&native->socket, &QLocalSocket::readyRead, native->reader.get(), readable);
    QObject::connect(&native->socket, &QLocalSocket::disconnected, native->reader.get(), readable);
}

void ServiceClientSocket::close()
{
    native->socket.abort();
}
