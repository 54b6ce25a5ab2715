#include "support/MosquittoBroker.h"

#include "support/TestCertificates.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}
} // namespace

QString MosquittoBroker::missing(const Options &options)
{
    if (program(QStringLiteral("mosquitto")).isEmpty())
        return QStringLiteral("mosquitto is not installed (Debian package mosquitto)");
    if (options.password && program(QStringLiteral("mosquitto_passwd")).isEmpty())
        return QStringLiteral("mosquitto_passwd is not installed (Debian package mosquitto)");
    return options.tls ? TestCertificates::missing() : QString();
}

MosquittoBroker::MosquittoBroker()
    : MosquittoBroker(Options())
{
}

QString MosquittoBroker::url() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(options.tls ? "mqtts" : "mqtt").arg(listenPort);
}

QString MosquittoBroker::caFile() const
{
    return dir.filePath(QStringLiteral("ca.crt"));
}

QString MosquittoBroker::log() const
{
    QFile file(dir.filePath(QStringLiteral("mosquitto.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool MosquittoBroker::prepare(QString &error)
{
    if (!dir.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
            error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
        listenPort = probe.serverPort();
    }
    QByteArray config = "listener " + QByteArray::number(listenPort)
                        + " 127.0.0.1\n"
                          "persistence true\n"
                          "persistence_location "
                        + hostPath(dir.path())
                        + "/\n"
                          "log_dest file "
                        + hostPath(dir.filePath(QStringLiteral("mosquitto.log")))
                        + "\n"
                          "log_type all\n"
                          "connection_messages true\n";
    // Started as root, the broker would change to the user mosquitto, who cannot read this folder.
    const QByteArray owner = account();
    if (!owner.isEmpty())
        config += "user " + owner + "\n";
    if (options.password) {
        const QString passwordFile = dir.filePath(QStringLiteral("passwords"));
        const QStringList arguments{"-c", "-b", QFile::decodeName(hostPath(passwordFile)), user, password};
        if (!run(program(QStringLiteral("mosquitto_passwd")), arguments, dir.path(), error))
            return false;
        config += "allow_anonymous false\npassword_file " + hostPath(passwordFile) + "\n";
    } else {
        config += "allow_anonymous true\n";
    }
    if (options.tls) {
        if (!TestCertificates::make(dir.path(), error))
            return false;
        config += "cafile " + hostPath(caFile())
                  + "\n"
                    "certfile "
                  + hostPath(dir.filePath(QStringLiteral("server.crt")))
                  + "\n"
                    "keyfile "
                  + hostPath(dir.filePath(QStringLiteral("server.key"))) + "\n";
    }
    if (!writeFile(dir.filePath(QStringLiteral("mosquitto.conf")), config)) {
        error = QStringLiteral("the broker's configuration cannot be written");
        return false;
    }
    prepared = true;
    return true;
}

bool MosquittoBroker::start(QString &error)
{
    if (!prepared && !prepare(error))
        return false;
    if (!launch(error))
        return false;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (!running()) {
            error = QStringLiteral("mosquitto ended: %1 %2").arg(output(), log());
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), listenPort);
        if (socket.waitForConnected(100))
            return true;
        QThread::msleep(10);
    }
    error = QStringLiteral("mosquitto does not listen on port %1: %2").arg(listenPort).arg(log());
    return false;
}

void MosquittoBroker::stop()
{
    if (running())
        end();
}
