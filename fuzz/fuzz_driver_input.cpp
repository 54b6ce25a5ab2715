// The driver's input path: input reports of the fuzzer's choosing, fed through the emulated HID
// bus into HidComDriver reads and the protocol stream's answer handling, for the control objects,
// the I2C and SPI objects and the chip's objects, or for the chip communication's operations.
//
// Input: one byte of set-up (bit 0: chip communication instead of bare objects; bits 1-2: the
// device's input report length; bit 3: reports are delivered as short as given, as hidraw does,
// instead of padded to the report length), then a stream read from both ends of the link in the order the
// exchange asks for it: each operation takes an operation byte and a parameter byte, and each
// output report the device receives takes an answer group: a count byte (0 to 3 reports), and per
// report a length byte (0 to the report length) and that many bytes.

#include "comm/DemoBoardVendor.h"
#include "comm/protocol/EnterBootloaderObject.h"
#include "comm/protocol/FirmwareNumberObject.h"
#include "comm/protocol/GetFirmwareInfoObject.h"
#include "comm/hid/HidComDriver.h"
#include "comm/protocol/I2cBlockObject.h"
#include "comm/protocol/I2cConfigObject.h"
#include "comm/protocol/I2cRegisterObject.h"
#include "comm/protocol/KovComStream.h"
#include "comm/protocol/ResetObject.h"
#include "comm/protocol/SpiConfigObject.h"
#include "comm/protocol/SpiRegisterObject.h"
#include "emulator/EmulatedHidBus.h"
#include "fuzz/FuzzSupport.h"
#include "sensor/YW3108CommandObject.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108RegisterObject.h"
#include "trace/KOVTrace.h"
#include "trace/KOVTraceTable.h"

#include <QDateTime>
#include <QStandardItemModel>

#include <memory>

namespace {

// The fuzzer's bytes, taken from the front; an exhausted input gives zeros.
class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : data(data)
        , size(size)
    {
    }
    bool atEnd() const { return position >= size; }
    quint8 byte() { return atEnd() ? 0 : data[position++]; }
    QByteArray take(size_t count)
    {
        count = std::min(count, size - position);
        const QByteArray taken = FuzzSupport::bytes(data + position, count);
        position += count;
        return taken;
    }

private:
    const uint8_t *data;
    size_t size;
    size_t position = 0;
};

// The board's application firmware as the fuzzer plays it: every output report is answered by
// the next answer group of the input.
class FuzzedBoard : public EmulatedHidDevice
{
public:
    FuzzedBoard(Input &input, quint16 inputLength, bool shortReports)
        : EmulatedHidDevice(demoBoardVendorId(), demoBoardApplicationProductId, inputLength, HidComDriver::ReportLength)
        , input(input)
        , shortReports(shortReports)
    {
    }

protected:
    bool outputReport(const QByteArray &) override
    {
        const int reports = input.byte() % 4;
        for (int i = 0; i < reports && !input.atEnd(); ++i) {
            const int length = input.byte() % (inputReportLength() + 1);
            const QByteArray report = input.take(size_t(length));
            if (shortReports)
                sendShortInputReport(report);
            else
                sendInputReport(report);
        }
        return true;
    }

private:
    Input &input;
    const bool shortReports;
};

std::unique_ptr<KovComObject> makeObject(quint8 kind, quint8 parameter)
{
    const int sizes[] = {0, 1, 2, 4};
    switch (kind % 11) {
    case 0:
        return std::make_unique<FirmwareNumberObject>();
    case 1:
        return std::make_unique<GetFirmwareInfoObject>();
    case 2: {
        auto reset = std::make_unique<ResetObject>();
        reset->objects = parameter;
        return reset;
    }
    case 3:
        return std::make_unique<EnterBootloaderObject>();
    case 4: {
        auto i2c = std::make_unique<I2cRegisterObject>(1);
        i2c->addressSize = sizes[parameter & 3];
        i2c->dataSize = sizes[(parameter >> 2) & 3];
        i2c->slaveAddress = parameter >> 4;
        return i2c;
    }
    case 5: {
        auto block = std::make_unique<I2cBlockObject>();
        block->blockSize = parameter;
        block->maxBlockSize = (parameter & 1) ? I2cBlockObject::blockCapacity : parameter / 2;
        return block;
    }
    case 6:
        return std::make_unique<I2cConfigObject>();
    case 7:
        return std::make_unique<SpiConfigObject>();
    case 8: {
        auto spi = std::make_unique<SpiRegisterObject>(1);
        spi->slaveAddressSize = sizes[parameter & 3];
        spi->addressSize = sizes[(parameter >> 2) & 3];
        spi->dataSize = sizes[(parameter >> 4) & 3];
        return spi;
    }
    case 9:
        return std::make_unique<YW3108CommandObject>(quint8(parameter & 0x0F),
                                                     QByteArray(parameter >> 6, char(parameter)), parameter >> 2);
    default:
        return std::make_unique<YW3108RegisterObject>(parameter, 0, sizes[1 + parameter % 3],
                                                      sizes[1 + (parameter >> 2) % 3]);
    }
}

