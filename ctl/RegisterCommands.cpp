// The register commands: read, write, modify, dump, restore and registers.

#include "ctl/YW3108Ctl.h"

#include "base/KOVRegularFile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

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
            print(registerJson(target, value));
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
    if (!parseNumber(valueText, max, value))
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
    if (!parseNumber(options.arguments.at(1), 255, mask) || !parseNumber(options.arguments.at(2), 255, value))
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
    quint8 identity = 0;
    if (const int code = identification(identity))
        return code;
    QJsonArray registers;
    const int code = readReadable(
        [&](const Target &target, quint8 value) { registers.append(registerJson(target, value)); });
    if (code)
        return code;
    print(QJsonObject{{QStringLiteral("chip"), QStringLiteral("YW3108")},
                      {QStringLiteral("identification"), identity},
                      {QStringLiteral("registers"), registers}});
    return Ok;
}

QString YW3108Ctl::dumpEntry(const QJsonObject &entry, Target &target)
{
    const QJsonValue address = entry.value(QStringLiteral("address"));
    QString text;
    if (address.isDouble() && address.toDouble() == std::floor(address.toDouble()))
        text = QString::number(address.toDouble(), 'f', 0);
    else if (address.isString())
        text = address.toString().trimmed();
    else
        return QStringLiteral("it has no address");

    static const QRegularExpression number(QStringLiteral("^(0[xX][0-9a-fA-F]+|[0-9]+)$"));
    static const QRegularExpression subRegister(
        QStringLiteral("^(0[xX][0-9a-fA-F]+|[0-9]+)-(0[xX][0-9a-fA-F]+|[0-9]+)$"));
    int row = -1;
    int first = 0;
    int second = 0;
    if (number.match(text).hasMatch()) {
        if (!parseNumber(text, 255, first))
            return QStringLiteral("its address %1 is no register address (0 to 255)").arg(text);
        row = map->indexOfAddress(QString::number(first));
    } else if (const QRegularExpressionMatch match = subRegister.match(text); match.hasMatch()) {
        if (!parseNumber(match.captured(1), 255, first) || !parseNumber(match.captured(2), 255, second))
            return QStringLiteral("its address %1 is no sub-register address (0 to 255 each)").arg(text);
        row = map->indexOfAddress(QStringLiteral("%1-%2").arg(first).arg(second));
    } else {
        for (int i = 0; i < map->registerCount() && row < 0; ++i) {
            const RegisterDescription description = map->registerDescription(i);
            if (!description.address.isEmpty() && description.name.compare(text, Qt::CaseInsensitive) == 0)
                row = i;
        }
        if (row < 0)
            return QStringLiteral("no register is named \"%1\"").arg(text);
    }
    if (row < 0)
        return QStringLiteral("the register description knows no register at address %1").arg(text);
    const QString name = entry.value(QStringLiteral("name")).toString();
    const QString described = map->registerDescription(row).name;
    if (!name.isEmpty() && name.compare(described, Qt::CaseInsensitive) != 0)
        return QStringLiteral("its name %1 contradicts its address %2, which the register description calls %3")
            .arg(name, text, described);
    const QJsonValue value = entry.value(QStringLiteral("value"));
    const double dumpedValue = value.toDouble(-1);
    if (!value.isDouble() || dumpedValue < 0 || dumpedValue > 255 || dumpedValue != std::floor(dumpedValue))
        return QStringLiteral("its value is no number from 0 to 255");
    const RegisterDescription description = map->registerDescription(row);
    if (description.address.contains(QLatin1Char('-')) && !description.control)
        return QStringLiteral("the register description gives register %1 no control register").arg(text);
    describe(row, target);
    return QString();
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
        return fail(File,
                    QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    if (file.size() > maxDumpSize)
        return fail(File,
                    QStringLiteral("%1 is too large for a register dump").arg(QDir::toNativeSeparators(fileName)));
    const QByteArray contents = file.readAll();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(contents, &parseError);
    const QJsonObject dumped = document.object();
    const QString notADump = QStringLiteral("%1 is not a register dump of yw3108ctl: %2")
                                 .arg(QDir::toNativeSeparators(fileName));
    if (parseError.error != QJsonParseError::NoError) {
        const QByteArray before = contents.left(parseError.offset);
        return fail(File, notADump.arg(QStringLiteral("its JSON breaks at line %1, column %2 (%3)")
                                           .arg(before.count('\n') + 1)
                                           .arg(parseError.offset - before.lastIndexOf('\n'))
                                           .arg(parseError.errorString())));
    }
    if (!document.isObject())
        return fail(File, notADump.arg(QStringLiteral("it is a JSON array, not an object")));
    const auto missing = [&](const char *key, const char *kind) {
        return fail(File,
                    notADump.arg(
                        QStringLiteral("it has no key \"%1\" (%2)").arg(QLatin1String(key), QLatin1String(kind))));
    };
    const QJsonValue dumpedChip = dumped.value(QStringLiteral("chip"));
    const QJsonValue dumpedIdentity = dumped.value(QStringLiteral("identification"));
    if (!dumpedChip.isString())
        return missing("chip", "the chip's name, text");
    if (!dumpedIdentity.isDouble())
        return missing("identification", "a number");
    if (!dumped.value(QStringLiteral("registers")).isArray())
        return missing("registers", "an array");
    if (dumpedChip.toString() != QLatin1String("YW3108"))
        return fail(File, QStringLiteral("%1 was dumped from another chip (%2, not YW3108)")
                              .arg(QDir::toNativeSeparators(fileName), dumpedChip.toString()));
    if (const int code = loadMap())
        return code;

    // Every entry understood before anything is written; registers without writable bits are
    // told as skipped.
    struct Entry
    {
        Target target;
        quint8 value;
        int index; // in the file, from 1
    };
    QVector<Entry> entries;
    const QJsonArray items = dumped.value(QStringLiteral("registers")).toArray();
    if (items.isEmpty())
        return fail(File, QStringLiteral("%1 holds no registers; nothing was restored")
                              .arg(QDir::toNativeSeparators(fileName)));
    for (int i = 0; i < items.size(); ++i) {
        Target target;
        QString refusal = dumpEntry(items.at(i).toObject(), target);
        const int value = items.at(i)[QStringLiteral("value")].toInt();
        const auto same = std::find_if(entries.cbegin(), entries.cend(), [&target](const Entry &entry) {
            return entry.target.addressText == target.addressText;
        });
        if (refusal.isEmpty() && same != entries.cend() && same->value != value)
            refusal = QStringLiteral("it gives register %1 the value %2, which entry %3 gives %4")
                          .arg(target.shownAs, hex(value))
                          .arg(same->index)
                          .arg(hex(same->value));
        if (!refusal.isEmpty())
            return fail(File, QStringLiteral("%1: entry %2 of its registers: %3; nothing was written")
                                  .arg(QDir::toNativeSeparators(fileName))
                                  .arg(i + 1)
                                  .arg(refusal));
        if (same == entries.cend())
            entries.append({target, quint8(value), i + 1});
    }

    if (const int code = connect())
        return code;
    quint8 identity = 0;
    if (const int code = identification(identity))
        return code;
    if (dumpedIdentity.toInt(-1) != identity)
        return fail(File, QStringLiteral("%1 was dumped from another chip (identification %2, this board's reads %3)")
                              .arg(QDir::toNativeSeparators(fileName), hex(dumpedIdentity.toInt(-1)), hex(identity)));

    QJsonArray restored;
    for (Entry &entry : entries) {
        Target &target = entry.target;
        const bool skipped = target.writable == 0;
        target.mask = target.writable;
        const quint8 written = entry.value & target.writable;
        if (!skipped) {
            if (const int code = writeTarget(target, written, true))
                return code;
        }
        if (options.json) {
            QJsonObject line{{QStringLiteral("address"), target.addressText},
                             {QStringLiteral("name"), target.name},
                             {QStringLiteral("mask"), target.mask},
                             {QStringLiteral("value"), skipped ? entry.value : written},
                             {QStringLiteral("verified"), !skipped}};
            if (skipped)
                line.insert(QStringLiteral("skipped"), QStringLiteral("read-only"));
            restored.append(line);
        } else {
            printLine(QStringLiteral("%1 %2 %3")
                          .arg(target.addressText, 5)
                          .arg(target.name, -16)
                          .arg(skipped ? QStringLiteral("skipped: read-only")
                                       : QStringLiteral("%1 (mask %2) verified").arg(hex(written), hex(target.mask))));
        }
    }
    if (options.json)
        print(restored);
    return Ok;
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
