#include "support/ProgramFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

ProgramDirectory::ProgramDirectory()
{
    Q_INIT_RESOURCE(framework);
    Q_INIT_RESOURCE(application);
    ready = dir.isValid() && QDir::setCurrent(dir.path())
        && QFile::copy(YW3108_TEST_DATA "/../../resources/register_map.xml", "register_map.xml");
}

QByteArray imagePattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + 3) & 0xFF);
    return data;
}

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
        candidates << QStringLiteral("/sys/bus/%1/drivers_probe").arg(bus) << QStringLiteral("/sys/bus/%1/uevent").arg(bus);
    for (const QString &candidate : qAsConst(candidates)) {
        const QFileInfo info(candidate);
        QFile file(candidate);
        if (info.isFile() && info.size() > 0 && !file.open(QIODevice::ReadOnly))
            return candidate;
    }
    return QString();
}
