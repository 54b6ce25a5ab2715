#include "emulator/EmulatedHidBus.h"

#include <algorithm>

struct EmulatedHidLink
{
    // Null once the device has left the bus, so that a handle that outlives the bus never
    // touches it. Read by handles without the bus lock.
    std::atomic<EmulatedHidBus *> bus{nullptr};
    // Null once the device has left the bus.
    EmulatedHidDevice *device = nullptr;
};

namespace {

// Like the kernel's hidraw queue: reports beyond this many unread ones push out the oldest.
constexpr size_t inputQueueLength = 64;
constexpr qint64 frameUs = 1000;

} // namespace

EmulatedHidDevice::EmulatedHidDevice(quint16 vendorId, quint16 productId, quint16 inputReportLength,
                                     quint16 outputReportLength, quint16 featureReportLength)
    : m_vendorId(vendorId)
    , m_productId(productId)
    , m_inputLength(inputReportLength)
    , m_outputLength(outputReportLength)
    , m_featureLength(featureReportLength)
{
}

EmulatedHidDevice::~EmulatedHidDevice() = default;

bool EmulatedHidDevice::inputReportRequest(QByteArray &report)
{
    if (m_inputQueue.empty())
        return false;
    report = m_inputQueue.front().first;
    m_inputQueue.pop_front();
    return true;
}

void EmulatedHidDevice::sendInputReport(const QByteArray &report)
{
    // An empty report stays empty: the host's read then gives zero bytes.
    queueInputReport(report.isEmpty() ? report : report.leftJustified(m_inputLength, '\0', true));
}

void EmulatedHidDevice::sendShortInputReport(const QByteArray &report)
{
    queueInputReport(report.left(m_inputLength));
}

void EmulatedHidDevice::queueInputReport(const QByteArray &report)
{
    EmulatedHidBus *bus = m_bus;
    if (!bus)
        return;
    auto queue = [&] {
        qint64 available = 0;
        if (bus->m_frameTiming) {
            m_lastInFrame = std::max(bus->nowUs() / frameUs + 1, m_lastInFrame + 1);
            available = m_lastInFrame * frameUs;
        }
        m_inputQueue.emplace_back(report, available);
        if (m_inputQueue.size() > inputQueueLength)
            m_inputQueue.pop_front();
    };
    if (bus->m_handlerThread == std::this_thread::get_id()) {
        queue();
        return;
    }
    std::lock_guard<std::mutex> lock(bus->m_mutex);
    queue();
    bus->m_inputArrived.notify_all();
}

void EmulatedHidDevice::detachLater()
{
    m_detachRequested = true;
}

class EmulatedHidHandle : public HidHandle
{
public:
    EmulatedHidHandle(std::shared_ptr<EmulatedHidLink> link, const EmulatedHidDevice &device)
        : m_link(std::move(link))
        , m_info{device.path(), device.vendorId(), device.productId()}
        , m_inputLength(device.inputReportLength())
        , m_outputLength(device.outputReportLength())
        , m_featureLength(device.featureReportLength())
    {
    }

    ~EmulatedHidHandle() override
    {
        if (EmulatedHidBus *bus = m_link->bus) {
            std::lock_guard<std::mutex> lock(bus->m_mutex);
            if (m_link->device)
                m_link->device->m_open = false;
        }
    }

    HidDeviceInfo info() const override { return m_info; }
    quint16 inputReportLength() const override { return m_inputLength; }
    quint16 outputReportLength() const override { return m_outputLength; }
    quint16 featureReportLength() const override { return m_featureLength; }
    quint32 inputBufferCount() const override { return inputQueueLength; }

    Result read(unsigned char *buffer, int length, int timeoutMs, int &bytesRead) override
    {
        EmulatedHidBus *bus = m_link->bus;
        if (!bus)
            return Result::Failed;
        std::unique_lock<std::mutex> lock(bus->m_mutex);
        const qint64 timeoutUs = bus->scaledTimeoutUs(timeoutMs);
        const bool unlimited = timeoutUs < 0;
        const auto deadline = EmulatedHidBus::Clock::now() + std::chrono::microseconds(unlimited ? 0 : timeoutUs);
        for (;;) {
            EmulatedHidDevice *device = m_link->device;
            if (!device)
                return Result::Failed;
            const auto now = EmulatedHidBus::Clock::now();
            const bool queued = !device->m_inputQueue.empty();
            EmulatedHidBus::Clock::time_point available;
            if (queued) {
                const auto &front = device->m_inputQueue.front();
                available = bus->m_start + std::chrono::microseconds(front.second);
                if (available <= now) {
                    bytesRead = std::min(length, front.first.size());
                    std::copy_n(front.first.constData(), bytesRead, buffer);
                    device->m_inputQueue.pop_front();
                    return Result::Ok;
                }
            }
            if (!unlimited && now >= deadline)
                return Result::TimedOut;
            if (queued)
                bus->m_inputArrived.wait_until(lock, unlimited ? available : std::min(available, deadline));
            else if (unlimited)
                bus->m_inputArrived.wait(lock);
            else
                bus->m_inputArrived.wait_until(lock, deadline);
        }
    }

