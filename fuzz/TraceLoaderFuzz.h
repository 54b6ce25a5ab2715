#pragma once

#include "framework/KOVPrompts.h"
#include "fuzz/FuzzSupport.h"
#include "trace/KOVTraceSerializer.h"

#include <QStandardItemModel>

// The trace serializer's readers take a file name: the input is written to a file and read
// into an empty table by the reader under test.
namespace FuzzSupport {

using TraceReader = void (KOVTraceSerializer::*)(QString, QStandardItemModel *);

inline int readTraceFile(const uint8_t *data, size_t size, TraceReader read)
{
    const auto file = writeTemporary(bytes(data, size));
    if (!file)
        return 0;
    // A refused file is told in a message box; without a display it is answered at once.
    KOVPrompts::setScript({nullptr, [](const KOVPrompts::Message &) { return QMessageBox::Ok; }});
    KOVTraceSerializer serializer;
    QStandardItemModel model;
    (serializer.*read)(file->fileName(), &model);
    return 0;
}

} // namespace FuzzSupport
