// watch's config file, read as the service's watch reads it.

#include "ctl/YW3108Ctl.h"

#include "publish/WatchSettings.h"

#include <QFileInfo>

// A value on the command line wins over the file's; a flag the file sets stays set.
int YW3108Ctl::applyWatchConfig(Options &options)
{
    if (options.noConfig) {
        if (!options.config.isEmpty())
            return fail(Usage, QStringLiteral("--config and --no-config exclude each other"));
        return Ok;
    }
    const bool named = !options.config.isEmpty();
    const QString path = named ? options.config : WatchSettings::defaultConfigPath();
    if (!named && !QFileInfo::exists(path))
        return Ok;
    QVector<QPair<QString, QString>> values;
    QString error;
    if (!WatchSettings::readConfig(path, values, error))
        return fail(File, error);
    for (const auto &[key, text] : values) {
        if (key == QLatin1String("mqtt-user") || key == QLatin1String("mqtt-password")) {
            (key == QLatin1String("mqtt-user") ? options.mqttUser : options.mqttPassword) = text;
            continue;
        }
        if (!takeConfigValue(key, text, options, error))
            return fail(Usage, QStringLiteral("config file %1, key \"%2\": %3").arg(path, key, error));
    }
    return Ok;
}
