#include "virtualboard/UhidBoardBridge.h"

#include "comm/DemoBoardVendor.h"
#include "emulator/DemoBoardBootloader.h"

UhidBoardBridge::UhidBoardBridge(UhidDevice &uhid, const Faults &faults)
    : m_uhid(uhid)
    , m_faults(faults)
{
    m_board.strayAnswers = faults.strayAnswers;
    m_board.bootloader->refuses = faults.bootloaderRefuses;
    // Direct: the bus reports a re-enumeration inside the transfer that causes it; the changes
    // are applied once that transfer has returned.
    QObject::connect(&m_bus, &EmulatedHidBus::deviceArrived, [this](const QString &path, quint16, quint16) {
        m_changes.push_back({true, path});
    });
    QObject::connect(&m_bus, &EmulatedHidBus::deviceRemoved, [this](const QString &path, quint16, quint16) {
        m_changes.push_back({false, path});
    });
}

UhidBoardBridge::~UhidBoardBridge()
{
    QObject::disconnect(&m_bus, nullptr, nullptr, nullptr);
    m_device.reset();
    m_uhid.destroy();
}

bool UhidBoardBridge::start(bool inBootloader)
{
    if (inBootloader)
        m_bus.attach(std::make_unique<DemoBoardBootloader>(m_board.vendorId, m_board.bootloader,
                                                           [this] { m_board.plugIn(m_bus); }));
    else
        m_board.plugIn(m_bus);
    applyChanges();
    return m_uhid.isCreated();
}

void UhidBoardBridge::outputReport(const QByteArray &report)
{
    if (m_left || !m_device)
        return;
    ++m_outputReports;
    if (m_outputReports == m_faults.lateOnce)
        m_lateSince.start();
    const QByteArray taken = report.left(m_device->outputReportLength());
    m_device->write(reinterpret_cast<const unsigned char *>(taken.constData()), taken.size(), 0);
    if (m_outputReports == m_faults.leaveAfter) {
        // Pulled out right after the report arrived: whatever it asked for is never answered.
        m_left = true;
        m_device.reset();
        m_uhid.destroy();
        m_changes.clear();
        return;
    }
    forwardInput();
    applyChanges();
}

void UhidBoardBridge::forwardInput()
{
    if (!m_device)
        return;
    const bool muted = m_faults.muteAfter >= 0 && m_outputReports > m_faults.muteAfter;
    QByteArray report(m_device->inputReportLength(), '\0');
    int length = 0;
    while (m_device->read(reinterpret_cast<unsigned char *>(report.data()), report.size(), 0, length)
           == HidHandle::Result::Ok) {
        // The device has no numbered reports: the kernel takes the data without byte 0.
        if (muted || length <= 1)
            continue;
        if (m_lateSince.isValid())
            m_held.push_back(report.mid(1, length - 1));
        else
            m_uhid.sendInput(report.mid(1, length - 1));
    }
}

int UhidBoardBridge::msUntilLateAnswers() const
{
    return m_lateSince.isValid() ? int(qMax<qint64>(0, LateAnswerMs - m_lateSince.elapsed())) : -1;
}

void UhidBoardBridge::sendLateAnswers()
{
    if (msUntilLateAnswers() != 0)
        return;
    m_lateSince.invalidate();
    for (const QByteArray &report : m_held)
        m_uhid.sendInput(report);
    m_held.clear();
}

void UhidBoardBridge::applyChanges()
{
    std::vector<Change> changes;
    changes.swap(m_changes);
    for (const Change &change : changes) {
        if (!change.arrived) {
            if (m_device && m_device->info().path == change.path) {
                m_device.reset();
                m_uhid.destroy();
            }
            continue;
        }
        m_device = m_bus.open(change.path);
        if (!m_device)
            continue;
        const HidDeviceInfo info = m_device->info();
        UhidDevice::Identity identity;
        identity.vendorId = info.vendorId;
        identity.productId = info.productId;
        identity.name = info.productId == demoBoardBootloaderProductId
                            ? QByteArrayLiteral("YW3108 Demo Board Bootloader (virtual)")
                            : QByteArrayLiteral("YW3108 Demo Board (virtual)");
        identity.inputReportLength = m_device->inputReportLength();
        identity.outputReportLength = m_device->outputReportLength();
        if (!m_uhid.create(identity))
            m_device.reset();
    }
}
