#include "emulator/DemoBoard.h"

#include "emulator/EmulatedApplicationFirmware.h"

#include <algorithm>
#include <memory>

DemoBoard::DemoBoard(quint16 vendorId)
    : vendorId(vendorId)
{
    startDemoLog();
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
    EmulatedHidBus *bus = m_bus;
    if (!bus)
        return;
    if (m_firmware) {
        bus->remove(m_firmware);
    } else if (m_bootloaderRequested) {
        // The bootloader the firmware handed over to, or the newer one it restarted as (another
        // board's stays), and its start must not bring the application back.
        for (EmulatedHidDevice *device : bus->devices())
            if (const auto *own = dynamic_cast<DemoBoardBootloader *>(device); own && own->keeps(bootloader.get()))
                bus->remove(device);
    }
    m_bus = nullptr;
}

bool DemoBoard::parseLeadingByte(const QString &text, int &byte, QString &error)
{
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    bool ok = false;
    const uint value = (hex ? text.mid(2) : text).toUInt(&ok, hex ? 16 : 10);
    if (!ok || value > 0xFF) {
        error = QStringLiteral("a leading byte is 0 to 255 or 0x00 to 0xFF, not \"%1\"").arg(text);
        return false;
    }
    byte = int(value);
    return true;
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

void DemoBoard::startDemoLog()
{
    // 350 ppm slow is about 30 s a day: after two days the board stands a minute behind the PC,
    // which the history's drift correction takes out again.
    constexpr double driftPpm = -350;
    constexpr qint64 logAgeSeconds = 2 * 24 * 3600;
    // The clock took the PC's local time of then and has run since: a change of the PC's offset
    // in between leaves it on the offset of then.
    const qint64 pcMs = m_clock.hostNowMs();
    const int offsetThen = QDateTime::fromMSecsSinceEpoch(pcMs - logAgeSeconds * 1000).offsetFromUtc();
    const int offsetNow = QDateTime::fromMSecsSinceEpoch(pcMs).offsetFromUtc();
    m_clock.setOffsetSeconds(qint64(driftPpm * 1e-6 * logAgeSeconds) + offsetThen - offsetNow);
    m_clock.setDriftPpm(driftPpm);
    const QDateTime now = m_clock.now();
    m_log.clear(now.addSecs(-logAgeSeconds));

    // First heard out of range, then in the sensor's distance steps from 40 km to overhead and
    // away again; 0 marks a slot the board failed to store.
    static const quint8 storm[] = {63, 63, 40, 40, 37, 34, 0,  31, 27, 27, 24, 20, 17, 14, 12, 0,  10, 8,  6,  5, 1,
                                   1,  1,  1,  5,  6,  8,  10, 0,  12, 14, 17, 20, 24, 27, 31, 34, 37, 40, 63, 63};
    QDateTime time = now.addSecs(-3 * 3600);
    int step = 0;
    for (const quint8 km : storm) {
        if (km == 0) {
            m_log.skipSlot();
            continue;
        }
        m_log.appendEvent(km, time);
        // Strokes come every three to seven minutes, closer while the storm is overhead.
        time = time.addSecs(km <= 5 ? 150 : 180 + 60 * (step++ * 7 % 5));
    }
}

void DemoBoard::playStorm(const EmulatedStorm &storm)
{
    m_clock.setOffsetSeconds(0);
    m_log.clear(m_clock.now());
    m_storm = storm;
    m_storm.start(m_clock);
}

void DemoBoard::placeAt(const EmulatedSite &site)
{
    if (!m_storm.isPlaying()) {
        m_clock.setOffsetSeconds(0);
        m_log.clear(m_clock.now());
    }
    m_site = site;
    m_site.start(m_clock);
}

void DemoBoard::injectFault(Fault fault)
{
    m_faults.push_back(fault);
}

void DemoBoard::stopAnsweringAfterOutputReports(int count)
{
    m_reportsBeforeMute = std::max(count, 0);
    m_muted = false;
}

void DemoBoard::unplugAfterOutputReports(int count)
{
    if (count <= 0)
        unplug();
    else
        m_reportsBeforeUnplug = count;
}
