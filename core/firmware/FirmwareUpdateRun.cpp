#include "firmware/FirmwareUpdateRun.h"

FirmwareUpdateRun::FirmwareUpdateRun(const QString &fileName, qint32 address)
    : upgraderInWorker(&bootloader)
{
    upgraderInWorker.fileName = fileName;
    upgraderInWorker.address = address;
}

FirmwareUpdateRun::~FirmwareUpdateRun()
{
    worker.quit();
    worker.wait();
}

void FirmwareUpdateRun::start()
{
    upgraderInWorker.moveToThread(&worker);
    worker.start(QThread::InheritPriority);
    QMetaObject::invokeMethod(&upgraderInWorker, "upgradeSlot", Qt::QueuedConnection);
}
