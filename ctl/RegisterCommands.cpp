// The register commands: read, write, modify, dump and restore.

#include "ctl/YW3108Ctl.h"

#include "base/KOVRegularFile.h"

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
    const QJsonValue dumpedIdentity = dumped.value(QStringLiteral("identification"));
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || !dumped.value(QStringLiteral("registers")).isArray() || !dumpedIdentity.isDouble())
        return fail(File, QStringLiteral("%1 is not a register dump of yw3108ctl").arg(fileName));

    if (const int code = loadMap())
        return code;
    if (const int code = connect())
        return code;
    quint8 identity = 0;
    if (const int code = identification(identity))
        return code;
    if (dumpedIdentity.toInt(-1) != identity)
        return fail(File, QStringLiteral("%1 was dumped from another chip (identification %2, this board's reads %3)")
                              .arg(fileName, hex(dumpedIdentity.toInt(-1)), hex(identity)));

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
