#include "boardservice/TlsListener.h"

#include "base/KOVRegularFile.h"
#include "service/ServiceProtocol.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

struct TlsListener::Identity
{
    QSslConfiguration configuration;
};

TlsListener::TlsListener(QObject *parent)
    : QTcpServer(parent)
    , identity(std::make_unique<Identity>())
{
}

TlsListener::~TlsListener() = default;

void TlsListener::whenEncrypted(QTcpSocket *socket, QObject *context, std::function<void()> ready)
{
    connect(qobject_cast<QSslSocket *>(socket), &QSslSocket::encrypted, context, std::move(ready));
}

bool TlsListener::isEncrypted(const QTcpSocket *socket)
{
    return qobject_cast<const QSslSocket *>(socket)->isEncrypted();
}

bool TlsListener::loadIdentity(const QString &certificatePath, const QString &keyPath, QString &error, int &code)
{
    KOVRegularFile certificateFile(certificatePath);
    if (!certificateFile.openForReading()) {
        error = QStringLiteral("cannot read the certificate %1: %2").arg(certificatePath, certificateFile.errorString());
        code = ServiceProtocol::File;
        return false;
    }
    const QList<QSslCertificate> chain
        = QSslCertificate::fromData(certificateFile.read(KOVRegularFile::maxLoadBytes), QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull()) {
        error = QStringLiteral("%1 holds no PEM certificate").arg(certificatePath);
        code = ServiceProtocol::Verify;
        return false;
    }
    QByteArray keyText;
    KOVRegularFile::Refusal refusal = KOVRegularFile::Refusal::None;
    if (!KOVRegularFile::readPrivateFile(keyPath, keyText, error, &refusal)) {
        error = QStringLiteral("key ") + error;
        code = refusal == KOVRegularFile::Refusal::OpenToOthers || refusal == KOVRegularFile::Refusal::OtherOwner
                   ? ServiceProtocol::Denied
                   : ServiceProtocol::File;
        return false;
    }
    QSslKey key;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(keyText, algorithm, QSsl::Pem);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        error = QStringLiteral("%1 holds no unencrypted PEM private key").arg(keyPath);
        code = ServiceProtocol::Verify;
        return false;
    }
    QSslConfiguration &configuration = identity->configuration;
    configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // Clients prove themselves with a token, not a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return true;
}

void TlsListener::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(identity->configuration);
    socket->startServerEncryption();
    addPendingConnection(socket);
}
