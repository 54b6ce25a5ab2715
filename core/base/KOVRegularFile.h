#pragma once

#include <QFile>

// A file that every loader opens only when it is a regular file. Opening a named pipe blocks
// until a writer comes, and a directory or device is nothing to load; the type is checked on the
// descriptor opened without blocking, so the name cannot be swapped between check and open.
// The system calls behind it are one file per platform (KOVRegularFileLinux.cpp, ...Windows.cpp).
class KOVRegularFile : public QFile
{
public:
    explicit KOVRegularFile(const QString &name)
        : QFile(name)
    {
    }

    // The largest file a loader reads: far beyond any real program, script or command file, and
    // what a loader holds of it stays a small multiple of this.
    static constexpr qint64 maxLoadBytes = 16 * 1024 * 1024;

    enum class Use {
        Read,
        // Reading a file that holds a secret: it must be this user's and no one else may read or
        // change it.
        ReadPrivate,
        // Reading and appending, made when missing (its name synced to the disk then), held by this
        // process alone until closed: a second opener, here or in another process, is refused.
        AppendLocked,
    };
    enum class Refusal {
        None,
        Failed,       // the system's reason in reason
        NotRegular,   // a folder, pipe or device; reason says which as the system would
        Held,         // AppendLocked while another holds it
        Unlocked,     // AppendLocked: the lock failed otherwise; the system's reason in reason
        Link,         // a symbolic link where links are not followed
        OtherOwner,   // ReadPrivate of a file that is not this user's
        OpenToOthers, // ReadPrivate of a file others may use; reason: their access as the system shows it
    };
    struct Descriptor
    {
        int fd = -1; // binary and blocking; the caller closes it
        Refusal refusal = Refusal::None;
        QString reason;
    };
    // followLinks false refuses a symbolic link at the path (where the system has them).
    static Descriptor openDescriptor(const QString &path, Use use, bool followLinks = true);
    // Whether the path still names the file open as fd: false once it was deleted or replaced.
    static bool namesFile(const QString &path, int fd);

    // Flushes what was written to the descriptor to the disk.
    static bool syncToDisk(int fd);

    // A file that holds a secret passes only when it belongs to this user and no one else may read
    // or write it; checked on the descriptor that is read, so the name cannot be swapped in between.
    // Up to 64 KiB of it; a larger file is refused. refusal, when given, is set to why.
    static bool readPrivateFile(const QString &path, QByteArray &contents, QString &error, Refusal *refusal = nullptr);

    // Opens for reading (mode may add Text). On failure errorString() tells why and refusal() what.
    bool openForReading(QIODevice::OpenMode mode = QIODevice::ReadOnly, Use use = Use::Read);
    Refusal refusal() const { return lastRefusal; }

private:
    // The command that leaves a secret's file to its user alone.
    static QString privateFileRemedy(const QString &path);

    Refusal lastRefusal = Refusal::None;
};
