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

// Compiled here rather than in the library's collected moc file, which would tie every class
// of the library to any one of them.
#include "moc_HidBackend.cpp"
