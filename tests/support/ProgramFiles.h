#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// A working directory for tests that run the whole program: the compiled-in resources
// registered, the current directory a new temporary one holding the chip's register_map.xml.
class ProgramDirectory
{
public:
    ProgramDirectory();
    // True when the directory exists and the description was copied into it.
    bool isReady() const { return ready; }
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    bool ready = false;
};

// Image file contents whose bytes differ from their neighbours, so misplaced bytes show.
QByteArray imagePattern(int size);

// A regular file with a size that cannot be opened for reading: one made unreadable in folder,
// or, for root (whom file modes do not stop), a write-only attribute of the kernel under /sys;
// on Windows one that this process holds open without sharing. Empty when there is none.
QString unreadableRegularFile(const QString &folder);
