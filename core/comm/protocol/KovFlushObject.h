#pragma once

#include "comm/protocol/KovComObject.h"

// Never transmitted: writing it flushes the stream. Its trace class has only the top bit, so
// the trace never shows a flush.
class KovFlushObject : public KovComObject
{
public:
    KovFlushObject();

    // The one instance that describes every flush of the stream.
    static KovFlushObject &instance();

    // Describes the flush; there is no payload.
    bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    bool readXml(QXmlStreamReader &reader) override;
};
