// The telegram trace rendering (kovTrace.traceTelegram) on arbitrary telegram XML.
//
// Input: one byte of settings, then the XML as UTF-8. Bits 0-1 of the settings pick the trace
// mask, bit 7 a failed transfer.

#include "fuzz/FuzzSupport.h"
#include "trace/KOVTrace.h"
#include "trace/KOVTraceTable.h"

#include <QStandardItemModel>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QCoreApplication>();
    kovTrace.outputOptions = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const quint32 masks[] = {0xFFFFFFFF, 0x1, 0x7FFFFFFF, 0x2};
    kovTrace.traceMask = masks[data[0] & 0x03];
    const int status = (data[0] & 0x80) ? -2 : 0;
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), int(size - 1));
    kovTrace.traceTelegram(xml, status);
    // Rows would pile up over millions of inputs: nothing here empties the table.
    kovTraceTable()->clear();
    return 0;
}
