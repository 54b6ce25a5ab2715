#include "support/MosquittoBroker.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

struct MosquittoBroker::Native
{
    QProcess process;
};

MosquittoBroker::MosquittoBroker(const Options &options)
    : options(options)
    , native(std::make_unique<Native>())
{
    native->process.setProcessChannelMode(QProcess::MergedChannels);
}

MosquittoBroker::~MosquittoBroker()
{
    if (running())
        kill();
}

QString MosquittoBroker::program(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty()
               ? QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")})
               : found;
}

QByteArray MosquittoBroker::account()
{
    const passwd *const entry = ::getpwuid(::geteuid());
    return entry ? QByteArray(entry->pw_name) : QByteArray();
}

QByteArray MosquittoBroker::hostPath(const QString &path)
{
    return QFile::encodeName(path);
}

bool MosquittoBroker::run(const QString &program, const QStringList &arguments, const QString &folder, QString &error)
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

bool MosquittoBroker::launch(QString &error)
{
    native->process.start(program(QStringLiteral("mosquitto")),
                          {QStringLiteral("-c"), dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (native->process.waitForStarted(5000))
        return true;
    error = QStringLiteral("mosquitto did not start: %1").arg(native->process.errorString());
    return false;
}

bool MosquittoBroker::running() const
{
    return native->process.state() != QProcess::NotRunning;
}

QString MosquittoBroker::output() const
{
    return QString::fromLocal8Bit(native->process.readAll());
}

void MosquittoBroker::end()
{
    native->process.terminate();
    if (!native->process.waitForFinished(10000))
        kill();
}

void MosquittoBroker::kill()
{
    native->process.kill();
    native->process.waitForFinished();
}
