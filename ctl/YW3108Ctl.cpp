#include "ctl/YW3108Ctl.h"

#include "base/KOVRegularFile.h"
#include "comm/DemoBoardVendor.h"
#include "comm/hid/HidBackend.h"
#include "firmware/FirmwareImageCheck.h"
#include "firmware/KOVFirmwareUpgrader.h"
#include "firmware/PicUSBBootloader.h"
#include "sensor/LightningHistory.h"
#include "sensor/YW3108Communication.h"
#include "trace/KOVProgramFile.h"
#include "trace/KOVStandardTracePlayer.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr quint8 identityRegister = 0x34;
constexpr quint8 identityValue = 0x42;

const char *const buzzerModes[] = {"off", "lightning", "all"};

// A register number or value: "0x" and hexadecimal digits, or decimal; false outside 0 to max.
bool parseNumber(const QString &text, int max, int &value)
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

// The lines of a program file as the program player reads them.
class ProgramLines : public QAbstractTableModel
{
public:
    explicit ProgramLines(const QList<QStringList> &rows)
        : rows(rows)
    {
        for (const QStringList &row : rows)
            columns = qMax(columns, row.size());
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : rows.size(); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : columns; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.column() >= rows.at(index.row()).size())
            return {};
        return rows.at(index.row()).at(index.column());
    }

private:
    const QList<QStringList> rows;
    int columns = 0;
};

// Sends the standard output to /dev/null while it lives: the upgrader writes its diagnostics
// and a dot per packet there, which would break a JSON document or the progress bar's line.
class SilencedStandardOutput
{
public:
    explicit SilencedStandardOutput(bool silence)
    {
        if (!silence)
            return;
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0)
            return;
        saved = ::dup(STDOUT_FILENO);
        if (saved >= 0 && ::dup2(null, STDOUT_FILENO) < 0) {
            ::close(saved);
            saved = -1;
        }
        ::close(null);
    }
    ~SilencedStandardOutput()
    {
        if (saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    SilencedStandardOutput(const SilencedStandardOutput &) = delete;
    SilencedStandardOutput &operator=(const SilencedStandardOutput &) = delete;

private:
    int saved = -1;
};

QString dateTimeText(const QDateTime &time)
{
    return time.isValid() ? time.toString(Qt::ISODate) : QString();
}

QString secondsText(qint64 secondsSince1970)
{
    return dateTimeText(QDateTime::fromSecsSinceEpoch(secondsSince1970));
}
} // namespace

YW3108Ctl::YW3108Ctl(const Options &options)
    : options(options)
{
}

YW3108Ctl::~YW3108Ctl() = default;

bool YW3108Ctl::parse(const QStringList &arguments, Options &options, QString &error)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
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
        else if (argument == QLatin1String("--csv"))
            options.csv = true;
        else if (argument == QLatin1String("--verify"))
            options.verify = true;
        else if (argument == QLatin1String("--yes"))
            options.yes = true;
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
        } else if (argument.startsWith(QLatin1String("--"))) {
            error = QStringLiteral("unknown option %1").arg(argument);
            return false;
        } else if (options.command.isEmpty()) {
            options.command = argument;
        } else {
            options.arguments << argument;
        }
    }
    if (options.json && options.csv) {
        error = QStringLiteral("--json and --csv exclude each other");
        return false;
    }
    return true;
}

bool YW3108Ctl::emulatedBoard(const Options &options)
{
    if (!options.board.isEmpty())
        return options.board == QLatin1String("emulated");
    return qgetenv("YW3108_BOARD") == "emulated";
}

