// watch's config file: $XDG_CONFIG_HOME/yw3108/watch.conf, read by QSettings as INI.

#include "ctl/YW3108Ctl.h"

#include "base/KOVRegularFile.h"
#include "publish/MqttSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

QString YW3108Ctl::defaultWatchConfig()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/yw3108/watch.conf");
}

// Each key is a long option of watch without its dashes (mqtt=mqtt://broker:1883, interval=5,
// jsonl=true), plus mqtt-user and mqtt-password, which only a file that no one else may read
// holds. A value on the command line wins over the file's; a flag the file sets stays set.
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
        return fail(File, QStringLiteral("config file %1 cannot be read: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return fail(File, QStringLiteral("config file %1 is no INI file of key=value lines").arg(QDir::toNativeSeparators(path)));

    const QVector<WatchOption> table = watchOptions(options);
    bool secret = false;
    for (const QString &key : settings.allKeys()) {
        // An INI value with commas comes back as a list: the file meant one text.
        const QVariant stored = settings.value(key);
        const QString text = stored.type() == QVariant::StringList ? stored.toStringList().join(QLatin1Char(','))
                                                                   : stored.toString().trimmed();
        const QString where = QStringLiteral("config file %1, key \"%2\"").arg(QDir::toNativeSeparators(path), key);
        if (key == QLatin1String("mqtt-user") || key == QLatin1String("mqtt-password")) {
            QString &target = key == QLatin1String("mqtt-user") ? options.mqttUser : options.mqttPassword;
            target = text;
            secret = true;
            continue;
        }
        if (key == QLatin1String("board")) {
            if (text != QLatin1String("real") && text != QLatin1String("emulated"))
                return fail(Usage, QStringLiteral("%1: real or emulated, not \"%2\"").arg(where, text));
            if (options.board.isEmpty())
                options.board = text;
            continue;
        }
        const auto option = std::find_if(table.begin(), table.end(), [&key](const WatchOption &candidate) {
            return key == QLatin1String(candidate.name) && key != QLatin1String("config")
                && key != QLatin1String("no-config");
        });
        if (option == table.end())
            return fail(Usage, QStringLiteral("%1: no option of watch (a key is an option's long name, such as "
                                              "interval or mqtt)")
                                   .arg(where));
        if (option->value) {
            if (option->value->isEmpty())
                *option->value = text;
            continue;
        }
        const QString answer = text.toLower();
        if (answer == QLatin1String("true") || answer == QLatin1String("yes") || answer == QLatin1String("on")
            || answer == QLatin1String("1"))
            *option->flag = true;
        else if (answer != QLatin1String("false") && answer != QLatin1String("no") && answer != QLatin1String("off")
                 && answer != QLatin1String("0"))
            return fail(Usage, QStringLiteral("%1: true or false, not \"%2\"").arg(where, text));
    }
    QByteArray contents;
    QString error;
    if (secret && !MqttSettings::readPrivateFile(path, contents, error))
        return fail(File, QStringLiteral("config file ") + error);
    return Ok;
}
