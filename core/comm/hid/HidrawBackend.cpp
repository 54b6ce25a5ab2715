#include "comm/hid/HidrawBackend.h"

#include "comm/hid/HidReportDescriptor.h"
#include "comm/hid/HidapiReports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QRegularExpression>

#include <hidapi/hidapi.h>
#include <linux/hidraw.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// The kernel's hidraw queue holds this many input reports.
constexpr quint32 hidrawQueueLength = 64;
// HID_MAX_DESCRIPTOR_SIZE of the kernel.
constexpr qint64 maxDescriptorSize = 4096;

class HidrawHandle : public HidHandle
{
public:
    HidrawHandle(int lockFd, hid_device *device, const HidDeviceInfo &info, const HidReportLengths &lengths)
        : m_lockFd(lockFd)
        , m_device(device)
        , m_info(info)
        , m_lengths(lengths)
    {
    }
    ~HidrawHandle() override
    {
        hid_close(m_device);
        ::close(m_lockFd);
    }

    HidDeviceInfo info() const override { return m_info; }
    quint16 inputReportLength() const override { return m_lengths.input; }
    quint16 outputReportLength() const override { return m_lengths.output; }
    quint16 featureReportLength() const override { return m_lengths.feature; }
    quint32 inputBufferCount() const override { return hidrawQueueLength; }

    Result read(unsigned char *buffer, int length, int timeoutMs, int &bytesRead) override
    {
        return readHidapiReport(m_device, m_lengths.usesReportIds, buffer, length, timeoutMs, bytesRead);
    }

    Result write(const unsigned char *report, int length, int timeoutMs) override
    {
        // hidapi's write has no time-out: it blocks until the kernel has taken the report, so
        // timeoutMs cannot be honoured here.
        Q_UNUSED(timeoutMs)
        return writeHidapiReport(m_device, report, length);
    }

    bool setOutputReport(const unsigned char *report, int length) override
    {
        std::vector<unsigned char> copy(report, report + length);
        return ioctl(m_lockFd, HIDIOCSOUTPUT(length), copy.data()) >= 0;
    }

    bool getInputReport(unsigned char *report, int length) override
    {
        return hid_get_input_report(m_device, report, size_t(length)) > 0;
    }

private:
    const int m_lockFd;
    hid_device *const m_device;
    const HidDeviceInfo m_info;
    const HidReportLengths m_lengths;
};

} // namespace

HidrawBackend::HidrawBackend()
{
    hid_init();
}

HidrawBackend::~HidrawBackend()
{
    hid_exit();
}

QVector<HidDeviceInfo> HidrawBackend::enumerate()
{
    QVector<HidDeviceInfo> devices;
    hid_device_info *list = hid_enumerate(0, 0);
    for (hid_device_info *entry = list; entry; entry = entry->next) {
        const QString path = QString::fromLocal8Bit(entry->path);
        // hidapi lists one entry per top-level collection; the node is the device.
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

std::unique_ptr<HidHandle> HidrawBackend::open(const QString &path)
{
    const QByteArray nativePath = path.toLocal8Bit();
    const int fd = ::open(nativePath.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    hidraw_devinfo devinfo{};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, HIDIOCGRAWINFO, &devinfo) < 0) {
        ::close(fd);
        return nullptr;
    }
    hid_device *device = hid_open_path(nativePath.constData());
    if (!device) {
        ::close(fd);
        return nullptr;
    }
    const HidDeviceInfo info{path, quint16(devinfo.vendor), quint16(devinfo.product)};
    return std::make_unique<HidrawHandle>(fd, device, info, HidReportDescriptor::parse(reportDescriptor(path)));
}

HidOpenFailure HidrawBackend::openFailure(const QString &path, QString &holder)
{
    holder.clear();
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? HidOpenFailure::Denied : HidOpenFailure::Absent;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    // Unlocked now, the holder has just let go: still held for the caller, who may try again.
    if (locked)
        holder = holdersOf(path);
    return HidOpenFailure::Held;
}

QString HidrawBackend::holdersOf(const QString &path)
{
    const QString self = QString::number(::getpid());
    QStringList holders;
    const QDir proc(QStringLiteral("/proc"));
    static const QRegularExpression number(QStringLiteral("^\\d+$"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid == self || !number.match(pid).hasMatch())
            continue;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        const QFileInfoList links = fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot);
        const bool holds = std::any_of(links.cbegin(), links.cend(),
                                       [&](const QFileInfo &fd) { return fd.symLinkTarget() == path; });
        if (!holds)
            continue;
        QFile comm(proc.filePath(pid + QStringLiteral("/comm")));
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.read(64)).trimmed()
                                                            : QString();
        holders << (name.isEmpty() ? QStringLiteral("PID %1").arg(pid) : QStringLiteral("PID %1 (%2)").arg(pid, name));
    }
    return holders.join(QStringLiteral(", "));
}

QByteArray HidrawBackend::reportDescriptor(const QString &path)
{
    const QString node = QFileInfo(path).fileName();
    static const QRegularExpression hidrawNode(QStringLiteral("^hidraw\\d+$"));
    if (!hidrawNode.match(node).hasMatch())
        return QByteArray();
    QFile file(QStringLiteral("/sys/class/hidraw/%1/device/report_descriptor").arg(node));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(maxDescriptorSize);
}

HidBackend &systemHidBackend()
{
    static HidrawBackend system;
    return system;
}