    Result write(const unsigned char *report, int length, int timeoutMs) override
    {
        // The emulated devices take every report at once; only the frame timing delays it.
        Q_UNUSED(timeoutMs)
        EmulatedHidBus *bus = m_link->bus;
        if (!bus)
            return Result::Failed;
        if (bus->frameTiming()) {
            EmulatedHidBus::Clock::time_point slot;
            {
                std::lock_guard<std::mutex> lock(bus->m_mutex);
                EmulatedHidDevice *device = m_link->device;
                if (!device)
                    return Result::Failed;
                device->m_lastOutFrame = std::max(bus->nowUs() / frameUs + 1, device->m_lastOutFrame + 1);
                slot = bus->m_start + std::chrono::microseconds(device->m_lastOutFrame * frameUs);
            }
            std::this_thread::sleep_until(slot);
        }
        return deliver(report, length) ? Result::Ok : Result::Failed;
    }

    bool setOutputReport(const unsigned char *report, int length) override { return deliver(report, length); }

    bool getInputReport(unsigned char *report, int length) override
    {
        EmulatedHidBus *bus = m_link->bus;
        if (!bus || length < 1)
            return false;
        std::lock_guard<std::mutex> lock(bus->m_mutex);
        EmulatedHidDevice *device = m_link->device;
        if (!device)
            return false;
        QByteArray answer(1, char(report[0]));
        if (!device->inputReportRequest(answer))
            return false;
        std::copy_n(answer.constData(), std::min(length, answer.size()), report);
        return true;
    }

private:
    bool deliver(const unsigned char *report, int length)
    {
        EmulatedHidBus *bus = m_link->bus;
        if (!bus)
            return false;
        std::vector<std::unique_ptr<EmulatedHidDevice>> gone;
        bool accepted = false;
        {
            std::lock_guard<std::mutex> lock(bus->m_mutex);
            EmulatedHidDevice *device = m_link->device;
            if (!device || length < 1 || length > device->outputReportLength())
                return false;
            QByteArray padded(reinterpret_cast<const char *>(report), length);
            padded.append(QByteArray(device->outputReportLength() - length, '\0'));
            bus->m_handlerThread = std::this_thread::get_id();
            accepted = device->outputReport(padded);
            bus->m_handlerThread = std::thread::id();
            bus->collectDetaches(gone);
            bus->m_inputArrived.notify_all();
        }
        bus->emitRemovals(gone);
        return accepted;
    }

    const std::shared_ptr<EmulatedHidLink> m_link;
    const HidDeviceInfo m_info;
    const quint16 m_inputLength;
    const quint16 m_outputLength;
    const quint16 m_featureLength;
};

EmulatedHidBus::EmulatedHidBus(QObject *parent)
    : HidDeviceNotifier(parent)
{
}

EmulatedHidBus::~EmulatedHidBus()
{
    std::vector<std::unique_ptr<EmulatedHidDevice>> devices;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &device : m_devices) {
            device->m_link->device = nullptr;
            device->m_link->bus = nullptr;
            device->m_link.reset();
            device->m_bus = nullptr;
        }
        devices.swap(m_devices);
        m_inputArrived.notify_all();
    }
}

QString EmulatedHidBus::attach(std::unique_ptr<EmulatedHidDevice> device)
{
    EmulatedHidDevice *added = device.get();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        added->m_path = QStringLiteral("emulated-hid-%1").arg(m_nextId++);
        added->m_bus = this;
        added->m_link = std::make_shared<EmulatedHidLink>();
        added->m_link->bus = this;
        added->m_link->device = added;
        added->m_open = false;
        added->m_detachRequested = false;
        added->m_inputQueue.clear();
        m_devices.push_back(std::move(device));
    }
    emit deviceArrived(added->path(), added->vendorId(), added->productId());
    return added->path();
}

