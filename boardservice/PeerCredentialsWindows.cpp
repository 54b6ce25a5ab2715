#include "boardservice/PeerCredentials.h"

#include <windows.h>

// The pipe's access list (QLocalServer::UserAccessOption) lets this user alone connect.
PeerCredentials peerCredentials(qintptr descriptor)
{
    PeerCredentials peer;
    peer.known = true;
    peer.sameUser = true;
    ULONG pid = 0;
    if (GetNamedPipeClientProcessId(reinterpret_cast<HANDLE>(descriptor), &pid))
        peer.pid = pid;
    return peer;
}
