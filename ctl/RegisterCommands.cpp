// The register commands: read, write, modify, dump, restore and registers.

#include "ctl/YW3108Ctl.h"

#include "base/KOVRegularFile.h"
#include "sensor/RegisterDump.h"
#include "sensor/YW3108Communication.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
        if (options.json)
            print(target.json(value));
        else
            printLine(target.isField() ? QString::number(value) : hex(value));
        return Ok;
    }

    if (const int code = loadMap())
        return code;
    if (const int code = connect())
        return code;
    QJsonArray registers;
    const int code = readReadable([&](const Target &target, quint8 value) {
        if (options.json)
            registers.append(target.json(value));
        else
            printLine(QStringLiteral("%1 %2 %3").arg(target.addressText, 5).arg(target.name, -16).arg(hex(value)));
    });
    if (code)
        return code;
    if (options.json)
        print(registers);
    return Ok;
}

int YW3108Ctl::checkWritable(const Target &target, quint8 touched) const
{
    // An address the description does not know is the user's own business.
    if (!target.described)
        return Ok;
    if (target.writable == 0)
        return fail(Usage, QStringLiteral("register %1 is read-only").arg(target.shownAs));
    if (touched & ~target.writable)
        return fail(Usage, QStringLiteral("register %1: bits %2 are read-only or not used (writable: %3)")
                               .arg(target.shownAs, hex(touched & ~target.writable), hex(target.writable)));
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
    if (!RegisterTarget::parseNumber(valueText, max, value))
        return fail(Usage, QStringLiteral("\"%1\" is no value for %2 (0 to %3)").arg(valueText, targetText).arg(max));
    const bool field = target.isField();
    if (const int code = checkWritable(target, field ? target.mask : quint8(value)))
        return code;
    // A whole described register is written in its writable bits only.
    if (target.described && !field)
        target.mask = target.writable;
    if (const int code = connect())
        return code;
    if (const int code = writeTarget(target, quint8(value), options.verify))
        return code;
    if (options.json) {
        QJsonObject written{{QStringLiteral("address"), target.addressText},
                            {QStringLiteral("value"), value},
                            {QStringLiteral("verified"), options.verify}};
        if (!target.name.isEmpty())
            written.insert(QStringLiteral("name"), target.name);
        if (field) {
            written.insert(QStringLiteral("field"), target.fieldText());
            written.insert(QStringLiteral("mask"), target.mask);
        }
        print(written);
    }
    return Ok;
}

int YW3108Ctl::modify()
{
    if (options.arguments.size() != 3)
        return fail(Usage, QStringLiteral("modify takes REG MASK VALUE"));
    Target target;
    if (const int code = resolve(options.arguments.at(0), target))
        return code;
    if (target.isField())
        return fail(Usage, QStringLiteral("modify takes a whole register; write NAME.BITS=VALUE sets a field"));
    int mask = 0;
    int value = 0;
    if (!RegisterTarget::parseNumber(options.arguments.at(1), 255, mask)
        || !RegisterTarget::parseNumber(options.arguments.at(2), 255, value))
        return fail(Usage, QStringLiteral("MASK and VALUE are numbers from 0 to 255"));
    if (const int code = checkWritable(target, quint8(mask)))
        return code;
    if (const int code = connect())
        return code;
    target.mask = quint8(mask);
    if (const int code = writeTarget(target, quint8(value), options.verify))
        return code;
    target.mask = 0xFF;
    quint8 result = 0;
    if (const int code = readTarget(target, result))
        return code;
    if (options.json) {
        QJsonObject modified{{QStringLiteral("address"), target.addressText},
                             {QStringLiteral("mask"), mask},
                             {QStringLiteral("value"), value},
                             {QStringLiteral("result"), result},
                             {QStringLiteral("verified"), options.verify}};
        if (!target.name.isEmpty())
            modified.insert(QStringLiteral("name"), target.name);
        print(modified);
    } else {
        printLine(hex(result));
    }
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
    QJsonObject dumped;
    if (const int code = failure(RegisterDump::read(*communication, *map, QDir::toNativeSeparators(mapPath), dumped)))
        return code;
    print(dumped);
    return Ok;
}