int YW3108Ctl::run()
{
    using Command = int (YW3108Ctl::*)();
    static const QMap<QString, Command> commands = {
        {QStringLiteral("list"), &YW3108Ctl::list},
        {QStringLiteral("info"), &YW3108Ctl::info},
        {QStringLiteral("read"), &YW3108Ctl::read},
        {QStringLiteral("write"), &YW3108Ctl::write},
        {QStringLiteral("modify"), &YW3108Ctl::modify},
        {QStringLiteral("dump"), &YW3108Ctl::dump},
        {QStringLiteral("restore"), &YW3108Ctl::restore},
        {QStringLiteral("history"), &YW3108Ctl::history},
        {QStringLiteral("sync-clock"), &YW3108Ctl::syncClock},
        {QStringLiteral("calibrate"), &YW3108Ctl::calibrate},
        {QStringLiteral("measure"), &YW3108Ctl::measure},
        {QStringLiteral("buzzer"), &YW3108Ctl::buzzer},
        {QStringLiteral("store"), &YW3108Ctl::store},
        {QStringLiteral("restore-defaults"), &YW3108Ctl::restoreDefaults},
        {QStringLiteral("run"), &YW3108Ctl::runProgram},
        {QStringLiteral("flash"), &YW3108Ctl::flash},
    };
    const auto command = commands.constFind(options.command);
    if (command == commands.constEnd())
        return fail(Usage, QStringLiteral("unknown command \"%1\" (see yw3108ctl --help)").arg(options.command));
    if (options.csv && options.command != QLatin1String("history"))
        return fail(Usage, QStringLiteral("--csv is an option of history only"));
    // A map given by name is checked whatever the command, without loading it: a numeric read
    // never needs it, and a script's typo must not pass unnoticed.
    if (!options.mapFile.isEmpty()) {
        KOVRegularFile file(options.mapFile);
        if (!file.openForReading())
            return fail(File, QStringLiteral("register description %1 could not be found or read: %2")
                                  .arg(options.mapFile, file.errorString()));
    }
    return (this->**command)();
}

int YW3108Ctl::fail(int code, const QString &message)
{
    std::fprintf(stderr, "yw3108ctl: %s\n", message.simplified().toLocal8Bit().constData());
    return code;
}

int YW3108Ctl::communicationFailure(const QString &what, int status)
{
    if (status == -4)
        return fail(Verify, QStringLiteral("%1: the value read back differs").arg(what));
    return fail(Communication, QStringLiteral("%1: %2").arg(what, KOVCommunication::statusText(status)));
}

QString YW3108Ctl::hex(int value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

void YW3108Ctl::print(const QJsonValue &json) const
{
    const QByteArray text = json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Indented)
                                           : QJsonDocument(json.toObject()).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
}

void YW3108Ctl::printLine(const QString &text) const
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
}

int YW3108Ctl::connect()
{
    communication = std::make_unique<YW3108Communication>();
    if (communication->connectDevice() == 0)
        return Ok;
    for (const HidDeviceInfo &device : hidBackend().enumerate()) {
        if (device.vendorId == demoBoardVendorId() && device.productId == demoBoardBootloaderProductId)
            return fail(NoBoard, QStringLiteral("the demo board at %1 runs its bootloader: flash an image to "
                                                "bring its application back")
                                     .arg(device.path));
    }
    return fail(NoBoard, QStringLiteral("no demo board found (USB ID %1:%2), or it is held by another program")
                             .arg(demoBoardVendorId(), 4, 16, QLatin1Char('0'))
                             .arg(demoBoardApplicationProductId, 4, 16, QLatin1Char('0')));
}

int YW3108Ctl::loadMap()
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
        return fail(File, QStringLiteral("register description %1: %2").arg(mapPath, error));
    }
    map = std::move(description);
    return Ok;
}

