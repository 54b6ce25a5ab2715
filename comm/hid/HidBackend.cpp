#include "comm/hid/HidBackend.h"

#include "comm/hid/EmulatedHidBus.h"
#include "comm/hid/HidrawBackend.h"
#include "emulator/DemoBoard.h"

namespace {

HidBackend *installed = nullptr;

HidBackend &environmentBackend()
{
    if (qgetenv("YW3108_BOARD") == "emulated") {
        // Constructed in this order, destroyed in reverse: the board leaves the bus first.
        static EmulatedHidBus bus;
        static DemoBoard board;
        static const bool plugged = !board.plugIn(bus).isEmpty();
        Q_UNUSED(plugged)
        return bus;
    }
    static HidrawBackend hidraw;
    return hidraw;
}

} // namespace

HidBackend &hidBackend()
{
    return installed ? *installed : environmentBackend();
}

void setHidBackend(HidBackend *backend)
{
    installed = backend;
}
