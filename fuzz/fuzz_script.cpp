// The script importer (the trace serializer's importScript) on an arbitrary file.

#include "fuzz/TraceLoaderFuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QCoreApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FuzzSupport::readTraceFile(data, size, &KOVTraceSerializer::importScript);
}
