#pragma once

#include "comm/KOVDeviceChangeDetector.h"

#include <QMultiMap>
#include <QObject>
#include <QStringList>

// Reports the arrival and removal of USB and HID devices whose vendor and product ID pair has
// been registered, and finds those already present. Lives in the GUI thread.
class KOVDeviceDetector : public QObject
{
    Q_OBJECT
public:
    explicit KOVDeviceDetector(QObject *parent = nullptr);

    // Watches the pair and reports each matching device already present before returning.
    // Always true.
    virtual bool registerUsbDevice(quint16 vendorID, quint16 productID);
    virtual bool registerHidDevice(quint16 vendorID, quint16 productID);
    virtual QStringList findUsbDevices(quint16 vendorID, quint16 productID);
    // Leaves out a device that cannot be opened, for instance one held by another program.
    virtual QStringList findHidDevices(quint16 vendorID, quint16 productID);

signals:
    void hidDeviceAttached(QString devicePath, quint16 vendorID, quint16 productID);
    void hidDeviceRemoved(QString devicePath, quint16 vendorID, quint16 productID);
    void usbDeviceAttached(QString devicePath, quint16 vendorID, quint16 productID);
    void usbDeviceRemoved(QString devicePath, quint16 vendorID, quint16 productID);

private slots:
    void win_usbDeviceAttached(QString devicePath, quint16 vendorID, quint16 productID);
    void win_usbDeviceRemoved(QString devicePath, quint16 vendorID, quint16 productID);
    void win_hidDeviceAttached(QString devicePath, quint16 vendorID, quint16 productID);
    void win_hidDeviceRemoved(QString devicePath, quint16 vendorID, quint16 productID);

private:
    // Vendor ID to product IDs; each pair at most once.
    QMultiMap<quint16, quint16> usbDeviceIds;
    QMultiMap<quint16, quint16> hidDeviceIds;
    KOVDeviceChangeDetector changeDetector;
};
