#include "emulator/EmulatedChip.h"

#include "sensor/YW3108Identification.h"

#include <cmath>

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

// Antenna: 845 uH with 79 pF of its own plus 8 pF per tuning step.
constexpr double antennaInductance = 845e-6;
constexpr double antennaCapacitance = 79e-12;
constexpr double tuningStep = 8e-12;

bool readOnly(quint8 address)
{
    return (address >= 0x04 && address <= 0x07) || address == YW3108Identification::Register
        || address == EmulatedChip::SrcoCalibrationRegister
        || address == EmulatedChip::TrcoCalibrationRegister;
}

quint32 lcoFrequency(int step)
{
    const double pi = 3.14159265358979323846;
    const double capacitance = antennaCapacitance + tuningStep * step;
    return quint32(std::lround(1.0 / (2.0 * pi * std::sqrt(antennaInductance * capacitance))));
}

} // namespace

EmulatedChip::EmulatedChip()
    : m_stored(defaultSettings())
{
    powerOnReset();
}

QByteArray EmulatedChip::defaultSettings()
{
    // Indoor gain, powered up; noise floor 2, watchdog 2; one strike, spike rejection 2.
    return QByteArray::fromHex("2422c200");
}

void EmulatedChip::powerOnReset()
{
    resetRegisters(m_stored);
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
    case AntennaLC:
        return lcoFrequency(tuningCapacitor());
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
        const auto distance = [](int s) { return std::llabs(qint64(lcoFrequency(s)) - TargetLcoHz); };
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
