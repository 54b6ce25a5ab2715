#include "boardservice/ServiceSocket.h"

// Windows starts no program with a socket of its own.
qintptr activatedSocket()
{
    return -1;
}

// A named pipe has no folder, and ends with its last handle.
bool prepareSocketPath(const QString &, QString &)
{
    return true;
}
