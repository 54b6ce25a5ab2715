#include "boardservice/SocketActivation.h"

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
    struct stat status {};
    int listening = 0;
    socklen_t length = sizeof listening;
    if (fstat(firstPassed, &status) != 0 || !S_ISSOCK(status.st_mode)
        || getsockopt(firstPassed, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
        return -1;
    return firstPassed;
}
