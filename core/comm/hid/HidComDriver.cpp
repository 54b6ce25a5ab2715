#include "comm/hid/HidComDriver.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr unsigned char outputFill = 0xCB;
constexpr int headerLength = 3;
}

HidComDriver::HidComDriver(quint16 vendorId, quint16 productId)
    : vendorId(vendorId)
    , productId(productId)
    , outReport(ReportLength, outputFill)
    , outPayload(outReport.data() + headerLength)
    , inReport(ReportLength, 0)
    , inPayload(inReport.data() + headerLength)
{
}

HidComDriver::~HidComDriver() = default;

bool HidComDriver::open()
{
    if (device) {
        isOpen = true;
        return true;
    }
    isOpen = false;
    openProblem = {OpenProblem::NoDevice, devicePath, {}, 0, 0};
    if (!devicePath.isEmpty())
        return openPath(devicePath);
    // Without a choice the first that opens; the problem told is that of the first that did not.
    OpenProblem first = openProblem;
    for (const HidDeviceInfo &info : hidBackend().enumerate()) {
        if (info.vendorId != vendorId || info.productId != productId)
            continue;
        if (openPath(info.path))
            return true;
        if (first.kind == OpenProblem::NoDevice)
            first = openProblem;
    }
    openProblem = first;
    return false;
}

bool HidComDriver::reopen()
{
    close();
    return !openedPath.isEmpty() && openPath(openedPath);
}

bool HidComDriver::openPath(const QString &path)
{
    openProblem = {OpenProblem::NoDevice, path, {}, 0, 0};
    auto candidate = std::make_unique<CHIDDevice>();
    if (candidate->Open(vendorId, productId, path) != CHIDDevice::Success || !candidate->handle) {
        switch (hidBackend().openFailure(path, openProblem.holder)) {
        case HidOpenFailure::Held:
            openProblem.kind = OpenProblem::Held;
            break;
        case HidOpenFailure::Denied:
            openProblem.kind = OpenProblem::Denied;
            break;
        case HidOpenFailure::Absent:
            openProblem.path.clear();
            break;
        }
        return false;
    }
    if (candidate->inputReportLength < ReportLength || candidate->outputReportLength < ReportLength) {
        openProblem.inputReportLength = candidate->inputReportLength;
        openProblem.outputReportLength = candidate->outputReportLength;
        candidate.reset();
        // A device that left while it was opened has no descriptor to read any more.
        QString holder;
        openProblem.kind = hidBackend().openFailure(path, holder) == HidOpenFailure::Absent
                               ? OpenProblem::NoDevice
                               : OpenProblem::NoUsableReports;
        return false;
    }
    device = std::move(candidate);
    // A device with longer reports is written and read with its own lengths.
    if (outReport.size() < device->outputReportLength) {
        outReport.resize(device->outputReportLength, outputFill);
        outPayload = outReport.data() + headerLength;
    }
    if (inReport.size() < device->inputReportLength) {
        inReport.resize(device->inputReportLength, 0);
        inPayload = inReport.data() + headerLength;
    }
    device->readTimeout = timeoutMs;
    device->writeTimeout = timeoutMs;
    openedPath = path;
    openProblem = {};
    isOpen = true;
    status = 0;
    return true;
}

bool HidComDriver::close()
{
    if (device) {
        device->Close();
        device.reset();
    }
    // Bytes of the closed connection must not leak into the next one.
    outFill = 0;
    std::fill(outReport.begin(), outReport.end(), outputFill);
    inRemaining = 0;
    isOpen = false;
    status = 0;
    timedOut = false;
    return true;
}

int HidComDriver::write(const unsigned char *data, int length)
{
    if (!isOpen) {
        status = NotOpen;
        return status;
    }
    while (status == 0 && length > 0) {
        const int chunk = std::min(length, PayloadCapacity - outFill);
        std::memcpy(outPayload + outFill, data, size_t(chunk));
        outFill += chunk;
        data += chunk;
        length -= chunk;
        if (outFill == PayloadCapacity)
            sendReport();
    }
    return status;
}

int HidComDriver::flush()
{
    if (!isOpen)
        status = NotOpen;
    else if (status == 0 && outFill > 0)
        sendReport();
    return status;
}

void HidComDriver::sendReport()
{
    if (!isOpen || !device) {
        status = NotOpen;
        return;
    }
    ++sequence;
    outReport[0] = 0;
    outReport[1] = sequence;
    outReport[2] = quint8(outFill);
    const int sent = outFill;
    outFill = 0;
    const quint8 result = device->WriteReport(device->outputReportLength, outReport.data());
    status = result == CHIDDevice::Success ? 0 : WriteFailed;
    timedOut = result == CHIDDevice::TimedOut;
    if (reportObserver)
        reportObserver(true, sequence, outPayload, sent, status == 0);
    std::fill(outReport.begin(), outReport.end(), outputFill);
}

int HidComDriver::read(unsigned char *data, int length)
{
    if (status != 0)
        return status;
    if (inRemaining == 0 && length > 0)
        receiveReport();
    while (status == 0 && inRemaining > 0 && length > 0) {
        const int chunk = std::min(inRemaining, length);
        std::memcpy(data, inPayload, size_t(chunk));
        data += chunk;
        length -= chunk;
        inRemaining -= chunk;
        if (inRemaining > 0)
            std::memmove(inPayload, inPayload + chunk, size_t(inRemaining));
        else if (length > 0)
            receiveReport();
    }
    return status;
}

void HidComDriver::setTransferTimeout(unsigned int ms)
{
    timeoutMs = ms;
    if (device) {
        device->readTimeout = ms;
        device->writeTimeout = ms;
    }
}

int HidComDriver::discardInput()
{
    int dropped = inRemaining > 0 ? 1 : 0;
    inRemaining = 0;
    if (!isOpen || !device || status != 0)
        return dropped;
    const unsigned int timeout = device->readTimeout;
    device->readTimeout = 0;
    // At most one queue's worth: a device that keeps sending must not hold the request back.
    int bytesRead = 0;
    for (quint32 i = 0;
         i < device->inputBufferCount
         && device->ReadReport(device->inputReportLength, inReport.data(), bytesRead) == CHIDDevice::Success;
         ++i)
        ++dropped;
    device->readTimeout = timeout;
    return dropped;
}

void HidComDriver::receiveReport()
{
    if (!isOpen || !device) {
        status = NotOpen;
        return;
    }
    inReport[0] = 0;
    int bytesRead = 0;
    const quint8 result = device->ReadReport(device->inputReportLength, inReport.data(), bytesRead);
    // Reports are only fetched while bytes are wanted, so one without payload gives no bytes. A
    // count beyond the payload area or beyond what arrived is outside the format: taking it
    // would read past the report, so it fails like a lost report.
    const int count = bytesRead >= headerLength ? inReport[2] : 0;
    if (result != CHIDDevice::Success || count == 0 || count > PayloadCapacity || count > bytesRead - headerLength) {
        inRemaining = 0;
        status = ReadFailed;
        timedOut = result == CHIDDevice::TimedOut;
        if (reportObserver)
            reportObserver(false, inReport[1], nullptr, 0, false);
        return;
    }
    inRemaining = count;
    status = 0;
    if (reportObserver)
        reportObserver(false, inReport[1], inPayload, count, true);
}
