#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <random>

// Register-level model of the YW3108 lightning sensor: reset values, read-only and direct
// command registers, power-down, the three oscillators with their calibration, and the sensor
// settings that the board stores.
class EmulatedChip
{
public:
    enum Oscillator { TimerRC = 1, SystemRC = 2, AntennaLC = 3 };

    // Registers 0x00 to 0x03 hold the sensor settings.
    static constexpr int SettingsCount = 4;
    static constexpr quint8 TuningRegister = 0x08;
    static constexpr quint8 SrcoCalibrationRegister = 0x3A;
    static constexpr quint8 TrcoCalibrationRegister = 0x3B;
    static constexpr quint8 PresetDefaultRegister = 0x3C;
    static constexpr quint8 CalibrateRcoRegister = 0x3D;
    static constexpr quint8 DirectCommandValue = 0x96;
    static constexpr quint32 TargetLcoHz = 500000;

    // The antenna's LC circuit: its inductance, its own capacitance (the tuning capacitors add
    // 8 pF per step) and the noise of a frequency measurement, spread evenly within that many per
    // cent either side. The default is the demo board's own antenna, which tunes at step 5.
    struct Antenna
    {
        double inductanceUh = 845;
        double capacitancePf = 79;
        double noisePercent = 0;

        // Reads "L_uH,C_pF[,noise_percent]"; false, with the reason in error, for anything else.
        static bool parse(const QString &text, Antenna &antenna, QString &error);
    };

    EmulatedChip();

    void setAntenna(const Antenna &antenna) { m_antenna = antenna; }
    const Antenna &antenna() const { return m_antenna; }

    // Power-on: every register to its reset value, then the stored settings.
    void powerOnReset();

    quint8 readRegister(quint8 address) const;
    // As the chip takes a write: read-only registers keep their value, the direct command
    // registers act on 0x96.
    void writeRegister(quint8 address, quint8 value);
    // Replaces the bits under mask and returns the register's resulting value.
    quint8 modifyRegister(quint8 address, quint8 mask, quint8 value);
    // Sets a register directly, read-only ones included (tests and the board's own state).
    void setRegister(quint8 address, quint8 value);

    bool poweredDown() const;
    quint8 tuningCapacitor() const;
    bool rcosCalibrated() const { return m_rcosCalibrated; }

    // Frequency of an oscillator in Hz as the board measures it (the antenna's with its noise); 0
    // while powered down or for an unknown oscillator.
    quint32 frequency(int oscillator) const;
    // Calibrates both RC oscillators; false (calibration marked failed) while powered down.
    bool calibrateRCOs();
    // Chooses the tuning capacitor step that brings the antenna nearest to 500 kHz; gives the
    // step and the resulting frequency (0 while powered down, when the step is left alone).
    quint8 calibrateLCO(quint32 &frequencyHz);

    // Stores the sensor settings and the tuning capacitor step, which a power-on brings back.
    void saveSettings();
    void restoreDefaultSettings();
    QByteArray storedSettings() const;
    static QByteArray defaultSettings();

private:
    void resetRegisters(const QByteArray &settings);
    quint32 lcoFrequency(int step) const;

    std::array<quint8, 256> m_registers{};
    QByteArray m_stored;
    quint8 m_storedTuning = 0;
    bool m_rcosCalibrated = false;
    Antenna m_antenna;
    // Seeded alike on every board, so that a noisy antenna measures the same way each run.
    mutable std::minstd_rand m_noise;
};
