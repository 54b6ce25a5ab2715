#include "base/KOVUserSettings.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

QString storedName(QString application)
{
    static const QRegularExpression invalid(QStringLiteral("[\\x00-\\x1f\\\\/:*?\"<>|]"));
    return application.replace(invalid, QStringLiteral("_"));
}

} // namespace

KOVUserSettings::KOVUserSettings(const QString &application)
    : QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("kov"), storedName(application))
{
}

// The folder the environment names, so that it moves with LOCALAPPDATA as it does with
// XDG_DATA_HOME on Linux; Qt asks the shell for the known folder, which no variable moves.
QString KOVUserSettings::dataFolder()
{
    const QString folder = qEnvironmentVariable("LOCALAPPDATA");
    return folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                            : QDir::fromNativeSeparators(folder);
}
