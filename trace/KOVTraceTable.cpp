#include "trace/KOVTrace.h"

#include <QList>
#include <QStandardItem>
#include <QStandardItemModel>

QStandardItemModel *createTraceTable(QObject *parent)
{
    return new QStandardItemModel(parent);
}

void appendTraceRow(QStandardItemModel *table, const QStringList &cells)
{
    QList<QStandardItem *> items;
    items.reserve(cells.size());
    for (const QString &cell : cells)
        items.append(new QStandardItem(cell));
    table->appendRow(items);
}
