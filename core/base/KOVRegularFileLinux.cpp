#include "base/KOVRegularFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int code = errno)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Why the opened file is refused for the use; nothing when it is fit.
std::pair<KOVRegularFile::Refusal, QString> check(int fd, KOVRegularFile::Use use)
{
    using Refusal = KOVRegularFile::Refusal;
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0)
        return {Refusal::Failed, systemError()};
    if (S_ISDIR(status.st_mode))
        return {Refusal::NotRegular, systemError(EISDIR)};
    if (!S_ISREG(status.st_mode))
        return {Refusal::NotRegular, KOVRegularFile::tr("Not a regular file")};
    if (use == KOVRegularFile::Use::ReadPrivate) {
        if (status.st_uid != ::geteuid())
            return {Refusal::OtherOwner, QString()};
        if (status.st_mode & (S_IRWXG | S_IRWXO))
            return {Refusal::OpenToOthers,
                    QStringLiteral("mode %1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'))};
    }
    if (use == KOVRegularFile::Use::AppendLocked && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return {errno == EWOULDBLOCK ? Refusal::Held : Refusal::Unlocked, systemError()};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return {Refusal::Failed, systemError()};
    return {Refusal::None, QString()};
}

} // namespace

KOVRegularFile::Descriptor KOVRegularFile::openDescriptor(const QString &path, Use use, bool followLinks)
{
    const QByteArray name = QFile::encodeName(path);
    const bool appending = use == Use::AppendLocked;
    const bool existed = appending && QFileInfo::exists(path);
    Descriptor opened;
    opened.fd = ::open(name.constData(),
                       (appending ? O_RDWR | O_APPEND | O_CREAT : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY
                           | (followLinks ? 0 : O_NOFOLLOW),
                       0644);
    if (opened.fd < 0)
        return {-1, errno == ELOOP && !followLinks ? Refusal::Link : Refusal::Failed, systemError()};
    std::tie(opened.refusal, opened.reason) = check(opened.fd, use);
    if (opened.refusal != Refusal::None) {
        ::close(opened.fd);
        opened.fd = -1;
        return opened;
    }
    if (appending && !existed) {
        // The new file's name must last a crash as well as what is written into it.
        const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    return opened;
}

bool KOVRegularFile::syncToDisk(int fd)
{
    return ::fsync(fd) == 0;
}

bool KOVRegularFile::namesFile(const QString &path, int fd)
{
    struct stat atPath
    {
    };
    struct stat held
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &atPath) == 0 && ::fstat(fd, &held) == 0
           && atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino;
}

QString KOVRegularFile::privateFileRemedy(const QString &path)
{
    return QStringLiteral("chmod 600 %1").arg(path);
}
