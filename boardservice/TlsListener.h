#pragma once

#include <QTcpServer>

#include <functional>
#include <memory>

class QTcpSocket;

// A TCP listener whose connections are TLS from their first byte: each arrives with the
// server's certificate and key, its handshake started. No plain connection is served. In a
// build whose Qt Network has no TLS (TlsListenerUnavailable.cpp) it refuses to load an identity.
class TlsListener : public QTcpServer
{
public:
    explicit TlsListener(QObject *parent = nullptr);
    ~TlsListener() override;

    // Calls ready in context once socket's handshake is done.
    static void whenEncrypted(QTcpSocket *socket, QObject *context, std::function<void()> ready);
    static bool isEncrypted(const QTcpSocket *socket);

    // Reads the certificate (PEM, the server's first, then any intermediates) and the private
    // key (PEM, unencrypted, a file this user alone may read); false with error set and code the
    // exit code for it (66 unreadable, 77 a key open to others, 65 no certificate or key in it).
    bool loadIdentity(const QString &certificatePath, const QString &keyPath, QString &error, int &code);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Identity;
    std::unique_ptr<Identity> identity;
};
