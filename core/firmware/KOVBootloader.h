#pragma once

#include <QObject>
#include <QString>

// A device bootloader as the firmware upgrader sees it. Results are 0 on success, else a small
// positive code of the operation.
class KOVBootloader : public QObject
{
public:
    ~KOVBootloader() override = default;

    virtual qint32 connectBootloader() = 0;
    // Erases length image bytes from device address address on.
    virtual qint32 erase(unsigned address, unsigned length) = 0;
    // Writes length bytes (at most packetSize()) at device address address.
    virtual qint32 program(const char *data, unsigned address, int length) = 0;
    virtual qint32 startApplication() = 0;
    virtual int packetSize() = 0;
    // Image bytes per device address unit.
    virtual int addressStep() = 0;
    virtual qint32 disconnectBootloader() = 0;
    // Whether the device needs a bootloader update before fileName can be programmed; may move
    // *address and set *incompatible when the image cannot go onto this device at all.
    virtual bool checkImage(const QString &fileName, int *address, bool *incompatible);

    // The bootloader update image and where it is programmed; no update without a name.
    QString bootloaderImageName;
    qint32 bootloaderImageAddress = 0;
    // Set by a failed step that the device answered without confirming it: the device is there,
    // in its bootloader, and said no (or something else).
    bool refused = false;
};
