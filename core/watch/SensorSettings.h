#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The sensor settings that decide what the chip reports, from its registers 0x00 to 0x02: LNA
// gain, noise floor threshold, watchdog threshold, spike rejection and minimum number of strikes.
struct SensorSettings
{
    static constexpr quint8 firstRegister = 0x00;
    static constexpr quint8 registerCount = 3;

    quint8 gainField = 0;   // register 0 bits 5..1: 0x12 indoor, 0x0E outdoor
    int noiseFloor = 0;     // 0 to 7
    int watchdog = 0;       // 0 to 15
    int spikeRejection = 0; // 0 to 15
    int minimumStrikes = 1; // 1, 5, 9 or 16

    // From the values of registers 0x00 to 0x02; nothing when fewer were read.
    static std::optional<SensorSettings> fromRegisters(const QByteArray &values);

    // "indoor", "outdoor", or the field's value in hexadecimal for any other setting.
    QString gainText() const;
    // gain, noise_floor, watchdog, spike_rejection, minimum_strikes.
    QJsonObject toJson() const;
};
