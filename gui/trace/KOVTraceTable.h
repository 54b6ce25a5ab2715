#pragma once

class QStandardItemModel;

// The table of trace rows that the trace window shows. Made and attached to the trace core on
// first use and kept for the whole run, so views may keep it.
QStandardItemModel *kovTraceTable();
