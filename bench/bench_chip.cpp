#include "emulator/EmulatedHidBus.h"
#include "emulator/DemoBoard.h"
#include "sensor/YW3108Communication.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

// The chip communication against the emulated demo board, through the HID driver, the emulated
// bus and the trace core in its start-up settings (every telegram described and filtered).
namespace {

constexpr int logBlocks = 8;
constexpr int logBlockBytes = 250;

class ChipBench
{
public:
    explicit ChipBench(bool frameTiming)
    {
        bus.setFrameTiming(frameTiming);
        setHidBackend(&bus);
        board.plugIn(bus);
        com = std::make_unique<YW3108Communication>();
        ok = com->connectDevice() == 0;
    }
    ~ChipBench()
    {
        com.reset();
        board.unplug();
        setHidBackend(nullptr);
    }

    // True when every block arrived and holds what the board's log memory holds.
    bool readWholeLog()
    {
        QByteArray log;
        QByteArray expected;
        log.reserve(logBlocks * logBlockBytes);
        for (int block = 0; block < logBlocks; ++block) {
            if (com->readLogMemory(log, quint8(block), logBlockBytes) != 0)
                return false;
            expected += board.log().read(block, logBlockBytes);
        }
        return log == expected;
    }

    EmulatedHidBus bus;
    DemoBoard board;
    std::unique_ptr<YW3108Communication> com;
    bool ok = false;
};

void BM_ChipReadRegister(benchmark::State &state)
{
    ChipBench bench(false);
    uchar value = 0;
    for (auto _ : state) {
        if (!bench.ok || bench.com->readRegister(0x34, &value, true, 1) != 0 || value != 0x42) {
            state.SkipWithError("register read failed or read another value than the chip's 0x42");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ChipReadRegister);

void BM_ChipModifyRegister(benchmark::State &state)
{
    ChipBench bench(false);
    uchar value = 0;
    for (auto _ : state) {
        value ^= 0x05;
        if (!bench.ok || bench.com->modifyRegister(0x01, 0x0F, value, true, true, 1) != 0) {
            state.SkipWithError("register modify failed");
            break;
        }
    }
}
BENCHMARK(BM_ChipModifyRegister);

void BM_ChipReadMultiRegister9(benchmark::State &state)
{
    ChipBench bench(false);
    QByteArray values;
    QByteArray expected;
    for (quint8 reg = 0; reg < 9; ++reg)
        expected.append(char(bench.board.chip().readRegister(reg)));
    for (auto _ : state) {
        if (!bench.ok || bench.com->hwReadMultiRegister(0, 9, values) != 0 || values != expected) {
            state.SkipWithError("multi-register read failed or read other values than the chip's");
            break;
        }
        benchmark::DoNotOptimize(values.constData());
    }
}
BENCHMARK(BM_ChipReadMultiRegister9);

void BM_ChipReadWholeLog(benchmark::State &state)
{
    ChipBench bench(false);
    for (auto _ : state) {
        if (!bench.ok || !bench.readWholeLog()) {
            state.SkipWithError("log read failed or read other bytes than the board logged");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * logBlocks * logBlockBytes);
}
BENCHMARK(BM_ChipReadWholeLog)->Unit(benchmark::kMicrosecond);

// With one report per 1 ms frame in each direction, a block is one request report and then the
// five input reports of its 254-byte answer, and the next request can only follow the answer:
// six frames per block are the least any host can take.
void BM_ChipReadWholeLogFrameTimed(benchmark::State &state)
{
    constexpr double minimumMs = logBlocks * (1 + 5) * 1.0;
    ChipBench bench(true);
    double wallMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!bench.ok || !bench.readWholeLog()) {
            state.SkipWithError("log read failed or read other bytes than the board logged");
            break;
        }
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    if (state.iterations() > 0)
        state.counters["ratio_to_frame_minimum"] = wallMs / double(state.iterations()) / minimumMs;
}
BENCHMARK(BM_ChipReadWholeLogFrameTimed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

} // namespace