int YW3108Ctl::resolve(const QString &text, Target &target)
{
    int number = 0;
    if (parseNumber(text, 255, number)) {
        target.address = quint8(number);
        target.addressText = QString::number(number);
        return Ok;
    }
    static const QRegularExpression numeric(QStringLiteral("^\\s*(0[xX][0-9a-fA-F]+|[0-9]+)\\s*$"));
    if (numeric.match(text).hasMatch())
        return fail(Usage, QStringLiteral("\"%1\" is no register address (0 to 255)").arg(text.trimmed()));
    // NAME, NAME.BIT or NAME.HIGH:LOW
    const int dot = text.indexOf(QLatin1Char('.'));
    const QString name = dot < 0 ? text : text.left(dot);
    if (name.isEmpty())
        return fail(Usage, QStringLiteral("\"%1\" names no register").arg(text));
    if (const int code = loadMap())
        return code;
    int row = -1;
    for (int i = 0; i < map->registerCount() && row < 0; ++i) {
        const RegisterDescription description = map->registerDescription(i);
        if (!description.address.isEmpty() && description.name.compare(name, Qt::CaseInsensitive) == 0)
            row = i;
    }
    if (row < 0)
        return fail(Usage, QStringLiteral("no register is named \"%1\" in %2").arg(name, mapPath));
    if (const int code = describe(row, target))
        return code;

    if (dot >= 0) {
        const QStringList bits = text.mid(dot + 1).split(QLatin1Char(':'));
        int high = 0;
        int low = 0;
        if (bits.size() > 2 || !parseNumber(bits.first(), 7, high)
            || !parseNumber(bits.size() == 2 ? bits.last() : bits.first(), 7, low) || low > high)
            return fail(Usage, QStringLiteral("\"%1\": a bit field is NAME.BIT or NAME.HIGH:LOW with bits 7 to 0")
                                   .arg(text));
        target.shift = low;
        target.mask = quint8(((1u << (high - low + 1)) - 1) << low);
    }
    return Ok;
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
    if (target.isSubRegister) {
        if (!description.control)
            return fail(File, QStringLiteral("%1 describes no control register for register %2")
                                  .arg(mapPath, description.address));
        target.subAddress = quint8(RegisterDescriptionFile::subAddressPart(description.address));
        target.controlAddress = description.control->address;
        target.controlMask = description.control->mask();
    }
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
    int status = 0;
    if (target.isSubRegister) {
        communication->setControlRegister(target.controlAddress, target.controlMask);
        status = communication->readSubRegister(target.address, &raw, target.subAddress, false, 1);
    } else {
        status = communication->readRegister(target.address, &raw, false, 1);
    }
    if (status != 0)
        return communicationFailure(QStringLiteral("reading register %1").arg(target.addressText), status);
    value = quint8((raw & target.mask) >> target.shift);
    return Ok;
}

int YW3108Ctl::writeTarget(const Target &target, quint8 value, bool verify)
{
    const QString what = QStringLiteral("writing register %1").arg(target.addressText);
    int status = 0;
    if (target.isSubRegister) {
        communication->setControlRegister(target.controlAddress, target.controlMask);
        status = target.mask == 0xFF
                     ? communication->writeSubRegister(target.address, value, target.subAddress, verify, false, 1)
                     : communication->modifySubRegister(target.address, target.mask, quint8(value << target.shift),
                                                        target.subAddress, verify, false, 1);
        return status == 0 ? Ok : communicationFailure(what, status);
    }
    if (target.mask == 0xFF)
        status = communication->writeRegister(target.address, value, verify, false, 1);
    else
        status = communication->modifyRegister(target.address, target.mask, quint8(value << target.shift), verify,
                                               false, 1);
    if (status != 0)
        return communicationFailure(what, status);
    // The board's read-modify-write answers with the result, which it does not compare: read it
    // back here.
    if (verify && target.mask != 0xFF) {
        uchar back = 0;
        status = communication->readRegister(target.address, &back, false, 1);
        if (status != 0)
            return communicationFailure(QStringLiteral("verifying register %1").arg(target.addressText), status);
        if ((back & target.mask) != (quint8(value << target.shift) & target.mask))
            return communicationFailure(what, -4);
    }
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
    return QJsonObject{{QStringLiteral("address"), target.addressText},
                       {QStringLiteral("name"), target.name},
                       {QStringLiteral("value"), value}};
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
    const int status = communication->readRegister(identityRegister, &identity, false, 99);
    if (status != 0)
        return communicationFailure(QStringLiteral("reading the chip identification"), status);
    value = identity;
    return Ok;
}

int YW3108Ctl::list()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("list takes no arguments"));
    QJsonArray boards;
    for (const HidDeviceInfo &device : hidBackend().enumerate()) {
        QString mode;
        if (device.vendorId == demoBoardVendorId() && device.productId == demoBoardApplicationProductId)
            mode = QStringLiteral("application");
        else if (device.vendorId == demoBoardVendorId() && device.productId == demoBoardBootloaderProductId)
            mode = QStringLiteral("bootloader");
        else
            continue;
        boards.append(QJsonObject{{QStringLiteral("mode"), mode},
                                  {QStringLiteral("path"), device.path},
                                  {QStringLiteral("vendorId"), device.vendorId},
                                  {QStringLiteral("productId"), device.productId}});
        if (!options.json)
            printLine(QStringLiteral("%1 %2:%3 %4")
                          .arg(mode, -11)
                          .arg(device.vendorId, 4, 16, QLatin1Char('0'))
                          .arg(device.productId, 4, 16, QLatin1Char('0'))
                          .arg(device.path));
    }
    if (options.json)
        print(boards);
    return boards.isEmpty() ? NoBoard : Ok;
}

