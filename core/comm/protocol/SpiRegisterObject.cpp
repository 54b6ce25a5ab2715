/*
 * Builds the payload from up to three big-endian numbers whose sizes are chosen per object: slave
 * address, register address and data. Each serialisation checks the sizes, sets the lengths that
 * the stream then puts into the header, and describes the register. The answer carries only the
 * data, so deserializeAnswer relies on the sizes and read addresses still being those of the
 * request.
 */
#include "comm/protocol/SpiRegisterObject.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

SpiRegisterObject::SpiRegisterObject(quint32 trace)
    : KovComObject(trace, 2, 1, 1, 2)
{
}

bool SpiRegisterObject::validSizes() const
{
    return validSize(slaveAddressSize) && validSize(addressSize) && validSize(dataSize);
}

bool SpiRegisterObject::serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer)
{
    if (!validSizes())
        return false;
    // Sizes 1, 2 and 4 give 7 bytes, with the address at offset 1 and the data at offset 3; three
    // fours give the maximum of 12.
    const int length = slaveAddressSize + addressSize + dataSize;
    if (capacity < length)
        return false;
    writeLength = length;
    putBigEndian(buffer, writeSlaveAddress, slaveAddressSize);
    putBigEndian(buffer + slaveAddressSize, writeAddress, addressSize);
    putBigEndian(buffer + slaveAddressSize + addressSize, data, dataSize);
    describe(writer, writeSlaveAddress, writeAddress, true);
    return true;
}

bool SpiRegisterObject::serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer)
{
    if (!validSizes())
        return false;
    const int length = slaveAddressSize + addressSize;
    if (capacity < length)
        return false;
    readRequestLength = length;
    answerLength = dataSize;
    putBigEndian(buffer, readSlaveAddress, slaveAddressSize);
    putBigEndian(buffer + slaveAddressSize, readAddress, addressSize);
    describe(writer, readSlaveAddress, readAddress, false);
    return true;
}

bool SpiRegisterObject::deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer)
{
    // answerLength was set by the last read request and dataSize may have changed since, so the
    // answer must cover both; bytes beyond dataSize are ignored.
    if (!validSize(dataSize) || length < answerLength || length < dataSize)
        return false;
    data = getBigEndian(buffer, dataSize);
    describe(writer, readSlaveAddress, readAddress, true);
    return true;
}

bool SpiRegisterObject::readXml(QXmlStreamReader &reader)
{
    return readHexChildren(reader, [this](const QString &name, quint32 value) {
        if (name == QLatin1String("slaveaddesssize")) {
            // Sizes are stored unchecked, and the next serialisation refuses one other than 0, 1,
            // 2 or 4; 0xFFFFFFFF becomes -1 and is refused too.
            slaveAddressSize = int(value);
        } else if (name == QLatin1String("slaveaddress")) {
            // The XML has one address for both directions, so the read and write addresses are set
            // alike.
            readSlaveAddress = value;
            writeSlaveAddress = value;
        } else if (name == QLatin1String("addresssize")) {
            addressSize = int(value);
        } else if (name == QLatin1String("address")) {
            readAddress = value;
            writeAddress = value;
        } else if (name == QLatin1String("datasize")) {
            dataSize = int(value);
        } else if (name == QLatin1String("data")) {
            data = value;
        } else {
            return false;
        }
        return true;
    });
}

void SpiRegisterObject::describe(QXmlStreamWriter *writer, quint32 slaveAddress, quint32 address, bool withData) const
{
    if (!writer)
        return;
    writer->writeStartElement(QLatin1String("register"));
    if (slaveAddressSize > 0) {
        // readXml matches this exact spelling, so the two must change together.
        writeHexElement(writer, "slaveaddesssize", quint32(slaveAddressSize));
        writeHexElement(writer, "slaveaddress", slaveAddress);
    }
    writeHexElement(writer, "addresssize", quint32(addressSize));
    writeHexElement(writer, "address", address);
    writeHexElement(writer, "datasize", quint32(dataSize));
    if (withData)
        writeHexElement(writer, "data", data);
    writer->writeEndElement();
}
