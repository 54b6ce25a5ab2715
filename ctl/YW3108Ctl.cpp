#include "ctl/YW3108Ctl.h"

#include "ctl/StandardStreams.h"

#include "base/KOVRegularFile.h"
#include "base/OperationScope.h"
#include "comm/DemoBoardVendor.h"
#include "comm/hid/DemoBoardList.h"
#include "ctl/SilencedStandardOutput.h"
#include "service/ServiceCommunication.h"
#include "ctl/StandardOutput.h"
#include "sensor/LightningHistory.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108Identification.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

YW3108Ctl::YW3108Ctl(const Options &options)
    : options(options)
{
}

YW3108Ctl::~YW3108Ctl() = default;

bool YW3108Ctl::emulatedBoard(const Options &options)
{
    if (!options.board.isEmpty())
        return options.board == QLatin1String("emulated");
    return qgetenv("YW3108_BOARD") == "emulated";
}

int YW3108Ctl::run()
{
    command = findCommand(options.command);
    if (!command)
        return fail(Usage, QStringLiteral("unknown command \"%1\" (see yw3108ctl --help)").arg(options.command));
    for (const QString &name : qAsConst(options.given)) {
        const Option &option = *findOption(name);
        if (!takes(option, *command))
            return fail(Usage, refusal(option, *command));
    }
    if (const QString problem = demoBoardVendorIdProblem(); !problem.isEmpty())
        return fail(Usage, problem);
    // A map given by name is checked whatever the command, without loading it: a numeric read
    // never needs it, and a script's typo must not pass unnoticed.
    if (!options.mapFile.isEmpty()) {
        KOVRegularFile file(options.mapFile);
        if (!file.openForReading())
            return fail(File, QStringLiteral("register description %1 could not be found or read: %2")
                                  .arg(QDir::toNativeSeparators(options.mapFile), file.errorString()));
    }
    const SilencedStandardOutput silenced(options.quiet);
    // The command is one operation: after a time-out the rest of it gives up at once.
    const OperationScope operation;
    return (this->*command->handler)();
}

int YW3108Ctl::fail(int code, const QString &message)
{
    StandardStreams::write(stderr, QStringLiteral("yw3108ctl: %1\n").arg(message.simplified()));
    return code;
}

int YW3108Ctl::communicationFailure(const QString &what, int status) const
{
    if (status == KOVCommunication::VerifyError)
        return fail(Verify, QStringLiteral("%1: the value read back differs").arg(what));
    if (service && service->errorCode())
        return fail(service->errorCode(), QStringLiteral("%1: %2").arg(what, service->errorMessage()));
    const QString path = communication ? communication->connectedPath() : QString();
    const QVector<HidDeviceInfo> boards = presentDemoBoards();
    const bool present = std::any_of(boards.cbegin(), boards.cend(),
                                     [&path](const HidDeviceInfo &board) { return board.path == path; });
    if (!path.isEmpty() && !present)
        return fail(Communication,
                    QStringLiteral("%1: the demo board at %2 was lost (unplugged or restarted)").arg(what, path));
    return fail(Communication, QStringLiteral("%1: the demo board at %2 did not answer (%3)")
                                   .arg(what, path, KOVCommunication::statusText(status)));
}

