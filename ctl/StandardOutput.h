#pragma once

#include <QByteArray>

// The tool's standard output, checked as GNU tools check theirs: a write that is lost (a full
// disk, a closed descriptor, a pipe nobody reads while SIGPIPE is ignored) is remembered, and the
// command then fails with a message naming the standard output. A pipe nobody reads ends the tool
// through SIGPIPE as it ends any other, where that signal has its default action.
namespace StandardOutput {

// At the start, before anything opens a file: a closed descriptor 0, 1 or 2 gets the null device,
// so that no file the command opens takes its number and receives what is meant for the terminal.
// Descriptor 1 gets it read-only, so that every write to it still fails as on a closed one.
void reserve();

// Writes bytes (StandardStreams::encode's, or UTF-8) through stdio, to a Windows console in
// Unicode; false when this or an earlier write was lost.
bool write(const QByteArray &bytes);
// Hands on what stdio holds; false when this or an earlier write was lost.
bool flush();
// Flushes the standard output at the end and closes a duplicate of it; false, after a message on the standard
// error, when anything written to it was lost.
bool close();

} // namespace StandardOutput