int YW3108Ctl::info()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("info takes no arguments"));
    if (const int code = connect())
        return code;
    quint8 identity = 0;
    if (const int code = identification(identity))
        return code;
    QString firmware;
    if (const int status = communication->getFirmwareInformation(firmware))
        return communicationFailure(QStringLiteral("reading the firmware information"), status);
    quint32 number = 0;
    if (const int status = communication->getFirmwareNumber(number))
        return communicationFailure(QStringLiteral("reading the firmware number"), status);
    const int major = int(number >> 16 & 0xFF);
    const int minor = int(number >> 8 & 0xFF);
    const int marker = int(number & 0xFF);
    const bool identified = identity == identityValue;
    if (options.json) {
        print(QJsonObject{{QStringLiteral("identification"), identity},
                          {QStringLiteral("identified"), identified},
                          {QStringLiteral("firmware"), firmware},
                          {QStringLiteral("firmwareMajor"), major},
                          {QStringLiteral("firmwareMinor"), minor},
                          {QStringLiteral("firmwareMarker"), marker}});
    } else {
        printLine(QStringLiteral("chip: %1 (register 0x34 reads %2)")
                      .arg(identified ? QStringLiteral("YW3108") : QStringLiteral("not identified"), hex(identity)));
        printLine(QStringLiteral("firmware: %1").arg(firmware));
        printLine(QStringLiteral("firmware number: %1.%2 (marker %3)").arg(major).arg(minor).arg(marker));
    }
    return Ok;
}

int YW3108Ctl::read()
{
    if (options.arguments.size() > 1)
        return fail(Usage, QStringLiteral("read takes one register: read [REG|NAME|all]"));
    const QString which = options.arguments.value(0, QStringLiteral("all"));
    if (which != QLatin1String("all")) {
        Target target;
        if (const int code = resolve(which, target))
            return code;
        if (const int code = connect())
            return code;
        quint8 value = 0;
        if (const int code = readTarget(target, value))
            return code;
        if (options.json) {
            QJsonObject object{{QStringLiteral("address"), target.addressText}, {QStringLiteral("value"), value}};
            if (!target.name.isEmpty())
                object.insert(QStringLiteral("name"), target.name);
            print(object);
        } else {
            printLine(target.mask == 0xFF ? hex(value) : QString::number(value));
        }
        return Ok;
    }

    if (const int code = loadMap())
        return code;
    if (const int code = connect())
        return code;
    QJsonArray registers;
    const int code = readReadable([&](const Target &target, quint8 value) {
        if (options.json)
            registers.append(registerJson(target, value));
        else
            printLine(QStringLiteral("%1 %2 %3").arg(target.addressText, 5).arg(target.name, -16).arg(hex(value)));
    });
    if (code)
        return code;
    if (options.json)
        print(registers);
    return Ok;
}

int YW3108Ctl::write()
{
    QString targetText;
    QString valueText;
    if (options.arguments.size() == 2) {
        targetText = options.arguments.at(0);
        valueText = options.arguments.at(1);
    } else if (options.arguments.size() == 1 && options.arguments.at(0).contains(QLatin1Char('='))) {
        const int equals = options.arguments.at(0).indexOf(QLatin1Char('='));
        targetText = options.arguments.at(0).left(equals);
        valueText = options.arguments.at(0).mid(equals + 1);
    } else {
        return fail(Usage, QStringLiteral("write takes REG VALUE or NAME=VALUE"));
    }
    Target target;
    if (const int code = resolve(targetText, target))
        return code;
    int value = 0;
    const int max = target.mask >> target.shift;
    if (!parseNumber(valueText, max, value))
        return fail(Usage, QStringLiteral("\"%1\" is no value for %2 (0 to %3)").arg(valueText, targetText).arg(max));
    if (!target.name.isEmpty()) {
        // Named registers keep to the bits their description lets be written.
        if ((target.mask & target.writable) != target.mask && target.mask != 0xFF)
            return fail(Usage, QStringLiteral("%1 holds bits that are read-only or not used").arg(targetText));
        if (target.mask == 0xFF && target.writable != 0xFF) {
            if (target.writable == 0)
                return fail(Usage, QStringLiteral("register %1 is read-only").arg(target.name));
            if (value & ~target.writable)
                return fail(Usage, QStringLiteral("%1 sets bits of %2 that are read-only or not used (writable: %3)")
                                       .arg(hex(value), target.name, hex(target.writable)));
            target.mask = target.writable;
        }
    }
    if (const int code = connect())
        return code;
    if (const int code = writeTarget(target, quint8(value), options.verify))
        return code;
    if (options.json)
        print(QJsonObject{{QStringLiteral("address"), target.addressText},
                          {QStringLiteral("value"), value},
                          {QStringLiteral("verified"), options.verify}});
    return Ok;
}

