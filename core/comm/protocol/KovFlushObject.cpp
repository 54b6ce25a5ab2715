/*
 * Supplies an object with no payload: of the three transfer methods only serializeWrite succeeds,
 * and it touches neither buffer nor writer.
 */
#include "comm/protocol/KovFlushObject.h"

#include <QXmlStreamReader>

KovFlushObject::KovFlushObject()
    : KovComObject(0x80000000u, 0, 0, 0, 0)
{
}

KovFlushObject &KovFlushObject::instance()
{
    static KovFlushObject flushObject;
    return flushObject;
}

bool KovFlushObject::serializeWrite(unsigned char *, int, QXmlStreamWriter *)
{
    return true;
}

bool KovFlushObject::serializeReadRequest(unsigned char *, int, QXmlStreamWriter *)
{
    return false;
}

bool KovFlushObject::deserializeAnswer(const unsigned char *, int, QXmlStreamWriter *)
{
    return false;
}

bool KovFlushObject::readXml(QXmlStreamReader &reader)
{
    // For identifier 0 the factory leaves the reader on the telegram element, so this skips the
    // whole telegram.
    reader.skipCurrentElement();
    return !reader.hasError();
}
