#include "ctl/YW3108Ctl.h"

#include "ctl/StandardStreams.h"

#include "base/KOVRegularFile.h"
#include "comm/hid/DemoBoardList.h"
#include "comm/DemoBoardVendor.h"
#include "ctl/SilencedStandardOutput.h"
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
#include <cmath>
#include <cstdio>

YW3108Ctl::YW3108Ctl(const Options &options)
    : options(options)
{
}

YW3108Ctl::~YW3108Ctl() = default;

bool YW3108Ctl::parse(const QStringList &arguments, Options &options, QString &error)
{
    const QVector<WatchOption> watchTable = watchOptions(options);
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const auto watchOption = std::find_if(watchTable.begin(), watchTable.end(), [&argument](const WatchOption &option) {
            const QString name = QLatin1String("--") + QLatin1String(option.name);
            return argument == name || (option.value && argument.startsWith(name + QLatin1Char('=')));
        });
        const auto value = [&](QString &target) {
            const int equals = argument.indexOf(QLatin1Char('='));
            if (equals > 0) {
                target = argument.mid(equals + 1);
                return true;
            }
            if (i + 1 >= arguments.size()) {
                error = QStringLiteral("option %1 needs a value").arg(argument);
                return false;
            }
            target = arguments.at(++i);
            return true;
        };
        if (argument == QLatin1String("--")) {
            // Everything after it is a command or its argument, also when it starts with "--".
            for (++i; i < arguments.size(); ++i) {
                if (options.command.isEmpty())
                    options.command = arguments.at(i);
                else
                    options.arguments << arguments.at(i);
            }
            break;
        }
        if (argument == QLatin1String("--json"))
            options.json = true;
        else if (argument == QLatin1String("--pretty"))
            options.json = options.pretty = true;
        else if (argument == QLatin1String("-q") || argument == QLatin1String("--quiet"))
            options.quiet = true;
        else if (argument == QLatin1String("-v") || argument == QLatin1String("--verbose"))
            options.verbose = true;
        else if (argument == QLatin1String("--any"))
            options.any = true;
        else if (argument == QLatin1String("--csv"))
            options.csv = true;
        else if (argument == QLatin1String("--verify"))
            options.verify = true;
        else if (argument == QLatin1String("--yes"))
            options.yes = true;
        else if (argument == QLatin1String("--apply"))
            options.apply = true;
        else if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            options.help = true;
        else if (argument == QLatin1String("--version"))
            options.version = true;
        else if (argument == QLatin1String("--board") || argument.startsWith(QLatin1String("--board="))) {
            if (!value(options.board))
                return false;
            if (options.board != QLatin1String("real") && options.board != QLatin1String("emulated")) {
                error = QStringLiteral("--board takes real or emulated, not \"%1\"").arg(options.board);
                return false;
            }
        } else if (argument == QLatin1String("--map") || argument.startsWith(QLatin1String("--map="))) {
            if (!value(options.mapFile))
                return false;
        } else if (argument == QLatin1String("--device") || argument.startsWith(QLatin1String("--device="))) {
            if (!value(options.device))
                return false;
            if (options.device.isEmpty()) {
                error = QStringLiteral("--device takes the device path that list shows");
                return false;
            }
        } else if (argument == QLatin1String("--serial") || argument.startsWith(QLatin1String("--serial="))) {
            if (!value(options.serial))
                return false;
            if (options.serial.isEmpty()) {
                error = QStringLiteral("--serial takes the serial number that list shows");
                return false;
            }
        } else if (argument == QLatin1String("--index") || argument.startsWith(QLatin1String("--index="))) {
            QString text;
            if (!value(text))
                return false;
            bool ok = false;
            options.index = text.toInt(&ok);
            if (!ok || options.index < 1) {
                error = QStringLiteral("--index takes a board's number in list's order, from 1, not \"%1\"").arg(text);
                return false;
            }
        } else if (argument == QLatin1String("--wait") || argument.startsWith(QLatin1String("--wait="))) {
            QString text;
            if (!value(text))
                return false;
            bool ok = false;
            options.waitSeconds = text.toDouble(&ok);
            // A year is far beyond any bench; beyond it the milliseconds would not fit.
            if (!ok || !std::isfinite(options.waitSeconds) || options.waitSeconds < 0
                || options.waitSeconds > 366.0 * 24 * 3600) {
                error = QStringLiteral("--wait takes a number of seconds (0 or more), not \"%1\"").arg(text);
                return false;
            }
        } else if (watchOption != watchTable.end()) {
            if (options.watchOption.isEmpty())
                options.watchOption = QLatin1String("--") + QLatin1String(watchOption->name);
            if (watchOption->flag)
                *watchOption->flag = true;
            else if (!value(*watchOption->value))
                return false;
        } else if (argument == QLatin1String("--repeats") || argument.startsWith(QLatin1String("--repeats="))) {
            if (!value(options.repeats))
                return false;
        } else if (argument == QLatin1String("--settle") || argument.startsWith(QLatin1String("--settle="))) {
            if (!value(options.settle))
                return false;
        } else if (argument.startsWith(QLatin1String("-")) && argument.size() > 1) {
            error = QStringLiteral("unknown option %1").arg(argument);
            return false;
        } else if (options.command.isEmpty()) {
            options.command = argument;
        } else {
            options.arguments << argument;
        }
    }
    const auto exclusive = [&error](bool first, bool second, const char *text) {
        if (first && second)
            error = QLatin1String(text);
        return !(first && second);
    };
    const int selectors = int(!options.device.isEmpty()) + int(!options.serial.isEmpty()) + int(options.index > 0);
    return exclusive(options.json, options.csv, "--json and --csv exclude each other")
           && exclusive(options.quiet, options.json || options.csv, "--quiet prints nothing but errors: it excludes --json and --csv")
           && exclusive(options.quiet, options.verbose, "--quiet and --verbose exclude each other")
           && exclusive(selectors > 1, true, "--device, --serial and --index each name a board: give one of them")
           && exclusive(selectors > 0, options.any, "--any takes any free board: it excludes --device, --serial and --index");
}

