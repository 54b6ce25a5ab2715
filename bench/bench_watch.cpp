#include "emulator/DemoBoard.h"
#include "emulator/EmulatedHidBus.h"
#include "watch/StormJournal.h"
#include "watch/StormWatcher.h"
#include "sensor/YW3108Communication.h"

#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>

// The storm watch against the emulated board with the USB timing model (one report per 1 ms
// frame in each direction): what an hour of watching costs while nothing happens, how close the
// poll's reads come to the least the frames allow, and the gap between the last read of a full
// log and its clear. The process's CPU time counts the emulated board's work too, which a real
// board does itself: the figures are an upper bound.
namespace {

constexpr int pollsPerHour = 3600 * 1000 / StormWatcher::defaultIntervalMs;
// A poll with nothing new reads the clock (a request, then its answer) and the eight log blocks
// (a request, then the five input reports of the 254-byte answer); each report takes a frame.
constexpr double pollMinimumMs = (1 + 1) + 8 * (1 + 5);
constexpr double logReadMinimumMs = 8 * (1 + 5);

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

class WatchBench
{
public:
    explicit WatchBench(const StormWatcher::Options &options = {})
        // On the disk beside the benchmark, where fsync costs what it costs a user, else in the
        // temporary folder.
        : dir(std::make_unique<QTemporaryDir>(QDir::currentPath() + QStringLiteral("/bench-watch-XXXXXX")))
    {
        if (!dir->isValid())
            dir = std::make_unique<QTemporaryDir>();
        bus.setFrameTiming(true);
        setHidBackend(&bus);
        board.setClock(board.clock().now());
        board.plugIn(bus);
        ok = communication.connectDevice() == 0
             && journal.open(dir->filePath(QStringLiteral("lightning.jsonl")), error);
        watcher = std::make_unique<StormWatcher>(communication, journal, options);
        QObject::connect(watcher.get(), &StormWatcher::logCleared, [this](int, qint64 gapUs) { lastGapUs = gapUs; });
    }
    ~WatchBench()
    {
        watcher.reset();
        communication.disconnectDevice();
        board.unplug();
        setHidBackend(nullptr);
    }
    void logStrikes(int count)
    {
        for (int i = 0; i < count; ++i)
            board.log().appendEvent(quint8(5 + i % 35), board.clock().now().addSecs(-count + i), 0x08);
    }

    std::unique_ptr<QTemporaryDir> dir;
    EmulatedHidBus bus;
    DemoBoard board;
    YW3108Communication communication;
    StormJournal journal;
    std::unique_ptr<StormWatcher> watcher;
    QString error;
    bool ok = false;
    qint64 lastGapUs = -1;
};

// A poll of a full log whose every event is journaled: the watch's steady cost. cpu_percent is
// the share of one core at the default interval of 10 s.
void BM_WatchIdlePollFrameTimed(benchmark::State &state)
{
    WatchBench bench;
    bench.logStrikes(LightningHistory::eventSlots);
    bench.watcher->poll();
    double cpu = 0;
    double wallMs = 0;
    for (auto _ : state) {
        if (!bench.ok) {
            state.SkipWithError("the board or the journal did not open");
            break;
        }
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        bench.watcher->poll();
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpu += processCpuSeconds() - cpuBefore;
    }
    if (state.iterations() == 0)
        return;
    const double cpuPerPoll = cpu / double(state.iterations());
    state.counters["cpu_ms_per_poll"] = cpuPerPoll * 1000;
    state.counters["cpu_s_per_hour"] = cpuPerPoll * pollsPerHour;
    state.counters["cpu_percent"] = cpuPerPoll * pollsPerHour / 3600 * 100;
    state.counters["poll_ratio_to_frame_minimum"] = wallMs / double(state.iterations()) / pollMinimumMs;
}
BENCHMARK(BM_WatchIdlePollFrameTimed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// The whole-log read as the watch makes it on each poll (LightningHistory::read without the
// clock), against the eight reads' frame minimum.
void BM_WatchLogReadFrameTimed(benchmark::State &state)
{
    WatchBench bench;
    bench.logStrikes(LightningHistory::eventSlots);
    double wallMs = 0;
    for (auto _ : state) {
        QByteArray image;
        image.reserve(LightningHistory::logBlocks * LightningHistory::logBlockSize);
        const auto start = std::chrono::steady_clock::now();
        for (int block = 0; block < LightningHistory::logBlocks && bench.ok; ++block)
            bench.ok = bench.communication.readLogMemory(image, quint8(block), LightningHistory::logBlockSize) == 0;
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!bench.ok || image != bench.board.log().bytes()) {
            state.SkipWithError("the log read failed or read other bytes than the board logged");
            break;
        }
    }
    if (state.iterations() > 0)
        state.counters["ratio_to_frame_minimum"] = wallMs / double(state.iterations()) / logReadMinimumMs;
}
BENCHMARK(BM_WatchLogReadFrameTimed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// The watch as it runs, on its timer in an event loop (here at the shortest interval, 0.2 s):
// the CPU of the loop's wake-ups counts as well. cpu_percent is scaled to the default interval.
void BM_WatchRunningFrameTimed(benchmark::State &state)
{
    StormWatcher::Options options;
    options.intervalMs = StormWatcher::minimumIntervalMs;
    WatchBench bench(options);
    bench.logStrikes(LightningHistory::eventSlots);
    bench.watcher->poll();
    constexpr int polls = 10;
    double cpu = 0;
    for (auto _ : state) {
        if (!bench.ok) {
            state.SkipWithError("the board or the journal did not open");
            break;
        }
        QEventLoop loop;
        QTimer::singleShot(polls * StormWatcher::minimumIntervalMs - StormWatcher::minimumIntervalMs / 2, &loop,
                           &QEventLoop::quit);
        const double cpuBefore = processCpuSeconds();
        bench.watcher->start();
        loop.exec();
        bench.watcher->stop();
        cpu += processCpuSeconds() - cpuBefore;
    }
    if (state.iterations() == 0)
        return;
    const double cpuPerPoll = cpu / double(state.iterations()) / polls;
    state.counters["cpu_percent"] = cpuPerPoll * pollsPerHour / 3600 * 100;
}
BENCHMARK(BM_WatchRunningFrameTimed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// --clear-when-full: the time from the end of the last read of a log of 180 events to its clear,
// with that many of them new in that poll (1: the storm was watched all along; 180: it filled the
// log between two polls). The journal is on the disk.
void BM_WatchClearGapFrameTimed(benchmark::State &state)
{
    StormWatcher::Options options;
    options.clearWhenFull = true;
    WatchBench bench(options);
    const int fresh = int(state.range(0));
    double gapMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench.logStrikes(StormWatcher::clearAtEvents - fresh);
        bench.watcher->poll();
        bench.logStrikes(fresh);
        bench.lastGapUs = -1;
        state.ResumeTiming();
        bench.watcher->poll();
        if (!bench.ok || bench.lastGapUs < 0 || bench.board.log().eventCount() != 0) {
            state.SkipWithError("the full log was not cleared");
            break;
        }
        gapMs += double(bench.lastGapUs) / 1000;
    }
    if (state.iterations() > 0)
        state.counters["gap_ms"] = gapMs / double(state.iterations());
}
BENCHMARK(BM_WatchClearGapFrameTimed)->Arg(1)->Arg(180)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
