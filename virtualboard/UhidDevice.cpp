#include "virtualboard/UhidDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <linux/uhid.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr quint16 busUsb = 0x03;

void appendItem(QByteArray &descriptor, quint8 prefix, quint32 value, int size)
{
    descriptor.append(char(prefix));
    for (int i = 0; i < size; ++i)
        descriptor.append(char((value >> (8 * i)) & 0xFF));
}

// A Report Count item in the smallest size that holds count.
void appendReportCount(QByteArray &descriptor, quint32 count)
{
    if (count <= 0xFF)
        appendItem(descriptor, 0x95, count, 1);
    else
        appendItem(descriptor, 0x96, count, 2);
}

void copyText(__u8 *field, size_t size, const QByteArray &text)
{
    std::memcpy(field, text.constData(), std::min(size - 1, size_t(text.size())));
}

} // namespace

UhidDevice::UhidDevice()
    : m_uniq("yw3108-virtual-" + QByteArray::number(qint64(getpid())))
{
}

UhidDevice::~UhidDevice()
{
    destroy();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UhidDevice::open(QString &error)
{
    m_fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (m_fd >= 0)
        return true;
    if (errno == ENOENT || errno == ENODEV || errno == ENXIO)
        error = QStringLiteral("/dev/uhid is missing: load the kernel's uhid module (modprobe uhid)");
    else
        error = QStringLiteral("cannot open /dev/uhid: %1 (run as root, or give your user access to it)")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool UhidDevice::create(const Identity &identity)
{
    destroy();
    const QByteArray descriptor = reportDescriptor(identity.inputReportLength, identity.outputReportLength);
    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req &request = event.u.create2;
    copyText(request.name, sizeof request.name, identity.name);
    copyText(request.phys, sizeof request.phys, "yw3108-virtual-board");
    ++m_generation;
    copyText(request.uniq, sizeof request.uniq, m_uniq + '-' + QByteArray::number(m_generation));
    request.rd_size = quint16(descriptor.size());
    request.bus = busUsb;
    request.vendor = identity.vendorId;
    request.product = identity.productId;
    std::memcpy(request.rd_data, descriptor.constData(), size_t(descriptor.size()));
    m_created = writeEvent(&event, sizeof event);
    return m_created;
}

void UhidDevice::destroy()
{
    if (!m_created)
        return;
    uhid_event event{};
    event.type = UHID_DESTROY;
    writeEvent(&event, sizeof event);
    m_created = false;
}

bool UhidDevice::sendInput(const QByteArray &data)
{
    if (!m_created || data.size() > UHID_DATA_MAX)
        return false;
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = quint16(data.size());
    std::memcpy(event.u.input2.data, data.constData(), size_t(data.size()));
    return writeEvent(&event, sizeof event);
}

bool UhidDevice::handleEvent(const OutputHandler &output)
{
    uhid_event event{};
    const ssize_t got = ::read(m_fd, &event, sizeof event);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN;
    // The kernel may write events shorter than the structure; the rest then reads as zero.
    if (size_t(got) < sizeof event.type)
        return true;
    switch (event.type) {
    case UHID_OUTPUT: {
        const uhid_output_req &report = event.u.output;
        if (report.rtype == UHID_OUTPUT_REPORT && report.size > 0 && report.size <= UHID_DATA_MAX)
            output(QByteArray(reinterpret_cast<const char *>(report.data), report.size));
        break;
    }
    case UHID_GET_REPORT: {
        // The board serves reports on its interrupt pipes only.
        const quint32 id = event.u.get_report.id;
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = id;
        reply.u.get_report_reply.err = EIO;
        writeEvent(&reply, sizeof reply);
        break;
    }
    case UHID_SET_REPORT: {
        const quint32 id = event.u.set_report.id;
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = id;
        reply.u.set_report_reply.err = EIO;
        writeEvent(&reply, sizeof reply);
        break;
    }
    default:
        // UHID_START, UHID_STOP, UHID_OPEN, UHID_CLOSE and whatever a newer kernel adds: the
        // board runs whether anybody listens or not.
        break;
    }
    return true;
}

QString UhidDevice::hidrawNode() const
{
    if (!m_created)
        return QString();
    const QByteArray wanted = "HID_UNIQ=" + m_uniq + '-' + QByteArray::number(m_generation);
    const QDir hidraw(QStringLiteral("/sys/class/hidraw"));
    for (const QString &name : hidraw.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile uevent(hidraw.filePath(name + QStringLiteral("/device/uevent")));
        if (!uevent.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = uevent.read(8192).split('\n');
        const QString node = QStringLiteral("/dev/") + name;
        if (lines.contains(wanted) && QFileInfo::exists(node))
            return node;
    }
    return QString();
}

QByteArray UhidDevice::reportDescriptor(quint16 inputReportLength, quint16 outputReportLength)
{
    QByteArray d;
    appendItem(d, 0x06, 0xFF00, 2); // Usage Page (vendor defined)
    appendItem(d, 0x09, 0x01, 1);   // Usage (1)
    appendItem(d, 0xA1, 0x01, 1);   // Collection (Application)
    appendItem(d, 0x15, 0x00, 1);   //   Logical Minimum (0)
    appendItem(d, 0x26, 0x00FF, 2); //   Logical Maximum (255)
    appendItem(d, 0x75, 0x08, 1);   //   Report Size (8)
    if (inputReportLength > 1) {
        appendReportCount(d, inputReportLength - 1u);
        appendItem(d, 0x09, 0x01, 1); // Usage (1)
        appendItem(d, 0x81, 0x02, 1); // Input (Data, Variable, Absolute)
    }
    if (outputReportLength > 1) {
        appendReportCount(d, outputReportLength - 1u);
        appendItem(d, 0x09, 0x01, 1); // Usage (1)
        appendItem(d, 0x91, 0x02, 1); // Output (Data, Variable, Absolute)
    }
    d.append(char(0xC0)); // End Collection
    return d;
}

bool UhidDevice::writeEvent(const void *event, size_t size)
{
    ssize_t written;
    do
        written = ::write(m_fd, event, size);
    while (written < 0 && errno == EINTR);
    return written == ssize_t(size);
}
