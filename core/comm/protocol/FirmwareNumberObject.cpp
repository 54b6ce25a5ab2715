#include "comm/protocol/FirmwareNumberObject.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

FirmwareNumberObject::FirmwareNumberObject()
    : CtrlComObject(0, 1, 4, 4)
{
}

bool FirmwareNumberObject::serializeWrite(unsigned char *, int, QXmlStreamWriter *)
{
    return false;
}

bool FirmwareNumberObject::serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer)
{
    if (capacity < readRequestLength)
        return false;
    buffer[0] = code;
    if (writer)
        writer->writeEmptyElement(QLatin1String("firmwarenumber"));
    return true;
}

bool FirmwareNumberObject::deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer)
{
    number = 0;
    if (length < answerLength || length < 4 || !answerBelongs(buffer, length))
        return false;
    number = quint32(buffer[1]) << 16 | quint32(buffer[2]) << 8 | buffer[3];
    if (writer) {
        writer->writeStartElement(QLatin1String("firmwarenumber"));
        writeHexElement(writer, "major", buffer[1]);
        writeHexElement(writer, "minor", buffer[2]);
        writeHexElement(writer, "marker", buffer[3]);
        writer->writeEndElement();
    }
    return true;
}

bool FirmwareNumberObject::readXml(QXmlStreamReader &reader)
{
    for (const auto &child : readChildTexts(reader)) {
        quint32 value = 0;
        if (!parseHex(child.second, value))
            continue;
        const int shift = child.first == QLatin1String("major")    ? 16
                          : child.first == QLatin1String("minor")  ? 8
                          : child.first == QLatin1String("marker") ? 0
                                                                   : -1;
        if (shift >= 0)
            number = (number & ~(0xFFu << shift)) | (value & 0xFF) << shift;
    }
    return !reader.hasError();
}
