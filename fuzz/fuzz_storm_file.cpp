// The emulated board's scripted storm read from arbitrary text.

#include "emulator/EmulatedStorm.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QCoreApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EmulatedStorm storm;
    QString error;
    storm.parse(QString::fromUtf8(FuzzSupport::bytes(data, size)), error);
    return 0;
}
