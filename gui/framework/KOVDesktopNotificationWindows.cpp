#include "framework/KOVDesktopNotification.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>

// The icon appears with the first notification and stays until the application ends.
bool KOVDesktopNotification::show(const QString &summary, const QString &body)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    static QPointer<QSystemTrayIcon> icon;
    if (!icon) {
        icon = new QSystemTrayIcon(QGuiApplication::windowIcon(), QCoreApplication::instance());
        icon->setToolTip(QCoreApplication::applicationName());
        icon->show();
    }
    icon->showMessage(summary, body);
    return true;
}
