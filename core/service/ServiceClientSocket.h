#pragma once

#include "service/ServiceLink.h"

#include <memory>

// A connection to the board service's local socket, used on one thread without an event loop.
// On Linux a Unix domain socket of its own, so that the tool loads no Qt Network (and with it
// Kerberos) for every command; on Windows the named pipe through QLocalSocket.
class ServiceClientSocket : public ServiceLink
{
public:
    ServiceClientSocket();
    ~ServiceClientSocket() override;
    ServiceClientSocket(const ServiceClientSocket &) = delete;
    ServiceClientSocket &operator=(const ServiceClientSocket &) = delete;

    // False with error set when nothing answers at path within the time.
    bool connectTo(const QString &path, int timeoutMs, QString &error);
    bool isConnected() const override;
    bool write(const QByteArray &bytes) override;
    bool readSome(QByteArray &buffer, int timeoutMs) override;
    void close() override;
    void whenReadable(std::function<void()> readable) override;

private:
    struct Native;
    std::unique_ptr<Native> native;
};