int YW3108Ctl::modify()
{
    if (options.arguments.size() != 3)
        return fail(Usage, QStringLiteral("modify takes REG MASK VALUE"));
    Target target;
    if (const int code = resolve(options.arguments.at(0), target))
        return code;
    if (target.mask != 0xFF)
        return fail(Usage, QStringLiteral("modify takes a whole register; write NAME.BITS=VALUE sets a field"));
    int mask = 0;
    int value = 0;
    if (!parseNumber(options.arguments.at(1), 255, mask) || !parseNumber(options.arguments.at(2), 255, value))
        return fail(Usage, QStringLiteral("MASK and VALUE are numbers from 0 to 255"));
    if (const int code = connect())
        return code;
    target.mask = quint8(mask);
    if (const int code = writeTarget(target, quint8(value), options.verify))
        return code;
    target.mask = 0xFF;
    quint8 result = 0;
    if (const int code = readTarget(target, result))
        return code;
    if (options.json)
        print(QJsonObject{{QStringLiteral("address"), target.addressText},
                          {QStringLiteral("mask"), mask},
                          {QStringLiteral("value"), value},
                          {QStringLiteral("result"), result},
                          {QStringLiteral("verified"), options.verify}});
    else
        printLine(hex(result));
    return Ok;
}

int YW3108Ctl::dump()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("dump takes no arguments; its JSON goes to the standard output"));
    if (const int code = loadMap())
        return code;
    if (const int code = connect())
        return code;
    quint8 identity = 0;
    if (const int code = identification(identity))
        return code;
    QJsonArray registers;
    const int code = readReadable([&](const Target &target, quint8 value) {
        registers.append(registerJson(target, value));
    });
    if (code)
        return code;
    print(QJsonObject{{QStringLiteral("chip"), QStringLiteral("YW3108")},
                      {QStringLiteral("identification"), identity},
                      {QStringLiteral("registers"), registers}});
    return Ok;
}

int YW3108Ctl::restore()
{
    if (options.arguments.size() != 1)
        return fail(Usage, QStringLiteral("restore takes the FILE written by dump"));
    const QString fileName = options.arguments.at(0);
    KOVRegularFile file(fileName);
    // A dump is a few kilobytes; anything far larger is not one.
    constexpr qint64 maxDumpSize = 1 << 20;
    if (!file.openForReading())
        return fail(File, QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()));
    if (file.size() > maxDumpSize)
        return fail(File, QStringLiteral("%1 is too large for a register dump").arg(fileName));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    const QJsonObject dumped = document.object();
    const QJsonValue identityValue = dumped.value(QStringLiteral("identification"));
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || !dumped.value(QStringLiteral("registers")).isArray() || !identityValue.isDouble())
        return fail(File, QStringLiteral("%1 is not a register dump of yw3108ctl").arg(fileName));

    if (const int code = loadMap())
        return code;
    if (const int code = connect())
        return code;
    quint8 identity = 0;
    if (const int code = identification(identity))
        return code;
    if (identityValue.toInt(-1) != identity)
        return fail(File, QStringLiteral("%1 was dumped from another chip (identification %2, this board's reads %3)")
                              .arg(fileName, hex(identityValue.toInt(-1)), hex(identity)));

    // Checked as a whole before anything is written.
    struct Entry
    {
        Target target;
        quint8 value;
    };
    QVector<Entry> entries;
    for (const QJsonValue &item : dumped.value(QStringLiteral("registers")).toArray()) {
        const QJsonObject entry = item.toObject();
        const QString address = entry.value(QStringLiteral("address")).toString();
        const int value = entry.value(QStringLiteral("value")).toInt(-1);
        const int row = map->indexOfAddress(address);
        if (address.isEmpty() || value < 0 || value > 255)
            return fail(File, QStringLiteral("%1 holds an entry without an address and a value from 0 to 255")
                                  .arg(fileName));
        if (row < 0)
            continue;
        Target target;
        if (const int code = describe(row, target))
            return code;
        if (target.writable == 0)
            continue;
        target.mask = target.writable;
        entries.append({target, quint8(value & target.writable)});
    }

    QJsonArray restored;
    for (const Entry &entry : qAsConst(entries)) {
        if (const int code = writeTarget(entry.target, entry.value, true))
            return code;
        if (options.json)
            restored.append(QJsonObject{{QStringLiteral("address"), entry.target.addressText},
                                        {QStringLiteral("name"), entry.target.name},
                                        {QStringLiteral("mask"), entry.target.mask},
                                        {QStringLiteral("value"), entry.value}});
        else
            printLine(QStringLiteral("%1 %2 %3 (mask %4) verified")
                          .arg(entry.target.addressText, 5)
                          .arg(entry.target.name, -16)
                          .arg(hex(entry.value), hex(entry.target.mask)));
    }
    if (options.json)
        print(restored);
    return Ok;
}

