#pragma once

#include "service/ServiceCommunication.h"

#include <QString>

#include <memory>

// Which board service a client works through: the one named, else the local socket's when a
// service answers there with its hello; none (the client opens the board itself) when
// YW3108_SERVICE=off or nothing answers at the local socket.
struct ServiceSelection
{
    std::unique_ptr<ServiceCommunication> service;
    // Set when the service named does not answer, or a service answered and refused the client:
    // the tool's exit code for that.
    int code = 0;
    QString message;
};

// client names the program in a refusal's message ("the tool"); a remote service (tls://) takes
// the token in tokenFile and is verified against caFile, as ServiceCommunication does.
ServiceSelection selectService(const QString &named, const QString &client, const QString &tokenFile = QString(),
                               const QString &caFile = QString());
