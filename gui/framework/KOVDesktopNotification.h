#pragma once

#include <QString>

// A desktop notification: on Linux through the freedesktop notification service on the session
// bus (org.freedesktop.Notifications), on Windows as a message of the program's icon in the
// notification area. Where neither is (no session bus or no such service, no notification area),
// nothing is shown and no error is raised: the caller's status bar carries the message anyway.
class KOVDesktopNotification
{
public:
    // Sends the notification without waiting for the service's answer, so that a slow service
    // cannot hold the window; false when there is no session bus or notification area.
    static bool show(const QString &summary, const QString &body);
};
