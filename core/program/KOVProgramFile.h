#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The reading half of the trace and program files, without a table: the serializer appends what
// these give to the trace window's program table, yw3108ctl to its own.

// The whole file as text in the local 8-bit encoding. False, with the file error on the debug
// output, when it cannot be opened or is no regular file (a named pipe would block the reader);
// false with refusal set when it is larger than any program (16 MiB).
bool readTraceFile(const QString &fileName, QString &text, QString *refusal = nullptr);

// The rows of a program file: one per child node of the document element, with one cell per
// element child of it, taken by position whatever the names. False when the text is not
// well-formed XML; false with refusal set when it nests elements deeper than a million levels
// (the reader keeps every open element, about 150 bytes each). root receives the document
// element's name, and syntaxError, for text that is not well-formed, what breaks and where.
bool parseProgramFile(const QString &text, QList<QStringList> &rows, QString *refusal = nullptr,
                      QString *root = nullptr, QString *syntaxError = nullptr);
