// The program file loader (the trace serializer's loadXml) on an arbitrary file.

#include "fuzz/TraceLoaderFuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QCoreApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FuzzSupport::readTraceFile(data, size, &KOVTraceSerializer::loadXml);
}
