#include "publish/WatchSettings.h"

#include "base/KOVRegularFile.h"
#include "watch/StormJournal.h"

#include <QDir>
#include <QJsonArray>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace {

// Beyond a year a number of seconds is a typing error.
constexpr double longestSeconds = 366.0 * 24 * 3600;
constexpr uint farthestAlertKm = 62;

// The publishing parts, by their keys in publish: the option each is, and its field.
struct PublishPart
{
    const char *key;
    const char *option;
    QString MqttSettings::Choice::*field;
};
const PublishPart publishParts[] = {
    {"mqtt", "mqtt", &MqttSettings::Choice::url},
    {"mqtt_credentials", "mqtt-credentials", &MqttSettings::Choice::credentialsFile},
    {"mqtt_cafile", "mqtt-cafile", &MqttSettings::Choice::caFile},
    {"mqtt_base", "mqtt-base", &MqttSettings::Choice::baseTopic},
    {"discovery_prefix", "discovery-prefix", &MqttSettings::Choice::discoveryPrefix},
    {"name", "name", &MqttSettings::Choice::station},
};

bool flagText(const QString &text, bool &value)
{
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("1") || word == QLatin1String("yes"))
        value = true;
    else if (word == QLatin1String("false") || word == QLatin1String("0") || word == QLatin1String("no"))
        value = false;
    else
        return false;
    return true;
}

} // namespace

const QStringList &WatchSettings::optionNames()
{
    static const QStringList names{
        QStringLiteral("journal"),
        QStringLiteral("clear-when-full"),
        QStringLiteral("interval"),
        QStringLiteral("alert-km"),
        QStringLiteral("mqtt"),
        QStringLiteral("mqtt-credentials"),
        QStringLiteral("mqtt-cafile"),
        QStringLiteral("mqtt-base"),
        QStringLiteral("discovery-prefix"),
        QStringLiteral("no-discovery"),
        QStringLiteral("name"),
        QStringLiteral("prometheus-textfile"),
    };
    return names;
}

bool WatchSettings::take(const QString &option, const QString &text, QString &error)
{
    if (option == QLatin1String("interval")) {
        bool ok = false;
        const double seconds = text.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < StormWatcher::minimumIntervalMs / 1000.0
            || seconds > longestSeconds) {
            error = QStringLiteral("--interval needs seconds, 0.2 or more, not \"%1\"").arg(text);
            return false;
        }
        intervalMs = int(std::lround(seconds * 1000));
    } else if (option == QLatin1String("alert-km")) {
        // Decimal, or hexadecimal after 0x, as the tool's numbers are.
        const QString trimmed = text.trimmed();
        bool ok = false;
        const uint km = trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? trimmed.mid(2).toUInt(&ok, 16)
                                                                                     : trimmed.toUInt(&ok, 10);
        if (!ok || km < 1 || km > farthestAlertKm) {
            error = QStringLiteral("--alert-km needs a distance from 1 to 62 km, not \"%1\"").arg(text);
            return false;
        }
        alertKm = int(km);
    } else if (option == QLatin1String("clear-when-full") || option == QLatin1String("no-discovery")) {
        bool set = false;
        if (!flagText(text, set)) {
            error = QStringLiteral("--%1 is a flag: true or false, not \"%2\"").arg(option, text);
            return false;
        }
        if (option == QLatin1String("clear-when-full"))
            clearWhenFull = set;
        else
            mqtt.discovery = !set;
    } else if (option == QLatin1String("journal")) {
        journal = text;
    } else if (option == QLatin1String("prometheus-textfile")) {
        prometheusTextfile = text;
    } else {
        for (const PublishPart &part : publishParts) {
            if (option == QLatin1String(part.option)) {
                mqtt.*part.field = text;
                return true;
            }
        }
        error = QStringLiteral("--%1 is no setting of the watch").arg(option);
        return false;
    }
    return true;
}

QString WatchSettings::defaultConfigPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/yw3108/watch.conf");
}

bool WatchSettings::readConfig(const QString &path, QVector<QPair<QString, QString>> &values, QString &error)
{
    KOVRegularFile file(path);
    if (!file.openForReading()) {
        error = QStringLiteral("config file %1 cannot be read: %2")
                    .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        error = QStringLiteral("config file %1 is no INI file of key=value lines").arg(QDir::toNativeSeparators(path));
        return false;
    }
    bool secret = false;
    for (const QString &key : settings.allKeys()) {
        // An INI value with commas comes back as a list: the file meant one text.
        const QVariant stored = settings.value(key);
        values.append({key, stored.type() == QVariant::StringList ? stored.toStringList().join(QLatin1Char(','))
                                                                  : stored.toString().trimmed()});
        secret = secret || key == QLatin1String("mqtt-user") || key == QLatin1String("mqtt-password");
    }
    QByteArray contents;
    if (secret && !KOVRegularFile::readPrivateFile(path, contents, error)) {
        error = QStringLiteral("config file ") + error;
        return false;
    }
    return true;
}

QString WatchSettings::journalPath() const
{
    return journal.isEmpty() ? StormJournal::defaultPath() : journal;
}

StormWatcher::Options WatchSettings::watcherOptions() const
{
    StormWatcher::Options options;
    options.intervalMs = intervalMs;
    options.clearWhenFull = clearWhenFull;
    options.tracker.alertKm = alertKm;
    return options;
}

