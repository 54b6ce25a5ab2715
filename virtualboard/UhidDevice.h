#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// One HID device that this process creates in the kernel through /dev/uhid. The kernel then
// lists it like a plugged-in device (hid-generic binds it and a hidraw node appears), so every
// program sees it through the same path as real hardware. The file descriptor carries one
// device at a time; destroy() and create() again re-enumerate.
class UhidDevice
{
public:
    struct Identity
    {
        quint16 vendorId = 0;
        quint16 productId = 0;
        QByteArray name;
        // Report lengths as the host counts them: with the report ID byte.
        quint16 inputReportLength = 0;
        quint16 outputReportLength = 0;
    };

    // Output reports from the host, report ID first, as the host wrote them.
    using OutputHandler = std::function<void(const QByteArray &report)>;

    UhidDevice();
    ~UhidDevice();
    UhidDevice(const UhidDevice &) = delete;
    UhidDevice &operator=(const UhidDevice &) = delete;

    // Opens /dev/uhid. On failure error is one line saying what is missing.
    bool open(QString &error);
    int fd() const { return m_fd; }

    bool create(const Identity &identity);
    // Removes the device from the kernel; nothing when none is created.
    void destroy();
    bool isCreated() const { return m_created; }
    // Counts the devices created so far: a new value means a new hidraw node.
    quint32 generation() const { return m_generation; }
    // Hands the host one input report: the data without a report ID byte.
    bool sendInput(const QByteArray &data);

    // Reads and answers one event from the kernel. Output reports go to the handler; report
    // requests on the control pipe are refused with an error reply; the rest is ignored.
    // False when the descriptor failed (not for a short or unknown event).
    bool handleEvent(const OutputHandler &output);

    // The hidraw node of the created device once the kernel has made it (with its /dev entry),
    // else empty.
    QString hidrawNode() const;

    // A vendor-defined report descriptor (usage page 0xFF00, usage 1) with one input and one
    // output report of the given lengths (report ID byte counted) and no report IDs.
    static QByteArray reportDescriptor(quint16 inputReportLength, quint16 outputReportLength);

private:
    bool writeEvent(const void *event, size_t size);

    int m_fd = -1;
    bool m_created = false;
    // Distinguishes this device from every other, also from this process's earlier ones, in the
    // hid device's HID_UNIQ.
    QByteArray m_uniq;
    quint32 m_generation = 0;
};
