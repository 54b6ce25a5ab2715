#include "emulator/DemoBoard.h"
#include "emulator/EmulatedHidBus.h"
#include "tuning/AntennaTuningSweep.h"
#include "sensor/YW3108Communication.h"

#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

// A whole antenna tuning sweep on the frame-timed emulated board, against the least its USB
// frames and settle times allow.
namespace {

// One report per 1 ms frame in each direction: a register write is one output frame; a
// measurement is its request's output frame and its answer's input frame, and the next request
// can only follow the answer. Each step is its write, the settle time and the measurements.
// The read of the register before and the restoring write after lie outside this minimum.
void BM_TuningSweepFrameTimed(benchmark::State &state)
{
    constexpr int repeats = 3;
    constexpr double frameMs = 1;
    constexpr double minimumMs = AntennaTuningReport::StepCount
                                 * (frameMs + AntennaTuningSweep::DefaultSettleMs + repeats * 2 * frameMs);

    EmulatedHidBus bus;
    bus.setFrameTiming(true);
    setHidBackend(&bus);
    DemoBoard board;
    board.plugIn(bus);
    {
        YW3108Communication communication;
        AntennaTuningSweep sweep(&communication);
        sweep.setRepeats(repeats);
        QEventLoop loop;
        QObject::connect(&sweep, &AntennaTuningSweep::finished, &loop, &QEventLoop::quit);
        const bool connected = communication.connectDevice() == 0;
        double wallMs = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            sweep.start();
            loop.exec();
            wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!connected || sweep.outcome() != AntennaTuningSweep::Outcome::Done || sweep.report().best().step != 5) {
                state.SkipWithError("the sweep did not finish with the emulated antenna's step 5");
                break;
            }
        }
        if (state.iterations() > 0)
            state.counters["ratio_to_frame_minimum"] = wallMs / double(state.iterations()) / minimumMs;
    }
    board.unplug();
    setHidBackend(nullptr);
}
BENCHMARK(BM_TuningSweepFrameTimed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