QJsonObject WatchSettings::publishJson() const
{
    QJsonObject publish;
    for (const PublishPart &part : publishParts)
        if (!(mqtt.*part.field).isEmpty())
            publish.insert(QLatin1String(part.key), mqtt.*part.field);
    if (!mqtt.url.isEmpty() && !mqtt.discovery)
        publish.insert(QStringLiteral("discovery"), false);
    if (!prometheusTextfile.isEmpty())
        publish.insert(QStringLiteral("prometheus_textfile"), prometheusTextfile);
    return publish;
}

QJsonObject WatchSettings::toJson() const
{
    return {{QStringLiteral("journal"), journalPath()},
            {QStringLiteral("clear"), clearWhenFull},
            {QStringLiteral("interval"), intervalMs / 1000.0},
            {QStringLiteral("alert_km"), alertKm},
            {QStringLiteral("publish"), publishJson()}};
}

bool WatchSettings::fromJson(const QJsonObject &json, QString &error)
{
    WatchSettings taken = *this;
    const auto fail = [&error](const QString &text) {
        error = text;
        return false;
    };
    const QJsonValue journalValue = json.value(QLatin1String("journal"));
    if (!journalValue.isUndefined()) {
        // A relative path would be the service's working folder's, which the client cannot know.
        if (!journalValue.isString() || !QDir::isAbsolutePath(journalValue.toString()))
            return fail(QStringLiteral("\"journal\" is a file's absolute path"));
        taken.journal = QDir::cleanPath(journalValue.toString());
    }
    const QJsonValue clear = json.value(QLatin1String("clear"));
    if (!clear.isUndefined()) {
        if (!clear.isBool())
            return fail(QStringLiteral("\"clear\" is true or false"));
        taken.clearWhenFull = clear.toBool();
    }
    const QJsonValue interval = json.value(QLatin1String("interval"));
    if (!interval.isUndefined()
        && (!interval.isDouble()
            || !taken.take(QStringLiteral("interval"), QString::number(interval.toDouble()), error)))
        return fail(QStringLiteral("\"interval\" is seconds, 0.2 or more"));
    const QJsonValue alert = json.value(QLatin1String("alert_km"));
    if (!alert.isUndefined()) {
        if (!alert.isDouble()
            || (alert.toInt(-1) != 0
                && !taken.take(QStringLiteral("alert-km"), QString::number(alert.toInt(-1)), error)))
            return fail(QStringLiteral("\"alert_km\" is 0 (none) or a distance from 1 to 62 km"));
        taken.alertKm = alert.toInt();
    }
    const QJsonValue publishValue = json.value(QLatin1String("publish"));
    if (!publishValue.isUndefined()) {
        if (!publishValue.isObject())
            return fail(QStringLiteral("\"publish\" is an object of the publishing settings"));
        const QJsonObject publish = publishValue.toObject();
        taken.mqtt = MqttSettings::Choice();
        taken.prometheusTextfile.clear();
        for (auto it = publish.begin(); it != publish.end(); ++it) {
            const auto part = std::find_if(std::begin(publishParts), std::end(publishParts),
                                           [&it](const PublishPart &each) {
                                               return it.key() == QLatin1String(each.key);
                                           });
            if (it.key() == QLatin1String("discovery") && it.value().isBool()) {
                taken.mqtt.discovery = it.value().toBool();
            } else if ((it.key() == QLatin1String("mqtt_user") || it.key() == QLatin1String("mqtt_password"))
                       && it.value().isString()) {
                (it.key() == QLatin1String("mqtt_user") ? taken.mqtt.user
                                                        : taken.mqtt.password) = it.value().toString();
            } else if (it.key() == QLatin1String("prometheus_textfile") && it.value().isString()
                       && QDir::isAbsolutePath(it.value().toString())) {
                taken.prometheusTextfile = QDir::cleanPath(it.value().toString());
            } else if (part != std::end(publishParts) && it.value().isString()) {
                taken.mqtt.*part->field = it.value().toString();
            } else {
                return fail(QStringLiteral("\"publish\" takes mqtt, mqtt_credentials, mqtt_user, mqtt_password, "
                                           "mqtt_cafile, mqtt_base, discovery_prefix, discovery, name and "
                                           "prometheus_textfile (an absolute path), not \"%1\" so")
                                .arg(it.key()));
            }
        }
        for (const QString *file : {&taken.mqtt.credentialsFile, &taken.mqtt.caFile})
            if (!file->isEmpty() && !QDir::isAbsolutePath(*file))
                return fail(QStringLiteral("the files of \"publish\" are given by absolute paths"));
    }
    *this = taken;
    return true;
}

QStringList WatchSettings::differences(const QJsonObject &asked) const
{
    const QJsonObject now = toJson();
    WatchSettings wanted = *this;
    QString error;
    if (!wanted.fromJson(asked, error))
        return asked.keys();
    const QJsonObject wantedJson = wanted.toJson();
    QStringList differing;
    for (auto it = asked.begin(); it != asked.end(); ++it)
        if (now.contains(it.key()) && wantedJson.value(it.key()) != now.value(it.key()))
            differing.append(it.key());
    return differing;
}
