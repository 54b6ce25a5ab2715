/*
 * Writes a two-byte payload, code and then objects, and describes objects alone in a reset element
 * that readXml can load again. There is no read request, so both read methods refuse.
 */
#include "comm/protocol/ResetObject.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

ResetObject::ResetObject()
    : CtrlComObject(2, 0, 1, 0)
{
}

bool ResetObject::serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer)
{
    if (capacity < writeLength)
        return false;
    buffer[0] = code;
    buffer[1] = objects;
    if (writer) {
        writer->writeStartElement(QLatin1String("reset"));
        writeHexElement(writer, "objects", objects);
        writer->writeEndElement();
    }
    return true;
}

bool ResetObject::serializeReadRequest(unsigned char *, int, QXmlStreamWriter *)
{
    return false;
}

bool ResetObject::deserializeAnswer(const unsigned char *, int, QXmlStreamWriter *)
{
    return false;
}

bool ResetObject::readXml(QXmlStreamReader &reader)
{
    return readHexChildren(reader, [this](const QString &name, quint32 value) {
        if (name != QLatin1String("objects"))
            return false;
        // Only the low byte is kept: 0x181 is stored as 0x81.
        objects = static_cast<quint8>(value);
        return true;
    });
}
