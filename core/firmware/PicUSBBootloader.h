#pragma once

#include "firmware/KOVBootloader.h"

#include <memory>

class USBHIDCommunication;

// Client of the demo board's PIC24F USB HID bootloader. Every exchange is one output report
// (0x55, command, little-endian address and length) and one input report, both through the
// interrupt pipe by the transport's text commands. A reply carries little that is known: byte 1
// of the erase reply tells the bootloader (0xFC the newer one, anything else the older one), and
// byte 2 of a program reply is 0xFF when the packet was written. So an erase counts once its reply
// has arrived, a program packet only when its reply carries 0xFF at byte 2; a bootloader that
// refuses is told at its first packet.
class PicUSBBootloader : public KOVBootloader
{
public:
    static constexpr int PacketSize = 56;
    static constexpr int AddressStep = 2;
    // A marked image carries 0xAE 0xBA here, is programmed from device address 0 and needs the
    // newer bootloader.
    static constexpr qint64 MarkerOffset = 73720;
    // Device addresses: where the application image goes, and the end of program memory. An
    // image is erased and programmed from its start address on, so it must end before that.
    static constexpr qint64 ApplicationAddress = 0x1E00;
    static constexpr qint64 ProgramMemoryEnd = 0x20000;
    // The bootloader's own update image, which a board with the older bootloader needs before a
    // marked image, and where it is programmed.
    static constexpr const char *UpdateImageName = "PIC24F_USB_HID_Bootloader_Upgrade.bin";
    static constexpr qint64 UpdateImageAddress = 0x2000;

    PicUSBBootloader();
    ~PicUSBBootloader() override;

    qint32 connectBootloader() override;
    qint32 erase(unsigned address, unsigned length) override;
    qint32 program(const char *data, unsigned address, int length) override;
    qint32 startApplication() override;
    int packetSize() override;
    int addressStep() override;
    qint32 disconnectBootloader() override;
    bool checkImage(const QString &fileName, int *address, bool *incompatible) override;

    // The transport, for callers that watch its traffic.
    USBHIDCommunication *communication() const { return transport.get(); }
    // Text of the last input report: 2000 lowercase hex digits, byte 0 first.
    const QString &lastReply() const { return reply; }

    // Whether the regular file fileName carries the marker of an image for the newer bootloader.
    static bool isMarkedImage(const QString &fileName);

private:
    // Sends the first length bytes of packet as the output report; the transport's status.
    int sendPacket(int length);
    // Reads one input report into reply; the transport's status.
    int readReply();
    // One exchange of the first length bytes of packet: true when the reply arrived.
    bool exchange(int length);
    // Byte index of the last reply; 0 beyond what it holds.
    quint8 replyByte(int index) const;
    void putHeader(quint8 command, unsigned address);

    std::unique_ptr<USBHIDCommunication> transport;
    unsigned char packet[256];
    QString reply;
};
