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
#include "sensor/RegisterDump.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108Identification.h"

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
    mapPath = options.mapFile.isEmpty() ? RegisterDescriptionFile::installedPath() : options.mapFile;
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
        if (!RegisterTarget::parseNumber(reg, 255, address))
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
            if (!RegisterTarget::parseNumber(match.captured(1), 255, address)
                || !RegisterTarget::parseNumber(match.captured(2), 255, subAddress))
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
        if (bits.size() > 2 || !RegisterTarget::parseNumber(bits.first(), 7, high)
            || !RegisterTarget::parseNumber(bits.size() == 2 ? bits.last() : bits.first(), 7, low) || low > high)
            return fail(Usage,
                        QStringLiteral("\"%1\": a bit field is REG.BIT or REG.HIGH:LOW with bits 7 to 0").arg(text));
        target.shift = low;
        target.mask = quint8(((1u << (high - low + 1)) - 1) << low);
    }
    return Ok;
}

int YW3108Ctl::describe(int row, Target &target)
{
    if (!target.describe(*map, row))
        return fail(File, QStringLiteral("%1 describes no control register for register %2")
                              .arg(QDir::toNativeSeparators(mapPath), map->registerDescription(row).address));
    return Ok;
}

int YW3108Ctl::failure(const RegisterTarget::Failure &failed)
{
    if (!failed)
        return Ok;
    return failed.status ? communicationFailure(failed.message, failed.status) : fail(failed.code, failed.message);
}

int YW3108Ctl::readTarget(const Target &target, quint8 &value)
{
    return failure(target.read(*communication, value));
}

int YW3108Ctl::writeTarget(const Target &target, quint8 value, bool verify)
{
    return failure(target.write(*communication, value, verify));
}

int YW3108Ctl::readReadable(const std::function<void(const Target &, quint8)> &each)
{
    return failure(RegisterDump::readEach(*communication, *map, QDir::toNativeSeparators(mapPath), each));
}

int YW3108Ctl::confirmCommand(const char *what)
{
    int mode = 0;
    const int status = communication->getBuzzerState(mode);
    return status == 0 ? Ok : communicationFailure(QString::fromLatin1(what), status);
}

int YW3108Ctl::identification(quint8 &value)
{
    return failure(RegisterDump::identification(*communication, value));
}
