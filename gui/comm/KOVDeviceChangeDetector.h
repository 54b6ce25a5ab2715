#pragma once

#include "comm/DeviceChangeName.h"

#include <QVector>
#include <QWidget>

#include <optional>

#include <memory>

// Hidden window that turns the system's device arrivals and removals into signals; it is never
// shown. On Linux HID devices are hidraw nodes (path /dev/hidrawN, IDs from the parent HID
// device), USB devices are usb_device nodes (path /dev/bus/usb/BBB/DDD), and a udev monitor
// delivers the changes. On Windows the window registers for the device-interface broadcasts of
// the USB device and HID interface classes and reads them as WM_DEVICECHANGE messages; paths are
// the lower-cased interface names ("\\?\hid#vid_04d8&pid_d001#..."). Where no notification can be
// had (containers without udev, a Qt platform without native windows), the present devices are
// enumerated every second and the difference is reported. When the installed HID backend reports
// its own arrivals and removals (the emulated bus), the HID signals carry those instead of the
// system's HID devices'.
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

protected:
#ifdef Q_OS_WIN
    // WM_DEVICECHANGE arrivals and removals of device interfaces; never consumes a message.
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;
#endif

private slots:
    // Enumerates the watched kinds of device and reports what changed since the last look.
    void pollDevices();

private:
    using Change = void (KOVDeviceChangeDetector::*)(QString, quint16, quint16);

    bool registerNotifications();
    // One notification's news: the device at path is gone, or has arrived there as arrived.
    void deviceChanged(bool hid, const QString &path, const std::optional<DeviceId> &arrived);
    // Replaces the known devices by the present ones and signals the removals, then the arrivals.
    void update(QVector<DeviceId> &known, const QVector<DeviceId> &present, Change removed, Change attached);

    // HID devices are watched here unless the backend reports them itself.
    bool watchHidDevices = true;
    // Devices known to be present, so that a removal can be named after the device is gone.
    QVector<DeviceId> usbDevices;
    QVector<DeviceId> hidDevices;
    // The system's notifications, in the platform's file (KOVDeviceChangeDetectorLinux.cpp, ...).
    struct Native;
    struct NativeDeleter
    {
        void operator()(Native *gone) const;
    };
    std::unique_ptr<Native, NativeDeleter> native;
};
