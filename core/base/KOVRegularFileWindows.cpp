#include "base/KOVRegularFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// CreateFileW returns at once also for a pipe or a device; the handle's type tells what it is.
// The descriptor made of it is binary always: in text mode the C runtime would end the file at
// its first 0x1A byte. Text mode, where asked for, is QIODevice's own line-end handling. Windows
// has no flock: a locked journal is opened without sharing writes, so that a second opener fails
// with a sharing violation while readers may still read it.
// Links are followed always: making one needs rights a user rarely has here.
KOVRegularFile::Descriptor KOVRegularFile::openDescriptor(const QString &path, Use use, bool)
{
    const bool appending = use == Use::AppendLocked;
    // Directories open only with backup semantics; so opened, they are told as what they are.
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                                appending ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                appending ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, appending ? OPEN_ALWAYS : OPEN_EXISTING,
                                appending ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return {-1, code == ERROR_SHARING_VIOLATION && appending ? Refusal::Held : Refusal::Failed,
                qt_error_string(int(code))};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    Descriptor opened;
    if (GetFileType(handle) != FILE_TYPE_DISK)
        opened = {-1, Refusal::NotRegular, tr("Not a regular file")};
    else if (!GetFileInformationByHandle(handle, &information))
        opened = {-1, Refusal::Failed, qt_error_string(int(GetLastError()))};
    else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        opened = {-1, Refusal::NotRegular, QString::fromLocal8Bit(std::strerror(EISDIR))};
    // Who may read a file is its access control list here, which nothing checks: a secret is
    // not read from a file whose readers are unknown. Opened first, so that a missing file or a
    // folder is told as such.
    else if (use == Use::ReadPrivate)
        opened = {-1, Refusal::CannotCheck, QString()};
    else
        opened.fd = _open_osfhandle(intptr_t(handle),
                                    appending ? _O_RDWR | _O_APPEND | _O_BINARY : _O_RDONLY | _O_BINARY);
    if (opened.fd < 0) {
        CloseHandle(handle);
        if (opened.refusal == Refusal::None)
            opened = {-1, Refusal::Failed, QString::fromLocal8Bit(std::strerror(errno))};
    }
    return opened;
}

// A file held open without sharing deletes, as a locked one is, cannot be deleted or replaced
// while held, and the C runtime gives no inode to compare.
bool KOVRegularFile::namesFile(const QString &path, int)
{
    return QFileInfo(path).isFile();
}

// NTFS journals its folders itself: a new file's name needs no flush of its folder.
bool KOVRegularFile::syncToDisk(int fd)
{
    return _commit(fd) == 0;
}
