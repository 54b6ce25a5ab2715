// The firmware image check before an upgrade: the image file and the bootloader's erase reply,
// which tells the newer bootloader from the older, both come from outside.
//
// Input: one byte n (taken modulo 66), n bytes of the erase reply (none: the bootloader does not
// answer), then the image file.

#include "comm/DemoBoardVendor.h"
#include "emulator/EmulatedHidBus.h"
#include "firmware/PicUSBBootloader.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr int reportLength = 65;

// The bootloader on the bus, answering every request with the fuzzer's reply.
class FuzzedBootloader : public EmulatedHidDevice
{
public:
    explicit FuzzedBootloader(const QByteArray &reply)
        : EmulatedHidDevice(demoBoardVendorId(), demoBoardBootloaderProductId, reportLength, reportLength)
        , reply(reply)
    {
    }

protected:
    bool outputReport(const QByteArray &) override
    {
        if (!reply.isEmpty())
            sendInputReport(reply);
        return true;
    }

private:
    const QByteArray reply;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QCoreApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t replyLength = std::min<size_t>(data[0] % (reportLength + 1), size - 1);
    const QByteArray reply = FuzzSupport::bytes(data + 1, replyLength);
    const auto image = FuzzSupport::writeTemporary(FuzzSupport::bytes(data + 1 + replyLength, size - 1 - replyLength));
    if (!image)
        return 0;

    EmulatedHidBus bus;
    // A missing reply is a time-out; waiting for it would only slow the run.
    bus.setTimeoutScale(0);
    setHidBackend(&bus);
    bus.attach(std::make_unique<FuzzedBootloader>(reply));
    {
        PicUSBBootloader bootloader;
        if (bootloader.connectBootloader() == 0) {
            int address = bootloader.bootloaderImageAddress;
            bool incompatible = false;
            bootloader.checkImage(image->fileName(), &address, &incompatible);
            bootloader.disconnectBootloader();
        }
    }
    setHidBackend(nullptr);
    return 0;
}
