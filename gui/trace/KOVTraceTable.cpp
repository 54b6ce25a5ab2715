#include "trace/KOVTraceTable.h"

#include "trace/KOVTrace.h"

#include <QList>
#include <QMutexLocker>
#include <QStandardItem>
#include <QStandardItemModel>

namespace {
class TraceTable : public KOVTraceRowSink
{
public:
    TraceTable()
    {
        QMutexLocker lock(&kovTrace.rowMutex);
        kovTrace.rowSink = this;
    }
    ~TraceTable() override
    {
        QMutexLocker lock(&kovTrace.rowMutex);
        kovTrace.rowSink = nullptr;
    }

    int rowCount() const override { return model.rowCount(); }

    void appendRow(const QStringList &cells) override
    {
        QList<QStandardItem *> items;
        items.reserve(cells.size());
        for (const QString &cell : cells)
            items.append(new QStandardItem(cell));
        model.appendRow(items);
    }

    QStandardItemModel model;
};
} // namespace

QStandardItemModel *kovTraceTable()
{
    static TraceTable table;
    return &table.model;
}
