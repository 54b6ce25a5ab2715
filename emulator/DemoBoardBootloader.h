#pragma once

#include "emulator/EmulatedHidBus.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// The demo board's USB HID bootloader on the emulated bus (product ID 0, 65-byte reports).
// Output reports carry 0x55, a command byte and little-endian fields from byte 0 on:
//   03 erase   address (4), length in image bytes (4)
//   01 program address (4), n (1 to 56), n data bytes
//   02 start
// Erase and program are answered with one input report [0x55, code, 0xFF]; the erase reply of
// the newer bootloader carries 0xFC as its code. Plain replies carry only what the host reads of
// them: [0, 0xFC or 0, 0] for an erase, [0, 0, 0xFF] for a packet written. Two image bytes make
// one device address unit. A request the bootloader cannot take (bad command, out of flash,
// injected fault) fails the host's transfer; one it refuses is answered with 0x00 at byte 2.
// Start makes the bootloader leave the bus and the application come back.
class DemoBoardBootloader : public EmulatedHidDevice
{
public:
    enum class Version { Older, Newer };

    static constexpr int ReportLength = 65;
    static constexpr int MaxPacketData = 56;
    // Device address units of program memory.
    static constexpr quint32 FlashAddressUnits = 0x20000;
    // Where the bootloader update image goes: the older bootloader that starts after an erase
    // from here has received its update and comes back as the newer one.
    static constexpr quint32 UpdateAddress = 0x2000;

    // What survives the bootloader's comings and goings. The bus calls the bootloader under its
    // lock; read this while no transfer runs.
    struct Memory
    {
        // The older bootloader takes the plain images that go to 0x1E00.
        Version version = Version::Older;
        // Image bytes; byte 2 * a + k (k = 0, 1) belongs to device address a. Erased is 0xFF.
        QByteArray flash = QByteArray(int(2 * FlashAddressUnits), '\xFF');

        // Faults: every erase fails; the program packet with this number (1 = first since the
        // last erase) fails; the bootloader does not arrive when the application hands over.
        bool failErase = false;
        int failProgramPacket = 0;
        bool neverAppears = false;
        // Every erase and program is answered with a failure status and changes nothing.
        bool refuses = false;
        // Replies without the prefix, the echoed command and the erase's status.
        bool plainReplies = false;

        // What the host did.
        int erases = 0;
        int programPackets = 0; // since the last erase
        int starts = 0;
        bool updatePending = false;
    };

    // startApplication brings the application back once a started bootloader has left the bus.
    DemoBoardBootloader(quint16 vendorId, std::shared_ptr<Memory> memory, std::function<void()> startApplication);

    // The hand-over from the application firmware, called while leaving is on its way off the
    // bus (in its output report handler, after detachLater): once it has left, the bootloader
    // arrives with its vendor ID, unless memory says it never appears.
    static void takeOver(EmulatedHidDevice &leaving, std::shared_ptr<Memory> memory,
                         std::function<void()> startApplication);

    // Reads "plain-older" or "plain-newer" into memory's version and reply form; false, with the
    // reason in error, for anything else.
    static bool parseReplies(const QString &text, Memory &memory, QString &error);

    // Whether this is the bootloader of the board with that memory.
    bool keeps(const Memory *memory) const { return m_memory.get() == memory; }

protected:
    bool outputReport(const QByteArray &report) override;

private:
    bool erase(quint32 address, quint32 length);
    bool program(quint32 address, const QByteArray &data);
    void start();
    void replyToErase(bool erased);
    void replyToPacket(bool written);
    void reply(quint8 prefix, quint8 code, quint8 status);

    const std::shared_ptr<Memory> m_memory;
    const std::function<void()> m_startApplication;
};
