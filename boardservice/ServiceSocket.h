#pragma once

#include <QString>
#include <QtGlobal>

// Where the service listens, as each system has it.

// The listening socket the service manager passed (systemd's socket activation: LISTEN_PID and
// LISTEN_FDS, the socket at descriptor 3); -1 when none was passed, as when started by hand.
qintptr activatedSocket();

// Makes ready to listen at path: its folder made (this user's alone when the service makes it),
// a socket left there by a service that ended without removing it taken away. false with error
// set when another service answers there, or something else than a socket is in the way.
bool prepareSocketPath(const QString &path, QString &error);
