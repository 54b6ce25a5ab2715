#include "boardservice/SocketActivation.h"

// Windows starts no program with a socket of its own.
qintptr activatedSocket()
{
    return -1;
}
