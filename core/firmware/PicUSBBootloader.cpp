#include "firmware/PicUSBBootloader.h"

#include "base/KOVRegularFile.h"
#include "comm/DemoBoardVendor.h"
#include "comm/hid/USBHIDCommunication.h"

#include <QFileInfo>

#include <cstring>

namespace {

constexpr quint8 commandPrefix = 0x55;
constexpr quint8 programCommand = 0x01;
constexpr quint8 startCommand = 0x02;
constexpr quint8 eraseCommand = 0x03;
// Byte 1 of the erase reply of the newer bootloader.
constexpr quint8 newerBootloaderMark = 0xFC;
// Byte 2 of the reply to a packet that was written.
constexpr quint8 packetWritten = 0xFF;
constexpr int headerLength = 6;

void putLittleEndian32(unsigned char *at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = quint8(value >> (8 * i));
}

} // namespace

PicUSBBootloader::PicUSBBootloader()
    : transport(std::make_unique<USBHIDCommunication>())
{
    bootloaderImageName = QLatin1String(UpdateImageName);
    bootloaderImageAddress = UpdateImageAddress;
    std::memset(packet, 0, sizeof packet);

    USBHIDConnection connection;
    transport->getConnectionProperties(&connection);
    connection.productId = demoBoardBootloaderProductId;
    connection.vendorId = demoBoardVendorId();
    connection.inReportId = 0x81;
    connection.outReportId = 0x91;
    connection.transferMode = 1;
    transport->setConnectionProperties(&connection);
}

PicUSBBootloader::~PicUSBBootloader() = default;

int PicUSBBootloader::sendPacket(int length)
{
    const QByteArray bytes(reinterpret_cast<const char *>(packet), length);
    return transport->sendCommand(QStringLiteral("SetOutputReport_Interrupt(") + QString::fromLatin1(bytes.toHex())
                                      + QLatin1Char(')'),
                                  &reply);
}

int PicUSBBootloader::readReply()
{
    return transport->sendCommand(QStringLiteral("GetInputReport_Interrupt()"), &reply);
}

void PicUSBBootloader::putHeader(quint8 command, unsigned address)
{
    packet[0] = commandPrefix;
    packet[1] = command;
    putLittleEndian32(packet + 2, address);
}

qint32 PicUSBBootloader::connectBootloader()
{
    return transport->connectDevice() == 0 ? 0 : 1;
}

qint32 PicUSBBootloader::disconnectBootloader()
{
    transport->disconnectDevice();
    return 0;
}

bool PicUSBBootloader::exchange(int length)
{
    return sendPacket(length) == 0 && readReply() == 0;
}

quint8 PicUSBBootloader::replyByte(int index) const
{
    return quint8(reply.mid(2 * index, 2).toUInt(nullptr, 16));
}

qint32 PicUSBBootloader::erase(unsigned address, unsigned length)
{
    refused = false;
    putHeader(eraseCommand, address);
    putLittleEndian32(packet + headerLength, length);
    return exchange(headerLength + 4) ? 0 : 2;
}

qint32 PicUSBBootloader::program(const char *data, unsigned address, int length)
{
    refused = false;
    if (length < 0 || length > PacketSize || (length > 0 && !data))
        return 3;
    putHeader(programCommand, address);
    packet[headerLength] = quint8(length);
    if (length > 0)
        std::memcpy(packet + headerLength + 1, data, size_t(length));
    if (!exchange(headerLength + 1 + length))
        return 3;
    refused = replyByte(2) != packetWritten;
    return refused ? 3 : 0;
}

qint32 PicUSBBootloader::startApplication()
{
    packet[0] = commandPrefix;
    packet[1] = startCommand;
    // The bootloader may leave before its reply arrives: starting never fails.
    if (sendPacket(2) == 0)
        readReply();
    return 0;
}

int PicUSBBootloader::packetSize()
{
    return PacketSize;
}

int PicUSBBootloader::addressStep()
{
    return AddressStep;
}

bool PicUSBBootloader::isMarkedImage(const QString &fileName)
{
    // Not a regular file: unmarked, and the upgrader refuses it.
    KOVRegularFile file(fileName);
    if (!file.openForReading() || file.size() <= MarkerOffset || !file.seek(MarkerOffset))
        return false;
    const QByteArray marker = file.read(2);
    return marker.size() == 2 && quint8(marker[0]) == 0xAE && quint8(marker[1]) == 0xBA;
}

bool PicUSBBootloader::checkImage(const QString &fileName, int *address, bool *incompatible)
{
    *incompatible = false;
    // The update image is compared by its file name, so that it is never probed or checked
    // itself wherever it was found: a marked update image would otherwise ask for its own
    // update again and again.
    if (bootloaderImageName.isEmpty() || QFileInfo(fileName).fileName() == bootloaderImageName)
        return false;

    const bool newerBootloader = erase(unsigned(*address), 1) == 0 && replyByte(1) == newerBootloaderMark;
    const bool marked = isMarkedImage(fileName);

    if (marked)
        *address = 0;
    else if (newerBootloader)
        *incompatible = true;
    return marked && !newerBootloader;
}
