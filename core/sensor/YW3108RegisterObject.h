#pragma once

#include "comm/protocol/KovComObject.h"

// One chip register on the wire: pid 4 reads the register named by the address, pid 5 writes
// the value to it. Address and value travel most significant byte first. Its telegrams carry
// trace class 0 and describe nothing, so register transfers stay out of the telegram trace.
class YW3108RegisterObject : public KovComObject
{
public:
    // Widths of 1, 2 or 4 bytes; the request and answer lengths follow from them.
    explicit YW3108RegisterObject(quint32 address, quint32 value = 0, int addressWidth = 1, int dataWidth = 1);

    // Switch pid to 5 (write) or 4 (read) as a side effect.
    bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    // Fails, leaving value alone, when the answer holds fewer than dataWidth bytes.
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    bool readXml(QXmlStreamReader &reader) override;

    int addressWidth;
    int dataWidth;
    quint32 address;
    quint32 value;
    // Set once an answer delivered the value: a transfer without error may still bring none.
    bool received = false;

private:
    static bool validWidth(int width);
};
