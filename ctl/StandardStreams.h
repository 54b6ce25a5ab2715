#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// The tool's text on its standard streams, the same bytes on every system: UTF-8 with LF line ends
// to a file or pipe, on Linux in the locale's encoding. A Windows console is written in Unicode
// (WriteConsoleW), so that it shows every character whatever its code page. One file per
// platform: StandardStreamsLinux.cpp, StandardStreamsWindows.cpp.
namespace StandardStreams {

// Before anything is written: on Windows the streams are made binary (no CR before LF).
void setUp();
void write(std::FILE *stream, const QString &text);
// Text already in UTF-8 (JSON documents).
void writeUtf8(std::FILE *stream, const QByteArray &text);
// A write-only descriptor of the null device (/dev/null, NUL), not inherited; -1 when none.
int openNullDevice();

} // namespace StandardStreams
