#pragma once

#include "comm/protocol/CtrlComObject.h"

// Reads the firmware version: number holds major in bits 16 to 23, minor in bits 8 to 15 and
// the firmware's marker byte in bits 0 to 7.
class FirmwareNumberObject : public CtrlComObject
{
public:
    FirmwareNumberObject();

    bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    bool readXml(QXmlStreamReader &reader) override;

    quint32 number = 0;
};
