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
// The bytes of text for a file or pipe.
QByteArray encode(const QString &text);
// Writes the bytes (as encode makes them) to the stream's console; false, having written
// nothing, when the stream is no console.
bool writeToConsole(std::FILE *stream, const QByteArray &bytes);
// Text to the standard error (or another stream not checked as the standard output is).
void write(std::FILE *stream, const QString &text);
// A write-only descriptor of the null device (/dev/null, NUL), not inherited; -1 when none.
int openNullDevice();

} // namespace StandardStreams
