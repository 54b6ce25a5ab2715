#pragma once

#include <QString>

// A CA of the test's own and a server certificate it signed for 127.0.0.1 (by IP address and as
// the common name, so that every TLS client's name check passes) and localhost, made with
// Debian's openssl in folder: ca.crt, ca.key, server.crt and server.key (mode 0600).
namespace TestCertificates {

// Empty when openssl is installed: otherwise the reason to skip.
QString missing();
bool make(const QString &folder, QString &error);

} // namespace TestCertificates
