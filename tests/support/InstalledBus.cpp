#include "support/InstalledBus.h"

#include "comm/hid/HidBackend.h"

InstalledBus::InstalledBus()
{
    bus.setTimeoutScale(0);
    setHidBackend(&bus);
}

InstalledBus::~InstalledBus()
{
    setHidBackend(nullptr);
}