int YW3108Ctl::history()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("history takes no arguments"));
    if (const int code = connect())
        return code;
    LightningHistory log;
    const QDateTime now = QDateTime::currentDateTime();
    if (!log.read(*communication, now))
        return fail(Communication, QStringLiteral("could not read the lightning log"));
    if (options.csv) {
        std::fputs(LightningHistory::exportText(log.events()).toLocal8Bit().constData(), stdout);
        return Ok;
    }
    if (options.json) {
        QJsonArray events;
        for (const LightningHistory::Event &event : log.events())
            events.append(QJsonObject{{QStringLiteral("time"), secondsText(event.correctedTime)},
                                      {QStringLiteral("recorded"), secondsText(event.recordedTime)},
                                      {QStringLiteral("distance"), event.distance},
                                      {QStringLiteral("text"), LightningHistory::distanceText(event.distance)}});
        print(QJsonObject{{QStringLiteral("pc"), dateTimeText(now)},
                          {QStringLiteral("board"), dateTimeText(log.boardTime())},
                          {QStringLiteral("reference"), dateTimeText(log.referenceTime())},
                          {QStringLiteral("driftFactor"), log.driftFactor()},
                          {QStringLiteral("events"), events}});
        return Ok;
    }
    for (const LightningHistory::Event &event : log.events())
        printLine(LightningHistory::timeText(event.correctedTime) + QLatin1Char('\t')
                  + LightningHistory::distanceText(event.distance));
    return Ok;
}

int YW3108Ctl::syncClock()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("sync-clock takes no arguments"));
    if (!options.yes)
        return fail(Usage, QStringLiteral("sync-clock deletes the board's lightning log: give --yes to go ahead"));
    if (const int code = connect())
        return code;
    const QDateTime now = QDateTime::currentDateTime();
    if (communication->setRTCTime(now) != 0)
        return fail(Communication, QStringLiteral("could not set the board clock"));
    if (const int code = confirmCommand("setting the board clock"))
        return code;
    if (options.json)
        print(QJsonObject{{QStringLiteral("clock"), dateTimeText(now)}});
    else
        printLine(QStringLiteral("board clock set to %1; the lightning log is cleared")
                      .arg(LightningHistory::timeText(now.toSecsSinceEpoch())));
    return Ok;
}

int YW3108Ctl::calibrate()
{
    const QString which = options.arguments.value(0);
    if (options.arguments.size() != 1 || (which != QLatin1String("lco") && which != QLatin1String("rco")))
        return fail(Usage, QStringLiteral("calibrate takes lco or rco"));
    if (const int code = connect())
        return code;
    if (which == QLatin1String("rco")) {
        if (const int status = communication->calibrateRCOs())
            return communicationFailure(QStringLiteral("calibrating the RC oscillators"), status);
        return measure();
    }
    quint8 step = 0;
    quint32 frequency = 0;
    if (const int status = communication->calibrateLCO(step, frequency))
        return communicationFailure(QStringLiteral("calibrating the LC oscillator"), status);
    if (options.json)
        print(QJsonObject{{QStringLiteral("lcoHz"), qint64(frequency)},
                          {QStringLiteral("tuningStep"), step},
                          {QStringLiteral("tuningCapacitorPf"), step * 8}});
    else
        printLine(QStringLiteral("LCO %1 Hz, tuning capacitor %2 pF").arg(frequency).arg(step * 8));
    return Ok;
}

