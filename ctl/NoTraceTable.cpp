#include "trace/KOVTrace.h"

// The tool shows no trace, so it keeps no table of trace rows. These definitions take the place
// of the library's (trace/KOVTraceTable.cpp), whose table would load the GUI module with every
// start of the tool.
QStandardItemModel *createTraceTable(QObject *)
{
    return nullptr;
}

void appendTraceRow(QStandardItemModel *, const QStringList &)
{
}
