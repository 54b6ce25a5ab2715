#pragma once

#include "comm/protocol/KovComObject.h"

// A block of consecutive I2C registers from a start address. An answer of another size than
// blockSize (up to maxBlockSize) becomes the new block; the lengths follow the block at every
// serialisation, and a block whose telegram would not fit is refused.
class I2cBlockObject : public KovComObject
{
public:
    I2cBlockObject();

    bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    bool readXml(QXmlStreamReader &reader) override;

    static constexpr int blockCapacity = 256;

    quint32 slaveAddress = 0;
    int addressSize = 1;
    quint32 address = 0;
    int blockSize = 1; // 0 to blockCapacity
    int maxBlockSize = blockCapacity;
    unsigned char data[blockCapacity] = {};

private:
    void describe(QXmlStreamWriter *writer, bool withBlock) const;
};