std::unique_ptr<EmulatedHidDevice> EmulatedHidBus::unlink(EmulatedHidDevice *device)
{
    auto it = std::find_if(m_devices.begin(), m_devices.end(),
                           [device](const std::unique_ptr<EmulatedHidDevice> &d) { return d.get() == device; });
    if (it == m_devices.end())
        return nullptr;
    std::unique_ptr<EmulatedHidDevice> removed = std::move(*it);
    m_devices.erase(it);
    removed->m_link->device = nullptr;
    removed->m_link->bus = nullptr;
    removed->m_link.reset();
    removed->m_bus = nullptr;
    removed->m_open = false;
    removed->m_detachRequested = false;
    removed->m_inputQueue.clear();
    m_inputArrived.notify_all();
    return removed;
}

void EmulatedHidBus::collectDetaches(std::vector<std::unique_ptr<EmulatedHidDevice>> &gone)
{
    std::vector<EmulatedHidDevice *> leaving;
    for (const auto &device : m_devices)
        if (device->m_detachRequested)
            leaving.push_back(device.get());
    for (EmulatedHidDevice *device : leaving)
        gone.push_back(unlink(device));
}

void EmulatedHidBus::emitRemovals(std::vector<std::unique_ptr<EmulatedHidDevice>> &gone)
{
    for (const auto &device : gone)
        emit deviceRemoved(device->path(), device->vendorId(), device->productId());
    gone.clear();
}

std::unique_ptr<EmulatedHidDevice> EmulatedHidBus::detach(EmulatedHidDevice *device)
{
    std::unique_ptr<EmulatedHidDevice> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        removed = unlink(device);
    }
    if (removed)
        emit deviceRemoved(removed->path(), removed->vendorId(), removed->productId());
    return removed;
}

void EmulatedHidBus::remove(EmulatedHidDevice *device)
{
    detach(device);
}

std::vector<EmulatedHidDevice *> EmulatedHidBus::devices() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<EmulatedHidDevice *> list;
    for (const auto &device : m_devices)
        list.push_back(device.get());
    return list;
}

void EmulatedHidBus::setHeldElsewhere(EmulatedHidDevice *device, bool held, const QString &holder, int releaseAfterMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    device->m_heldElsewhere = held;
    device->m_holder = held ? holder : QString();
    device->m_heldUntilUs = held && releaseAfterMs >= 0 ? nowUs() + qint64(releaseAfterMs) * 1000 : -1;
}

bool EmulatedHidBus::heldElsewhere(const EmulatedHidDevice &device) const
{
    return device.m_heldElsewhere && (device.m_heldUntilUs < 0 || nowUs() < device.m_heldUntilUs);
}

void EmulatedHidBus::setTimeoutScale(double scale)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeoutScale = std::max(scale, 0.0);
}

double EmulatedHidBus::timeoutScale() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeoutScale;
}

void EmulatedHidBus::setFrameTiming(bool enabled)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameTiming = enabled;
}

bool EmulatedHidBus::frameTiming() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frameTiming;
}

QVector<HidDeviceInfo> EmulatedHidBus::enumerate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QVector<HidDeviceInfo> list;
    for (const auto &device : m_devices)
        list.append({device->path(), device->vendorId(), device->productId(), device->serialNumber()});
    return list;
}

std::unique_ptr<HidHandle> EmulatedHidBus::open(const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &device : m_devices) {
        if (device->path() != path)
            continue;
        if (device->m_open || heldElsewhere(*device))
            return nullptr;
        device->m_open = true;
        return std::make_unique<EmulatedHidHandle>(device->m_link, *device);
    }
    return nullptr;
}

HidOpenFailure EmulatedHidBus::openFailure(const QString &path, QString &holder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    holder.clear();
    for (const auto &device : m_devices) {
        if (device->path() != path)
            continue;
        if (heldElsewhere(*device))
            holder = device->m_holder;
        return HidOpenFailure::Held;
    }
    return HidOpenFailure::Absent;
}

qint64 EmulatedHidBus::nowUs() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_start).count();
}

qint64 EmulatedHidBus::scaledTimeoutUs(int timeoutMs) const
{
    if (timeoutMs < 0)
        return -1;
    return qint64(double(timeoutMs) * 1000.0 * m_timeoutScale);
}
