#include "base/KOVRegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
