#include "support/ServiceProcess.h"

#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int reads = 1000;
// A read is one request report and its answer, each in a 1 ms USB full-speed frame of its own.
constexpr double floorMs = reads * 2 * 1.0;

// 1,000 reads through the service on the frame-timed emulated board from a C++ client in one
// process: what the Python client's figures (bench/python/bench_client.py) are measured against.
void BM_ServiceClientReads(benchmark::State &state)
{
    ServiceProcess service;
    ServiceClient client;
    if (!service.start({}, {}, {QStringLiteral("YW3108_EMULATED_FRAME_TIMING=1")}) || !client.connectTo(service.socketPath())) {
        state.SkipWithError("yw3108d did not start or did not greet");
        return;
    }
    const QJsonObject read {{QStringLiteral("id"), 0}, {QStringLiteral("op"), QStringLiteral("read")}, {QStringLiteral("address"), 1}};
    // The board opened before the clock starts.
    if (!client.request(read).value(QLatin1String("ok")).toBool()) {
        state.SkipWithError("the first read failed");
        return;
    }
    double wallMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < reads; ++i) {
            if (!client.request(read).value(QLatin1String("ok")).toBool()) {
                state.SkipWithError("a read failed");
                return;
            }
        }
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    if (state.iterations() > 0) {
        state.counters["ms_per_1000_reads"] = wallMs / double(state.iterations());
        state.counters["ratio_to_floor"] = wallMs / double(state.iterations()) / floorMs;
    }
}
BENCHMARK(BM_ServiceClientReads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
