// watch --mqtt and --prometheus-textfile: what the watcher sees, published.

#include "ctl/YW3108Ctl.h"

#include "base/KOVRegularFile.h"
#include "comm/DemoBoardList.h"
#include "publish/MqttPublisher.h"
#include "publish/StationFeed.h"
#include "sensor/YW3108Communication.h"

int YW3108Ctl::startPublishing(StationFeed &feed, std::unique_ptr<MqttPublisher> &publisher, const QString &journalPath)
{
    // The station's name in topics and metrics: the one given, else the board's serial number
    // (its device path changes from plug to plug).
    QString station = options.name.trimmed();
    if (station.isEmpty()) {
        for (const HidDeviceInfo &board : presentDemoBoards()) {
            if (board.path == communication->connectedPath())
                station = board.serial.trimmed();
        }
    }
    if (!options.prometheusTextfile.isEmpty())
        feed.setTextfile(options.prometheusTextfile, station);

    if (options.mqtt.isEmpty()) {
        for (const auto &[given, name] : {std::pair{&options.mqttCredentials, "--mqtt-credentials"},
                                          std::pair{&options.mqttCaFile, "--mqtt-cafile"},
                                          std::pair{&options.mqttBase, "--mqtt-base"},
                                          std::pair{&options.discoveryPrefix, "--discovery-prefix"}}) {
            if (!given->isEmpty())
                return fail(Usage, QStringLiteral("%1 is an option of --mqtt").arg(QLatin1String(name)));
        }
        return Ok;
    }
    MqttSettings settings;
    QString error;
    if (!settings.setUrl(options.mqtt, error))
        return fail(Usage, QStringLiteral("--mqtt: ") + error);
    if (!options.mqttCredentials.isEmpty()) {
        if (!settings.loadCredentials(options.mqttCredentials, error))
            return fail(File, error);
    } else {
        settings.user = options.mqttUser;
        settings.password = options.mqttPassword;
    }
    if (!options.mqttCaFile.isEmpty()) {
        if (!settings.tls)
            return fail(Usage, QStringLiteral("--mqtt-cafile is for a broker with TLS (mqtts://)"));
        KOVRegularFile caFile(options.mqttCaFile);
        if (!caFile.openForReading())
            return fail(File, QStringLiteral("CA file %1 cannot be read: %2").arg(options.mqttCaFile, caFile.errorString()));
        settings.caFile = options.mqttCaFile;
    }
    if (!options.mqttBase.isEmpty())
        settings.baseTopic = options.mqttBase;
    if (!MqttSettings::validTopicPrefix(settings.baseTopic))
        return fail(Usage, QStringLiteral("--mqtt-base: \"%1\" is no topic for publishing (levels without +, # or "
                                          "an empty one)")
                               .arg(settings.baseTopic));
    if (!options.discoveryPrefix.isEmpty())
        settings.discoveryPrefix = options.discoveryPrefix;
    if (!MqttSettings::validTopicPrefix(settings.discoveryPrefix))
        return fail(Usage, QStringLiteral("--discovery-prefix: \"%1\" is no topic for publishing")
                               .arg(settings.discoveryPrefix));
    settings.discovery = !options.noDiscovery;
    settings.boardId = MqttSettings::topicId(station);
    if (settings.boardId.isEmpty())
        return fail(Usage, QStringLiteral("the board reports no serial number: name the station with --name NAME "
                                          "for its MQTT topics"));

    publisher = std::make_unique<MqttPublisher>(settings, journalPath);
    if (!publisher->start(error))
        return fail(File, error);
    feed.setPublisher(publisher.get());
    return Ok;
}
