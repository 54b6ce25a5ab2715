// The emulated board's site read from arbitrary text, and played for ten years of board time.

#include "emulator/EmulatedChip.h"
#include "emulator/EmulatedClock.h"
#include "emulator/EmulatedLogMemory.h"
#include "emulator/EmulatedSite.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QCoreApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EmulatedSite site;
    QString error;
    if (!site.parse(QString::fromUtf8(FuzzSupport::bytes(data, size)), error))
        return 0;
    qint64 hostMs = 0;
    EmulatedClock clock;
    clock.setHostClock([&hostMs] { return hostMs; });
    EmulatedChip chip;
    EmulatedLogMemory log;
    site.start(clock);
    for (const qint64 step : {qint64(1), qint64(60'000), qint64(10) * 366 * 24 * 3600 * 1000}) {
        hostMs += step;
        site.logDue(clock, chip, log);
        log.clear(clock.now());
    }
    return 0;
}
