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
qint64 applicationAreaBytes(bool marked)
{
    const qint64 start = marked ? 0 : PicUSBBootloader::ApplicationAddress;
    return (PicUSBBootloader::ProgramMemoryEnd - start) * PicUSBBootloader::AddressStep;
}

} // namespace

bool isRegularFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

FirmwareImageCheck checkFirmwareImage(const QString &path)
{
    FirmwareImageCheck check;
    const QString name = QDir::toNativeSeparators(path);
    const bool regular = isRegularFile(path);
    qint64 limit = applicationAreaBytes(false);
    if (regular) {
        check.size = QFileInfo(path).size();
        limit = applicationAreaBytes(PicUSBBootloader::isMarkedImage(path));
    }

    QString reason;
    if (path.isEmpty())
        reason = tr("No firmware file was chosen.");
    else if (!QFileInfo::exists(path))
        reason = tr("%1 does not exist.").arg(name);
    else if (!regular)
        reason = tr("%1 is not a regular file (a folder, device or pipe).").arg(name);
    else if (check.size == 0)
        reason = tr("%1 is empty.").arg(name);
    else if (check.size > limit)
        reason = tr("%1 holds %2 bytes, more than the application area of the board's flash.")
                     .arg(name)
                     .arg(check.size);
    else if (KOVRegularFile file(path); !file.openForReading())
        reason = tr("%1 cannot be read: %2.").arg(name, file.errorString());

    if (!reason.isEmpty())
        check.problem = reason + QLatin1Char(' ')
                        + tr("A firmware image is a file of 1 to %1 bytes.").arg(limit);
    return check;
}
