#pragma once

#include "comm/protocol/CtrlComObject.h"

// Makes the board leave its application firmware for its USB HID bootloader.
class EnterBootloaderObject : public CtrlComObject
{
public:
    EnterBootloaderObject();

    bool serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *writer) override;
    bool deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *writer) override;
    bool readXml(QXmlStreamReader &reader) override;
};
