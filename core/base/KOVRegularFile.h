#pragma once

#include <QFile>

// A file that every loader opens for reading only when it is a regular file. Opening a named pipe
// blocks until a writer comes, and a directory or device is nothing to load; the type is checked
// on the descriptor opened without blocking, so the name cannot be swapped between check and open.
class KOVRegularFile : public QFile
{
public:
    explicit KOVRegularFile(const QString &name) : QFile(name) {}

    // The largest file a loader reads: far beyond any real program, script or command file, and
    // what a loader holds of it stays a small multiple of this.
    static constexpr qint64 maxLoadBytes = 16 * 1024 * 1024;

    // Opens for reading (mode may add Text). On failure errorString() tells why.
    bool openForReading(QIODevice::OpenMode mode = QIODevice::ReadOnly);
};
