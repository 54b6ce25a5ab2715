#include "service/ServiceSelection.h"

#include "service/ServiceProtocol.h"

ServiceSelection selectService(const QString &named, const QString &client, const QString &tokenFile,
                               const QString &caFile)
{
    ServiceSelection selection;
    if (qgetenv("YW3108_SERVICE") == "off")
        return selection;
    const QString path = named.isEmpty() ? ServiceProtocol::localSocketPath() : named;
    if (path.isEmpty())
        return selection;
    auto service = std::make_unique<ServiceCommunication>(path, tokenFile, caFile);
    QString error;
    if (service->open(error)) {
        selection.service = std::move(service);
        return selection;
    }
    // A service that answered and refused speaks for the board; a socket nobody answers on is
    // no service unless the client named it.
    if (service->errorCode() != 0) {
        selection.code = service->errorCode();
        // A remote service's refusal (a token, a certificate) says what was refused itself.
        selection.message = ServiceProtocol::isTlsAddress(path)
                                ? QStringLiteral("the board service at %1: %2").arg(path, error)
                                : QStringLiteral("the board service at %1 refused %2: %3").arg(path, client, error);
    } else if (!named.isEmpty()) {
        selection.code = ServiceProtocol::NoBoard;
        selection.message = QStringLiteral("the board service at %1 does not answer: %2").arg(path, error);
    }
    return selection;
}
