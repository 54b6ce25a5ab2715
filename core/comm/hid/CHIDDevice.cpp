#include "comm/hid/CHIDDevice.h"

#include <climits>
#include <cstring>

namespace {

constexpr int maxDeviceIndex = 64;

quint8 transferStatus(HidHandle::Result result)
{
    switch (result) {
    case HidHandle::Result::Ok:
        return CHIDDevice::Success;
    case HidHandle::Result::TimedOut:
        return CHIDDevice::TimedOut;
    case HidHandle::Result::Failed:
        break;
    }
    return CHIDDevice::TransferFailed;
}

// The present devices as the index walk sees them: at most the first 64.
QVector<HidDeviceInfo> presentDevices()
{
    QVector<HidDeviceInfo> devices = hidBackend().enumerate();
    if (devices.size() > maxDeviceIndex)
        devices.resize(maxDeviceIndex);
    return devices;
}

// The device behind info, opened exclusively, when both the listing and the opened device carry
// the two IDs; null otherwise (also for a device held by another program).
std::unique_ptr<HidHandle> openMatching(const HidDeviceInfo &info, quint16 vendorId, quint16 productId)
{
    if (info.vendorId != vendorId || info.productId != productId)
        return nullptr;
    std::unique_ptr<HidHandle> handle = hidBackend().open(info.path);
    if (!handle)
        return nullptr;
    const HidDeviceInfo attributes = handle->info();
    if (attributes.vendorId != vendorId || attributes.productId != productId)
        return nullptr;
    return handle;
}

int toBackendTimeout(unsigned int ms)
{
    return ms == CHIDDevice::InfiniteTimeout || ms > unsigned(INT_MAX) ? -1 : int(ms);
}

} // namespace

CHIDDevice::CHIDDevice()
{
    Reset();
}

CHIDDevice::~CHIDDevice()
{
    Close();
}

void CHIDDevice::Reset()
{
    handle.reset();
    isOpen = false;
    inputReportLength = 0;
    outputReportLength = 0;
    featureReportLength = 0;
    // The operating system's own queue length is only known once a device is open.
    inputBufferCount = 0;
}

void CHIDDevice::Close()
{
    Reset();
}

bool CHIDDevice::usable()
{
    if (isOpen && !handle)
        Reset();
    return isOpen;
}

quint8 CHIDDevice::Open(quint16 vendorId, quint16 productId)
{
    if (isOpen)
        return AlreadyOpen;
    for (const HidDeviceInfo &info : presentDevices()) {
        if (std::unique_ptr<HidHandle> candidate = openMatching(info, vendorId, productId)) {
            take(std::move(candidate));
            return Success;
        }
    }
    return NoMatchingDevice;
}

quint8 CHIDDevice::Open(quint16 vendorId, quint16 productId, const QString &path)
{
    if (isOpen)
        return AlreadyOpen;
    for (const HidDeviceInfo &info : presentDevices()) {
        if (info.path != path)
            continue;
        std::unique_ptr<HidHandle> candidate = openMatching(info, vendorId, productId);
        if (!candidate)
            break;
        take(std::move(candidate));
        return Success;
    }
    return NoMatchingDevice;
}

void CHIDDevice::take(std::unique_ptr<HidHandle> opened)
{
    handle = std::move(opened);
    isOpen = true;
    if (handle->inputReportLength())
        inputReportLength = handle->inputReportLength();
    if (handle->outputReportLength())
        outputReportLength = handle->outputReportLength();
    if (handle->featureReportLength())
        featureReportLength = handle->featureReportLength();
    inputBufferCount = handle->inputBufferCount();
}

quint8 CHIDDevice::WriteReport(int length, const unsigned char *buffer)
{
    if (length < 0 || length > outputReportLength)
        return LengthNotAcceptable;
    if (!usable())
        return NotOpen;
    return transferStatus(handle->write(buffer, length, toBackendTimeout(writeTimeout)));
}

quint8 CHIDDevice::ReadReport(int length, unsigned char *buffer, int &bytesRead)
{
    if (length < inputReportLength || inputBufferCount == 0)
        return LengthNotAcceptable;
    std::memset(buffer, 0, size_t(length));
    if (!usable())
        return NotOpen;
    int got = 0;
    const quint8 status = transferStatus(handle->read(buffer, inputReportLength, toBackendTimeout(readTimeout), got));
    if (status == Success)
        bytesRead = got;
    return status;
}

quint8 CHIDDevice::SetOutputReport(const unsigned char *buffer)
{
    if (!usable())
        return NotOpen;
    // The callers' buffers are ControlBufferSize bytes; the device takes one report of its length.
    const int length = qMin(int(outputReportLength), ControlBufferSize);
    if (length == 0)
        return TransferFailed;
    return handle->setOutputReport(buffer, length) ? Success : TransferFailed;
}

quint8 CHIDDevice::GetInputReport(unsigned char *buffer)
{
    if (inputReportLength > ControlBufferSize)
        return LengthNotAcceptable;
    const unsigned char reportId = buffer[0];
    std::memset(buffer, 0, ControlBufferSize);
    buffer[0] = reportId;
    if (!usable())
        return NotOpen;
    if (inputReportLength == 0)
        return TransferFailed;
    return handle->getInputReport(buffer, inputReportLength) ? Success : TransferFailed;
}

bool GetHIDDevicePath(int index, QString &path)
{
    if (index < 0 || index >= maxDeviceIndex)
        return false;
    const QVector<HidDeviceInfo> devices = presentDevices();
    if (index >= devices.size())
        return false;
    path = devices.at(index).path;
    return true;
}

int CountHIDDevices(quint16 vendorId, quint16 productId)
{
    int count = 0;
    // Opening exclusively is the test for "held by another program".
    for (const HidDeviceInfo &info : presentDevices()) {
        if (openMatching(info, vendorId, productId))
            ++count;
    }
    return count;
}
