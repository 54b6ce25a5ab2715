#pragma once

#include "comm/protocol/KovComObject.h"

// Configures an SPI module of the board for one device: clock in Hz, clock polarity and phase.
class SpiConfigObject : public KovComObject
{
public:
    SpiConfigObject();

    bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    bool readXml(QXmlStreamReader &reader) override;

    quint32 module = 1;
    quint32 device = 0;
    quint32 clock = 1000000;
    quint32 polarity = 0;
    quint32 phase = 0;
};
