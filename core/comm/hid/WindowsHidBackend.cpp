#include "comm/hid/WindowsHidBackend.h"

#include "comm/hid/HidReportDescriptor.h"
#include "comm/hid/HidapiReports.h"

#include <QCryptographicHash>

#include <hidapi.h>

#include <windows.h>

// MinGW's HID header declares no C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <algorithm>
#include <vector>

namespace {

// hidapi sets every handle it opens to queue this many input reports (HidD_SetNumInputBuffers).
constexpr quint32 hidapiInputBuffers = 64;

LPCWSTR wide(const QString &text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

// Whether any report of the device carries a report ID, from its button and value capabilities.
bool usesReportIds(PHIDP_PREPARSED_DATA data, const HIDP_CAPS &caps)
{
    const struct
    {
        HIDP_REPORT_TYPE type;
        USHORT buttons;
        USHORT values;
    } kinds[] = {{HidP_Input, caps.NumberInputButtonCaps, caps.NumberInputValueCaps},
                 {HidP_Output, caps.NumberOutputButtonCaps, caps.NumberOutputValueCaps},
                 {HidP_Feature, caps.NumberFeatureButtonCaps, caps.NumberFeatureValueCaps}};
    for (const auto &kind : kinds) {
        USHORT count = kind.buttons;
        std::vector<HIDP_BUTTON_CAPS> buttons(count);
        if (count && HidP_GetButtonCaps(kind.type, buttons.data(), &count, data) == HIDP_STATUS_SUCCESS
            && std::any_of(buttons.cbegin(), buttons.cbegin() + count,
                           [](const HIDP_BUTTON_CAPS &c) { return c.ReportID != 0; }))
            return true;
        count = kind.values;
        std::vector<HIDP_VALUE_CAPS> values(count);
        if (count && HidP_GetValueCaps(kind.type, values.data(), &count, data) == HIDP_STATUS_SUCCESS
            && std::any_of(values.cbegin(), values.cbegin() + count,
                           [](const HIDP_VALUE_CAPS &c) { return c.ReportID != 0; }))
            return true;
    }
    return false;
}

// The report lengths as the device's capabilities give them (they count the report ID byte);
// nothing when Windows has no preparsed data for the handle.
bool reportLengths(HANDLE device, HidReportLengths &lengths)
{
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!HidD_GetPreparsedData(device, &data))
        return false;
    HIDP_CAPS caps{};
    const bool known = HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS;
    if (known) {
        lengths.input = caps.InputReportByteLength;
        lengths.output = caps.OutputReportByteLength;
        lengths.feature = caps.FeatureReportByteLength;
        lengths.usesReportIds = usesReportIds(data, caps);
    }
    HidD_FreePreparsedData(data);
    return known;
}

HANDLE openShared(const QString &path)
{
    return CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// The session-wide claim on a device path: null when another holder has it (or it cannot be
// made). Object names cannot hold the path's backslashes, so the name carries its hash.
HANDLE claim(const QString &path)
{
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex();
    const QString name = QStringLiteral("Local\\YW3108 HID device %1").arg(QString::fromLatin1(hash));
    HANDLE object = CreateEventW(nullptr, TRUE, FALSE, wide(name));
    if (object && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(object);
        return nullptr;
    }
    return object;
}

class WindowsHidHandle : public HidHandle
{
public:
    WindowsHidHandle(HANDLE claim, HANDLE control, hid_device *device, const HidDeviceInfo &info,
                     const HidReportLengths &lengths)
        : m_claim(claim)
        , m_control(control)
        , m_device(device)
        , m_info(info)
        , m_lengths(lengths)
    {
    }
    ~WindowsHidHandle() override
    {
        hid_close(m_device);
        CloseHandle(m_control);
        CloseHandle(m_claim);
    }

    HidDeviceInfo info() const override { return m_info; }
    quint16 inputReportLength() const override { return m_lengths.input; }
    quint16 outputReportLength() const override { return m_lengths.output; }
    quint16 featureReportLength() const override { return m_lengths.feature; }
    quint32 inputBufferCount() const override { return hidapiInputBuffers; }

    Result read(unsigned char *buffer, int length, int timeoutMs, int &bytesRead) override
    {
        return readHidapiReport(m_device, m_lengths.usesReportIds, buffer, length, timeoutMs, bytesRead);
    }

    Result write(const unsigned char *report, int length, int timeoutMs) override
    {
        // hidapi waits up to its own second for a write on Windows; timeoutMs cannot shorten it.
        Q_UNUSED(timeoutMs)
        return writeHidapiReport(m_device, report, length);
    }

    bool setOutputReport(const unsigned char *report, int length) override
    {
        std::vector<unsigned char> copy(report, report + length);
        return HidD_SetOutputReport(m_control, copy.data(), ULONG(length));
    }

    bool getInputReport(unsigned char *report, int length) override
    {
        return hid_get_input_report(m_device, report, size_t(length)) > 0;
    }

private:
    const HANDLE m_claim;
    const HANDLE m_control;
    hid_device *const m_device;
    const HidDeviceInfo m_info;
    const HidReportLengths m_lengths;
};

// hidapi starts once per process, like its other backends; a failed start is not retried.
bool hidapiStarted()
{
    static const bool started = hid_init() == 0;
    return started;
}

} // namespace

WindowsHidBackend::WindowsHidBackend()
{
    hidapiStarted();
}

WindowsHidBackend::~WindowsHidBackend()
{
    if (hidapiStarted())
        hid_exit();
}

QVector<HidDeviceInfo> WindowsHidBackend::enumerate()
{
    QVector<HidDeviceInfo> devices;
    if (!hidapiStarted())
        return devices;
    hid_device_info *list = hid_enumerate(0, 0);
    for (hid_device_info *entry = list; entry; entry = entry->next) {
        const QString path = QString::fromUtf8(entry->path).toLower();
        const bool known = std::any_of(devices.cbegin(), devices.cend(),
                                       [&](const HidDeviceInfo &d) { return d.path == path; });
        if (!known)
            devices.append({path, entry->vendor_id, entry->product_id,
                            entry->serial_number ? QString::fromWCharArray(entry->serial_number) : QString()});
    }
    hid_free_enumeration(list);
    std::sort(devices.begin(), devices.end(),
              [](const HidDeviceInfo &a, const HidDeviceInfo &b) { return a.path < b.path; });
    return devices;
}

std::unique_ptr<HidHandle> WindowsHidBackend::open(const QString &path)
{
    if (!hidapiStarted())
        return nullptr;
    const QString devicePath = path.toLower();
    HANDLE held = claim(devicePath);
    if (!held)
        return nullptr;
    HANDLE control = openShared(devicePath);
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    HidReportLengths lengths;
    hid_device *device = nullptr;
    if (control != INVALID_HANDLE_VALUE && HidD_GetAttributes(control, &attributes) && reportLengths(control, lengths))
        device = hid_open_path(devicePath.toUtf8().constData());
    if (!device) {
        if (control != INVALID_HANDLE_VALUE)
            CloseHandle(control);
        CloseHandle(held);
        return nullptr;
    }
    const HidDeviceInfo info{devicePath, attributes.VendorID, attributes.ProductID};
    return std::make_unique<WindowsHidHandle>(held, control, device, info, lengths);
}

HidOpenFailure WindowsHidBackend::openFailure(const QString &path, QString &holder)
{
    holder.clear();
    const QString devicePath = path.toLower();
    HANDLE device = openShared(devicePath);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED)
            return HidOpenFailure::Denied;
        return error == ERROR_SHARING_VIOLATION ? HidOpenFailure::Held : HidOpenFailure::Absent;
    }
    CloseHandle(device);
    // Openable, so the claim of another of our programs, or one let go just now.
    return HidOpenFailure::Held;
}

HidBackend &systemHidBackend()
{
    static WindowsHidBackend system;
    return system;
}
