#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

// A D-Bus session bus of the test's own: Debian's dbus-daemon on a socket in a temporary folder,
// with a configuration that starts no service on demand, so nothing of the machine's answers on
// it. Made the process's session bus (DBUS_SESSION_BUS_ADDRESS) before the first use of it.
class SessionBus
{
public:
    SessionBus();
    ~SessionBus();
    // Empty when the bus is running, else why it is not.
    QString error;
    QString address;

private:
    QTemporaryDir dir;
    QProcess daemon;
};

// The freedesktop notification service, on a connection of its own to the bus, keeping what it
// was asked to show.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // False when the name or the object cannot be registered.
    bool registerOn(const QString &address);

    struct Shown
    {
        QString application;
        QString summary;
        QString body;
    };
    QList<Shown> shown;

public slots:
    uint Notify(const QString &application, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout);
};
