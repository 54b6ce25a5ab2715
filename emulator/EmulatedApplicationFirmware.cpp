#include "emulator/EmulatedApplicationFirmware.h"

#include "emulator/DemoBoard.h"

#include <algorithm>

namespace {

constexpr int reportLength = 65;
constexpr int payloadCapacity = 62;
constexpr int headerLength = 3;
constexpr int maxPayload = 255;
constexpr quint8 readBit = 0x40;

enum Pid : quint8 { ControlPid = 3, RegisterReadPid = 4, RegisterWritePid = 5 };
enum Control : quint8 { ResetCode = 1, InfoCode = 2, ChipCommandCode = 3, NumberCode = 4, BootloaderCode = 0xEB };
enum ResetTarget : quint8 { ResetMcu = 0x01, ResetPeripherals = 0x02, ResetCommunication = 0x80 };
enum Command : quint8 {
    GetFrequency = 1,
    CalibrateRcos,
    CalibrateLco,
    RestoreDefaults,
    SaveSettings,
    ReadMultiRegister,
    ModifyRegister,
    SetBuzzer,
    GetBuzzer,
    SetRtc,
    GetRtc,
    ReadLog,
};

// Arguments each chip command needs.
int argumentCount(quint8 command)
{
    switch (command) {
    case GetFrequency:
    case SetBuzzer:
        return 1;
    case ReadMultiRegister:
    case ReadLog:
        return 2;
    case ModifyRegister:
        return 3;
    case SetRtc:
        return 6;
    default:
        return 0;
    }
}

void appendBigEndian(QByteArray &data, quint32 value, int width)
{
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        data.append(char((value >> shift) & 0xFF));
}

quint32 bigEndian(const QByteArray &data, int from, int width)
{
    quint32 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(data.at(from + i));
    return value;
}

bool validWidth(int width)
{
    return width == 1 || width == 2 || width == 4;
}

} // namespace

EmulatedApplicationFirmware::EmulatedApplicationFirmware(DemoBoard &board)
    : EmulatedHidDevice(board.vendorId, demoBoardApplicationProductId, reportLength, reportLength)
    , m_board(board)
{
    setSerialNumber(board.serialNumber);
}

EmulatedApplicationFirmware::~EmulatedApplicationFirmware()
{
    if (m_board.m_firmware == this) {
        m_board.m_firmware = nullptr;
        // Handing over to the bootloader keeps the board on the bus.
        if (!m_board.m_bootloaderRequested)
            m_board.m_bus = nullptr;
    }
}

bool EmulatedApplicationFirmware::outputReport(const QByteArray &report)
{
    const int sequence = quint8(report.at(1));
    const int count = quint8(report.at(2));
    if (m_board.m_reportsBeforeMute >= 0 && m_board.m_reportsBeforeMute-- == 0)
        m_board.m_muted = true;
    // A late answer leaves once the host has given up on it and sent on.
    m_pending.append(m_late);
    m_late.clear();
    // A count beyond the payload area is outside the format: the report is dropped.
    if (count <= payloadCapacity) {
        // A gap in the sequence means lost reports; a telegram begun before it cannot be whole.
        if (m_lastSequence >= 0 && sequence != ((m_lastSequence + 1) & 0xFF))
            m_stream.clear();
        m_lastSequence = sequence;
        m_stream.append(report.mid(headerLength, count));
        while (m_stream.size() >= headerLength && m_stream.size() >= headerLength + quint8(m_stream.at(1))) {
            const quint8 pid = quint8(m_stream.at(0));
            const int length = quint8(m_stream.at(1));
            m_answerLength = quint8(m_stream.at(2));
            const QByteArray payload = m_stream.mid(headerLength, length);
            m_stream.remove(0, headerLength + length);
            ++m_telegrams;
            handleTelegram(pid, payload);
        }
    }
    sendPending();
    if (m_board.m_reportsBeforeUnplug > 0 && --m_board.m_reportsBeforeUnplug == 0) {
        m_board.m_reportsBeforeUnplug = -1;
        detachLater();
    }
    return true;
}

