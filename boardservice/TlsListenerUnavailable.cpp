// The listener of a build whose Qt Network has no TLS (the Windows build: its toolchain's Qt is
// built without OpenSSL). It loads no identity, so the service refuses --listen and says why.

#include "boardservice/TlsListener.h"

#include <QTcpSocket>

struct TlsListener::Identity
{
};

TlsListener::TlsListener(QObject *parent)
    : QTcpServer(parent)
{
}

TlsListener::~TlsListener() = default;

void TlsListener::whenEncrypted(QTcpSocket *, QObject *, std::function<void()>) {}

bool TlsListener::isEncrypted(const QTcpSocket *)
{
    return false;
}

bool TlsListener::loadIdentity(const QString &, const QString &, QString &error, int &code)
{
    error = QStringLiteral("this build serves no remote clients: its Qt Network has no TLS");
    code = 69;
    return false;
}

void TlsListener::incomingConnection(qintptr descriptor)
{
    QTcpSocket refused;
    refused.setSocketDescriptor(descriptor);
    refused.abort();
}
