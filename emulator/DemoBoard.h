#pragma once

#include "comm/DemoBoardVendor.h"
#include "emulator/DemoBoardBootloader.h"
#include "emulator/EmulatedChip.h"
#include "emulator/EmulatedClock.h"
#include "emulator/EmulatedLogMemory.h"
#include "emulator/EmulatedSite.h"
#include "emulator/EmulatedStorm.h"

#include <QPointer>
#include <QString>

#include <deque>

class EmulatedApplicationFirmware;
class EmulatedHidBus;

// The demo board as a whole: chip, clock, log memory and buzzer, and its application firmware,
// which enumerates on an emulated HID bus while the board is plugged in. The chip and the clock
// can be reached directly; faults make the firmware misbehave on purpose.
class DemoBoard
{
public:
    // One-shot faults, each applied to the next answer the firmware gives, in order of injection.
    enum class Fault {
        NoAnswer,        // the request is swallowed: the host's read times out
        WrongIdentifier, // the answer carries another protocol identifier
        ShortAnswer,     // the answer holds only its leading byte
        CountAbove62,    // the answer's input report claims 63 payload bytes
        EmptyRead,       // a zero-length input report comes instead of the answer
        LateAnswer,      // the answer comes after the host's read has timed out: with the
                         // next output report, ahead of what that report asks for
    };

    static constexpr quint8 FirmwareMajor = 1;
    static constexpr quint8 FirmwareMinor = 2;
    static constexpr quint8 FirmwareMarker = 0;

    explicit DemoBoard(quint16 vendorId = demoBoardVendorId());
    ~DemoBoard();
    DemoBoard(const DemoBoard &) = delete;
    DemoBoard &operator=(const DemoBoard &) = delete;

    // Plugs the board into the bus: the chip powers up and the application firmware (product ID
    // 0xD001, 65-byte reports) arrives. Returns its device path; nothing changes while plugged.
    QString plugIn(EmulatedHidBus &bus);
    // Takes the board off its bus, whether its application or its bootloader stands there.
    void unplug();
    // True while the application firmware is on the bus.
    bool isPlugged() const { return m_firmware != nullptr; }
    QString devicePath() const;
    // The firmware's device on the bus, or null while unplugged.
    EmulatedApplicationFirmware *firmware() const { return m_firmware; }

    EmulatedChip &chip() { return m_chip; }
    EmulatedClock &clock() { return m_clock; }
    EmulatedLogMemory &log() { return m_log; }
    quint8 buzzerMode() const { return m_buzzerMode; }
    void setBuzzerMode(quint8 mode);

    // Sets the board clock; the log starts over with the new time as its reference.
    void setClock(const QDateTime &time);
    // Starts the log over with a storm that passed in the last hours of board time.
    void recordRecentStorm();
    // What a new board holds: a clock running slow since its log was started two days ago, and
    // a storm of the last hours in board time, with a few erased slots among its events.
    void startDemoLog();
    // Plays a scripted storm instead: the clock takes the PC's time (its drift stays), the log
    // starts over empty and the strikes come as the clock runs.
    void playStorm(const EmulatedStorm &storm);
    // Sets the board in a place: the clock takes the PC's time, the log starts over empty and
    // the site's sources send as the clock runs (beside a storm, when one plays).
    void placeAt(const EmulatedSite &site);
    // Logs the storm's strikes and the site's events that have fallen due; the firmware does
    // before every command.
    void logDueStrikes()
    {
        m_storm.logDue(m_clock, m_log);
        m_site.logDue(m_clock, m_chip, m_log);
    }

    void injectFault(Fault fault);
    // The board leaves the bus right after taking count more output reports (0: at once).
    void unplugAfterOutputReports(int count);
    // The board answers count more output reports (0: none), then takes them without answering.
    void stopAnsweringAfterOutputReports(int count);
    // True once the firmware has been asked to enter its bootloader.
    bool bootloaderRequested() const { return m_bootloaderRequested; }

    QString firmwareInformation = QStringLiteral("YW3108 Demo Board Application V1.2 (emulated)");
    // The USB serial number of the application firmware; empty: it reports none.
    QString serialNumber;
    // A board gone wrong: every answer is followed, in the room left in its last input report,
    // by well-formed register answers of StrayValue that no request asked for.
    bool strayAnswers = false;
    static constexpr quint8 StrayValue = 0x5A;
    // The byte every chip command answer leads with, which the host is not to interpret; -1: the
    // command code, as this firmware puts it there.
    int leadingByte = -1;
    // Reads a byte, 0 to 255 or 0x00 to 0xFF; false, with the reason in error, for anything else.
    static bool parseLeadingByte(const QString &text, int &byte, QString &error);
    // The bootloader's flash, version and faults: it takes over when the firmware is asked to
    // enter it, and its start command brings the application back.
    const std::shared_ptr<DemoBoardBootloader::Memory> bootloader = std::make_shared<DemoBoardBootloader::Memory>();
    const quint16 vendorId;

private:
    friend class EmulatedApplicationFirmware;

    EmulatedChip m_chip;
    EmulatedClock m_clock;
    EmulatedLogMemory m_log;
    EmulatedStorm m_storm;
    EmulatedSite m_site;
    quint8 m_buzzerMode = 0;
    EmulatedApplicationFirmware *m_firmware = nullptr;
    // The bus the board is plugged into, also while its bootloader stands in for the firmware;
    // guarded, since a bus may go before the board.
    QPointer<EmulatedHidBus> m_bus;
    std::deque<Fault> m_faults;
    int m_reportsBeforeUnplug = -1;
    int m_reportsBeforeMute = -1;
    bool m_muted = false;
    bool m_bootloaderRequested = false;
};