int YW3108Ctl::measure()
{
    if (options.command == QLatin1String("measure") && !options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("measure takes no arguments"));
    if (!communication) {
        if (const int code = connect())
            return code;
    }
    static const char *const names[] = {"TRCO", "SRCO", "LCO"};
    QJsonObject json;
    QStringList lines;
    for (quint8 oscillator = 1; oscillator <= 3; ++oscillator) {
        quint32 frequency = 0;
        const QString name = QLatin1String(names[oscillator - 1]);
        if (const int status = communication->getFrequencyResult(oscillator, frequency))
            return communicationFailure(QStringLiteral("measuring %1").arg(name), status);
        json.insert(name.toLower() + QStringLiteral("Hz"), qint64(frequency));
        lines << QStringLiteral("%1 %2 Hz").arg(name, -4).arg(frequency);
    }
    if (options.json)
        print(json);
    else
        for (const QString &line : qAsConst(lines))
            printLine(line);
    return Ok;
}

int YW3108Ctl::buzzer()
{
    if (options.arguments.size() > 1)
        return fail(Usage, QStringLiteral("buzzer takes off, lightning or all"));
    int mode = -1;
    if (!options.arguments.isEmpty()) {
        for (int i = 0; i < 3; ++i)
            if (options.arguments.at(0) == QLatin1String(buzzerModes[i]))
                mode = i;
        if (mode < 0)
            return fail(Usage, QStringLiteral("buzzer takes off, lightning or all, not \"%1\"").arg(options.arguments.at(0)));
    }
    if (const int code = connect())
        return code;
    if (mode >= 0)
        communication->setBuzzer(mode);
    // The mode command brings no answer: the board's own state tells whether it took it.
    int state = 0;
    if (const int status = communication->getBuzzerState(state))
        return communicationFailure(QStringLiteral("reading the buzzer mode"), status);
    if (mode >= 0 && state != mode)
        return fail(Verify, QStringLiteral("the board's buzzer mode is %1 after setting %2").arg(state).arg(mode));
    const QString text = state >= 0 && state <= 2 ? QLatin1String(buzzerModes[state]) : QString::number(state);
    if (options.json)
        print(QJsonObject{{QStringLiteral("buzzer"), text}, {QStringLiteral("mode"), state}});
    else
        printLine(text);
    return Ok;
}

int YW3108Ctl::store()
{
    return settingsCommand(&YW3108Communication::saveSettings, "storing the settings", "stored");
}

int YW3108Ctl::restoreDefaults()
{
    return settingsCommand(&YW3108Communication::restoreDefaultSettings, "restoring the default settings",
                           "defaultsRestored");
}

int YW3108Ctl::settingsCommand(int (YW3108Communication::*command)(), const char *what, const char *jsonKey)
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("%1 takes no arguments").arg(options.command));
    if (const int code = connect())
        return code;
    (communication.get()->*command)();
    if (const int code = confirmCommand(what))
        return code;
    if (options.json)
        print(QJsonObject{{QLatin1String(jsonKey), true}});
    return Ok;
}

