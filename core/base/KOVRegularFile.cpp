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
