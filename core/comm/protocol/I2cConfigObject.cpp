#include "comm/protocol/I2cConfigObject.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

I2cConfigObject::I2cConfigObject()
    : KovComObject(0xFFFFFFFFu, 3, 0, 0, 0x81)
{
}

QString I2cConfigObject::clockModeName(quint32 clockMode)
{
    switch (clockMode) {
    case 1:
        return QStringLiteral("100KHz");
    case 2:
        return QStringLiteral("400KHz");
    case 3:
        return QStringLiteral("1MHz");
    case 4:
        return QStringLiteral("3.4MHz");
    default:
        return QStringLiteral("unknown");
    }
}

bool I2cConfigObject::serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer)
{
    if (capacity < writeLength || writeLength < 3)
        return false;
    buffer[0] = static_cast<unsigned char>(module);
    buffer[1] = 1;
    buffer[2] = static_cast<unsigned char>(clockMode);
    if (writer) {
        writer->writeStartElement(QLatin1String("config"));
        writeHexElement(writer, "module", module);
        writeHexElement(writer, "addresssize", 1);
        writeHexElement(writer, "clockmode", clockMode);
        writer->writeEndElement();
    }
    return true;
}

bool I2cConfigObject::serializeReadRequest(unsigned char *, int, QXmlStreamWriter *)
{
    return false;
}

bool I2cConfigObject::deserializeAnswer(const unsigned char *, int, QXmlStreamWriter *)
{
    return false;
}

bool I2cConfigObject::readXml(QXmlStreamReader &reader)
{
    bool oneByteAddresses = false;
    for (const auto &child : readChildTexts(reader)) {
        quint32 value = 0;
        if (!parseHex(child.second, value))
            continue;
        if (child.first == QLatin1String("module"))
            module = value;
        else if (child.first == QLatin1String("clockmode"))
            clockMode = value;
        else if (child.first == QLatin1String("addresssize"))
            oneByteAddresses = value == 1;
    }
    return oneByteAddresses && !reader.hasError();
}
