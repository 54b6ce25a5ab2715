#include "base/KOVRegularFile.h"

bool KOVRegularFile::openForReading(QIODevice::OpenMode mode, Use use)
{
    const Descriptor opened = openDescriptor(fileName(), use);
    lastRefusal = opened.refusal;
    if (opened.fd < 0) {
        setErrorString(opened.reason);
        return false;
    }
    return QFile::open(opened.fd, mode | QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
}

bool KOVRegularFile::readPrivateFile(const QString &path, QByteArray &contents, QString &error, Refusal *refusal)
{
    constexpr qint64 maxBytes = 64 * 1024;
    KOVRegularFile file(path);
    if (file.openForReading(QIODevice::ReadOnly, KOVRegularFile::Use::ReadPrivate) && file.size() <= maxBytes) {
        contents = file.read(maxBytes);
        if (file.error() == QFileDevice::NoError)
            return true;
    }
    if (refusal)
        *refusal = file.refusal();
    switch (file.refusal()) {
    case Refusal::NotRegular:
        error = QStringLiteral("%1 is not a regular file").arg(path);
        break;
    case Refusal::OtherOwner:
        error = QStringLiteral("%1 belongs to another user; it holds a secret, so it must be yours").arg(path);
        break;
    case Refusal::OpenToOthers:
        error = QStringLiteral("%1 can be read or changed by other users (%2): it holds a secret, so only "
                               "you may have access (%3)")
                    .arg(path, file.errorString(), privateFileRemedy(path));
        break;
    default:
        error = file.isOpen() && file.error() == QFileDevice::NoError
                    ? QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes)
                    : QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    }
    return false;
}
