#include "support/TestCertificates.h"

#include "support/MosquittoBroker.h"

#include <QDir>
#include <QFile>

namespace {

// Debian's openssl, also under Wine, where it runs as the Linux program it is.
bool run(const QStringList &arguments, const QString &folder, QString &error)
{
    return MosquittoBroker::run(MosquittoBroker::program(QStringLiteral("openssl")), arguments, folder, error);
}

} // namespace

QString TestCertificates::missing()
{
    return MosquittoBroker::program(QStringLiteral("openssl")).isEmpty()
               ? QStringLiteral("openssl is not installed (Debian package openssl)")
               : QString();
}

bool TestCertificates::make(const QString &folder, QString &error)
{
    QFile extensions(QDir(folder).filePath(QStringLiteral("server.ext")));
    const QByteArray names = "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    if (!extensions.open(QIODevice::WriteOnly) || extensions.write(names) != names.size()) {
        error = QStringLiteral("cannot write %1").arg(extensions.fileName());
        return false;
    }
    extensions.close();
    return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=YW3108 test CA"},
               folder, error)
           && run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                  folder, error)
           && run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                   "server.crt", "-days", "2", "-extfile", "server.ext"},
                  folder, error)
           && QFile::setPermissions(QDir(folder).filePath(QStringLiteral("server.key")),
                                    QFile::ReadOwner | QFile::WriteOwner);
}
