#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// One connection to the board service as its synchronous clients use it: on the calling thread,
// without an event loop. The local socket is one; a remote service's TLS connection another, made
// by a module of its own (servicetls/) that ServiceCommunication opens only for a tls:// address,
// so that local commands load neither Qt Network nor the TLS libraries.
class ServiceLink
{
public:
    virtual ~ServiceLink() = default;

    virtual bool isConnected() const = 0;
    // The whole of bytes, or false (the connection is then closed).
    virtual bool write(const QByteArray &bytes) = 0;
    // Appends what arrives within the time to buffer; false when nothing did, or the service
    // closed the connection.
    virtual bool readSome(QByteArray &buffer, int timeoutMs) = 0;
    virtual void close() = 0;
    // Calls readable from the calling thread's event loop whenever something arrives or the
    // service ends the connection, for a client that waits in an event loop between requests.
    virtual void whenReadable(std::function<void()> readable) = 0;
};

// The TLS module's one entry point (its symbol serviceTlsLinkSymbol): connects to host:port and
// verifies the service's certificate against the CA certificates in caFile (PEM), or the
// system's when caFile is empty, and its name against host. Null with error set and code the
// tool's exit code otherwise: 69 nothing answers, 77 a certificate not trusted or not the host's,
// 66 a CA file that cannot be read, 74 a connection broken in the handshake.
using OpenServiceTlsLink = ServiceLink *(*)(const QString &host, quint16 port, const QString &caFile, int timeoutMs,
                                            QString &error, int &code);
constexpr const char *serviceTlsLinkSymbol = "yw3108OpenServiceTlsLink";
