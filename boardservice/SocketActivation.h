#pragma once

#include <QtGlobal>

// The listening socket the service manager passed (systemd's socket activation: LISTEN_PID and
// LISTEN_FDS, the socket at descriptor 3); -1 when none was passed, as when started by hand.
qintptr activatedSocket();
