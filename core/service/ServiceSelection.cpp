#include "service/ServiceSelection.h"

#include "service/ServiceProtocol.h"

ServiceSelection selectService(const QString &named, const QString &client)
{
    ServiceSelection selection;
    if (qgetenv("YW3108_SERVICE") == "off")
        return selection;
    const QString path = named.isEmpty() ? ServiceProtocol::localSocketPath() : named;
    if (path.isEmpty())
        return selection;
    auto service = std::make_unique<ServiceCommunication>(path);
    QString error;
    if (service->open(error)) {
        selection.service = std::move(service);
        return selection;
    }
    // A service that answered and refused speaks for the board; a socket nobody answers on is
    // no service unless the client named it.
    if (service->errorCode() != 0) {
        selection.code = service->errorCode();
        selection.message = QStringLiteral("the board service at %1 refused %2: %3").arg(path, client, error);
    } else if (!named.isEmpty()) {
        selection.code = ServiceProtocol::NoBoard;
        selection.message = QStringLiteral("the board service at %1 does not answer: %2").arg(path, error);
    }
    return selection;
}
