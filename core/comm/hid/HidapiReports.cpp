#include "comm/hid/HidapiReports.h"

#if __has_include(<hidapi/hidapi.h>)
#include <hidapi/hidapi.h>
#else
#include <hidapi.h>
#endif

HidHandle::Result readHidapiReport(hid_device *device, bool usesReportIds, unsigned char *buffer, int length,
                                   int timeoutMs, int &bytesRead)
{
    if (length < 1)
        return HidHandle::Result::Failed;
    const int offset = usesReportIds ? 0 : 1;
    buffer[0] = 0;
    const int got = hid_read_timeout(device, buffer + offset, size_t(length - offset), timeoutMs < 0 ? -1 : timeoutMs);
    if (got < 0)
        return HidHandle::Result::Failed;
    if (got == 0)
        return HidHandle::Result::TimedOut;
    bytesRead = got + offset;
    return HidHandle::Result::Ok;
}

HidHandle::Result writeHidapiReport(hid_device *device, const unsigned char *report, int length)
{
    return hid_write(device, report, size_t(length)) == length ? HidHandle::Result::Ok : HidHandle::Result::Failed;
}