void EmulatedApplicationFirmware::handleTelegram(quint8 pid, const QByteArray &payload)
{
    const quint8 object = pid & quint8(~readBit);
    quint8 status = Ok;
    QByteArray answerPayload;
    switch (object) {
    case ControlPid:
        answerPayload = runControl(payload, status);
        break;
    case RegisterReadPid:
    case RegisterWritePid:
        answerPayload = runRegister(object, payload, status);
        break;
    default:
        status = Unknown;
        break;
    }
    if (pid & readBit)
        answer(pid, status, answerPayload);
}

QByteArray EmulatedApplicationFirmware::runRegister(quint8 object, const QByteArray &payload, quint8 &status)
{
    EmulatedChip &chip = m_board.chip();
    if (object == RegisterReadPid) {
        // Address in the request's width, value in the width the request expects back.
        const int dataWidth = validWidth(m_answerLength) ? m_answerLength : 1;
        QByteArray value;
        if (!validWidth(payload.size())) {
            status = Malformed;
            return value;
        }
        const quint32 address = bigEndian(payload, 0, payload.size());
        if (address > 0xFF)
            status = Unknown;
        appendBigEndian(value, address > 0xFF ? 0 : chip.readRegister(quint8(address)), dataWidth);
        return value;
    }
    const int width = payload.size() / 2;
    if (payload.size() % 2 != 0 || !validWidth(width)) {
        status = Malformed;
        return QByteArray();
    }
    const quint32 address = bigEndian(payload, 0, width);
    if (address > 0xFF) {
        status = Unknown;
        return QByteArray();
    }
    chip.writeRegister(quint8(address), quint8(bigEndian(payload, width, width)));
    return QByteArray();
}

QByteArray EmulatedApplicationFirmware::runControl(const QByteArray &payload, quint8 &status)
{
    if (payload.isEmpty()) {
        status = Malformed;
        return QByteArray();
    }
    const quint8 code = quint8(payload.at(0));
    QByteArray data(1, char(code));
    switch (code) {
    case ResetCode: {
        const quint8 targets = payload.size() > 1 ? quint8(payload.at(1)) : 0;
        // The microcontroller's own state is the buzzer; the peripheral is the chip; the
        // communication state is whatever of the stream has not been handled yet.
        if (targets & ResetMcu)
            m_board.setBuzzerMode(0);
        if (targets & ResetPeripherals)
            m_board.chip().powerOnReset();
        if (targets & ResetCommunication) {
            m_stream.clear();
            m_pending.clear();
        }
        break;
    }
    case InfoCode:
        data.append(m_board.firmwareInformation.toLatin1().left(maxPayload - 2));
        data.append('\0');
        break;
    case ChipCommandCode:
        return runChipCommand(payload, status);
    case NumberCode:
        data.append(char(DemoBoard::FirmwareMajor));
        data.append(char(DemoBoard::FirmwareMinor));
        data.append(char(DemoBoard::FirmwareMarker));
        break;
    case BootloaderCode:
        // The application stops and the device re-enumerates as the bootloader.
        m_board.m_bootloaderRequested = true;
        detachLater();
        DemoBoardBootloader::takeOver(*this, m_board.bootloader,
                                      [board = &m_board, bus = bus()] { board->plugIn(*bus); });
        break;
    default:
        status = Unknown;
        break;
    }
    return data;
}

