/*
 * Sends an eight-byte write payload, the clock in four bytes followed by module, device, polarity
 * and phase in one byte each, and mirrors the five values in a config element. readXml loads the
 * same element names, and both read methods refuse because there is no read request.
 */
#include "comm/protocol/SpiConfigObject.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

SpiConfigObject::SpiConfigObject()
    : KovComObject(0xFFFFFFFFu, 8, 0, 0, 0x82)
{
}

bool SpiConfigObject::serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer)
{
    // The second test covers a writeLength changed from outside, since eight bytes are written
    // whatever it says.
    if (capacity < writeLength || writeLength < 8)
        return false;
    // The default clock of 1000000 is 0xF4240 and goes out as 00 0F 42 40.
    putBigEndian(buffer, clock, 4);
    buffer[4] = static_cast<unsigned char>(module);
    buffer[5] = static_cast<unsigned char>(device);
    buffer[6] = static_cast<unsigned char>(polarity);
    buffer[7] = static_cast<unsigned char>(phase);
    if (writer) {
        writer->writeStartElement(QLatin1String("config"));
        writeHexElement(writer, "clock", clock);
        writeHexElement(writer, "module", module);
        writeHexElement(writer, "device", device);
        writeHexElement(writer, "polarity", polarity);
        writeHexElement(writer, "phase", phase);
        writer->writeEndElement();
    }
    return true;
}

bool SpiConfigObject::serializeReadRequest(unsigned char *, int, QXmlStreamWriter *)
{
    return false;
}

bool SpiConfigObject::deserializeAnswer(const unsigned char *, int, QXmlStreamWriter *)
{
    return false;
}

bool SpiConfigObject::readXml(QXmlStreamReader &reader)
{
    // Children may come in any order, and a field without one keeps its value.
    return readHexChildren(reader, [this](const QString &name, quint32 value) {
        if (name == QLatin1String("clock"))
            clock = value;
        else if (name == QLatin1String("module"))
            module = value;
        else if (name == QLatin1String("device"))
            device = value;
        else if (name == QLatin1String("polarity"))
            polarity = value;
        else if (name == QLatin1String("phase"))
            phase = value;
        else
            return false;
        return true;
    });
}
