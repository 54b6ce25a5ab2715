#include "support/MosquittoBroker.h"

#include "support/TestCertificates.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>
#include <pwd.h>

namespace {
QString mosquittoPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("mosquitto"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"),
                                           QStringLiteral("/usr/bin")});
}

bool run(const QString &program, const QStringList &arguments, const QString &folder, QString &error)
{
    QProcess tool;
    tool.setWorkingDirectory(folder);
    tool.start(program, arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        error = QStringLiteral("%1 %2 failed: %3")
                    .arg(program, arguments.join(' '), QString::fromLocal8Bit(tool.readAllStandardError()));
        return false;
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}
} // namespace

QString MosquittoBroker::missing(const Options &options)
{
    if (mosquittoPath().isEmpty())
        return QStringLiteral("mosquitto is not installed (Debian package mosquitto)");
    if (options.password && QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd")).isEmpty())
        return QStringLiteral("mosquitto_passwd is not installed (Debian package mosquitto)");
    return options.tls ? TestCertificates::missing() : QString();
}

MosquittoBroker::MosquittoBroker()
    : MosquittoBroker(Options())
{
}

MosquittoBroker::MosquittoBroker(const Options &options)
    : options(options)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
}

MosquittoBroker::~MosquittoBroker()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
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
    const passwd *const account = ::getpwuid(::geteuid());
    QByteArray config = "listener " + QByteArray::number(listenPort)
                        + " 127.0.0.1\n"
                          "persistence true\n"
                          "persistence_location "
                        + QFile::encodeName(dir.path())
                        + "/\n"
                          "log_dest file "
                        + QFile::encodeName(dir.filePath(QStringLiteral("mosquitto.log")))
                        + "\n"
                          "log_type all\n"
                          "connection_messages true\n";
    // Started as root, the broker would change to the user mosquitto, who cannot read this folder.
    if (account)
        config += "user " + QByteArray(account->pw_name) + "\n";
    if (options.password) {
        const QString passwordFile = dir.filePath(QStringLiteral("passwords"));
        const QStringList arguments{"-c", "-b", passwordFile, user, password};
        if (!run(QStringLiteral("mosquitto_passwd"), arguments, dir.path(), error))
            return false;
        config += "allow_anonymous false\npassword_file " + QFile::encodeName(passwordFile) + "\n";
    } else {
        config += "allow_anonymous true\n";
    }
    if (options.tls) {
        if (!TestCertificates::make(dir.path(), error))
            return false;
        config += "cafile " + QFile::encodeName(caFile())
                  + "\n"
                    "certfile "
                  + QFile::encodeName(dir.filePath(QStringLiteral("server.crt")))
                  + "\n"
                    "keyfile "
                  + QFile::encodeName(dir.filePath(QStringLiteral("server.key"))) + "\n";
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
    process.start(mosquittoPath(), {QStringLiteral("-c"), dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!process.waitForStarted(5000)) {
        error = QStringLiteral("mosquitto did not start: %1").arg(process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (process.state() == QProcess::NotRunning) {
            error = QStringLiteral("mosquitto ended: %1 %2").arg(QString::fromLocal8Bit(process.readAll()), log());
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
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}
