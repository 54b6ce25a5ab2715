#include "comm/DemoBoardVendor.h"
#include "emulator/EmulatedHidBus.h"
#include "emulator/DemoBoardBootloader.h"
#include "firmware/KOVFirmwareUpgrader.h"
#include "firmware/PicUSBBootloader.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int imageSize = 128 * 1024;
constexpr int programAddress = 0x1E00;

// A 128 KiB unmarked image, written once.
QString imagePath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath("image.bin");
        QFile out(file);
        QByteArray data(imageSize, '\0');
        for (int i = 0; i < imageSize; ++i)
            data[i] = char(i * 31 + 7);
        if (out.open(QIODevice::WriteOnly))
            out.write(data);
        return file;
    }();
    return path;
}

// Sends the upgrade's progress dots to /dev/null while it lives.
class QuietStdout
{
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }

private:
    int saved = -1;
};

// One whole upgrade of the image against an emulated older bootloader; false on failure.
bool upgradeOnce(EmulatedHidBus &bus)
{
    auto memory = std::make_shared<DemoBoardBootloader::Memory>();
    memory->version = DemoBoardBootloader::Version::Older;
    bus.attach(std::make_unique<DemoBoardBootloader>(demoBoardVendorId(), memory, nullptr));
    PicUSBBootloader client;
    KOVFirmwareUpgrader upgrader(&client);
    const int code = upgrader.doUpgrade(imagePath(), programAddress);
    return code == 0 && memory->starts == 1;
}

void BM_FirmwareUpgrade128KiB(benchmark::State &state)
{
    const bool frameTiming = state.range(0) != 0;
    EmulatedHidBus bus;
    bus.setFrameTiming(frameTiming);
    setHidBackend(&bus);
    imagePath();
    const int packets = (imageSize + PicUSBBootloader::PacketSize - 1) / PicUSBBootloader::PacketSize;
    double wallSeconds = 0;
    {
        QuietStdout quiet;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            if (!upgradeOnce(bus)) {
                state.SkipWithError("upgrade failed");
                break;
            }
            wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    setHidBackend(nullptr);
    if (frameTiming && state.iterations() > 0) {
        // Frame-limited minimum: one output and one input report per packet, 1 ms each.
        const double minimumSeconds = 2.0 * packets * 0.001;
        state.counters["ratio_to_frame_minimum"] = wallSeconds / double(state.iterations()) / minimumSeconds;
    }
    state.counters["packets"] = packets;
}

} // namespace

// Without timing: the program side's own cost (the emulated device answers at once).
BENCHMARK(BM_FirmwareUpgrade128KiB)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
// With one report per 1 ms USB frame in each direction.
BENCHMARK(BM_FirmwareUpgrade128KiB)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
