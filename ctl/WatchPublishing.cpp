// watch --mqtt and --prometheus-textfile: what the watcher sees, published.

#include "ctl/YW3108Ctl.h"

#include "comm/hid/DemoBoardList.h"
#include "publish/MqttPublisher.h"
#include "publish/StationFeed.h"
#include "sensor/YW3108Communication.h"

int YW3108Ctl::startPublishing(StationFeed &feed, std::unique_ptr<MqttPublisher> &publisher, const QString &journalPath)
{
    // The station's name in topics and metrics: the one given, else the board's serial number
    // (its device path changes from plug to plug).
    QString station = options.name.trimmed();
    if (station.isEmpty())
        station = demoBoardSerial(communication->connectedPath());
    if (!options.prometheusTextfile.isEmpty())
        feed.setTextfile(options.prometheusTextfile, station);

    if (options.mqtt.isEmpty())
        return Ok;
    MqttSettings::Choice choice;
    choice.url = options.mqtt;
    choice.credentialsFile = options.mqttCredentials;
    choice.user = options.mqttUser;
    choice.password = options.mqttPassword;
    choice.caFile = options.mqttCaFile;
    choice.baseTopic = options.mqttBase;
    choice.discoveryPrefix = options.discoveryPrefix;
    choice.discovery = !options.noDiscovery;
    choice.station = station;
    MqttSettings settings;
    QString error;
    switch (MqttSettings::fromChoice(choice, settings, error)) {
    case MqttSettings::Fault::Usage:
        return fail(Usage, QStringLiteral("--mqtt: ") + error);
    case MqttSettings::Fault::File:
        return fail(File, error);
    case MqttSettings::Fault::None:
        break;
    }
    publisher = std::make_unique<MqttPublisher>(settings, journalPath);
    if (!publisher->start(error))
        return fail(File, error);
    feed.setPublisher(publisher.get());
    return Ok;
}
