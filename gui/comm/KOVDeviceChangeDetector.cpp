#include "comm/KOVDeviceChangeDetector.h"

#include "comm/DeviceChangeDiff.h"
#include "comm/hid/HidBackend.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>

#include <algorithm>
#include <optional>

namespace {

constexpr int pollIntervalMs = 1000;

QVector<DeviceId> presentHidDevices()
{
    QVector<DeviceId> devices;
    for (const HidDeviceInfo &info : hidBackend().enumerate())
        devices.append({info.path, info.vendorId, info.productId});
    return devices;
}

// Without its daemon udev sends a monitor nothing at all; the daemon's control socket tells.
bool udevRunning()
{
    return QFileInfo::exists(QStringLiteral("/run/udev/control"));
}

// A hidraw node takes its IDs from the HID device above it, a usb_device node from its own
// PRODUCT property. Nothing for a device without a node or with unreadable IDs.
std::optional<DeviceId> udevDeviceId(udev_device *device)
{
    const char *node = udev_device_get_devnode(device);
    if (!node)
        return std::nullopt;
    DeviceId id;
    id.path = QString::fromLocal8Bit(node);
    bool known = false;
    if (qstrcmp(udev_device_get_subsystem(device), "hidraw") == 0) {
        udev_device *hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
        known = hid && parseHidIdProperty(udev_device_get_property_value(hid, "HID_ID"),
                                          id.vendorID, id.productID);
    } else {
        known = parseUsbProductProperty(udev_device_get_property_value(device, "PRODUCT"),
                                        id.vendorID, id.productID);
    }
    if (!known)
        return std::nullopt;
    return id;
}

} // namespace

KOVDeviceChangeDetector::KOVDeviceChangeDetector()
{
    if (HidDeviceNotifier *notifier = hidBackend().deviceNotifier()) {
        watchHidraw = false;
        // Queued like a system broadcast: a backend reports a board that leaves or arrives at
        // once, in the thread of the transfer that caused it (enter-bootloader, start), which may
        // hold the communication's locks.
        connect(notifier, &HidDeviceNotifier::deviceArrived, this,
                &KOVDeviceChangeDetector::hidDeviceAttached, Qt::QueuedConnection);
        connect(notifier, &HidDeviceNotifier::deviceRemoved, this,
                &KOVDeviceChangeDetector::hidDeviceRemoved, Qt::QueuedConnection);
    }
    // The monitor comes first and buffers what happens while the present devices are listed.
    if (!registerNotifications()) {
        auto *pollTimer = new QTimer(this);
        connect(pollTimer, &QTimer::timeout, this, &KOVDeviceChangeDetector::pollDevices);
        pollTimer->start(pollIntervalMs);
    }
    usbDevices = presentUsbDevices();
    if (watchHidraw)
        hidDevices = presentHidDevices();
}

KOVDeviceChangeDetector::~KOVDeviceChangeDetector()
{
    delete monitorNotifier;
    udev_monitor_unref(monitor);
    udev_unref(udevContext);
}

QVector<DeviceId> KOVDeviceChangeDetector::presentUsbDevices()
{
    QVector<DeviceId> devices;
    udev *context = udev_new();
    if (!context)
        return devices;
    udev_enumerate *enumeration = udev_enumerate_new(context);
    if (enumeration && udev_enumerate_add_match_subsystem(enumeration, "usb") >= 0
        && udev_enumerate_add_match_property(enumeration, "DEVTYPE", "usb_device") >= 0
        && udev_enumerate_scan_devices(enumeration) >= 0) {
        udev_list_entry *entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration))
        {
            udev_device *device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!device)
                continue;
            if (const std::optional<DeviceId> id = udevDeviceId(device))
                devices.append(*id);
            udev_device_unref(device);
        }
    }
    udev_enumerate_unref(enumeration);
    udev_unref(context);
    return devices;
}

bool KOVDeviceChangeDetector::registerNotifications()
{
    if (!udevRunning())
        return false;
    udevContext = udev_new();
    monitor = udevContext ? udev_monitor_new_from_netlink(udevContext, "udev") : nullptr;
    const bool ready = monitor
        && udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") >= 0
        && (!watchHidraw || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) >= 0)
        && udev_monitor_enable_receiving(monitor) >= 0;
    if (!ready) {
        monitor = udev_monitor_unref(monitor);
        udevContext = udev_unref(udevContext);
        return false;
    }
    monitorNotifier = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this);
    connect(monitorNotifier, &QSocketNotifier::activated, this, &KOVDeviceChangeDetector::readMonitor);
    return true;
}

// One event per notification: the socket stays readable while more are queued, so a burst of
// events never holds the GUI thread.
void KOVDeviceChangeDetector::readMonitor()
{
    udev_device *device = udev_monitor_receive_device(monitor);
    if (!device)
        return;
    const char *node = udev_device_get_devnode(device);
    const QByteArray action = udev_device_get_action(device);
    if (node && (action == "add" || action == "remove")) {
        const bool hidraw = qstrcmp(udev_device_get_subsystem(device), "hidraw") == 0;
        QVector<DeviceId> &known = hidraw ? hidDevices : usbDevices;
        QVector<DeviceId> present = known;
        const QString path = QString::fromLocal8Bit(node);
        present.erase(std::remove_if(present.begin(), present.end(),
                                     [&path](const DeviceId &id) { return id.path == path; }),
                      present.end());
        if (action == "add") {
            if (const std::optional<DeviceId> id = udevDeviceId(device))
                present.append(*id);
        }
        if (hidraw)
            update(known, present, &KOVDeviceChangeDetector::hidDeviceRemoved,
                   &KOVDeviceChangeDetector::hidDeviceAttached);
        else
            update(known, present, &KOVDeviceChangeDetector::usbDeviceRemoved,
                   &KOVDeviceChangeDetector::usbDeviceAttached);
    }
    udev_device_unref(device);
}

void KOVDeviceChangeDetector::pollDevices()
{
    update(usbDevices, presentUsbDevices(), &KOVDeviceChangeDetector::usbDeviceRemoved,
           &KOVDeviceChangeDetector::usbDeviceAttached);
    if (watchHidraw)
        update(hidDevices, presentHidDevices(), &KOVDeviceChangeDetector::hidDeviceRemoved,
               &KOVDeviceChangeDetector::hidDeviceAttached);
}

void KOVDeviceChangeDetector::update(QVector<DeviceId> &known, const QVector<DeviceId> &present,
                                     Change removed, Change attached)
{
    const DeviceChanges changes = diffDevices(known, present);
    known = present;
    for (const DeviceId &id : changes.removed)
        (this->*removed)(id.path, id.vendorID, id.productID);
    for (const DeviceId &id : changes.arrived)
        (this->*attached)(id.path, id.vendorID, id.productID);
}
