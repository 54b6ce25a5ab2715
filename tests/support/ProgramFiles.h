#pragma once

#include <QByteArray>
#include <QString>

// Image file contents whose bytes differ from their neighbours, so misplaced bytes show.
QByteArray imagePattern(int size);

// A regular file with a size that cannot be opened for reading: one made unreadable in folder,
// or, for root (whom file modes do not stop), a write-only attribute of the kernel under /sys;
// on Windows one that this process holds open without sharing. Empty when there is none.
QString unreadableRegularFile(const QString &folder);
