#include "comm/KOVDeviceChangeDetector.h"

#include "comm/DeviceChangeDiff.h"
#include "comm/hid/HidBackend.h"

#include <QTimer>

#include <algorithm>

namespace {

constexpr int pollIntervalMs = 1000;

QVector<DeviceId> presentHidDevices()
{
    QVector<DeviceId> devices;
    for (const HidDeviceInfo &info : hidBackend().enumerate())
        devices.append({info.path, info.vendorId, info.productId});
    return devices;
}

} // namespace

KOVDeviceChangeDetector::KOVDeviceChangeDetector()
{
    if (HidDeviceNotifier *notifier = hidBackend().deviceNotifier()) {
        watchHidDevices = false;
        // Queued like a system broadcast: a backend reports a board that leaves or arrives at
        // once, in the thread of the transfer that caused it (enter-bootloader, start), which may
        // hold the communication's locks.
        connect(notifier, &HidDeviceNotifier::deviceArrived, this, &KOVDeviceChangeDetector::hidDeviceAttached,
                Qt::QueuedConnection);
        connect(notifier, &HidDeviceNotifier::deviceRemoved, this, &KOVDeviceChangeDetector::hidDeviceRemoved,
                Qt::QueuedConnection);
    }
    // The notifications come first and are buffered while the present devices are listed.
    if (!registerNotifications()) {
        auto *pollTimer = new QTimer(this);
        connect(pollTimer, &QTimer::timeout, this, &KOVDeviceChangeDetector::pollDevices);
        pollTimer->start(pollIntervalMs);
    }
    usbDevices = presentUsbDevices();
    if (watchHidDevices)
        hidDevices = presentHidDevices();
}

KOVDeviceChangeDetector::~KOVDeviceChangeDetector() = default;

void KOVDeviceChangeDetector::deviceChanged(bool hid, const QString &path, const std::optional<DeviceId> &arrived)
{
    QVector<DeviceId> &known = hid ? hidDevices : usbDevices;
    QVector<DeviceId> present = known;
    present.erase(std::remove_if(present.begin(), present.end(),
                                 [&path](const DeviceId &id) { return id.path == path; }),
                  present.end());
    if (arrived)
        present.append(*arrived);
    if (hid)
        update(known, present, &KOVDeviceChangeDetector::hidDeviceRemoved, &KOVDeviceChangeDetector::hidDeviceAttached);
    else
        update(known, present, &KOVDeviceChangeDetector::usbDeviceRemoved, &KOVDeviceChangeDetector::usbDeviceAttached);
}

void KOVDeviceChangeDetector::pollDevices()
{
    update(usbDevices, presentUsbDevices(), &KOVDeviceChangeDetector::usbDeviceRemoved,
           &KOVDeviceChangeDetector::usbDeviceAttached);
    if (watchHidDevices)
        update(hidDevices, presentHidDevices(), &KOVDeviceChangeDetector::hidDeviceRemoved,
               &KOVDeviceChangeDetector::hidDeviceAttached);
}

void KOVDeviceChangeDetector::update(QVector<DeviceId> &known, const QVector<DeviceId> &present, Change removed,
                                     Change attached)
{
    const DeviceChanges changes = diffDevices(known, present);
    known = present;
    for (const DeviceId &id : changes.removed)
        (this->*removed)(id.path, id.vendorID, id.productID);
    for (const DeviceId &id : changes.arrived)
        (this->*attached)(id.path, id.vendorID, id.productID);
}
