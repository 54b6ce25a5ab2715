#pragma once

#include <QString>
#include <QtGlobal>

// Whether a file can be flashed as the demo board's application image, decided before anything
// is sent to the board: a regular file of 1 byte up to the application area that the bootloader
// client erases for it. problem says why not, and names the limit.
struct FirmwareImageCheck
{
    qint64 size = 0;
    QString problem;
    bool ok() const { return problem.isEmpty(); }
};

FirmwareImageCheck checkFirmwareImage(const QString &path); // problem empty when it can be flashed

// Only a regular file (or a link to one) is an image: opening a named pipe would block, a device
// would never end. Decided without opening the file.
bool isRegularFile(const QString &path);
