#pragma once

#include "trace/KOVTraceSerializerInterface.h"

#include <QObject>

// The program file, script and semicolon text formats. Files are written through QSaveFile, so a
// failed write leaves the previous file as it was; open and write failures go to the debug output.
class KOVTraceSerializer : public QObject, public KOVTraceSerializerInterface
{
public:
    void saveXml(QString fileName, QStandardItemModel *model) override;
    void saveText(QString fileName, QStandardItemModel *model) override;
    void exportScript(QString fileName, QStandardItemModel *model) override;
    void loadXml(QString fileName, QStandardItemModel *model) override;
    void loadText(QString fileName, QStandardItemModel *model) override;
    void importScript(QString fileName, QStandardItemModel *model) override;
};
