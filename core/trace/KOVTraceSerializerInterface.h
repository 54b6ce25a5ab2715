#pragma once

#include <QString>

class QStandardItemModel;

// Stores six-column trace and program tables in files and reads them back. Readers append to the
// table; every operation does nothing for an absent table or an empty file name.
class KOVTraceSerializerInterface
{
public:
    virtual ~KOVTraceSerializerInterface() = default;

    // Program file: XML keeping every cell.
    virtual void saveXml(QString fileName, QStandardItemModel *model) = 0;
    // Semicolon-separated text without the Status cell.
    virtual void saveText(QString fileName, QStandardItemModel *model) = 0;
    // Script of register calls.
    virtual void exportScript(QString fileName, QStandardItemModel *model) = 0;
    virtual void loadXml(QString fileName, QStandardItemModel *model) = 0;
    virtual void loadText(QString fileName, QStandardItemModel *model) = 0;
    virtual void importScript(QString fileName, QStandardItemModel *model) = 0;
};
