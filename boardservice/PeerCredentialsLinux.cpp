#include "boardservice/PeerCredentials.h"

#include <QFile>

#include <sys/socket.h>
#include <unistd.h>

PeerCredentials peerCredentials(qintptr descriptor)
{
    PeerCredentials peer;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials)
        return peer;
    peer.known = true;
    peer.sameUser = credentials.uid == getuid();
    peer.pid = credentials.pid;
    peer.user = QString::number(credentials.uid);
    // The name the peer's program gave itself; only for naming a lease's holder, never trusted.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(credentials.pid));
    if (comm.open(QIODevice::ReadOnly))
        peer.program = QString::fromUtf8(comm.read(64)).trimmed();
    return peer;
}
