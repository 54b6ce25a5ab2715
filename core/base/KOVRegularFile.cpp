#include "base/KOVRegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef Q_OS_WIN
#include <QDir>

#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
// CreateFileW returns at once also for a pipe or a device; the handle's type tells what it is.
// The descriptor made of it is binary always: in text mode the C runtime would end the file at
// its first 0x1A byte. Text mode, where asked for, is QIODevice's own line-end handling.
bool KOVRegularFile::openForReading(QIODevice::OpenMode mode)
{
    // Directories open only with backup semantics; so opened, they are told as what they are.
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(fileName()).utf16()), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrorString(qt_error_string(int(GetLastError())));
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information {};
    QString refusal;
    if (GetFileType(handle) != FILE_TYPE_DISK)
        refusal = tr("Not a regular file");
    else if (!GetFileInformationByHandle(handle, &information))
        refusal = qt_error_string(int(GetLastError()));
    else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refusal = QString::fromLocal8Bit(std::strerror(EISDIR));
    const int fd = refusal.isEmpty() ? _open_osfhandle(intptr_t(handle), _O_RDONLY | _O_BINARY) : -1;
    if (fd < 0) {
        CloseHandle(handle);
        setErrorString(refusal.isEmpty() ? QString::fromLocal8Bit(std::strerror(errno)) : refusal);
        return false;
    }
    return QFile::open(fd, mode | QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}
#else
bool KOVRegularFile::openForReading(QIODevice::OpenMode mode)
{
    const int fd = ::open(QFile::encodeName(fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat status {};
    QString refusal;
    if (::fstat(fd, &status) != 0)
        refusal = QString::fromLocal8Bit(std::strerror(errno));
    else if (S_ISDIR(status.st_mode))
        refusal = QString::fromLocal8Bit(std::strerror(EISDIR));
    else if (!S_ISREG(status.st_mode))
        refusal = tr("Not a regular file");
    const int flags = refusal.isEmpty() ? ::fcntl(fd, F_GETFL) : -1;
    if (refusal.isEmpty() && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
        refusal = QString::fromLocal8Bit(std::strerror(errno));
    if (!refusal.isEmpty()) {
        ::close(fd);
        setErrorString(refusal);
        return false;
    }
    return QFile::open(fd, mode | QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}
#endif