QString YW3108Ctl::hex(int value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

bool YW3108Ctl::parseNumber(const QString &text, int max, int &value)
{
    bool ok = false;
    const QString trimmed = text.trimmed();
    const uint number = trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? trimmed.mid(2).toUInt(&ok, 16)
                                                                                     : trimmed.toUInt(&ok, 10);
    if (!ok || number > uint(max))
        return false;
    value = int(number);
    return true;
}

QString YW3108Ctl::dateTimeText(const QDateTime &time)
{
    // With its offset from UTC (+00:00 too, as the journal writes it), so that it means one
    // moment anywhere.
    return time.isValid() ? LightningHistory::isoTimeText(time.toSecsSinceEpoch()) : QString();
}

void YW3108Ctl::print(const QJsonValue &json) const
{
    const QJsonDocument::JsonFormat format = options.pretty ? QJsonDocument::Indented : QJsonDocument::Compact;
    QByteArray text = json.isArray() ? QJsonDocument(json.toArray()).toJson(format)
                                     : QJsonDocument(json.toObject()).toJson(format);
    if (!text.endsWith('\n'))
        text += '\n';
    StandardOutput::write(text);
}

void YW3108Ctl::printLine(const QString &text) const
{
    StandardOutput::write(StandardStreams::encode(text + QLatin1Char('\n')));
}

int YW3108Ctl::loadMap(bool quiet)
{
    if (map)
        return Ok;
    const QString dir = QCoreApplication::applicationDirPath();
    if (!options.mapFile.isEmpty()) {
        mapPath = options.mapFile;
    } else {
        // Beside the program in the build tree, in the data directory when installed.
        mapPath = dir + QStringLiteral("/register_map.xml");
        if (!QFileInfo::exists(mapPath))
            mapPath = QDir::cleanPath(dir + QLatin1Char('/') + QLatin1String(YW3108_CTL_MAP_FROM_BIN));
    }
    const QFileInfo file(mapPath);
    RegisterDescriptionFile description;
    QString error;
    const RegisterDescriptionFile::LoadFailure failure = description.load(file.absolutePath(), file.fileName(), error);
    if (failure != RegisterDescriptionFile::LoadFailure::None) {
        // The window's text for a parse error names the file in the working directory, where the
        // window finds it; here it may lie anywhere, so the path told is the one that was read.
        return quiet ? File
                     : fail(File, QStringLiteral("register description %1: %2")
                                      .arg(QDir::toNativeSeparators(file.absoluteFilePath()),
                                           failure == RegisterDescriptionFile::LoadFailure::NotWellFormed
                                               ? QStringLiteral("not well-formed XML")
                                               : error));
    }
    map = std::move(description);
    return Ok;
}

int YW3108Ctl::resolve(const QString &text, Target &target)
{
    // REG or NAME, then .BIT or .HIGH:LOW for a field; REG is a number or SUB-register form A-S.
    const QString trimmed = text.trimmed();
    const int dot = trimmed.indexOf(QLatin1Char('.'));
    const QString reg = dot < 0 ? trimmed : trimmed.left(dot);
    static const QRegularExpression number(QStringLiteral("^(0[xX][0-9a-fA-F]+|[0-9]+)$"));
    static const QRegularExpression subRegister(
        QStringLiteral("^(0[xX][0-9a-fA-F]+|[0-9]+)-(0[xX][0-9a-fA-F]+|[0-9]+)$"));
    if (reg.isEmpty())
        return fail(Usage, QStringLiteral("\"%1\" names no register").arg(text));
    if (number.match(reg).hasMatch()) {
        int address = 0;
        if (!parseNumber(reg, 255, address))
            return fail(Usage, QStringLiteral("\"%1\" is no register address (0 to 255)").arg(reg));
        target = Target();
        target.address = quint8(address);
        target.addressText = QString::number(address);
        // A register the description knows keeps to it however it is named; an address it does
        // not know (or no description at all) is written as it stands.
        if (loadMap(options.mapFile.isEmpty()) == Ok) {
            const int row = map->indexOfAddress(target.addressText);
            if (row >= 0) {
                if (const int code = describe(row, target))
                    return code;
            }
        } else if (!options.mapFile.isEmpty()) {
            return File;
        }
    } else {
        if (const int code = loadMap())
            return code;
        int row = -1;
        if (const QRegularExpressionMatch match = subRegister.match(reg); match.hasMatch()) {
            int address = 0;
            int subAddress = 0;
            if (!parseNumber(match.captured(1), 255, address) || !parseNumber(match.captured(2), 255, subAddress))
                return fail(Usage, QStringLiteral("\"%1\" is no sub-register address (0 to 255 each)").arg(reg));
            row = map->indexOfAddress(QStringLiteral("%1-%2").arg(address).arg(subAddress));
            if (row < 0)
                return fail(Usage, QStringLiteral("sub-register %1 is not in %2, which would tell its control register")
                                       .arg(reg, QDir::toNativeSeparators(mapPath)));
        } else {
            for (int i = 0; i < map->registerCount() && row < 0; ++i) {
                const RegisterDescription description = map->registerDescription(i);
                if (!description.address.isEmpty() && description.name.compare(reg, Qt::CaseInsensitive) == 0)
                    row = i;
            }
            if (row < 0)
                return fail(Usage, QStringLiteral("no register is named \"%1\" in %2")
                                       .arg(reg, QDir::toNativeSeparators(mapPath)));
        }
        if (const int code = describe(row, target))
            return code;
    }
    target.shownAs = target.name.isEmpty() || number.match(reg).hasMatch()
                         ? reg
                         : QStringLiteral("%1 (%2)").arg(target.name, target.isSubRegister ? target.addressText
                                                                                           : hex(target.address));

    if (dot >= 0) {
        const QStringList bits = trimmed.mid(dot + 1).split(QLatin1Char(':'));
        int high = 0;
        int low = 0;
        if (bits.size() > 2 || !parseNumber(bits.first(), 7, high)
            || !parseNumber(bits.size() == 2 ? bits.last() : bits.first(), 7, low) || low > high)
            return fail(Usage,
                        QStringLiteral("\"%1\": a bit field is REG.BIT or REG.HIGH:LOW with bits 7 to 0").arg(text));
        target.shift = low;
        target.mask = quint8(((1u << (high - low + 1)) - 1) << low);
    }
    return Ok;
}

QString YW3108Ctl::Target::fieldText() const
{
    int high = shift;
    while (high < 7 && (mask >> (high + 1) & 1))
        ++high;
    return high == shift ? QString::number(shift) : QStringLiteral("%1:%2").arg(high).arg(shift);
}

QVector<int> YW3108Ctl::readableRows() const
{
    QVector<int> rows;
    for (const ReadoutEntry &entry : map->buildReadoutList()) {
        const QString address = entry.isSubRegister ? QStringLiteral("%1-%2").arg(entry.address).arg(entry.subAddress)
                                                    : QString::number(entry.address);
        const int row = map->indexOfAddress(address);
        if (row >= 0)
            rows.append(row);
    }
    return rows;
}

int YW3108Ctl::describe(int row, Target &target)
{
    const RegisterDescription description = map->registerDescription(row);
    target = Target();
    target.name = description.name;
    target.addressText = description.address;
    target.address = quint8(RegisterDescriptionFile::addressPart(description.address));
    target.isSubRegister = description.address.contains(QLatin1Char('-'));
    target.described = true;
    if (target.isSubRegister) {
        if (!description.control)
            return fail(File, QStringLiteral("%1 describes no control register for register %2")
                                  .arg(QDir::toNativeSeparators(mapPath), description.address));
        target.subAddress = quint8(RegisterDescriptionFile::subAddressPart(description.address));
        target.controlAddress = description.control->address;
        target.controlMask = description.control->mask();
    }
    target.shownAs = QStringLiteral("%1 (%2)").arg(target.isSubRegister ? target.addressText : hex(target.address),
                                                   target.name);
    target.writable = 0;
    for (const BitDescription &bit : description.bits) {
        if (bit.number < 8 && !bit.ro && bit.used)
            target.writable |= quint8(1u << bit.number);
    }
    return Ok;
}

int YW3108Ctl::readTarget(const Target &target, quint8 &value)
{
    uchar raw = 0;
    const int status = readRaw(target, raw);
    if (status != 0)
        return communicationFailure(QStringLiteral("reading register %1").arg(target.shownAs), status);
    value = quint8((raw & target.mask) >> target.shift);
    return Ok;
}

int YW3108Ctl::readRaw(const Target &target, uchar &raw)
{
    if (!target.isSubRegister)
        return communication->readRegister(target.address, &raw, false, 1);
    communication->setControlRegister(target.controlAddress, target.controlMask);
    return communication->readSubRegister(target.address, &raw, target.subAddress, false, 1);
}

int YW3108Ctl::writeTarget(const Target &target, quint8 value, bool verify)
{
    // The register's bits that the write sets, under the field's mask.
    const quint8 bits = quint8(value << target.shift) & target.mask;
    int status = 0;
    if (target.isSubRegister) {
        communication->setControlRegister(target.controlAddress, target.controlMask);
        status = target.isField()
                     ? communication->modifySubRegister(target.address, target.mask, bits, target.subAddress, false,
                                                        false, 1)
                     : communication->writeSubRegister(target.address, bits, target.subAddress, false, false, 1);
    } else {
        status = target.isField() ? communication->modifyRegister(target.address, target.mask, bits, false, false, 1)
                                  : communication->writeRegister(target.address, bits, false, false, 1);
    }
    if (status != 0)
        return communicationFailure(QStringLiteral("writing register %1").arg(target.shownAs), status);
    if (!verify)
        return Ok;
    // Read back here, with the values to tell: the board's read-modify-write answers with the
    // result, which it does not compare.
    uchar back = 0;
    status = readRaw(target, back);
    if (status != 0)
        return communicationFailure(
            QStringLiteral("register %1: the write was sent, but reading it back failed").arg(target.shownAs), status);
    if ((back & target.mask) != bits)
        return fail(Verify, QStringLiteral("register %1: wrote %2 under mask %3, read back %4")
                                .arg(target.shownAs, hex(bits), hex(target.mask), hex(back)));
    return Ok;
}

int YW3108Ctl::readReadable(const std::function<void(const Target &, quint8)> &each)
{
    for (const int row : readableRows()) {
        Target target;
        if (const int code = describe(row, target))
            return code;
        quint8 value = 0;
        if (const int code = readTarget(target, value))
            return code;
        each(target, value);
    }
    return Ok;
}

QJsonObject YW3108Ctl::registerJson(const Target &target, quint8 value)
{
    QJsonObject object{{QStringLiteral("address"), target.addressText}, {QStringLiteral("value"), value}};
    if (!target.name.isEmpty())
        object.insert(QStringLiteral("name"), target.name);
    if (target.isField()) {
        object.insert(QStringLiteral("field"), target.fieldText());
        object.insert(QStringLiteral("mask"), target.mask);
    }
    return object;
}

int YW3108Ctl::confirmCommand(const char *what)
{
    int mode = 0;
    const int status = communication->getBuzzerState(mode);
    return status == 0 ? Ok : communicationFailure(QString::fromLatin1(what), status);
}

int YW3108Ctl::identification(quint8 &value)
{
    uchar identity = 0;
    const int status = communication->readRegister(YW3108Identification::Register, &identity, false,
                                                   YW3108Identification::TraceLevel);
    if (status != 0)
        return communicationFailure(QStringLiteral("reading the chip identification"), status);
    value = identity;
    return Ok;
}
