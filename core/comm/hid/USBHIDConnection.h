#pragma once

#include "comm/DemoBoardVendor.h"

#include <QtGlobal>

// How a USBHIDCommunication reaches its device: the IDs to open, the report layout of register
// requests and the pipe the reports travel through.
struct USBHIDConnection
{
    int productId = 0xC446;
    int vendorId = demoBoardVendorId();
    quint8 inReportId = 0x01;   // placed in byte 0 before an input report is fetched
    quint8 outReportId = 0x02;  // byte 0 of every register request
    quint8 readCommand = 0x02;  // byte 1 of a register read request
    quint8 writeCommand = 0x01; // byte 1 of a register write request
    int transferMode = 0;       // 1: interrupt pipe; anything else: control pipe
};
