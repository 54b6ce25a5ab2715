#pragma once

#include "comm/hid/HidBackend.h"

// Real HID devices through hidapi's hidraw backend. Devices are listed by hidapi; each opened
// device is additionally locked with flock(LOCK_EX | LOCK_NB) on its hidraw node, so a device
// that another program holds this way counts as held. Report lengths come from the report
// descriptor in sysfs.
class HidrawBackend : public HidBackend
{
public:
    HidrawBackend();
    ~HidrawBackend() override;

    QVector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidHandle> open(const QString &path) override;

    // The report descriptor of a hidraw node (/dev/hidrawN) from sysfs; empty when unreadable.
    static QByteArray reportDescriptor(const QString &path);
};
