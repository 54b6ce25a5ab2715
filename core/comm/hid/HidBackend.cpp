#include "comm/hid/HidBackend.h"

#include "comm/hid/HidrawBackend.h"

namespace {

HidBackend *installed = nullptr;

} // namespace

HidBackend &hidBackend()
{
    static HidrawBackend hidraw;
    return installed ? *installed : hidraw;
}

void setHidBackend(HidBackend *backend)
{
    installed = backend;
}
