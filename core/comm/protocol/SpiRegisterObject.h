#pragma once

#include "comm/protocol/KovComObject.h"

// One SPI register: an optional slave address of slaveAddressSize bytes, the register address
// and the data. Reads and writes keep their own slave and register addresses. The lengths follow
// the sizes at every serialisation.
class SpiRegisterObject : public KovComObject
{
public:
    explicit SpiRegisterObject(quint32 trace);

    bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    bool readXml(QXmlStreamReader &reader) override;

    int slaveAddressSize = 0;
    int addressSize = 1;
    int dataSize = 1;
    quint32 readSlaveAddress = 0;
    quint32 writeSlaveAddress = 0;
    quint32 readAddress = 0;
    quint32 writeAddress = 0;
    quint32 data = 0;

private:
    bool validSizes() const;
    void describe(QXmlStreamWriter *writer, quint32 slaveAddress, quint32 address, bool withData) const;
};
