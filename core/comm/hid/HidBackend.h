#pragma once

#include <QObject>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <memory>

struct HidDeviceInfo
{
    QString path;
    quint16 vendorId = 0;
    quint16 productId = 0;
    // The USB serial number; empty when the device reports none.
    QString serial{};
};

// Why a device could not be opened.
enum class HidOpenFailure {
    Absent, // not (or no longer) present
    Held,   // another program holds it open
    Denied, // the system refuses access (permissions)
};

// One open HID device. Report buffers carry the report ID in byte 0 in both directions (0 for
// devices without numbered reports), and the report lengths count that byte.
class HidHandle
{
public:
    enum class Result { Ok, TimedOut, Failed };

    virtual ~HidHandle() = default;

    virtual HidDeviceInfo info() const = 0;
    virtual quint16 inputReportLength() const = 0;
    virtual quint16 outputReportLength() const = 0;
    virtual quint16 featureReportLength() const = 0;
    // Input reports the device queues while nobody reads.
    virtual quint32 inputBufferCount() const = 0;

    // Reads one input report through the interrupt pipe into buffer (at most length bytes);
    // timeoutMs < 0 waits without limit. bytesRead is set on Ok.
    virtual Result read(unsigned char *buffer, int length, int timeoutMs, int &bytesRead) = 0;
    // Writes one output report through the interrupt pipe; timeoutMs < 0 waits without limit.
    virtual Result write(const unsigned char *report, int length, int timeoutMs) = 0;
    // Control pipe: sends an output report / fetches the input report whose ID is in byte 0.
    virtual bool setOutputReport(const unsigned char *report, int length) = 0;
    virtual bool getInputReport(unsigned char *report, int length) = 0;
};

// Arrivals and removals that a backend reports itself. The signals may come from any thread, also
// one that holds the communication's locks; receivers connect queued.
class HidDeviceNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void deviceArrived(QString path, quint16 vid, quint16 pid);
    void deviceRemoved(QString path, quint16 vid, quint16 pid);
};

class HidBackend
{
public:
    virtual ~HidBackend() = default;

    // The HID devices present now, in a stable order.
    virtual QVector<HidDeviceInfo> enumerate() = 0;
    // Opens the device exclusively; null when it is gone or held by another program.
    virtual std::unique_ptr<HidHandle> open(const QString &path) = 0;
    // Why open(path) just failed; holder names the programs that hold the device ("PID 1234
    // (YW3108)") where the system tells it, else stays empty. This default tells a listed device
    // as held and knows no holder.
    virtual HidOpenFailure openFailure(const QString &path, QString &holder);
    // The backend's own arrival and removal reports; null when the system's device detection
    // (udev, or enumerating) sees this backend's devices.
    virtual HidDeviceNotifier *deviceNotifier() { return nullptr; }
};

// The backend all HID access goes through: the installed one, else the system's for real devices
// (hidraw on Linux, WindowsHidBackend on Windows).
HidBackend &hidBackend();
// Installs another backend (the entry point, tests); null restores the system's.
void setHidBackend(HidBackend *backend);
// The system's backend, defined beside the platform's backend class.
HidBackend &systemHidBackend();
