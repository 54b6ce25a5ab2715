#pragma once

#include "comm/hid/HidBackend.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class EmulatedHidBus;
struct EmulatedHidLink;

// A virtual HID device on the emulated bus. The bus calls the handlers under its lock, in the
// thread of the host's transfer; a device answers by queuing input reports with sendInputReport.
class EmulatedHidDevice
{
public:
    EmulatedHidDevice(quint16 vendorId, quint16 productId, quint16 inputReportLength, quint16 outputReportLength,
                      quint16 featureReportLength = 0);
    virtual ~EmulatedHidDevice();

    quint16 vendorId() const { return m_vendorId; }
    quint16 productId() const { return m_productId; }
    quint16 inputReportLength() const { return m_inputLength; }
    quint16 outputReportLength() const { return m_outputLength; }
    quint16 featureReportLength() const { return m_featureLength; }
    // The bus this device is attached to, or null.
    EmulatedHidBus *bus() const { return m_bus; }
    QString path() const { return m_path; }
    // The USB serial number the device reports; empty for none. Set before attaching.
    QString serialNumber() const { return m_serialNumber; }
    void setSerialNumber(const QString &serial) { m_serialNumber = serial; }

protected:
    // An output report from the host (interrupt or control pipe), report ID in byte 0, padded to
    // outputReportLength. Returning false fails the host's transfer.
    virtual bool outputReport(const QByteArray &report) = 0;
    // A control-pipe request for the input report with the ID in byte 0; the default hands out
    // the oldest queued input report, or fails when none is queued.
    virtual bool inputReportRequest(QByteArray &report);

    // Queues an input report for the host (padded or cut to inputReportLength; the oldest is
    // dropped when the queue is full, as a kernel queue does).
    void sendInputReport(const QByteArray &report);
    // Queues an input report as it is, only cut to inputReportLength: hidraw hands over a report
    // shorter than the device's report length as it came.
    void sendShortInputReport(const QByteArray &report);
    // Leaves the bus after the current transfer (a device that restarts into another identity).
    void detachLater();

private:
    friend class EmulatedHidBus;
    friend class EmulatedHidHandle;

    void queueInputReport(const QByteArray &report);

    const quint16 m_vendorId;
    const quint16 m_productId;
    const quint16 m_inputLength;
    const quint16 m_outputLength;
    const quint16 m_featureLength;
    EmulatedHidBus *m_bus = nullptr;
    std::shared_ptr<EmulatedHidLink> m_link;
    QString m_path;
    QString m_serialNumber;
    bool m_open = false;
    bool m_heldElsewhere = false;
    QString m_holder;
    // Bus clock (microseconds) at which the other program lets go; -1: it does not.
    qint64 m_heldUntilUs = -1;
    bool m_detachRequested = false;
    // Each report with the time (microseconds of the bus clock) from which the host can read it.
    std::deque<std::pair<QByteArray, qint64>> m_inputQueue;
    qint64 m_lastOutFrame = -1;
    qint64 m_lastInFrame = -1;
};

// HID bus of virtual devices, usable as the HID backend. Devices attach and detach at any time;
// transfers on a detached device fail. A read with nothing queued waits for its time-out on a
// condition variable; the time-out scale shortens such waits (0 makes them return at once) so
// that tests keep the program's real time-outs without waiting for them.
class EmulatedHidBus : public HidDeviceNotifier, public HidBackend
{
    Q_OBJECT
public:
    explicit EmulatedHidBus(QObject *parent = nullptr);
    ~EmulatedHidBus() override;

    // The bus takes the device; attaching emits deviceArrived. Returns the device path.
    QString attach(std::unique_ptr<EmulatedHidDevice> device);
    // Removes the device (emits deviceRemoved) and hands it back; open handles fail from now on.
    std::unique_ptr<EmulatedHidDevice> detach(EmulatedHidDevice *device);
    // Removes and deletes the device.
    void remove(EmulatedHidDevice *device);
    std::vector<EmulatedHidDevice *> devices() const;

    // Marks a device as held open by another program: it cannot be opened. holder is what the
    // system would tell of that program; releaseAfterMs >= 0 lets it go after that long.
    void setHeldElsewhere(EmulatedHidDevice *device, bool held, const QString &holder = QString(),
                          int releaseAfterMs = -1);

    // Factor applied to every read and write time-out (default 1; 0: a time-out is immediate).
    void setTimeoutScale(double scale);
    double timeoutScale() const;

    // USB timing: each direction moves at most one report per 1 ms frame, on frame boundaries.
    void setFrameTiming(bool enabled);
    bool frameTiming() const;

    QVector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidHandle> open(const QString &path) override;
    HidOpenFailure openFailure(const QString &path, QString &holder) override;
    HidDeviceNotifier *deviceNotifier() override { return this; }

private:
    friend class EmulatedHidDevice;
    friend class EmulatedHidHandle;

    using Clock = std::chrono::steady_clock;

    qint64 nowUs() const;
    // Time-out in microseconds after scaling; -1 for none.
    qint64 scaledTimeoutUs(int timeoutMs) const;
    // Held by another program now; the caller holds the lock.
    bool heldElsewhere(const EmulatedHidDevice &device) const;
    // Takes the device off the bus; the caller holds the lock.
    std::unique_ptr<EmulatedHidDevice> unlink(EmulatedHidDevice *device);
    // Removes the devices that asked to leave; the caller holds the lock. Emitting and deleting
    // happen in emitRemovals, after the lock is released.
    void collectDetaches(std::vector<std::unique_ptr<EmulatedHidDevice>> &gone);
    void emitRemovals(std::vector<std::unique_ptr<EmulatedHidDevice>> &gone);

    mutable std::mutex m_mutex;
    std::condition_variable m_inputArrived;
    // The thread running a device handler under m_mutex (sendInputReport must not lock again).
    std::atomic<std::thread::id> m_handlerThread{};
    const Clock::time_point m_start = Clock::now();
    std::vector<std::unique_ptr<EmulatedHidDevice>> m_devices;
    double m_timeoutScale = 1.0;
    bool m_frameTiming = false;
    quint32 m_nextId = 1;
};
