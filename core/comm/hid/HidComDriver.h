#pragma once

#include "comm/hid/CHIDDevice.h"
#include "comm/protocol/KovComDriver.h"

#include <QString>
#include <QtGlobal>

#include <functional>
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

    // Why the last open() failed.
    struct OpenProblem
    {
        enum Kind {
            None,
            NoDevice,        // no device with the IDs (at devicePath, when given)
            Held,            // another program holds it
            Denied,          // the system refuses access
            NoUsableReports, // its reports are missing or shorter than ReportLength
        };
        Kind kind = None;
        QString path;   // the device tried, when one was found
        QString holder; // Held: who holds it, where the system tells it
        quint16 inputReportLength = 0;
        quint16 outputReportLength = 0;
    };

    HidComDriver(quint16 vendorId, quint16 productId);
    ~HidComDriver() override;
    HidComDriver(const HidComDriver &) = delete;
    HidComDriver &operator=(const HidComDriver &) = delete;

    // Opens the device at devicePath, or, without one, the first device with the IDs that opens.
    bool open() override;
    bool close() override;
    // Opens again the device it had open last (never another one); false when that one does not
    // open now, or none was open.
    bool reopen();
    int flush() override;
    int write(const unsigned char *data, int length) override;
    int read(unsigned char *data, int length) override;
    // The rest of the last report counts as one dropped report; a failed driver drops only that.
    int discardInput() override;
    // How long a report may take to come or go, for the open device and those opened later.
    void setTransferTimeout(unsigned int ms);
    unsigned int transferTimeout() const { return timeoutMs; }

    std::unique_ptr<CHIDDevice> device;
    const quint16 vendorId;
    const quint16 productId;
    // The device to open; empty: the first with the IDs.
    QString devicePath;
    // The device that was opened last, kept over close().
    QString openedPath;
    OpenProblem openProblem;
    // The failure that status holds is a report that did not come, or go, within the time-out.
    bool timedOut = false;
    // Sees every report: sent true for an output report, false for an input report; payload
    // null when none came (ok false: the read timed out or failed).
    std::function<void(bool sent, quint8 sequence, const unsigned char *payload, int count, bool ok)> reportObserver;

private:
    // Opens the device at path; false with openProblem set otherwise.
    bool openPath(const QString &path);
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
    unsigned int timeoutMs = TransferTimeoutMs;
};
