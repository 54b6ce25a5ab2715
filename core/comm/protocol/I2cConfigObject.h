#pragma once

#include "comm/protocol/KovComObject.h"

// Configures an I2C module of the board: its clock mode (1 100 kHz, 2 400 kHz, 3 1 MHz,
// 4 3.4 MHz). Register addresses are always one byte wide.
class I2cConfigObject : public KovComObject
{
public:
    I2cConfigObject();

    // "100KHz", "400KHz", "1MHz", "3.4MHz" or "unknown".
    static QString clockModeName(quint32 clockMode);

    bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    bool readXml(QXmlStreamReader &reader) override;

    quint32 module = 0;
    quint32 clockMode = 0;
};
