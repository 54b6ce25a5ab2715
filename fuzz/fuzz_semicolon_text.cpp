// The semicolon text loader (the trace serializer's loadText) on an arbitrary file.

#include "fuzz/FuzzSupport.h"
#include "trace/KOVTraceSerializer.h"

#include <QStandardItemModel>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QCoreApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto file = FuzzSupport::writeTemporary(FuzzSupport::bytes(data, size));
    if (!file)
        return 0;
    KOVTraceSerializer serializer;
    QStandardItemModel model;
    serializer.loadText(file->fileName(), &model);
    return 0;
}
