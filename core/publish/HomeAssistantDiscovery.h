#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

struct MqttSettings;

struct MqttMessage
{
    QString topic;
    QByteArray payload;
    bool retain = false;
};

// Home Assistant's MQTT discovery for a station: one retained config message per entity under
// <prefix>/<component>/<node>/<object>/config, every entity of one device (the board) and tied to
// the station's availability topic. The sensors read the retained state message (StationReport's
// JSON), the event entity the strikes.
QVector<MqttMessage> homeAssistantDiscovery(const MqttSettings &settings);
