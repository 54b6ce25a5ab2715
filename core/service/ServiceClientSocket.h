#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// A connection to the board service's local socket, used on one thread without an event loop.
// On Linux a Unix domain socket of its own, so that the tool loads no Qt Network (and with it
// Kerberos) for every command; on Windows the named pipe through QLocalSocket.
class ServiceClientSocket
{
public:
    ServiceClientSocket();
    ~ServiceClientSocket();
    ServiceClientSocket(const ServiceClientSocket &) = delete;
    ServiceClientSocket &operator=(const ServiceClientSocket &) = delete;

    // False with error set when nothing answers at path within the time.
    bool connectTo(const QString &path, int timeoutMs, QString &error);
    bool isConnected() const;
    // The whole of bytes, or false (the connection is then closed).
    bool write(const QByteArray &bytes);
    // Appends what arrives within the time to buffer; false when nothing did, or the service
    // closed the connection.
    bool readSome(QByteArray &buffer, int timeoutMs);
    void close();
    // Calls readable from the calling thread's event loop whenever something arrives or the
    // service ends the connection, for a client that waits in an event loop between requests;
    // applies to this and every later connection.
    void whenReadable(std::function<void()> readable);

private:
    struct Native;
    std::unique_ptr<Native> native;
};
