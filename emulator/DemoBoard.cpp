#include "emulator/DemoBoard.h"

#include "emulator/EmulatedApplicationFirmware.h"

#include <memory>

DemoBoard::DemoBoard(quint16 vendorId)
    : vendorId(vendorId)
{
    recordRecentStorm();
}

DemoBoard::~DemoBoard()
{
    unplug();
}

QString DemoBoard::plugIn(EmulatedHidBus &bus)
{
    if (m_firmware)
        return m_firmware->path();
    m_chip.powerOnReset();
    m_bootloaderRequested = false;
    m_reportsBeforeUnplug = -1;
    auto firmware = std::make_unique<EmulatedApplicationFirmware>(*this);
    m_firmware = firmware.get();
    m_bus = &bus;
    return bus.attach(std::move(firmware));
}

void DemoBoard::unplug()
{
    if (m_firmware && m_bus)
        m_bus->remove(m_firmware);
}

QString DemoBoard::devicePath() const
{
    return m_firmware ? m_firmware->path() : QString();
}

void DemoBoard::setBuzzerMode(quint8 mode)
{
    // Modes: 0 off, 1 lightning only, 2 lightning and disturbers; others are ignored.
    if (mode <= 2)
        m_buzzerMode = mode;
}

void DemoBoard::setClock(const QDateTime &time)
{
    m_clock.setTime(time);
    m_log.clear(m_clock.now());
}

void DemoBoard::recordRecentStorm()
{
    const QDateTime now = m_clock.now();
    m_log.clear(now.addSecs(-4 * 3600));
    m_log.recordStorm(now.addSecs(-3 * 3600), 40, 240);
}

void DemoBoard::injectFault(Fault fault)
{
    m_faults.push_back(fault);
}

void DemoBoard::unplugAfterOutputReports(int count)
{
    if (count <= 0)
        unplug();
    else
        m_reportsBeforeUnplug = count;
}
