/*
 * Opens a TLS connection to a host and hands it out as a ServiceLink with blocking writes and
 * timed reads. The exported function sets up the authorities, connects and waits for the
 * handshake, so a link is returned only once it is encrypted; otherwise it gives null with a text
 * and a code. From then on a write that fails or times out aborts the socket, and isConnected()
 * tells callers so.
 */
#include "service/ServiceLink.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <memory>

namespace {

// A service that stops reading for that long is taken as gone, as on the local socket.
constexpr int writeTimeoutMs = 30000;

QString sslErrorsText(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &error : errors)
        texts.append(error.errorString());
    return texts.join(QStringLiteral("; "));
}

class TlsLink : public ServiceLink
{
public:
    QSslSocket socket;

    bool isConnected() const override { return socket.state() == QAbstractSocket::ConnectedState; }

    bool write(const QByteArray &bytes) override
    {
        if (!isConnected() || socket.write(bytes) != bytes.size()) {
            close();
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (socket.bytesToWrite() > 0 && isConnected()) {
            // The limit covers the whole write, not each round: after 12000 ms the next wait gets
            // 18000. The floor of 1 matters because Qt takes -1 as no timeout. A wait that fails
            // early on a live connection is tried again.
            if (!socket.waitForBytesWritten(int(qMax<qint64>(writeTimeoutMs - waited.elapsed(), 1)))
                && (waited.elapsed() >= writeTimeoutMs || !isConnected())) {
                close();
                return false;
            }
        }
        return isConnected();
    }

    bool readSome(QByteArray &buffer, int timeoutMs) override
    {
        // Bytes already received are handed out before the state counts, so the last data of a
        // closed connection is still read. A mere timeout returns false and leaves the link open.
        if (socket.bytesAvailable() <= 0 && (!isConnected() || !socket.waitForReadyRead(timeoutMs))) {
            if (socket.state() != QAbstractSocket::ConnectedState)
                close();
            if (socket.bytesAvailable() <= 0)
                return false;
        }
        buffer.append(socket.readAll());
        return true;
    }

    void close() override { socket.abort(); }

    void whenReadable(std::function<void()> readable) override
    {
        // Replacing the context ends the earlier callbacks. Declared after the socket, it is also
        // destroyed first, so the socket's own end calls nobody.
        reader = std::make_unique<QObject>();
        QObject::connect(&socket, &QSslSocket::readyRead, reader.get(), readable);
        QObject::connect(&socket, &QSslSocket::disconnected, reader.get(), readable);
    }

    // The context of the readable calls: they end with it.
    std::unique_ptr<QObject> reader;
};

} // namespace

extern "C" Q_DECL_EXPORT ServiceLink *yw3108OpenServiceTlsLink(const QString &host, quint16 port, const QString &caFile,
                                                               int timeoutMs, QString &error, int &code)
{
    auto link = std::make_unique<TlsLink>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        const QList<QSslCertificate> authorities
            = file.open(QIODevice::ReadOnly) ? QSslCertificate::fromData(file.read(1024 * 1024), QSsl::Pem)
                                             : QList<QSslCertificate>();
        if (authorities.isEmpty()) {
            error = file.isOpen() ? QStringLiteral("the CA file %1 holds no PEM certificate").arg(caFile)
                                  : QStringLiteral("cannot read the CA file %1: %2").arg(caFile, file.errorString());
            code = 66;
            return nullptr;
        }
        // Replaces the default authorities rather than adding to them.
        configuration.setCaCertificates(authorities);
    }
    QSslSocket &socket = link->socket;
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(host, port);
    // The timeout applies to each wait: 5000 can take about 10 s in all.
    if (!socket.waitForConnected(timeoutMs)) {
        error = socket.errorString();
        code = 69;
        return nullptr;
    }
    if (!socket.waitForEncrypted(timeoutMs)) {
        const QList<QSslError> refused = socket.sslHandshakeErrors();
        if (!refused.isEmpty()) {
            error = QStringLiteral("its certificate is not trusted as %1's: %2").arg(host, sslErrorsText(refused));
            code = 77;
        } else {
            error = QStringLiteral("the TLS handshake failed: %1").arg(socket.errorString());
            code = 74;
        }
        return nullptr;
    }
    // The caller owns the link from here.
    return link.release();
}