// Protocol objects straight on the stream. Operation byte: bits 0-3 the object, bit 4 a write
// instead of a read, bit 5 a split read, bit 6 a bare driver read, bit 7 a reconnect first.
void runObjects(Input &input)
{
    HidComDriver driver(demoBoardVendorId(), demoBoardApplicationProductId);
    KovComStream stream(&driver);
    if (!driver.open())
        return;
    while (!input.atEnd()) {
        const quint8 operation = input.byte();
        const quint8 parameter = input.byte();
        if (operation & 0x80) {
            driver.close();
            driver.open();
        }
        stream.status = 0;
        if (operation & 0x40) {
            unsigned char bytes[256];
            driver.read(bytes, parameter);
            continue;
        }
        const std::unique_ptr<KovComObject> object = makeObject(operation & 0x0F, parameter);
        if (operation & 0x10) {
            stream.writeObject(object.get());
        } else if (operation & 0x20) {
            object->split = 1;
            stream.readObject(object.get());
            stream.readObject(object.get());
        } else {
            stream.readObject(object.get());
        }
    }
}

// The chip communication's operations, each reading its answer from the board.
void runChip(Input &input)
{
    YW3108Communication chip;
    if (chip.connectDevice() != 0)
        return;
    while (!input.atEnd()) {
        const quint8 operation = input.byte();
        const quint8 parameter = input.byte();
        uchar value = 0;
        quint32 frequency = 0;
        quint8 step = 0;
        int mode = 0;
        QByteArray bytes;
        QDateTime time;
        switch (operation % 16) {
        case 0:
            chip.readRegister(parameter, &value);
            break;
        case 1:
            chip.writeRegister(parameter, operation, true);
            break;
        case 2:
            chip.modifyRegister(parameter, operation, parameter ^ operation);
            break;
        case 3:
            chip.setControlRegister(parameter & 0x3F, operation);
            chip.readSubRegister(parameter, &value, operation >> 4);
            break;
        case 4:
            chip.getFrequencyResult(parameter, frequency);
            break;
        case 5:
            chip.calibrateRCOs();
            break;
        case 6:
            chip.calibrateLCO(step, frequency);
            break;
        case 7:
            chip.restoreDefaultSettings();
            break;
        case 8:
            chip.saveSettings();
            break;
        case 9:
            chip.hwReadMultiRegister(parameter, operation >> 4 ? parameter : 0, bytes);
            break;
        case 10:
            chip.getBuzzerState(mode);
            break;
        case 11:
            chip.setBuzzer(parameter % 4);
            break;
        case 12:
            chip.getRTCTime(time);
            break;
        case 13:
            chip.readLogMemory(bytes, operation, parameter);
            break;
        case 14:
            chip.disconnectDevice();
            chip.connectDevice();
            break;
        default:
            chip.writeSubRegister(parameter, operation, operation >> 4);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QCoreApplication>();
    kovTrace.outputOptions = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input(data, size);
    const quint8 setup = input.byte();
    static const quint16 inputLengths[] = {65, 65, 64, 100};
    EmulatedHidBus bus;
    // Reads past the fuzzer's reports time out at once instead of after a second.
    bus.setTimeoutScale(0);
    setHidBackend(&bus);
    bus.attach(std::make_unique<FuzzedBoard>(input, inputLengths[(setup >> 1) & 3], (setup & 8) != 0));
    if (setup & 1)
        runChip(input);
    else
        runObjects(input);
    setHidBackend(nullptr);
    kovTraceTable()->clear();
    return 0;
}
