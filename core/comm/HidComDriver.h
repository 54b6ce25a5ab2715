#pragma once

#include "comm/CHIDDevice.h"
#include "comm/KovComDriver.h"

#include <QtGlobal>

#include <memory>
#include <vector>

// Byte stream over the demo board's HID reports: byte 0 report ID 0, byte 1 a sequence number,
// byte 2 the count of valid payload bytes (0 to 62), then 62 payload bytes. Requests are packed
// into as few reports as possible; a partial report leaves only on flush.
class HidComDriver : public KovComDriver
{
public:
    static constexpr int ReportLength = 65;
    static constexpr int PayloadCapacity = 62;
    static constexpr unsigned int TransferTimeoutMs = 1000;

    HidComDriver(quint16 vendorId, quint16 productId);
    ~HidComDriver() override;
    HidComDriver(const HidComDriver &) = delete;
    HidComDriver &operator=(const HidComDriver &) = delete;

    bool open() override;
    bool close() override;
    int flush() override;
    int write(const unsigned char *data, int length) override;
    int read(unsigned char *data, int length) override;
    // The rest of the last report counts as one dropped report; a failed driver drops only that.
    int discardInput() override;

    std::unique_ptr<CHIDDevice> device;
    const quint16 vendorId;
    const quint16 productId;

private:
    void sendReport();
    void receiveReport();

    // Sized to the device's report lengths (at least 65 bytes); only bytes 3 to 64 carry payload.
    std::vector<unsigned char> outReport;
    int outFill = 0;
    unsigned char *outPayload = nullptr;
    std::vector<unsigned char> inReport;
    int inRemaining = 0;
    unsigned char *inPayload = nullptr;
    quint8 sequence = 0;
};
