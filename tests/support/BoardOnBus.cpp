#include "support/BoardOnBus.h"

#include "comm/hid/HidBackend.h"

BoardOnBus::BoardOnBus(quint16 vendorId)
    : backend(bus), board(vendorId)
{
}

BoardOnBus::InstalledBackend::InstalledBackend(EmulatedHidBus &bus)
{
    bus.setTimeoutScale(0);
    setHidBackend(&bus);
}

BoardOnBus::InstalledBackend::~InstalledBackend()
{
    setHidBackend(nullptr);
}
