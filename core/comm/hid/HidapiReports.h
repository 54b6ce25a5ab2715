#pragma once

#include "comm/hid/HidBackend.h"

struct hid_device_;

// The report transfers of a device opened through hidapi, in HidHandle's buffer form: byte 0 is
// the report ID also for a device without numbered reports, whose reports hidapi gives without
// it (and then byte 0 is 0).
HidHandle::Result readHidapiReport(hid_device_ *device, bool usesReportIds, unsigned char *buffer, int length,
                                   int timeoutMs, int &bytesRead);
HidHandle::Result writeHidapiReport(hid_device_ *device, const unsigned char *report, int length);