QByteArray EmulatedApplicationFirmware::runChipCommand(const QByteArray &payload, quint8 &status)
{
    if (payload.size() < 2) {
        status = Malformed;
        return QByteArray();
    }
    // The log and the clock are the board's own: what it logged meanwhile is there first.
    m_board.logDueStrikes();
    const quint8 command = quint8(payload.at(1));
    const QByteArray args = payload.mid(2);
    // The answer's leading byte repeats the command code, unless the board is set to lead
    // otherwise.
    QByteArray data(1, char(m_board.leadingByte >= 0 ? quint8(m_board.leadingByte) : command));
    if (args.size() < argumentCount(command)) {
        status = Malformed;
        return data;
    }
    const auto arg = [&](int i) { return quint8(args.at(i)); };
    EmulatedChip &chip = m_board.chip();
    switch (command) {
    case GetFrequency:
        appendBigEndian(data, chip.frequency(arg(0)), 4);
        break;
    case CalibrateRcos:
        data.append(char(chip.calibrateRCOs() ? 1 : 0));
        break;
    case CalibrateLco: {
        quint32 frequency = 0;
        data.append(char(chip.calibrateLCO(frequency)));
        appendBigEndian(data, frequency, 4);
        break;
    }
    case RestoreDefaults:
        chip.restoreDefaultSettings();
        break;
    case SaveSettings:
        chip.saveSettings();
        break;
    case ReadMultiRegister: {
        const int count = std::min<int>(arg(1), maxPayload - 1);
        for (int i = 0; i < count; ++i)
            data.append(char(arg(0) + i <= 0xFF ? chip.readRegister(quint8(arg(0) + i)) : 0));
        break;
    }
    case ModifyRegister:
        data.append(char(chip.modifyRegister(arg(0), arg(1), arg(2))));
        break;
    case SetBuzzer:
        m_board.setBuzzerMode(arg(0));
        break;
    case GetBuzzer:
        data.append(char(m_board.buzzerMode()));
        break;
    case SetRtc: {
        // The clock keeps no century: a year byte beyond 99 is no date it can hold.
        const QDateTime time(QDate(2000 + arg(2), arg(1), arg(0)), QTime(arg(3), arg(4), arg(5)), Qt::UTC);
        if (arg(2) <= 99 && time.isValid())
            m_board.setClock(time);
        else
            status = Malformed;
        break;
    }
    case GetRtc: {
        const QDateTime now = m_board.clock().now();
        const char fields[] = {
            char(now.date().day()),  char(now.date().month()),  char(now.date().year() % 100),
            char(now.time().hour()), char(now.time().minute()), char(now.time().second()),
        };
        data.append(fields, sizeof fields);
        break;
    }
    case ReadLog:
        data.append(m_board.log().read(arg(0), std::min<int>(arg(1), maxPayload - 1)));
        break;
    default:
        status = Unknown;
        break;
    }
    return data;
}

void EmulatedApplicationFirmware::answer(quint8 pid, quint8 status, QByteArray payload)
{
    if (m_board.m_muted)
        return;
    std::deque<DemoBoard::Fault> &faults = m_board.m_faults;
    bool countAbove62 = false;
    bool late = false;
    if (!faults.empty()) {
        const DemoBoard::Fault fault = faults.front();
        faults.pop_front();
        switch (fault) {
        case DemoBoard::Fault::NoAnswer:
            return;
        case DemoBoard::Fault::WrongIdentifier:
            pid = quint8(((pid + 1) & ~readBit) | readBit);
            break;
        case DemoBoard::Fault::ShortAnswer:
            payload = payload.left(1);
            break;
        case DemoBoard::Fault::CountAbove62:
            countAbove62 = true;
            break;
        case DemoBoard::Fault::EmptyRead:
            sendPending();
            sendInputReport(QByteArray());
            return;
        case DemoBoard::Fault::LateAnswer:
            late = true;
            break;
        }
    }
    payload = payload.left(maxPayload);
    if (countAbove62)
        sendPending();
    QByteArray &out = late ? m_late : m_pending;
    out.append(char(pid | readBit));
    out.append(char(status));
    out.append(char(payload.size()));
    out.append(payload);
    if (countAbove62)
        sendPending(payloadCapacity + 1);
    else if (m_board.strayAnswers && !late)
        appendStrayAnswers();
}

void EmulatedApplicationFirmware::appendStrayAnswers()
{
    const char stray[] = {char(RegisterReadPid | readBit), char(Ok), 1, char(DemoBoard::StrayValue)};
    const int room = (payloadCapacity - m_pending.size() % payloadCapacity) % payloadCapacity;
    for (int i = 0; i + int(sizeof stray) <= room; i += int(sizeof stray))
        m_pending.append(stray, sizeof stray);
}

void EmulatedApplicationFirmware::sendPending(int firstCount)
{
    bool first = true;
    while (!m_pending.isEmpty()) {
        const QByteArray chunk = m_pending.left(payloadCapacity);
        m_pending.remove(0, chunk.size());
        QByteArray report(headerLength, '\0');
        report[1] = char(++m_inSequence);
        report[2] = char(first && firstCount >= 0 ? firstCount : chunk.size());
        report.append(chunk);
        sendInputReport(report);
        first = false;
    }
}
