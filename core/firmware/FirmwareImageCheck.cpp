#include "firmware/FirmwareImageCheck.h"

#include "base/KOVRegularFile.h"
#include "firmware/PicUSBBootloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("FirmwareImageCheck", text);
}

// A marked image goes from device address 0, every other one from the application address; the
// erase covers the image from there, and program memory ends where the device's flash ends.
qint64 areaBytes(qint64 start)
{
    return (PicUSBBootloader::ProgramMemoryEnd - start) * PicUSBBootloader::AddressStep;
}

qint64 applicationAreaBytes(bool marked)
{
    return areaBytes(marked ? 0 : PicUSBBootloader::ApplicationAddress);
}

// Why the file at path cannot be programmed into an area of limit bytes; empty when it can.
QString imageProblem(const QString &path, qint64 limit)
{
    const QString name = QDir::toNativeSeparators(path);
    if (path.isEmpty())
        return tr("No firmware file was chosen.");
    if (!QFileInfo::exists(path))
        return tr("%1 does not exist.").arg(name);
    if (!isRegularFile(path))
        return tr("%1 is not a regular file (a folder, device or pipe).").arg(name);
    const qint64 size = QFileInfo(path).size();
    if (size == 0)
        return tr("%1 is empty.").arg(name);
    if (size > limit)
        return tr("%1 holds %2 bytes, more than the application area of the board's flash.").arg(name).arg(size);
    if (KOVRegularFile file(path); !file.openForReading())
        return tr("%1 cannot be read: %2.").arg(name, file.errorString());
    return QString();
}

// The bootloader update image that a marked image needs, where it is found; problem otherwise.
QString findBootloaderUpdateImage(const QString &image, QString &problem)
{
    const QString name = QString::fromLatin1(PicUSBBootloader::UpdateImageName);
    const QStringList places = bootloaderUpdateImagePlaces(name);
    for (const QString &place : places) {
        if (!QFileInfo::exists(place))
            continue;
        const QString unusable = imageProblem(place, areaBytes(PicUSBBootloader::UpdateImageAddress));
        if (unusable.isEmpty())
            return place;
        problem = tr("%1 is an image for the newer bootloader, and a board with the older one takes the "
                     "bootloader update image first, which cannot be used: %2")
                      .arg(QDir::toNativeSeparators(image), unusable);
        return QString();
    }
    problem = tr("%1 is an image for the newer bootloader, and a board with the older one takes the bootloader "
                 "update image %2 first, which is neither in the working directory (%3) nor beside the program "
                 "(%4). Put it into one of them; the program does not come with it.")
                  .arg(QDir::toNativeSeparators(image), name, QDir::toNativeSeparators(QDir::currentPath()),
                       QDir::toNativeSeparators(QFileInfo(places.last()).absolutePath()));
    return QString();
}

} // namespace

bool isRegularFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

FirmwareImageCheck checkFirmwareImage(const QString &path)
{
    FirmwareImageCheck check;
    const bool marked = isRegularFile(path) && PicUSBBootloader::isMarkedImage(path);
    const qint64 limit = applicationAreaBytes(marked);
    if (isRegularFile(path))
        check.size = QFileInfo(path).size();
    if (const QString reason = imageProblem(path, limit); !reason.isEmpty()) {
        check.problem = reason + QLatin1Char(' ') + tr("A firmware image is a file of 1 to %1 bytes.").arg(limit);
        return check;
    }
    // The update image is never asked for itself (the bootloader client knows it by its name).
    if (marked && QFileInfo(path).fileName() != QLatin1String(PicUSBBootloader::UpdateImageName))
        check.bootloaderUpdateImage = findBootloaderUpdateImage(path, check.problem);
    return check;
}

QStringList bootloaderUpdateImagePlaces(const QString &name)
{
    return {name, QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name)};
}
