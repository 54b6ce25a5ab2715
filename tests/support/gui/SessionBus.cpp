#include "support/gui/SessionBus.h"

#include <QDBusConnection>
#include <QFile>
#include <QStandardPaths>

namespace {
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString connectionName = QStringLiteral("test notification service");
}

SessionBus::SessionBus()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        error = QStringLiteral("dbus-daemon not found: install the Debian package dbus-daemon");
        return;
    }
    address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus"));
    QFile config(dir.filePath(QStringLiteral("session.conf")));
    if (!config.open(QIODevice::WriteOnly)) {
        error = config.errorString();
        return;
    }
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>%1</listen>"
                                "<auth>EXTERNAL</auth>"
                                "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                                "<allow receive_sender=\"*\"/></policy></busconfig>\n")
                     .arg(address)
                     .toUtf8());
    config.close();
    daemon.start(program, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address")});
    // The daemon prints its address once it listens.
    if (!daemon.waitForStarted() || !daemon.waitForReadyRead(5000)) {
        error = QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(daemon.readAllStandardError());
        return;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
}

SessionBus::~SessionBus()
{
    QDBusConnection::disconnectFromBus(connectionName);
    daemon.terminate();
    daemon.waitForFinished();
}

bool NotificationService::registerOn(const QString &address)
{
    QDBusConnection connection = QDBusConnection::connectToBus(address, connectionName);
    return connection.isConnected() && connection.registerService(serviceName)
           && connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                        QDBusConnection::ExportAllSlots);
}

uint NotificationService::Notify(const QString &application, uint, const QString &, const QString &summary,
                                 const QString &body, const QStringList &, const QVariantMap &, int)
{
    shown.append({application, summary, body});
    return uint(shown.size());
}
