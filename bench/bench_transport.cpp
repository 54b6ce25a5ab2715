#include "comm/DemoBoardVendor.h"
#include "comm/hid/HidComDriver.h"
#include "comm/protocol/KovComStream.h"
#include "emulator/EmulatedHidBus.h"
#include "comm/hid/HidrawBackend.h"
#include "emulator/DemoBoard.h"
#include "sensor/YW3108RegisterObject.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// One register read as the chip communication does it: read transaction, then a flush.
bool readRegister(KovComStream &stream, quint8 address, quint32 &value)
{
    YW3108RegisterObject object(address);
    stream.readObject(&object);
    stream.flush();
    value = object.value;
    const bool ok = stream.status == 0;
    stream.status = 0;
    return ok;
}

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
    DemoBoard board{0x04D8};
    HidComDriver driver{0x04D8, 0xD001};
    KovComStream stream{&driver};
};

void BM_RegisterRead(benchmark::State &state)
{
    BoardLink link(false);
    quint32 value = 0;
    for (auto _ : state) {
        if (!readRegister(link.stream, 0x34, value) || value != 0x42) {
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
        if (!readRegister(link.stream, 0x34, value) || value != 0x42) {
            state.SkipWithError("register read failed");
            break;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        state.counters["ratio_to_2ms"] = elapsed.count() / double(state.iterations()) / 2e-3;
}
BENCHMARK(BM_RegisterReadFrameTimed)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// CPU time of this process (all its threads, so a backend's helper thread counts too; the
// virtual board is a process of its own) and wall time, in microseconds.
struct Times
{
    static Times now()
    {
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        const auto wall = std::chrono::steady_clock::now().time_since_epoch();
        return {cpu.tv_sec * 1e6 + cpu.tv_nsec / 1e3,
                double(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()) / 1e3};
    }
    double cpuUs;
    double wallUs;
};

// CPU time (user and system) a process has used so far, in microseconds; 0 when unreadable.
double processCpuUs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command name, which ends with the last ')': utime and stime are the
    // 12th and 13th of them.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1e6 / double(sysconf(_SC_CLK_TCK));
}

// The virtual demo board (build/yw3108-virtual-board, or YW3108_VIRTUAL_BOARD) on /dev/uhid.
class VirtualBoard
{
public:
    // Empty when the board runs and its hidraw node exists, else why not.
    QString start()
    {
        const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return QStringLiteral("no /dev/uhid here (modprobe uhid, or run in scripts/kernel-guest.sh)");
        ::close(fd);
        QString program = QString::fromLocal8Bit(qgetenv("YW3108_VIRTUAL_BOARD"));
        if (program.isEmpty())
            program = QCoreApplication::applicationDirPath() + QStringLiteral("/../yw3108-virtual-board");
        if (!QFileInfo(program).isExecutable())
            return QStringLiteral("the virtual board %1 is not built").arg(program);
        process.start(program, QStringList());
        if (!process.waitForStarted() || !process.waitForReadyRead(10000) || !process.canReadLine())
            return QStringLiteral("the virtual board did not come up: ")
                   + QString::fromLocal8Bit(process.readAllStandardError());
        process.readLine();
        return QString();
    }
    ~VirtualBoard()
    {
        process.terminate();
        process.waitForFinished();
    }
    double cpuUs() const { return processCpuUs(process.processId()); }

private:
    QProcess process;
};

// A register read round trip over the kernel's HID stack (hidapi, hidraw, uhid) against the
// virtual board, beside the same read on the emulated bus measured in this run: the program's
// CPU per read (the board's own is board_cpu_us) and the wall time each read takes.
void BM_RegisterReadKernel(benchmark::State &state)
{
    constexpr int referenceReads = 2000;
    Times emulated{};
    {
        BoardLink link(false);
        quint32 value = 0;
        const Times start = Times::now();
        for (int i = 0; i < referenceReads; ++i)
            readRegister(link.stream, 0x34, value);
        const Times end = Times::now();
        emulated = {(end.cpuUs - start.cpuUs) / referenceReads, (end.wallUs - start.wallUs) / referenceReads};
    }

    VirtualBoard board;
    const QString unavailable = board.start();
    if (!unavailable.isEmpty()) {
        state.SkipWithError(unavailable.toLocal8Bit().constData());
        return;
    }
    HidrawBackend hidraw;
    setHidBackend(&hidraw);
    {
        HidComDriver driver{demoBoardVendorId(), demoBoardApplicationProductId};
        KovComStream stream{&driver};
        if (!driver.open()) {
            setHidBackend(nullptr);
            state.SkipWithError("the virtual board cannot be opened");
            return;
        }
        quint32 value = 0;
        const Times start = Times::now();
        const double boardStart = board.cpuUs();
        for (auto _ : state) {
            if (!readRegister(stream, 0x34, value) || value != 0x42) {
                state.SkipWithError("register read failed");
                break;
            }
        }
        const Times end = Times::now();
        const double reads = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
        const double cpuUs = (end.cpuUs - start.cpuUs) / reads;
        const double wallUs = (end.wallUs - start.wallUs) / reads;
        state.counters["emulated_cpu_us"] = emulated.cpuUs;
        state.counters["emulated_wall_us"] = emulated.wallUs;
        state.counters["cpu_ratio"] = cpuUs / emulated.cpuUs;
        state.counters["added_wall_us"] = wallUs - emulated.wallUs;
        state.counters["board_cpu_us"] = (board.cpuUs() - boardStart) / reads;
        driver.close();
    }
    setHidBackend(nullptr);
}
BENCHMARK(BM_RegisterReadKernel)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

} // namespace
