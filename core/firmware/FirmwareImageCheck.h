#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Whether a file can be flashed as the demo board's application image, decided before anything
// is sent to the board: a regular file of 1 byte up to the application area that the bootloader
// client erases for it. problem says why not, and names the limit.
//
// An image with the newer bootloader's marker makes a board with the older bootloader take the
// bootloader's own update image first. Which bootloader a board has is known only once it runs
// it, so that update image must be at hand before the board is asked to restart into it: else a
// board with the older bootloader would be left waiting there.
struct FirmwareImageCheck
{
    qint64 size = 0;
    // For a marked image: the bootloader update image it may need, where it was found.
    QString bootloaderUpdateImage;
    QString problem;
    bool ok() const { return problem.isEmpty(); }
};

FirmwareImageCheck checkFirmwareImage(const QString &path); // problem empty when it can be flashed

// Where the bootloader's update image of that file name is looked for, in this order: the
// working directory (the name as it is), then the program's own directory.
QStringList bootloaderUpdateImagePlaces(const QString &name);

// Only a regular file (or a link to one) is an image: opening a named pipe would block, a device
// would never end. Decided without opening the file.
bool isRegularFile(const QString &path);
