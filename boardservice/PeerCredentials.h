#pragma once

#include <QString>
#include <QtGlobal>

// Who is at the other end of a local socket, as the system tells it.
struct PeerCredentials
{
    bool known = false;
    bool sameUser = false; // the peer runs as this process's user
    qint64 pid = 0;        // 0 where the system does not tell it
    QString user;          // the peer's user as the log names it
    QString program;       // the peer's program name, empty where unknown
};

// The peer of a connected local socket descriptor.
PeerCredentials peerCredentials(qintptr descriptor);
