#include "comm/hid/HidBackend.h"

#include "comm/hid/HidrawBackend.h"

namespace {

HidBackend *installed = nullptr;

} // namespace

HidOpenFailure HidBackend::openFailure(const QString &path, QString &holder)
{
    holder.clear();
    for (const HidDeviceInfo &device : enumerate()) {
        if (device.path == path)
            return HidOpenFailure::Held;
    }
    return HidOpenFailure::Absent;
}

HidBackend &hidBackend()
{
    static HidrawBackend hidraw;
    return installed ? *installed : hidraw;
}

void setHidBackend(HidBackend *backend)
{
    installed = backend;
}
