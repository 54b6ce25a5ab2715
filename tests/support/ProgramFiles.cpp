#include "support/ProgramFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QTemporaryDir>

#include <windows.h>
#else
#include <unistd.h>
#endif

QByteArray imagePattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + 3) & 0xFF);
    return data;
}

#ifdef Q_OS_WIN
namespace {
// A file this process holds open without sharing until it ends, in a folder of its own that goes
// after the file is let go: every other open of it fails (a sharing violation).
struct HeldFile
{
    HeldFile()
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(imagePattern(1000)) == 1000) {
            file.close();
            handle = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ, 0,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
        }
    }
    ~HeldFile()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unreadable.bin"));
    HANDLE handle = INVALID_HANDLE_VALUE;
};
} // namespace

QString unreadableRegularFile(const QString &)
{
    static HeldFile held;
    return held.handle != INVALID_HANDLE_VALUE ? held.path : QString();
}
#else
QString unreadableRegularFile(const QString &folder)
{
    QStringList candidates;
    if (::geteuid() != 0) {
        const QString path = QDir(folder).filePath(QStringLiteral("unreadable.bin"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(imagePattern(1000)) == 1000) {
            file.close();
            file.setPermissions(QFileDevice::WriteOwner);
            candidates << path;
        }
    }
    // Every bus has these: regular files of 4096 bytes the kernel lets no one read.
    for (const QString &bus : QDir(QStringLiteral("/sys/bus")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        candidates << QStringLiteral("/sys/bus/%1/drivers_probe").arg(bus)
                   << QStringLiteral("/sys/bus/%1/uevent").arg(bus);
    for (const QString &candidate : qAsConst(candidates)) {
        const QFileInfo info(candidate);
        QFile file(candidate);
        if (info.isFile() && info.size() > 0 && !file.open(QIODevice::ReadOnly))
            return candidate;
    }
    return QString();
}
#endif
