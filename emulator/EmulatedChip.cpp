#include "emulator/EmulatedChip.h"

#include "sensor/YW3108Identification.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace {

constexpr quint8 powerDownBit = 0x01;
constexpr quint8 tuningMask = 0x0F;
constexpr quint8 calibrationDone = 0x80;
constexpr quint8 calibrationFailed = 0x40;

// Uncalibrated RC oscillators run a few per cent off.
constexpr quint32 trcoUncalibratedHz = 33791;
constexpr quint32 trcoCalibratedHz = 32771;
constexpr quint32 srcoUncalibratedHz = 1073412;
constexpr quint32 srcoCalibratedHz = 1100186;

constexpr double tuningStepPf = 8;

bool readOnly(quint8 address)
{
    return (address >= 0x04 && address <= 0x07) || address == YW3108Identification::Register
           || address == EmulatedChip::SrcoCalibrationRegister || address == EmulatedChip::TrcoCalibrationRegister;
}

} // namespace

bool EmulatedChip::Antenna::parse(const QString &text, Antenna &antenna, QString &error)
{
    const QStringList fields = text.split(QLatin1Char(','));
    double values[3] = {0, 0, 0};
    bool ok = fields.size() == 2 || fields.size() == 3;
    for (int i = 0; ok && i < fields.size(); ++i) {
        values[i] = fields.at(i).trimmed().toDouble(&ok);
        ok = ok && std::isfinite(values[i]);
    }
    // Up to 1 H and 1 uF: beyond, the oscillator would be no antenna's.
    ok = ok && values[0] > 0 && values[0] <= 1e6 && values[1] > 0 && values[1] <= 1e6 && values[2] >= 0
         && values[2] < 100;
    if (!ok) {
        error = QStringLiteral("an antenna is L_uH,C_pF[,noise_percent] with L up to 1000000 uH and C up to "
                               "1000000 pF, both above 0, and the noise from 0 to below 100 %, not \"%1\"")
                    .arg(text);
        return false;
    }
    antenna = {values[0], values[1], values[2]};
    return true;
}

EmulatedChip::EmulatedChip()
    : m_stored(defaultSettings())
{
    powerOnReset();
}

quint32 EmulatedChip::lcoFrequency(int step) const
{
    const double pi = 3.14159265358979323846;
    const double capacitance = (m_antenna.capacitancePf + tuningStepPf * step) * 1e-12;
    const double hz = 1.0 / (2.0 * pi * std::sqrt(m_antenna.inductanceUh * 1e-6 * capacitance));
    return quint32(std::lround(std::min(hz, double(std::numeric_limits<quint32>::max()))));
}

QByteArray EmulatedChip::defaultSettings()
{
    // Indoor gain, powered up; noise floor 2, watchdog 2; one strike, spike rejection 2.
    return QByteArray::fromHex("2422c200");
}

void EmulatedChip::powerOnReset()
{
    resetRegisters(m_stored);
    m_registers[TuningRegister] = m_storedTuning;
}

void EmulatedChip::resetRegisters(const QByteArray &settings)
{
    m_registers.fill(0);
    for (int i = 0; i < SettingsCount; ++i)
        m_registers[size_t(i)] = quint8(settings.at(i));
    m_registers[0x07] = 0x3F; // distance: out of range
    m_registers[YW3108Identification::Register] = YW3108Identification::Value;
    m_rcosCalibrated = false;
}

quint8 EmulatedChip::readRegister(quint8 address) const
{
    if (address == PresetDefaultRegister || address == CalibrateRcoRegister)
        return 0;
    return m_registers[address];
}

void EmulatedChip::writeRegister(quint8 address, quint8 value)
{
    if (readOnly(address))
        return;
    if (address == PresetDefaultRegister) {
        if (value == DirectCommandValue)
            resetRegisters(defaultSettings());
        return;
    }
    if (address == CalibrateRcoRegister) {
        if (value == DirectCommandValue)
            calibrateRCOs();
        return;
    }
    m_registers[address] = value;
}

quint8 EmulatedChip::modifyRegister(quint8 address, quint8 mask, quint8 value)
{
    writeRegister(address, quint8((readRegister(address) & ~mask) | (value & mask)));
    return readRegister(address);
}

void EmulatedChip::setRegister(quint8 address, quint8 value)
{
    m_registers[address] = value;
}

bool EmulatedChip::poweredDown() const
{
    return m_registers[0] & powerDownBit;
}

quint8 EmulatedChip::tuningCapacitor() const
{
    return m_registers[TuningRegister] & tuningMask;
}

quint32 EmulatedChip::frequency(int oscillator) const
{
    if (poweredDown())
        return 0;
    switch (oscillator) {
    case TimerRC:
        return m_rcosCalibrated ? trcoCalibratedHz : trcoUncalibratedHz;
    case SystemRC:
        return m_rcosCalibrated ? srcoCalibratedHz : srcoUncalibratedHz;
    case AntennaLC: {
        const double hz = lcoFrequency(tuningCapacitor());
        if (m_antenna.noisePercent <= 0)
            return quint32(hz);
        const double share = std::uniform_real_distribution<double>(-1, 1)(m_noise) * m_antenna.noisePercent / 100;
        return quint32(std::lround(std::min(hz * (1 + share), double(std::numeric_limits<quint32>::max()))));
    }
    default:
        return 0;
    }
}

bool EmulatedChip::calibrateRCOs()
{
    const quint8 result = poweredDown() ? calibrationFailed : calibrationDone;
    m_registers[SrcoCalibrationRegister] = result;
    m_registers[TrcoCalibrationRegister] = result;
    m_rcosCalibrated = !poweredDown();
    return m_rcosCalibrated;
}

quint8 EmulatedChip::calibrateLCO(quint32 &frequencyHz)
{
    if (poweredDown()) {
        frequencyHz = 0;
        return tuningCapacitor();
    }
    int best = 0;
    for (int step = 1; step <= tuningMask; ++step) {
        const auto distance = [this](int s) { return std::llabs(qint64(lcoFrequency(s)) - TargetLcoHz); };
        if (distance(step) < distance(best))
            best = step;
    }
    m_registers[TuningRegister] = quint8((m_registers[TuningRegister] & ~tuningMask) | best);
    frequencyHz = lcoFrequency(best);
    return quint8(best);
}

void EmulatedChip::saveSettings()
{
    m_stored = QByteArray(reinterpret_cast<const char *>(m_registers.data()), SettingsCount);
    m_storedTuning = tuningCapacitor();
}

void EmulatedChip::restoreDefaultSettings()
{
    const QByteArray defaults = defaultSettings();
    for (int i = 0; i < SettingsCount; ++i)
        m_registers[size_t(i)] = quint8(defaults.at(i));
}

QByteArray EmulatedChip::storedSettings() const
{
    return m_stored;
}
