// The detector's udev side: the monitor, and the USB devices listed by udev.

#include "comm/KOVDeviceChangeDetector.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <libudev.h>

namespace {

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
        known = hid && parseHidIdProperty(udev_device_get_property_value(hid, "HID_ID"), id.vendorID, id.productID);
    } else {
        known = parseUsbProductProperty(udev_device_get_property_value(device, "PRODUCT"), id.vendorID, id.productID);
    }
    if (!known)
        return std::nullopt;
    return id;
}

} // namespace

struct KOVDeviceChangeDetector::Native
{
    ~Native()
    {
        notifier.reset();
        udev_monitor_unref(monitor);
        udev_unref(context);
    }
    // One event per notification: the socket stays readable while more are queued, so a burst of
    // events never holds the GUI thread.
    void read(KOVDeviceChangeDetector &detector);

    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    // A child of the detector, deleted here before the monitor that owns its descriptor.
    std::unique_ptr<QSocketNotifier> notifier;
};

void KOVDeviceChangeDetector::NativeDeleter::operator()(Native *gone) const
{
    delete gone;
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
    std::unique_ptr<Native, NativeDeleter> made(new Native);
    made->context = udev_new();
    made->monitor = made->context ? udev_monitor_new_from_netlink(made->context, "udev") : nullptr;
    const bool ready = made->monitor
                       && udev_monitor_filter_add_match_subsystem_devtype(made->monitor, "usb", "usb_device") >= 0
                       && (!watchHidDevices
                           || udev_monitor_filter_add_match_subsystem_devtype(made->monitor, "hidraw", nullptr) >= 0)
                       && udev_monitor_enable_receiving(made->monitor) >= 0;
    if (!ready)
        return false;
    made->notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(made->monitor), QSocketNotifier::Read, this);
    connect(made->notifier.get(), &QSocketNotifier::activated, this, [this] { native->read(*this); });
    native = std::move(made);
    return true;
}

void KOVDeviceChangeDetector::Native::read(KOVDeviceChangeDetector &detector)
{
    udev_device *device = udev_monitor_receive_device(monitor);
    if (!device)
        return;
    const char *node = udev_device_get_devnode(device);
    const QByteArray action = udev_device_get_action(device);
    if (node && (action == "add" || action == "remove"))
        detector.deviceChanged(qstrcmp(udev_device_get_subsystem(device), "hidraw") == 0, QString::fromLocal8Bit(node),
                               action == "add" ? udevDeviceId(device) : std::nullopt);
    udev_device_unref(device);
}
