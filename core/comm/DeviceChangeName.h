#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// A device as the detection reports it: its path and its USB vendor and product ID.
struct DeviceId
{
    QString path;
    quint16 vendorID = 0;
    quint16 productID = 0;

    bool operator==(const DeviceId &other) const
    {
        return path == other.path && vendorID == other.vendorID && productID == other.productID;
    }
};

// The name of a Windows device-interface broadcast ("\\?\HID#VID_04D8&PID_D001#..."): the
// lower-cased name is the path, and the IDs are the four hexadecimal characters after the first
// "vid_" and the first "pid_". Nothing when a marker is missing or not followed by four
// hexadecimal characters.
std::optional<DeviceId> parseDeviceChangeName(const QString &name);

// The HID_ID property of a Linux HID device ("0003:000004D8:0000D001": bus, vendor, product).
bool parseHidIdProperty(const QByteArray &value, quint16 &vendorID, quint16 &productID);

// The PRODUCT property of a Linux USB device ("4d8/d001/100": vendor, product, release).
bool parseUsbProductProperty(const QByteArray &value, quint16 &vendorID, quint16 &productID);
