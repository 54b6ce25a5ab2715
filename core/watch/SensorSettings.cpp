/*
 * Unpacks three raw register bytes into named settings and renders them as text or JSON; the JSON
 * is what a journal record carries under its settings key.
 */
#include "watch/SensorSettings.h"

namespace {
constexpr quint8 indoorGain = 0x12;
constexpr quint8 outdoorGain = 0x0E;
constexpr int strikesByIndex[] = {1, 5, 9, 16};
}

std::optional<SensorSettings> SensorSettings::fromRegisters(const QByteArray &values)
{
    if (values.size() < registerCount)
        return std::nullopt;
    const auto byte = [&](int i) { return quint8(values.at(i)); };
    SensorSettings settings;
    // Bit 0 is not part of the field: a register byte of 0x24 shifts to 0x12, which gainText()
    // calls indoor.
    settings.gainField = (byte(0) >> 1) & 0x1F;
    settings.noiseFloor = (byte(1) >> 4) & 0x07;
    settings.watchdog = byte(1) & 0x0F;
    settings.spikeRejection = byte(2) & 0x0F;
    // The two-bit mask keeps the index inside the table: a byte of 0x20 gives index 2, so 9
    // strikes.
    settings.minimumStrikes = strikesByIndex[(byte(2) >> 4) & 0x03];
    return settings;
}

QString SensorSettings::gainText() const
{
    if (gainField == indoorGain)
        return QStringLiteral("indoor");
    if (gainField == outdoorGain)
        return QStringLiteral("outdoor");
    return QStringLiteral("0x%1").arg(gainField, 2, 16, QLatin1Char('0'));
}

QJsonObject SensorSettings::toJson() const
{
    return {
        {QStringLiteral("gain"), gainText()},
        {QStringLiteral("noise_floor"), noiseFloor},
        {QStringLiteral("watchdog"), watchdog},
        {QStringLiteral("spike_rejection"), spikeRejection},
        {QStringLiteral("minimum_strikes"), minimumStrikes},
    };
}
