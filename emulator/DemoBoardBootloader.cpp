#include "emulator/DemoBoardBootloader.h"

#include "comm/DemoBoardVendor.h"

namespace {

constexpr quint8 commandPrefix = 0x55;
constexpr quint8 programCommand = 0x01;
constexpr quint8 startCommand = 0x02;
constexpr quint8 eraseCommand = 0x03;
constexpr quint8 newerEraseCode = 0xFC;
constexpr quint8 success = 0xFF;
constexpr quint8 refused = 0x00;

quint32 littleEndian32(const QByteArray &data, int from)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(data.at(from + i));
    return value;
}

// Runs then once the device at path has left bus (after the bus has let go of its lock).
void whenGone(EmulatedHidBus *bus, const QString &path, std::function<void()> then)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        bus, &EmulatedHidBus::deviceRemoved, bus,
        [path, then, connection](const QString &removed, quint16, quint16) {
            if (removed != path)
                return;
            const std::function<void()> run = then;
            QObject::disconnect(*connection);
            run();
        },
        Qt::DirectConnection);
}

} // namespace

DemoBoardBootloader::DemoBoardBootloader(quint16 vendorId, std::shared_ptr<Memory> memory,
                                         std::function<void()> startApplication)
    : EmulatedHidDevice(vendorId, demoBoardBootloaderProductId, ReportLength, ReportLength)
    , m_memory(std::move(memory))
    , m_startApplication(std::move(startApplication))
{
}

void DemoBoardBootloader::takeOver(EmulatedHidDevice &leaving, std::shared_ptr<Memory> memory,
                                   std::function<void()> startApplication)
{
    EmulatedHidBus *bus = leaving.bus();
    if (!bus || memory->neverAppears)
        return;
    const quint16 vendorId = leaving.vendorId();
    whenGone(bus, leaving.path(), [bus, vendorId, memory, startApplication] {
        bus->attach(std::make_unique<DemoBoardBootloader>(vendorId, memory, startApplication));
    });
}

bool DemoBoardBootloader::outputReport(const QByteArray &report)
{
    if (report.size() < 10 || quint8(report.at(0)) != commandPrefix)
        return false;
    switch (quint8(report.at(1))) {
    case eraseCommand:
        return erase(littleEndian32(report, 2), littleEndian32(report, 6));
    case programCommand: {
        const int length = quint8(report.at(6));
        if (length < 1 || length > MaxPacketData)
            return false;
        return program(littleEndian32(report, 2), report.mid(7, length));
    }
    case startCommand:
        start();
        return true;
    default:
        return false;
    }
}

bool DemoBoardBootloader::erase(quint32 address, quint32 length)
{
    Memory &memory = *m_memory;
    const qint64 from = 2 * qint64(address);
    if (memory.failErase || from + qint64(length) > memory.flash.size())
        return false;
    if (memory.refuses) {
        replyToErase(false);
        return true;
    }
    ++memory.erases;
    memory.programPackets = 0;
    memory.updatePending = (address == UpdateAddress);
    memory.flash.replace(int(from), int(length), QByteArray(int(length), '\xFF'));
    replyToErase(true);
    return true;
}

bool DemoBoardBootloader::program(quint32 address, const QByteArray &data)
{
    Memory &memory = *m_memory;
    const qint64 from = 2 * qint64(address);
    if (from + data.size() > memory.flash.size())
        return false;
    if (memory.refuses) {
        replyToPacket(false);
        return true;
    }
    if (++memory.programPackets == memory.failProgramPacket)
        return false;
    memory.flash.replace(int(from), data.size(), data);
    replyToPacket(true);
    return true;
}

void DemoBoardBootloader::start()
{
    Memory &memory = *m_memory;
    ++memory.starts;
    const bool updated = memory.updatePending && memory.version == Version::Older;
    memory.updatePending = false;
    if (updated)
        memory.version = Version::Newer;
    // The device resets at once: no reply.
    detachLater();
    EmulatedHidBus *bus = this->bus();
    const quint16 vendorId = this->vendorId();
    const std::shared_ptr<Memory> kept = m_memory;
    const std::function<void()> startApplication = m_startApplication;
    whenGone(bus, path(), [bus, vendorId, kept, startApplication, updated] {
        if (updated)
            bus->attach(std::make_unique<DemoBoardBootloader>(vendorId, kept, startApplication));
        else if (startApplication)
            startApplication();
    });
}

bool DemoBoardBootloader::parseReplies(const QString &text, Memory &memory, QString &error)
{
    if (text != QLatin1String("plain-older") && text != QLatin1String("plain-newer")) {
        error = QStringLiteral("the bootloader's replies are plain-older or plain-newer, not \"%1\"").arg(text);
        return false;
    }
    memory.version = text == QLatin1String("plain-newer") ? Version::Newer : Version::Older;
    memory.plainReplies = true;
    return true;
}

void DemoBoardBootloader::replyToErase(bool erased)
{
    const bool newer = m_memory->version == Version::Newer;
    if (m_memory->plainReplies)
        reply(0, newer ? newerEraseCode : 0, 0);
    else
        reply(commandPrefix, newer ? newerEraseCode : eraseCommand, erased ? success : refused);
}

void DemoBoardBootloader::replyToPacket(bool written)
{
    const bool plain = m_memory->plainReplies;
    reply(plain ? 0 : commandPrefix, plain ? 0 : programCommand, written ? success : refused);
}

void DemoBoardBootloader::reply(quint8 prefix, quint8 code, quint8 status)
{
    QByteArray report(ReportLength, '\0');
    report[0] = char(prefix);
    report[1] = char(code);
    report[2] = char(status);
    sendInputReport(report);
}
