// The publisher of a build without libmosquitto (the Windows build: its toolchain has none). It
// starts no connection and says so; the rest of publishing (the textfile) works as elsewhere.

#include "publish/MqttPublisher.h"

MqttPublisher::MqttPublisher(const MqttSettings &, const QString &, QObject *parent)
    : QObject(parent)
{
}

MqttPublisher::~MqttPublisher() = default;

bool MqttPublisher::available()
{
    return false;
}

bool MqttPublisher::start(QString &error)
{
    error = QStringLiteral("MQTT publishing is not in this build (its toolchain has no libmosquitto)");
    setLink(Link::Refused, error);
    return false;
}

void MqttPublisher::stop() {}

void MqttPublisher::setTiming(const Timing &) {}

void MqttPublisher::journalAppended() {}

void MqttPublisher::journalRestarted() {}

void MqttPublisher::setReport(const StationReport &) {}

qint64 MqttPublisher::acknowledgedStrikes() const
{
    return 0;
}

void MqttPublisher::setLink(Link link, const QString &text)
{
    currentLink = link;
    currentText = text;
    emit linkChanged(link, text);
}
