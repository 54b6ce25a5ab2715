#pragma once

#include "comm/protocol/KovComObject.h"

// One I2C register: the slave's 7-bit address, then the register address and the data in
// addressSize and dataSize bytes. The lengths follow the sizes at every serialisation.
class I2cRegisterObject : public KovComObject
{
public:
    explicit I2cRegisterObject(quint32 trace);

    bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    bool readXml(QXmlStreamReader &reader) override;

    quint32 slaveAddress = 0;
    int addressSize = 1;
    int dataSize = 1;
    quint32 address = 0;
    quint32 data = 0;

private:
    void describe(QXmlStreamWriter *writer, bool withData) const;
};
