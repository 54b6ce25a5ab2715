#include "comm/hid/HidBackend.h"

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
    return installed ? *installed : systemHidBackend();
}

void setHidBackend(HidBackend *backend)
{
    installed = backend;
}
