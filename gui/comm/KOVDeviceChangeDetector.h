#pragma once

#include "comm/DeviceChangeName.h"

#include <QVector>
#include <QWidget>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Hidden window that turns the system's device arrivals and removals into signals; it is never
// shown. HID devices are hidraw nodes (path /dev/hidrawN, IDs from the parent HID device), USB
// devices are usb_device nodes (path /dev/bus/usb/BBB/DDD). A udev monitor delivers the changes;
// where udev does not run (containers), the present devices are enumerated every second and the
// difference is reported. When the installed HID backend reports its own arrivals and removals
// (the emulated bus), the HID signals carry those instead of the hidraw devices'.
class KOVDeviceChangeDetector : public QWidget
{
    Q_OBJECT
public:
    KOVDeviceChangeDetector();
    ~KOVDeviceChangeDetector() override;

    // The USB devices present now, with the IDs of their device descriptor.
    static QVector<DeviceId> presentUsbDevices();

signals:
    void usbDeviceAttached(QString devicePath, quint16 vendorID, quint16 productID);
    void usbDeviceRemoved(QString devicePath, quint16 vendorID, quint16 productID);
    void hidDeviceAttached(QString devicePath, quint16 vendorID, quint16 productID);
    void hidDeviceRemoved(QString devicePath, quint16 vendorID, quint16 productID);

private slots:
    void readMonitor();
    // Enumerates the watched kinds of device and reports what changed since the last look.
    void pollDevices();

private:
    using Change = void (KOVDeviceChangeDetector::*)(QString, quint16, quint16);

    bool registerNotifications();
    // Replaces the known devices by the present ones and signals the removals, then the arrivals.
    void update(QVector<DeviceId> &known, const QVector<DeviceId> &present, Change removed,
                Change attached);

    // HID devices are watched here unless the backend reports them itself.
    bool watchHidraw = true;
    // Devices known to be present, so that a removal can be named after the device is gone.
    QVector<DeviceId> usbDevices;
    QVector<DeviceId> hidDevices;
    struct udev *udevContext = nullptr;
    struct udev_monitor *monitor = nullptr;
    QSocketNotifier *monitorNotifier = nullptr;
};
