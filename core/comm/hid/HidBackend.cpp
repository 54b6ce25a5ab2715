#include "comm/hid/HidBackend.h"

#ifdef Q_OS_WIN
#include "comm/hid/WindowsHidBackend.h"
using SystemHidBackend = WindowsHidBackend;
#else
#include "comm/hid/HidrawBackend.h"
using SystemHidBackend = HidrawBackend;
#endif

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
    static SystemHidBackend system;
    return installed ? *installed : system;
}

void setHidBackend(HidBackend *backend)
{
    installed = backend;
}
