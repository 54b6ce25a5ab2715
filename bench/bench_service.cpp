#include "emulator/InstalledDemoBoard.h"
#include "sensor/YW3108Communication.h"
#include "support/ServiceProcess.h"

#include <benchmark/benchmark.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

// A thousand register reads on the frame-timed emulated board, through the board service from
// another process and, for comparison, in the process that owns the board, as the tool's read
// does. A read is one request report and one answer report, the next request only after it: two
// 1 ms frames are the least any host can take.
namespace {

constexpr int reads = 1000;
constexpr double minimumMs = reads * 2.0;

void BM_ServiceRead1000FrameTimed(benchmark::State &state)
{
    ServiceProcess service;
    ServiceClient client;
    if (!service.start({}, {}, {QStringLiteral("YW3108_EMULATED_FRAME_TIMING=1")})
        || !client.connectTo(service.socketPath())) {
        state.SkipWithError("the service did not start");
        return;
    }
    const QByteArray request = QJsonDocument(QJsonObject{{QStringLiteral("id"), 1},
                                                         {QStringLiteral("op"), QStringLiteral("read")},
                                                         {QStringLiteral("address"), 3}})
                                   .toJson(QJsonDocument::Compact)
                               + '\n';
    double wallMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < reads; ++i) {
            client.send(request);
            if (!client.next().value(QLatin1String("ok")).toBool()) {
                state.SkipWithError("a read failed");
                return;
            }
        }
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio_to_frame_minimum"] = wallMs / double(state.iterations()) / minimumMs;
}
BENCHMARK(BM_ServiceRead1000FrameTimed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_InProcessRead1000FrameTimed(benchmark::State &state)
{
    InstalledDemoBoard board(true);
    YW3108Communication communication;
    if (communication.connectDevice() != 0) {
        state.SkipWithError("the board did not open");
        return;
    }
    double wallMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < reads; ++i) {
            uchar value = 0;
            if (communication.readRegister(3, &value, false, 1) != 0) {
                state.SkipWithError("a read failed");
                return;
            }
        }
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio_to_frame_minimum"] = wallMs / double(state.iterations()) / minimumMs;
}
BENCHMARK(BM_InProcessRead1000FrameTimed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
