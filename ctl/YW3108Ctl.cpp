#include "ctl/YW3108Ctl.h"

#include "base/KOVRegularFile.h"
#include "comm/DemoBoardVendor.h"
#include "comm/hid/HidBackend.h"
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

#include <cstdio>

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
    const Command *const command = findCommand(options.command);
    if (!command)
        return fail(Usage, QStringLiteral("unknown command \"%1\" (see yw3108ctl --help)").arg(options.command));
    if (options.csv && command->handler != &YW3108Ctl::history)
        return fail(Usage, QStringLiteral("--csv is an option of history only"));
    // A map given by name is checked whatever the command, without loading it: a numeric read
    // never needs it, and a script's typo must not pass unnoticed.
    if (!options.mapFile.isEmpty()) {
        KOVRegularFile file(options.mapFile);
        if (!file.openForReading())
            return fail(File, QStringLiteral("register description %1 could not be found or read: %2")
                                  .arg(options.mapFile, file.errorString()));
    }
    return (this->*command->handler)();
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
    return time.isValid() ? time.toString(Qt::ISODate) : QString();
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
    const int status = communication->readRegister(YW3108Identification::Register, &identity, false,
                                                     YW3108Identification::TraceLevel);
    if (status != 0)
        return communicationFailure(QStringLiteral("reading the chip identification"), status);
    value = identity;
    return Ok;
}

