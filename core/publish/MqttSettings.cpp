#include "publish/MqttSettings.h"

#include "base/KOVRegularFile.h"

#include <QUrl>

MqttSettings::Fault MqttSettings::fromChoice(const Choice &choice, MqttSettings &settings, QString &error)
{
    settings = MqttSettings();
    if (!settings.setUrl(choice.url, error))
        return Fault::Usage;
    if (!choice.credentialsFile.isEmpty()) {
        if (!settings.loadCredentials(choice.credentialsFile, error))
            return Fault::File;
    } else {
        settings.user = choice.user;
        settings.password = choice.password;
    }
    if (!choice.caFile.isEmpty()) {
        if (!settings.tls) {
            error = QStringLiteral("a CA file is for a broker with TLS (mqtts://)");
            return Fault::Usage;
        }
        KOVRegularFile caFile(choice.caFile);
        if (!caFile.openForReading()) {
            error = QStringLiteral("CA file %1 cannot be read: %2").arg(choice.caFile, caFile.errorString());
            return Fault::File;
        }
        settings.caFile = choice.caFile;
    }
    if (!choice.baseTopic.isEmpty())
        settings.baseTopic = choice.baseTopic;
    if (!choice.discoveryPrefix.isEmpty())
        settings.discoveryPrefix = choice.discoveryPrefix;
    for (const QString &prefix : {settings.baseTopic, settings.discoveryPrefix}) {
        if (!validTopicPrefix(prefix)) {
            error = QStringLiteral("\"%1\" is no topic to publish under (levels without +, # or an empty one)")
                        .arg(prefix);
            return Fault::Usage;
        }
    }
    settings.discovery = choice.discovery;
    const QString station = choice.station.trimmed();
    settings.boardId = topicId(station);
    if (settings.boardId.isEmpty()) {
        error = QStringLiteral("the board reports no serial number: give the station a name for its topics");
        return Fault::Usage;
    }
    // Made into a topic level, "roof 1" and "roof/1" would both be roof_1: two stations would
    // publish into one another's topics.
    if (settings.boardId != station) {
        error = QStringLiteral("the station's name \"%1\" is no topic level: take letters, digits, _ and - only "
                               "(%2), so that no other station's name shares its topics")
                    .arg(station, settings.boardId);
        return Fault::Usage;
    }
    return Fault::None;
}

bool MqttSettings::setUrl(const QString &url, QString &error)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))
        || parsed.host().isEmpty()) {
        error = QStringLiteral("\"%1\" is not a broker address: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]").arg(url);
        return false;
    }
    if (!parsed.userInfo().isEmpty()) {
        error = QStringLiteral("the broker address carries a user or password, which every user of this machine "
                               "could read in the process list: give them in a credentials file instead");
        return false;
    }
    if ((!parsed.path().isEmpty() && parsed.path() != QLatin1String("/")) || parsed.hasQuery()
        || parsed.hasFragment()) {
        error = QStringLiteral("\"%1\": a broker address has no path, query or fragment").arg(url);
        return false;
    }
    tls = scheme == QLatin1String("mqtts");
    host = parsed.host();
    const int givenPort = parsed.port();
    if (givenPort == 0) {
        error = QStringLiteral("\"%1\": port 0 is no broker's port").arg(url);
        return false;
    }
    port = quint16(givenPort > 0 ? givenPort : tls ? 8883 : 1883);
    return true;
}

QString MqttSettings::url() const
{
    QUrl url;
    url.setScheme(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"));
    url.setHost(host);
    url.setPort(port);
    return url.toString();
}

bool MqttSettings::loadCredentials(const QString &path, QString &error)
{
    QByteArray contents;
    if (!KOVRegularFile::readPrivateFile(path, contents, error)) {
        error = QStringLiteral("credentials file ") + error;
        return false;
    }
    QString newUser;
    QString newPassword;
    const QList<QByteArray> lines = contents.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines.at(i)).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int equals = line.indexOf(QLatin1Char('='));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (equals > 0 && key == QLatin1String("user")) {
            newUser = value;
        } else if (equals > 0 && key == QLatin1String("password")) {
            newPassword = value;
        } else {
            // The line is not shown: it may be the password with a mistyped key.
            error = QStringLiteral("credentials file %1, line %2: expected user=NAME or password=SECRET")
                        .arg(path)
                        .arg(i + 1);
            return false;
        }
    }
    if (newUser.isEmpty()) {
        error = QStringLiteral("credentials file %1 names no user (a line user=NAME)").arg(path);
        return false;
    }
    user = newUser;
    password = newPassword;
    return true;
}

QString MqttSettings::topicId(const QString &name)
{
    QString id = name.trimmed();
    for (QChar &c : id) {
        const ushort u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
                             || u == '-';
        if (!allowed)
            c = QLatin1Char('_');
    }
    return id;
}

bool MqttSettings::validTopicPrefix(const QString &prefix)
{
    if (prefix.isEmpty() || prefix.startsWith(QLatin1Char('$')) || prefix.toUtf8().size() > 1024)
        return false;
    for (const QString &level : prefix.split(QLatin1Char('/'))) {
        if (level.isEmpty() || level.contains(QLatin1Char('+')) || level.contains(QLatin1Char('#'))
            || level.contains(QChar(0)))
            return false;
    }
    return true;
}
