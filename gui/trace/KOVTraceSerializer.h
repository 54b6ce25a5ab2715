#pragma once

#include "trace/KOVTraceSerializerInterface.h"

#include <QObject>

// The program file, script and semicolon text formats. Files are written through QSaveFile, so a
// failed write leaves the previous file as it was, and the user is told which file failed and why
// (in a message box parented to the serializer's parent widget). Readers take only regular files;
// one that cannot be opened is reported to the debug output, one too large for a program is
// refused with a message.
class KOVTraceSerializer : public QObject, public KOVTraceSerializerInterface
{
public:
    void saveXml(QString fileName, QStandardItemModel *model) override;
    void saveText(QString fileName, QStandardItemModel *model) override;
    void exportScript(QString fileName, QStandardItemModel *model) override;
    void loadXml(QString fileName, QStandardItemModel *model) override;
    void loadText(QString fileName, QStandardItemModel *model) override;
    void importScript(QString fileName, QStandardItemModel *model) override;

private:
    QWidget *dialogParent() const;
    void writeFile(const QString &title, const QString &fileName, const QString &text);
    bool readFile(const QString &title, const QString &fileName, QString &text);
    void refuse(const QString &title, const QString &fileName, const QString &reason);
    void refuseTooManyCells(const QString &title, const QString &fileName);
};
