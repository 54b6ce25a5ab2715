#include "comm/protocol/I2cRegisterObject.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

I2cRegisterObject::I2cRegisterObject(quint32 trace)
    : KovComObject(trace, 3, 3, 1, 1)
{
}

bool I2cRegisterObject::serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer)
{
    if (!validSize(addressSize) || !validSize(dataSize))
        return false;
    const int length = 1 + addressSize + dataSize;
    if (capacity < length)
        return false;
    writeLength = length;
    buffer[0] = static_cast<unsigned char>(slaveAddress << 1);
    putBigEndian(buffer + 1, address, addressSize);
    putBigEndian(buffer + 1 + addressSize, data, dataSize);
    describe(writer, true);
    return true;
}

bool I2cRegisterObject::serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer)
{
    if (!validSize(addressSize) || !validSize(dataSize))
        return false;
    const int length = addressSize + 2;
    if (capacity < length)
        return false;
    readRequestLength = length;
    answerLength = dataSize;
    buffer[0] = static_cast<unsigned char>(slaveAddress << 1);
    putBigEndian(buffer + 1, address, addressSize);
    buffer[1 + addressSize] = static_cast<unsigned char>((slaveAddress << 1) + 1);
    describe(writer, false);
    return true;
}

bool I2cRegisterObject::deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer)
{
    if (!validSize(dataSize) || length < answerLength || length < dataSize)
        return false;
    data = getBigEndian(buffer, dataSize);
    describe(writer, true);
    return true;
}

bool I2cRegisterObject::readXml(QXmlStreamReader &reader)
{
    return readHexChildren(reader, [this](const QString &name, quint32 value) {
        if (name == QLatin1String("slaveaddress"))
            slaveAddress = value;
        else if (name == QLatin1String("addresssize"))
            addressSize = int(value);
        else if (name == QLatin1String("datasize"))
            dataSize = int(value);
        else if (name == QLatin1String("address"))
            address = value;
        else if (name == QLatin1String("data"))
            data = value;
        else
            return false;
        return true;
    });
}

void I2cRegisterObject::describe(QXmlStreamWriter *writer, bool withData) const
{
    if (!writer)
        return;
    writer->writeStartElement(QLatin1String("register"));
    writeHexElement(writer, "slaveaddress", slaveAddress);
    writeHexElement(writer, "addresssize", quint32(addressSize));
    writeHexElement(writer, "address", address);
    writeHexElement(writer, "datasize", quint32(dataSize));
    if (withData)
        writeHexElement(writer, "data", data);
    writer->writeEndElement();
}
