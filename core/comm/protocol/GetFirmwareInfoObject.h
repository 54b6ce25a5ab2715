#pragma once

#include "comm/protocol/CtrlComObject.h"

// Reads the firmware's information text.
class GetFirmwareInfoObject : public CtrlComObject
{
public:
    GetFirmwareInfoObject();

    bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    bool readXml(QXmlStreamReader &reader) override;

    // The information as a zero-terminated text in the local 8-bit encoding.
    char info[256] = {};
};
