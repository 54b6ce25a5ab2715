// The HID report descriptor parser that gives the hidraw backend its report lengths.

#include "comm/hid/HidReportDescriptor.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HidReportDescriptor::parse(FuzzSupport::bytes(data, size));
    return 0;
}
