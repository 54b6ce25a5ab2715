#include "base/KOVUserSettings.h"

#include <QRegularExpression>

namespace {

#ifdef Q_OS_WIN
QString storedName(QString application)
{
    static const QRegularExpression invalid(QStringLiteral("[\\x00-\\x1f\\\\/:*?\"<>|]"));
    return application.replace(invalid, QStringLiteral("_"));
}
constexpr QSettings::Format storedFormat = QSettings::IniFormat;
#else
QString storedName(const QString &application)
{
    return application;
}
constexpr QSettings::Format storedFormat = QSettings::NativeFormat;
#endif

} // namespace

KOVUserSettings::KOVUserSettings(const QString &application)
    : QSettings(storedFormat, QSettings::UserScope, QStringLiteral("kov"), storedName(application))
{
}