int YW3108Ctl::runProgram()
{
    if (options.arguments.size() != 1)
        return fail(Usage, QStringLiteral("run takes one PROGRAM_FILE"));
    const QString fileName = options.arguments.at(0);
    // Opened here only for the reason of a refusal, which the reader keeps to itself.
    KOVRegularFile file(fileName);
    if (!file.openForReading())
        return fail(File, QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()));
    file.close();
    QString text;
    QString refusal;
    QList<QStringList> rows;
    const bool parsed = readTraceFile(fileName, text, &refusal) && parseProgramFile(text, rows, &refusal);
    if (!refusal.isEmpty())
        return fail(File, QStringLiteral("cannot read %1: %2").arg(fileName, refusal));
    if (!parsed || rows.isEmpty())
        return fail(File, QStringLiteral("%1 holds no program lines (not a program file saved by the trace window?)")
                              .arg(fileName));
    ProgramLines program(rows);
    if (const int code = connect())
        return code;

    KOVStandardTracePlayer player(&program, communication.get());
    player.setVerify(options.verify);
    // The player examines no result: each line's comes from the value the communication reports
    // and from its status, which only the line's own register operation sets.
    bool reported = false;
    quint8 reportedValue = 0;
    QObject::connect(communication.get(), qOverload<uchar, uchar, bool, uchar>(&KOVCommunication::dataChanged),
                     [&](uchar, uchar, bool, uchar value) {
                         reported = true;
                         reportedValue = value;
                     });
    const auto cell = [&](int row, int column) { return rows.at(row).value(column); };
    int exitCode = Ok;
    QJsonArray lines;
    for (int row = 0; row < rows.size(); ++row) {
        const QString command = cell(row, 0);
        const bool registerLine = command == QLatin1String("Read") || command == QLatin1String("Write")
                                  || command == QLatin1String("Modify");
        reported = false;
        player.execute(row);
        QString result;
        if (command == QLatin1String("Delay"))
            result = QStringLiteral("done");
        else if (!registerLine)
            result = QStringLiteral("skipped");
        else if (reported)
            result = QStringLiteral("OK");
        else if (communication->errorString() == KOVCommunication::statusText(0))
            result = QStringLiteral("skipped");
        else
            result = communication->errorString();
        if (registerLine && !reported && result != QLatin1String("skipped"))
            exitCode = exitCode == Ok && result == KOVCommunication::statusText(-4) ? Verify : Communication;

        const QString value = registerLine && reported ? hex(reportedValue) : cell(row, 3);
        if (options.json) {
            QJsonObject line{{QStringLiteral("line"), row + 1},
                             {QStringLiteral("command"), command},
                             {QStringLiteral("register"), cell(row, 1)},
                             {QStringLiteral("mask"), cell(row, 2)},
                             {QStringLiteral("value"), cell(row, 3)},
                             {QStringLiteral("result"), result}};
            if (registerLine && reported)
                line.insert(QStringLiteral("registerValue"), reportedValue);
            lines.append(line);
        } else {
            printLine(QStringLiteral("%1 %2 %3 %4 %5 %6")
                          .arg(row + 1, 3)
                          .arg(command, -6)
                          .arg(cell(row, 1), -6)
                          .arg(cell(row, 2), -6)
                          .arg(value, -6)
                          .arg(result));
        }
    }
    if (options.json)
        print(lines);
    if (exitCode != Ok)
        fail(exitCode, QStringLiteral("a line of %1 failed").arg(fileName));
    return exitCode;
}

int YW3108Ctl::flash()
{
    if (options.arguments.size() != 1)
        return fail(Usage, QStringLiteral("flash takes one IMAGE"));
    const QString image = options.arguments.at(0);
    const FirmwareImageCheck check = checkFirmwareImage(image);
    if (!check.ok())
        return fail(File, check.problem);

    // The application restarts into its bootloader; a board that already runs it is flashed as
    // it stands.
    bool application = false;
    bool bootloader = false;
    for (const HidDeviceInfo &device : hidBackend().enumerate()) {
        application |= device.vendorId == demoBoardVendorId() && device.productId == demoBoardApplicationProductId;
        bootloader |= device.vendorId == demoBoardVendorId() && device.productId == demoBoardBootloaderProductId;
    }
    if (application || !bootloader) {
        if (const int code = connect())
            return code;
        communication->enterBootloader();
        communication.reset();
    }

    PicUSBBootloader client;
    KOVFirmwareUpgrader upgrader(&client);
    const bool terminal = isatty(fileno(stderr));
    QObject::connect(&upgrader, &KOVFirmwareUpgrader::updateProgress, [terminal](int progress) {
        if (!terminal)
            return;
        constexpr int width = 40;
        const int done = qBound(0, progress, 100) * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", QByteArray(done, '#').constData(),
                     QByteArray(width - done, ' ').constData(), progress);
        std::fflush(stderr);
    });
    int code = 0;
    {
        // On a terminal the bar stands for the upgrader's dots; output to a file keeps them.
        const SilencedStandardOutput silenced(options.json || (terminal && isatty(fileno(stdout))));
        code = upgrader.doUpgrade(image, int(PicUSBBootloader::ApplicationAddress));
        std::fflush(stdout);
    }
    if (terminal)
        std::fputc('\n', stderr);
    if (code != 0)
        return fail(code, QStringLiteral("flash: %1").arg(KOVFirmwareUpgrader::resultText(code)));
    if (options.json)
        print(QJsonObject{{QStringLiteral("flashed"), true}, {QStringLiteral("image"), image}});
    else
        printLine(KOVFirmwareUpgrader::resultText(code));
    return Ok;
}
