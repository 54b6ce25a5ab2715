#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The reading half of the trace and program files, without a table: the serializer appends what
// these give to the trace window's program table, yw3108ctl to its own.

// The whole file as text in the local 8-bit encoding; false (with the file error on the debug
// output) when it cannot be opened.
bool readTraceFile(const QString &fileName, QString &text);

// The rows of a program file: one per child node of the document element, with one cell per
// element child of it, taken by position whatever the names. False when the text is not
// well-formed XML.
bool parseProgramFile(const QString &text, QList<QStringList> &rows);
