#include "framework/KOVDesktopNotification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
// The service chooses how long a notification stays.
constexpr int serverDefaultTimeout = -1;
}

bool KOVDesktopNotification::show(const QString &summary, const QString &body)
{
    // No check for the service first: a desktop may start it on demand, and without it the bus
    // answers with an error that nobody waits for.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage notify = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                         service, QStringLiteral("Notify"));
    notify << QCoreApplication::applicationName() << quint32(0) << QString() << summary << body << QStringList()
           << QVariantMap() << qint32(serverDefaultTimeout);
    return bus.send(notify);
}
