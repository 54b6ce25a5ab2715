// The detector's Windows side: device-interface broadcasts to the hidden window, and the USB
// devices listed by the device setup services.

#include "comm/KOVDeviceChangeDetector.h"

#include <QGuiApplication>

#include <windows.h>

#include <dbt.h>
// MinGW's HID header declares no C linkage.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <cstddef>
#include <cwchar>
#include <vector>

namespace {

// GUID_DEVINTERFACE_USB_DEVICE.
constexpr GUID usbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

GUID hidInterface()
{
    GUID guid;
    HidD_GetHidGuid(&guid);
    return guid;
}

HDEVNOTIFY registerFor(HWND window, const GUID &interfaceClass)
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = interfaceClass;
    return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

constexpr size_t broadcastNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);

// The name of a device-interface broadcast, read no further than the broadcast's own size says.
QString broadcastName(const DEV_BROADCAST_DEVICEINTERFACE_W &broadcast)
{
    const size_t capacity = (broadcast.dbcc_size - broadcastNameOffset) / sizeof(wchar_t);
    return QString::fromWCharArray(broadcast.dbcc_name, int(wcsnlen(broadcast.dbcc_name, capacity)));
}

} // namespace

struct KOVDeviceChangeDetector::Native
{
    ~Native()
    {
        if (hid)
            UnregisterDeviceNotification(hid);
        if (usb)
            UnregisterDeviceNotification(usb);
    }

    HDEVNOTIFY usb = nullptr;
    HDEVNOTIFY hid = nullptr;
};

void KOVDeviceChangeDetector::NativeDeleter::operator()(Native *gone) const
{
    delete gone;
}

QVector<DeviceId> KOVDeviceChangeDetector::presentUsbDevices()
{
    QVector<DeviceId> devices;
    HDEVINFO set = SetupDiGetClassDevsW(&usbDeviceInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return devices;
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof entry;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &usbDeviceInterface, index, &entry); ++index) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &entry, nullptr, 0, &size, nullptr);
        if (size <= sizeof(DWORD))
            continue;
        std::vector<unsigned char> buffer(size);
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
        detail->cbSize = sizeof *detail;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &entry, detail, size, nullptr, nullptr))
            continue;
        const size_t capacity = (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
        const QString path = QString::fromWCharArray(detail->DevicePath, int(wcsnlen(detail->DevicePath, capacity)));
        if (const std::optional<DeviceId> id = parseDeviceChangeName(path))
            devices.append(*id);
    }
    SetupDiDestroyDeviceInfoList(set);
    return devices;
}

bool KOVDeviceChangeDetector::registerNotifications()
{
    // Broadcasts reach native Windows windows only; other Qt platforms (offscreen) have none.
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        return false;
    const HWND window = reinterpret_cast<HWND>(winId());
    native.reset(new Native);
    native->usb = registerFor(window, usbDeviceInterface);
    if (native->usb)
        native->hid = registerFor(window, hidInterface());
    return native->usb && native->hid;
}

bool KOVDeviceChangeDetector::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(result)
    const MSG *msg = static_cast<const MSG *>(message);
    if (eventType != "windows_generic_MSG" || !msg || msg->message != WM_DEVICECHANGE
        || (msg->wParam != DBT_DEVICEARRIVAL && msg->wParam != DBT_DEVICEREMOVECOMPLETE) || !msg->lParam)
        return false;
    const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(msg->lParam);
    if (header->dbch_size <= broadcastNameOffset || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return false;
    const auto &broadcast = *reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(header);
    const bool hid = IsEqualGUID(broadcast.dbcc_classguid, hidInterface());
    if ((!hid && !IsEqualGUID(broadcast.dbcc_classguid, usbDeviceInterface)) || (hid && !watchHidDevices))
        return false;
    const std::optional<DeviceId> id = parseDeviceChangeName(broadcastName(broadcast));
    if (id)
        deviceChanged(hid, id->path, msg->wParam == DBT_DEVICEARRIVAL ? id : std::nullopt);
    return false;
}
