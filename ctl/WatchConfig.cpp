// watch's config file: $XDG_CONFIG_HOME/yw3108/watch.conf, read by QSettings as INI.

#include "ctl/YW3108Ctl.h"

#include "base/KOVRegularFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

QString YW3108Ctl::defaultWatchConfig()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/yw3108/watch.conf");
}

// Each key is the long name of an option the option table lets the file set (mqtt=mqtt://broker:1883,
// interval=5, jsonl=true), plus mqtt-user and mqtt-password, which only a file that no one else
// may read holds. A value on the command line wins over the file's; a flag the file sets stays set.
int YW3108Ctl::applyWatchConfig(Options &options)
{
    if (options.noConfig) {
        if (!options.config.isEmpty())
            return fail(Usage, QStringLiteral("--config and --no-config exclude each other"));
        return Ok;
    }
    const bool named = !options.config.isEmpty();
    const QString path = named ? options.config : defaultWatchConfig();
    if (!named && !QFileInfo::exists(path))
        return Ok;
    KOVRegularFile file(path);
    if (!file.openForReading())
        return fail(File, QStringLiteral("config file %1 cannot be read: %2")
                              .arg(QDir::toNativeSeparators(path), file.errorString()));
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return fail(File, QStringLiteral("config file %1 is no INI file of key=value lines")
                              .arg(QDir::toNativeSeparators(path)));

    bool secret = false;
    for (const QString &key : settings.allKeys()) {
        // An INI value with commas comes back as a list: the file meant one text.
        const QVariant stored = settings.value(key);
        const QString text = stored.type() == QVariant::StringList ? stored.toStringList().join(QLatin1Char(','))
                                                                   : stored.toString().trimmed();
        if (key == QLatin1String("mqtt-user") || key == QLatin1String("mqtt-password")) {
            QString &target = key == QLatin1String("mqtt-user") ? options.mqttUser : options.mqttPassword;
            target = text;
            secret = true;
            continue;
        }
        QString error;
        if (!takeConfigValue(key, text, options, error))
            return fail(Usage, QStringLiteral("config file %1, key \"%2\": %3").arg(path, key, error));
    }
    QByteArray contents;
    QString error;
    if (secret && !KOVRegularFile::readPrivateFile(path, contents, error))
        return fail(File, QStringLiteral("config file ") + error);
    return Ok;
}