int YW3108Ctl::restore()
{
    if (options.arguments.size() != 1)
        return fail(Usage, QStringLiteral("restore takes the FILE written by dump"));
    const QString fileName = options.arguments.at(0);
    const QString shownName = QDir::toNativeSeparators(fileName);
    KOVRegularFile file(fileName);
    // A dump is a few kilobytes; anything far larger is not one.
    constexpr qint64 maxDumpSize = 1 << 20;
    if (!file.openForReading())
        return fail(File, QStringLiteral("cannot read %1: %2").arg(shownName, file.errorString()));
    if (file.size() > maxDumpSize)
        return fail(File, QStringLiteral("%1 is too large for a register dump").arg(shownName));
    const QByteArray contents = file.readAll();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(contents, &parseError);
    const QString notADump = QStringLiteral("%1 is not a register dump of yw3108ctl: %2").arg(shownName);
    if (parseError.error != QJsonParseError::NoError) {
        const QByteArray before = contents.left(parseError.offset);
        return fail(File, notADump.arg(QStringLiteral("its JSON breaks at line %1, column %2 (%3)")
                                           .arg(before.count('\n') + 1)
                                           .arg(parseError.offset - before.lastIndexOf('\n'))
                                           .arg(parseError.errorString())));
    }
    if (!document.isObject())
        return fail(File, notADump.arg(QStringLiteral("it is a JSON array, not an object")));
    const QJsonObject dumped = document.object();
    if (const int code = failure(RegisterDump::checkShape(dumped, shownName)))
        return code;
    if (const int code = loadMap())
        return code;
    QVector<RegisterDump::Entry> entries;
    if (const int code = failure(RegisterDump::entries(dumped, *map, shownName, entries)))
        return code;
    if (const int code = connect())
        return code;

    QJsonArray restored;
    const int code = failure(
        RegisterDump::restore(*communication, dumped, entries, shownName, [&](const QJsonObject &line) {
            if (options.json) {
                restored.append(line);
                return;
            }
            printLine(restoredText(line));
        }));
    if (code)
        return code;
    if (options.json)
        print(restored);
    return Ok;
}

QString YW3108Ctl::restoredText(const QJsonObject &line)
{
    const QString address = line.value(QLatin1String("address")).toString();
    const QString name = line.value(QLatin1String("name")).toString();
    return QStringLiteral("%1 %2 %3")
        .arg(address, 5)
        .arg(name, -16)
        .arg(line.contains(QLatin1String("skipped")) ? QStringLiteral("skipped: read-only")
                                                     : QStringLiteral("%1 (mask %2) verified")
                                                           .arg(hex(line.value(QLatin1String("value")).toInt()),
                                                                hex(line.value(QLatin1String("mask")).toInt())));
}

int YW3108Ctl::registers()
{
    if (!options.arguments.isEmpty())
        return fail(Usage, QStringLiteral("registers takes no arguments"));
    if (const int code = loadMap())
        return code;
    QJsonArray listed;
    for (int row = 0; row < map->registerCount(); ++row) {
        if (map->registerDescription(row).address.isEmpty())
            continue;
        Target target;
        if (const int code = describe(row, target))
            return code;
        if (options.json)
            listed.append(QJsonObject{{QStringLiteral("address"), target.addressText},
                                      {QStringLiteral("name"), target.name},
                                      {QStringLiteral("writable"), target.writable}});
        else
            printLine(
                QStringLiteral("%1 %2 %3").arg(target.addressText, 5).arg(target.name, -16).arg(hex(target.writable)));
    }
    if (options.json)
        print(listed);
    return Ok;
}
