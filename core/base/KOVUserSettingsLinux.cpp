#include "base/KOVUserSettings.h"

#include <QStandardPaths>

KOVUserSettings::KOVUserSettings(const QString &application)
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kov"), application)
{
}

QString KOVUserSettings::dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}
