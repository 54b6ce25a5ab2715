#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

// A TCP listener whose connections are TLS from their first byte: each arrives as a QSslSocket
// with the server's certificate and key, its handshake started. No plain connection is served.
class TlsListener : public QTcpServer
{
public:
    explicit TlsListener(QObject *parent = nullptr);

    // Reads the certificate (PEM, the server's first, then any intermediates) and the private
    // key (PEM, unencrypted, a file this user alone may read); false with error set and code the
    // exit code for it (66 unreadable, 77 a key open to others, 65 no certificate or key in it).
    bool loadIdentity(const QString &certificatePath, const QString &keyPath, QString &error, int &code);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration configuration;
};
