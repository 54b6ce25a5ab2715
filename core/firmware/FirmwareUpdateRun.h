#pragma once

#include "firmware/KOVFirmwareUpgrader.h"
#include "firmware/PicUSBBootloader.h"

#include <QThread>

// One firmware update of the demo board in a worker thread of its own. Its end stops and joins
// the thread before the upgrader and the bootloader client go, so that no slot of theirs can run
// on a deleted object, whichever way the caller leaves.
class FirmwareUpdateRun
{
public:
    FirmwareUpdateRun(const QString &fileName, qint32 address);
    ~FirmwareUpdateRun();
    FirmwareUpdateRun(const FirmwareUpdateRun &) = delete;
    FirmwareUpdateRun &operator=(const FirmwareUpdateRun &) = delete;

    // Connect to its signals before start(); read its results once it has sent updateFinished.
    KOVFirmwareUpgrader &upgrader() { return upgraderInWorker; }
    // Moves the upgrader into the worker and queues the update there.
    void start();

private:
    // Gone in reverse order: the upgrader, the client it uses, then the stopped thread.
    QThread worker;
    PicUSBBootloader bootloader;
    KOVFirmwareUpgrader upgraderInWorker;
};
