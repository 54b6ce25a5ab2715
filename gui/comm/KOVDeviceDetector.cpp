#include "comm/KOVDeviceDetector.h"

#include "comm/hid/HidBackend.h"

KOVDeviceDetector::KOVDeviceDetector(QObject *parent)
    : QObject(parent)
{
    connect(&changeDetector, &KOVDeviceChangeDetector::usbDeviceAttached, this,
            &KOVDeviceDetector::win_usbDeviceAttached);
    connect(&changeDetector, &KOVDeviceChangeDetector::usbDeviceRemoved, this,
            &KOVDeviceDetector::win_usbDeviceRemoved);
    connect(&changeDetector, &KOVDeviceChangeDetector::hidDeviceAttached, this,
            &KOVDeviceDetector::win_hidDeviceAttached);
    connect(&changeDetector, &KOVDeviceChangeDetector::hidDeviceRemoved, this,
            &KOVDeviceDetector::win_hidDeviceRemoved);
}

bool KOVDeviceDetector::registerUsbDevice(quint16 vendorID, quint16 productID)
{
    if (!usbDeviceIds.contains(vendorID, productID))
        usbDeviceIds.insert(vendorID, productID);
    for (const QString &path : findUsbDevices(vendorID, productID))
        win_usbDeviceAttached(path.toLower(), vendorID, productID);
    return true;
}

bool KOVDeviceDetector::registerHidDevice(quint16 vendorID, quint16 productID)
{
    if (!hidDeviceIds.contains(vendorID, productID))
        hidDeviceIds.insert(vendorID, productID);
    for (const QString &path : findHidDevices(vendorID, productID))
        win_hidDeviceAttached(path, vendorID, productID);
    return true;
}

QStringList KOVDeviceDetector::findUsbDevices(quint16 vendorID, quint16 productID)
{
    QStringList paths;
    for (const DeviceId &device : KOVDeviceChangeDetector::presentUsbDevices()) {
        if (device.vendorID == vendorID && device.productID == productID)
            paths.append(device.path);
    }
    return paths;
}

QStringList KOVDeviceDetector::findHidDevices(quint16 vendorID, quint16 productID)
{
    QStringList paths;
    for (const HidDeviceInfo &info : hidBackend().enumerate()) {
        // Opened only to learn that it can be; the handle closes again at once.
        if (info.vendorId == vendorID && info.productId == productID && hidBackend().open(info.path))
            paths.append(info.path);
    }
    return paths;
}

void KOVDeviceDetector::win_usbDeviceAttached(QString devicePath, quint16 vendorID, quint16 productID)
{
    if (usbDeviceIds.contains(vendorID, productID))
        emit usbDeviceAttached(devicePath, vendorID, productID);
}

void KOVDeviceDetector::win_usbDeviceRemoved(QString devicePath, quint16 vendorID, quint16 productID)
{
    if (usbDeviceIds.contains(vendorID, productID))
        emit usbDeviceRemoved(devicePath, vendorID, productID);
}

void KOVDeviceDetector::win_hidDeviceAttached(QString devicePath, quint16 vendorID, quint16 productID)
{
    if (hidDeviceIds.contains(vendorID, productID))
        emit hidDeviceAttached(devicePath, vendorID, productID);
}

void KOVDeviceDetector::win_hidDeviceRemoved(QString devicePath, quint16 vendorID, quint16 productID)
{
    if (hidDeviceIds.contains(vendorID, productID))
        emit hidDeviceRemoved(devicePath, vendorID, productID);
}
