#include "comm/protocol/I2cRegisterObject.h"
#include "comm/protocol/KovComDriver.h"
#include "comm/protocol/KovComStream.h"
#include "trace/KOVTrace.h"
#include "trace/KOVTraceTable.h"

#include <QByteArray>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {
// Keeps the trace table bounded as the trace window does: full means emptied.
class BoundedTrace
{
public:
    BoundedTrace()
    {
        kovTrace.traceMask = 0xFFFFFFFF;
        kovTrace.bufferSize = 1000;
        QObject::connect(&kovTrace, &KOVTrace::clearTrace, &context, [] { kovTraceTable()->clear(); });
    }
    ~BoundedTrace() { kovTraceTable()->clear(); }
    QObject context;
};

// Answers every read request with the same answer telegram.
class MemoryDriver : public KovComDriver
{
public:
    explicit MemoryDriver(const QByteArray &answer)
        : answer(answer)
    {
    }
    bool open() override { return isOpen = true; }
    bool close() override
    {
        isOpen = false;
        return true;
    }
    int flush() override { return 0; }
    int write(const unsigned char *, int) override { return 0; }
    int read(unsigned char *data, int length) override
    {
        for (int i = 0; i < length; ++i) {
            data[i] = static_cast<unsigned char>(answer[position]);
            position = (position + 1) % answer.size();
        }
        return 0;
    }

private:
    QByteArray answer;
    int position = 0;
};

const QString i2cRegisterTelegram = QStringLiteral(
    "\n<telegram pid=\"1\" direction=\"write\" split=\"0\" trace=\"ffffffff\">\n"
    "    <register>\n        <slaveaddress>50</slaveaddress>\n        <addresssize>1</addresssize>\n"
    "        <address>12</address>\n        <datasize>1</datasize>\n        <data>ab</data>\n"
    "    </register>\n</telegram>");
} // namespace

static void BM_TraceTelegramI2cRegisterRow(benchmark::State &state)
{
    BoundedTrace trace;
    for (auto _ : state)
        kovTrace.traceTelegram(i2cRegisterTelegram, 0);
}
BENCHMARK(BM_TraceTelegramI2cRegisterRow);

// A chip register telegram: the factory makes no object for pid 4, so there is no row.
static void BM_TraceTelegramChipRegister(benchmark::State &state)
{
    BoundedTrace trace;
    const QString xml = QStringLiteral("\n<telegram pid=\"4\" direction=\"read\" split=\"0\" trace=\"1\"/>");
    for (auto _ : state)
        kovTrace.traceTelegram(xml, 0);
}
BENCHMARK(BM_TraceTelegramChipRegister);

// An I2C register telegram whose trace class the mask hides.
static void BM_TraceTelegramHiddenClass(benchmark::State &state)
{
    BoundedTrace trace;
    QString xml = i2cRegisterTelegram;
    xml.replace(QStringLiteral("trace=\"ffffffff\""), QStringLiteral("trace=\"80000000\""));
    for (auto _ : state)
        kovTrace.traceTelegram(xml, 0);
}
BENCHMARK(BM_TraceTelegramHiddenClass);

// A read request is parsed and rebuilt in full, but gives no row.
static void BM_TraceTelegramReadRequest(benchmark::State &state)
{
    BoundedTrace trace;
    QString xml = i2cRegisterTelegram;
    xml.replace(QStringLiteral("\"write\""), QStringLiteral("\"read\""));
    for (auto _ : state)
        kovTrace.traceTelegram(xml, 0);
}
BENCHMARK(BM_TraceTelegramReadRequest);

// Request, flush and answer of one register read, traced but without a row (trace class 0).
static void BM_RegisterReadTransaction(benchmark::State &state)
{
    BoundedTrace trace;
    MemoryDriver driver(QByteArray::fromHex("4100015a"));
    KovComStream stream(&driver);
    for (auto _ : state) {
        I2cRegisterObject object(0);
        object.address = 0x34;
        stream.readObject(&object);
        if (stream.status != 0 || object.data != 0x5A) {
            state.SkipWithError("register read failed or read another value than the answer's 0x5a");
            break;
        }
    }
}
BENCHMARK(BM_RegisterReadTransaction);
