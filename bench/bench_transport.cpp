#include "comm/HidComDriver.h"
#include "comm/KovComStream.h"
#include "comm/hid/EmulatedHidBus.h"
#include "emulator/DemoBoard.h"
#include "sensor/YW3108RegisterObject.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

// The emulated board behind the real driver and stream; telegrams go to the trace core.
struct BoardLink
{
    explicit BoardLink(bool frameTiming)
    {
        bus.setFrameTiming(frameTiming);
        setHidBackend(&bus);
        board.plugIn(bus);
        driver.open();
    }
    ~BoardLink()
    {
        driver.close();
        board.unplug();
        setHidBackend(nullptr);
    }

    // One register read as the chip communication does it: read transaction, then a flush.
    bool readRegister(quint8 address, quint32 &value)
    {
        YW3108RegisterObject object(address);
        stream.readObject(&object);
        stream.flush();
        value = object.value;
        const bool ok = stream.status == 0;
        stream.status = 0;
        return ok;
    }

    bool writeRegister(quint8 address, quint8 value)
    {
        YW3108RegisterObject object(address, value);
        stream.writeObject(&object);
        stream.flush();
        const bool ok = stream.status == 0;
        stream.status = 0;
        return ok;
    }

    EmulatedHidBus bus;
    DemoBoard board {0x04D8};
    HidComDriver driver {0x04D8, 0xD001};
    KovComStream stream {&driver};
};

void BM_RegisterRead(benchmark::State &state)
{
    BoardLink link(false);
    quint32 value = 0;
    for (auto _ : state) {
        if (!link.readRegister(0x34, value) || value != 0x42) {
            state.SkipWithError("register read failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_RegisterRead);

void BM_RegisterWrite(benchmark::State &state)
{
    BoardLink link(false);
    quint8 value = 0;
    for (auto _ : state) {
        if (!link.writeRegister(0x01, value++)) {
            state.SkipWithError("register write failed");
            break;
        }
    }
}
BENCHMARK(BM_RegisterWrite);

// With one report per 1 ms USB frame each way a read round trip takes two frames at best.
void BM_RegisterReadFrameTimed(benchmark::State &state)
{
    BoardLink link(true);
    quint32 value = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!link.readRegister(0x34, value)) {
            state.SkipWithError("register read failed");
            break;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        state.counters["ratio_to_2ms"] = elapsed.count() / double(state.iterations()) / 2e-3;
}
BENCHMARK(BM_RegisterReadFrameTimed)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
