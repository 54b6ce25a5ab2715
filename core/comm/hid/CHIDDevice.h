#pragma once

#include "comm/hid/HidBackend.h"

#include <QString>
#include <QtGlobal>

#include <memory>

// Thin HID device handle over the active HID backend: opens the first device with a vendor and
// product ID, knows its report lengths, and moves single reports through the interrupt pipe
// (with time-outs) or the control pipe. Report buffers carry the report ID in byte 0.
class CHIDDevice
{
public:
    // Result codes of the operations.
    enum : quint8 {
        Success = 0,
        NoMatchingDevice = 1,
        NotOpen = 2,
        AlreadyOpen = 3,
        TimedOut = 4,
        TransferFailed = 5,
        LengthNotAcceptable = 8,
    };
    static constexpr unsigned int InfiniteTimeout = 0xFFFFFFFFu;
    // Size of the callers' report buffers for the control pipe operations.
    static constexpr int ControlBufferSize = 1000;

    CHIDDevice();
    virtual ~CHIDDevice();
    CHIDDevice(const CHIDDevice &) = delete;
    CHIDDevice &operator=(const CHIDDevice &) = delete;

    void Reset();
    quint8 Open(quint16 vendorId, quint16 productId);
    // Opens only the device at path, when it carries both IDs.
    quint8 Open(quint16 vendorId, quint16 productId, const QString &path);
    // Closes the handle when open and resets.
    void Close();
    quint8 WriteReport(int length, const unsigned char *buffer);
    quint8 ReadReport(int length, unsigned char *buffer, int &bytesRead);
    // buffer holds ControlBufferSize bytes with the report ID in byte 0.
    quint8 SetOutputReport(const unsigned char *buffer);
    quint8 GetInputReport(unsigned char *buffer);

    std::unique_ptr<HidHandle> handle;
    bool isOpen = false;
    unsigned int readTimeout = InfiniteTimeout;
    unsigned int writeTimeout = InfiniteTimeout;
    quint16 inputReportLength = 0;
    quint16 outputReportLength = 0;
    quint16 featureReportLength = 0;
    quint32 inputBufferCount = 0;

private:
    // Resets when open with an invalid handle; true when a transfer may go ahead.
    bool usable();
    void take(std::unique_ptr<HidHandle> opened);
};

// Path of the present HID device with this index (index < 64); false past the end.
bool GetHIDDevicePath(int index, QString &path);
// Present HID devices with both IDs that can be opened (one held by another program is skipped).
int CountHIDDevices(quint16 vendorId, quint16 productId);
