#include "boardservice/ServiceSocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QString>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The first descriptor systemd passes.
constexpr int firstPassed = 3;
}

qintptr activatedSocket()
{
    bool ok = false;
    const qint64 pid = qEnvironmentVariable("LISTEN_PID").toLongLong(&ok);
    if (!ok || pid != getpid() || qEnvironmentVariableIntValue("LISTEN_FDS") < 1)
        return -1;
    // Children started later are not the ones meant.
    qunsetenv("LISTEN_PID");
    qunsetenv("LISTEN_FDS");
    qunsetenv("LISTEN_FDNAMES");
    struct stat status
    {
    };
    int listening = 0;
    socklen_t length = sizeof listening;
    if (fstat(firstPassed, &status) != 0 || !S_ISSOCK(status.st_mode)
        || getsockopt(firstPassed, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
        return -1;
    return firstPassed;
}

bool prepareSocketPath(const QString &path, QString &error)
{
    const QFileInfo socketFile(path);
    const QString folder = socketFile.path();
    if (!QFileInfo::exists(folder)) {
        // A folder of the service's own: no other user may reach the socket, whatever its mode.
        if (!QDir().mkpath(folder)
            || !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            error = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat status
    {
    };
    if (lstat(name.constData(), &status) != 0)
        return true;
    if (!S_ISSOCK(status.st_mode)) {
        error = QStringLiteral("%1 exists and is no socket").arg(path);
        return false;
    }
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(200)) {
        error = QStringLiteral("another service already listens on %1").arg(path);
        return false;
    }
    if (::unlink(name.constData()) != 0) {
        error = QStringLiteral("cannot remove the stale socket %1").arg(path);
        return false;
    }
    return true;
}