QVector<YW3108Ctl::WatchOption> YW3108Ctl::watchOptions(Options &options)
{
    return {
        {"interval", &options.interval, nullptr},
        {"for", &options.runFor, nullptr},
        {"journal", &options.journal, nullptr},
        {"alert-km", &options.alertKm, nullptr},
        {"jsonl", nullptr, &options.jsonl},
        {"until-alert", nullptr, &options.untilAlert},
        {"clear-when-full", nullptr, &options.clearWhenFull},
        {"mqtt", &options.mqtt, nullptr},
        {"mqtt-credentials", &options.mqttCredentials, nullptr},
        {"mqtt-cafile", &options.mqttCaFile, nullptr},
        {"mqtt-base", &options.mqttBase, nullptr},
        {"name", &options.name, nullptr},
        {"discovery-prefix", &options.discoveryPrefix, nullptr},
        {"no-discovery", nullptr, &options.noDiscovery},
        {"prometheus-textfile", &options.prometheusTextfile, nullptr},
        {"config", &options.config, nullptr},
        {"no-config", nullptr, &options.noConfig},
    };
}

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
    const bool watching = command->handler == &YW3108Ctl::watch;
    const bool tuning = command->handler == &YW3108Ctl::tune;
    if (options.csv && command->handler != &YW3108Ctl::history && !watching && !tuning)
        return fail(Usage, QStringLiteral("--csv is an option of history, watch and tune only"));
    if (!options.watchOption.isEmpty() && !watching)
        return fail(Usage, QStringLiteral("%1 is an option of watch only").arg(options.watchOption));
    if ((options.apply || !options.repeats.isNull() || !options.settle.isNull()) && !tuning)
        return fail(Usage, QStringLiteral("--repeats, --settle and --apply are options of tune only"));
    if (command->board == BoardUse::None && (hasSelector() || options.any || options.waitSeconds > 0))
        return fail(Usage, QStringLiteral("%1 works without a board: --device, --serial, --index, --any and --wait "
                                          "are of no use to it")
                               .arg(options.command));
    if (command->board == BoardUse::Changes && options.any)
        return fail(Usage, QStringLiteral("%1 changes the board: it takes --device, --serial or --index, not --any")
                               .arg(options.command));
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
    return (this->*command->handler)();
}

