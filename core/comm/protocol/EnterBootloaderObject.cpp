#include "comm/protocol/EnterBootloaderObject.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

EnterBootloaderObject::EnterBootloaderObject()
    : CtrlComObject(1, 0, 0xEB, 0)
{
}

bool EnterBootloaderObject::serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer)
{
    if (capacity < writeLength)
        return false;
    buffer[0] = code;
    if (writer)
        writer->writeEmptyElement(QLatin1String("enablebootloader"));
    return true;
}

bool EnterBootloaderObject::serializeReadRequest(unsigned char *, int, QXmlStreamWriter *)
{
    return false;
}

bool EnterBootloaderObject::deserializeAnswer(const unsigned char *, int, QXmlStreamWriter *)
{
    return false;
}

bool EnterBootloaderObject::readXml(QXmlStreamReader &reader)
{
    reader.skipCurrentElement();
    return !reader.hasError();
}
