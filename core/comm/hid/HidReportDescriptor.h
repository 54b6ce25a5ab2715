#pragma once

#include <QByteArray>
#include <QtGlobal>

// Report lengths from a HID report descriptor, as Windows reports them: the largest report of
// each kind in bytes plus one byte for the report ID (also for devices without numbered
// reports), 0 for a kind the device does not have.
struct HidReportLengths
{
    quint16 input = 0;
    quint16 output = 0;
    quint16 feature = 0;
    bool usesReportIds = false;
    // False when the descriptor ended inside an item or nested its state too deeply; the
    // lengths then cover the items read up to that point.
    bool complete = true;
};

// Reads the main and global items of a report descriptor; local items do not change sizes.
class HidReportDescriptor
{
public:
    static HidReportLengths parse(const QByteArray &descriptor);
};