int YW3108Ctl::fail(int code, const QString &message)
{
    StandardStreams::write(stderr, QStringLiteral("yw3108ctl: %1\n").arg(message.simplified()));
    return code;
}

int YW3108Ctl::communicationFailure(const QString &what, int status) const
{
    if (status == -4)
        return fail(Verify, QStringLiteral("%1: the value read back differs").arg(what));
    const QString path = communication ? communication->connectedPath() : QString();
    const QVector<HidDeviceInfo> boards = presentDemoBoards();
    const bool present = std::any_of(boards.cbegin(), boards.cend(),
                                     [&path](const HidDeviceInfo &board) { return board.path == path; });
    if (!path.isEmpty() && !present)
        return fail(Communication, QStringLiteral("%1: the demo board at %2 was lost (unplugged or restarted)")
                                       .arg(what, path));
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
    const uint number = trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                            ? trimmed.mid(2).toUInt(&ok, 16)
                            : trimmed.toUInt(&ok, 10);
    if (!ok || number > uint(max))
        return false;
    value = int(number);
    return true;
}

QString YW3108Ctl::dateTimeText(const QDateTime &time)
{
    // With its offset from UTC, also for a local time, so that it means one moment anywhere.
    return time.isValid() ? time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate) : QString();
}

void YW3108Ctl::print(const QJsonValue &json) const
{
    const QJsonDocument::JsonFormat format = options.pretty ? QJsonDocument::Indented : QJsonDocument::Compact;
    QByteArray text = json.isArray() ? QJsonDocument(json.toArray()).toJson(format)
                                     : QJsonDocument(json.toObject()).toJson(format);
    if (!text.endsWith('\n'))
        text += '\n';
    StandardStreams::writeUtf8(stdout, text);
}

void YW3108Ctl::printLine(const QString &text) const
{
    StandardStreams::write(stdout, text + QLatin1Char('\n'));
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
    try {
        description.loadRegisterFile(file.absolutePath(), file.fileName());
    } catch (const QString &error) {
        // The loader's parse error names the file in the working directory, where the window
        // finds it; here it may lie anywhere, so the path told is the one that was read.
        static const QString parseError = QStringLiteral("XML parse error in file: ");
        return quiet ? File
                     : fail(File, QStringLiteral("register description %1: %2")
                                      .arg(QDir::toNativeSeparators(file.absoluteFilePath()),
                                           error.startsWith(parseError) ? QStringLiteral("not well-formed XML") : error));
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
    static const QRegularExpression subRegister(QStringLiteral("^(0[xX][0-9a-fA-F]+|[0-9]+)-(0[xX][0-9a-fA-F]+|[0-9]+)$"));
    if (reg.isEmpty())
        return fail(Usage, QStringLiteral("\"%1\" names no register").arg(text));
    if (number.match(reg).hasMatch()) {
        int address = 0;
        if (!parseNumber(reg, 255, address))
            return fail(Usage, QStringLiteral("\"%1\" is no register address (0 to 255)").arg(reg));
        target = Target();
        target.address = quint8(address);
        target.addressText = QString::number(address);
        // A plain address is written as it stands; the description, where there is one, only names it.
        if (loadMap(options.mapFile.isEmpty()) == Ok) {
            const int row = map->indexOfAddress(target.addressText);
            if (row >= 0)
                target.name = map->registerDescription(row).name;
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
                return fail(Usage, QStringLiteral("no register is named \"%1\" in %2").arg(reg, QDir::toNativeSeparators(mapPath)));
        }
        if (const int code = describe(row, target))
            return code;
    }
    target.shownAs = target.name.isEmpty() || number.match(reg).hasMatch()
                         ? reg
                         : QStringLiteral("%1 (%2)").arg(target.name, target.isSubRegister ? target.addressText : hex(target.address));

    if (dot >= 0) {
        const QStringList bits = trimmed.mid(dot + 1).split(QLatin1Char(':'));
        int high = 0;
        int low = 0;
        if (bits.size() > 2 || !parseNumber(bits.first(), 7, high)
            || !parseNumber(bits.size() == 2 ? bits.last() : bits.first(), 7, low) || low > high)
            return fail(Usage, QStringLiteral("\"%1\": a bit field is REG.BIT or REG.HIGH:LOW with bits 7 to 0")
                                   .arg(text));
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

