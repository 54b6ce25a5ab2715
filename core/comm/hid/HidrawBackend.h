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
    // Tries the node again: absent, denied, or held (by flock); the holders are the other
    // processes with the node among their open files in /proc.
    HidOpenFailure openFailure(const QString &path, QString &holder) override;

    // The report descriptor of a hidraw node (/dev/hidrawN) from sysfs; empty when unreadable.
    static QByteArray reportDescriptor(const QString &path);
    // The processes other than this one that have path open, as "PID 1234 (name)", comma-separated;
    // empty when none can be seen (another user's processes are hidden from us).
    static QString holdersOf(const QString &path);
};
