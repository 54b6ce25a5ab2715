#pragma once

#include "comm/KOVCommunication.h"
#include "comm/hid/USBHIDConnection.h"

#include <memory>

class CHIDDevice;

// Register communication with any USB HID device through raw reports: 3-byte read and 4-byte
// write requests, and a text command channel that sends and fetches whole reports through the
// control or the interrupt pipe (see hwSendCommand).
class USBHIDCommunication : public KOVCommunication
{
public:
    // Every transfer of this class goes through a buffer of this size.
    static constexpr int BufferSize = 1000;
    // Register reads of this product carry the value in byte 2 of the answer, others in byte 0.
    static constexpr int valueInByte2ProductId = 0xC42A;

    USBHIDCommunication();
    ~USBHIDCommunication() override;

    void setConnectionProperties(USBHIDConnection *properties) override;
    void getConnectionProperties(USBHIDConnection *properties) override;

protected:
    int hwReadRegister(uchar reg, uchar *value) override;
    int hwWriteRegister(uchar reg, uchar value) override;
    // Commands (names matched as substrings, in this order; the argument is the text between the
    // first "(" and the next ")"):
    //   GetInputReport_Control(id), GetInputReport_Interrupt(id): fetch one input report with
    //     report ID id (two hex digits); the answer is the whole buffer as 2000 lowercase hex
    //     digits.
    //   SetOutputReport_Control(bytes), SetOutputReport_Interrupt(bytes): send hex byte pairs
    //     from byte 0 (the report ID position); the answer is left alone.
    //   SetOutputGetInputCombinationReport_Interrupt(bytes)(id): both of the interrupt commands
    //     as one exchange; the answer is set only when both succeed.
    // Anything else does nothing and returns 0. ConnectionError: not connected; WriteError: a
    // transfer failed.
    int hwSendCommand(QString command, QString *answer) override;
    int hwConnect() override;
    void hwDisconnect() override;

    std::unique_ptr<CHIDDevice> device;
    int productId;
    int vendorId;
    quint8 inReportId;
    quint8 outReportId;
    quint8 readCommand;
    quint8 writeCommand;
    int transferMode;

private:
    bool interruptMode() const { return transferMode == 1; }
    // Sends buffer as one output report through the given pipe; true on success.
    bool sendReport(bool interrupt);
    // Fetches one input report into buffer (reportId in byte 0 beforehand); true on success.
    bool fetchReport(bool interrupt, quint8 reportId);
    int setOutputCommand(const QString &bytes, bool interrupt);
    int getInputCommand(const QString &reportId, bool interrupt, QString *answer);

    unsigned char buffer[BufferSize];
};
