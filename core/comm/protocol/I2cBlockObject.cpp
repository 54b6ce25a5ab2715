#include "comm/protocol/I2cBlockObject.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstring>

namespace {
// A telegram carries its payload lengths in one byte each.
constexpr int maxPayload = 255;
} // namespace

I2cBlockObject::I2cBlockObject()
    : KovComObject(0xFFFFFFFFu, 3, 3, 1, 1)
{
}

bool I2cBlockObject::serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer)
{
    if (!validSize(addressSize) || blockSize < 0 || blockSize > blockCapacity)
        return false;
    const int length = 1 + addressSize + blockSize;
    if (length > capacity || length > maxPayload)
        return false;
    writeLength = length;
    buffer[0] = static_cast<unsigned char>(slaveAddress << 1);
    putBigEndian(buffer + 1, address, addressSize);
    std::memcpy(buffer + 1 + addressSize, data, blockSize);
    describe(writer, true);
    return true;
}

bool I2cBlockObject::serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer)
{
    if (!validSize(addressSize) || blockSize < 0 || blockSize > maxPayload)
        return false;
    const int length = addressSize + 2;
    if (length > capacity)
        return false;
    readRequestLength = length;
    answerLength = blockSize;
    buffer[0] = static_cast<unsigned char>(slaveAddress << 1);
    putBigEndian(buffer + 1, address, addressSize);
    buffer[1 + addressSize] = static_cast<unsigned char>((slaveAddress << 1) + 1);
    describe(writer, false);
    return true;
}

bool I2cBlockObject::deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer)
{
    if (length < 0 || length > maxBlockSize || length > blockCapacity)
        return false;
    if (length != blockSize) {
        blockSize = length;
        writeLength = addressSize + length + 1;
        readRequestLength = addressSize + 2;
        answerLength = length;
    }
    std::memcpy(data, buffer, length);
    describe(writer, true);
    return true;
}

bool I2cBlockObject::readXml(QXmlStreamReader &reader)
{
    bool found = false;
    for (const auto &child : readChildTexts(reader)) {
        const QString &name = child.first;
        if (name == QLatin1String("data")) {
            // Two hexadecimal digits per byte of the current block; a pair that is missing or
            // not hexadecimal gives 0.
            const QStringView text(child.second);
            for (int i = 0; i < blockSize; ++i) {
                const qsizetype pos = qMin<qsizetype>(2 * i, text.size());
                quint32 byte = 0;
                const bool valid = parseHex(text.mid(pos, qMin<qsizetype>(2, text.size() - pos)), byte);
                data[i] = valid ? static_cast<unsigned char>(byte) : 0;
            }
            found = true;
            continue;
        }
        quint32 value = 0;
        if (!parseHex(child.second, value))
            continue;
        if (name == QLatin1String("slaveaddress"))
            slaveAddress = value;
        else if (name == QLatin1String("addresssize"))
            addressSize = int(value);
        else if (name == QLatin1String("address"))
            address = value;
        else if (name == QLatin1String("blocksize") && value <= quint32(blockCapacity))
            blockSize = int(value);
        else if (name == QLatin1String("maxblocksize") && value <= quint32(blockCapacity))
            maxBlockSize = int(value);
        else
            continue;
        found = true;
    }
    return found && !reader.hasError();
}

void I2cBlockObject::describe(QXmlStreamWriter *writer, bool withBlock) const
{
    if (!writer)
        return;
    writer->writeStartElement(QLatin1String("block"));
    writeHexElement(writer, "slaveaddress", slaveAddress);
    writeHexElement(writer, "addresssize", quint32(addressSize));
    writeHexElement(writer, "address", address);
    writeHexElement(writer, "maxblocksize", quint32(maxBlockSize));
    if (withBlock) {
        writeHexElement(writer, "blocksize", quint32(blockSize));
        const QByteArray block = QByteArray::fromRawData(reinterpret_cast<const char *>(data), blockSize);
        writer->writeTextElement(QLatin1String("data"), QString::fromLatin1(block.toHex()));
    }
    writer->writeEndElement();
}
