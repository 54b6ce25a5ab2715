#pragma once

#include "comm/protocol/CtrlComObject.h"

// Resets parts of the board; objects is a bit set of the targets (0x01 MCU, 0x02 peripherals,
// 0x80 communication), carried as the firmware defines it.
class ResetObject : public CtrlComObject
{
public:
    ResetObject();

    bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    bool readXml(QXmlStreamReader &reader) override;

    quint8 objects = 0;
};
