/*
 * Turns the chip's registers into a JSON dump and writes such a dump back. For a dump, read()
 * takes the identification and then lets readEach() visit the rows of readableRows(). The way back
 * takes three calls in order: checkShape() looks at the keys, entries() resolves the list into
 * targets with values, and restore() compares the identification and writes. The first two work on
 * the JSON alone, without the board. restore() does not look at the chip's name again, so it
 * relies on checkShape() having passed. Nothing is kept between calls.
 */
#include "sensor/RegisterDump.h"

#include "comm/KOVCommunication.h"
#include "regmap/RegisterDescriptionFile.h"
#include "sensor/YW3108Identification.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace RegisterDump {

namespace {

QString hex(int value)
{
    return RegisterTarget::hex(value);
}

// The register of one entry of a dump; why it cannot be restored otherwise.
QString entryTarget(const QJsonObject &entry, const RegisterDescriptionFile &map, RegisterTarget &target)
{
    // A JSON number counts as an address only when it is whole: 5 becomes "5", while 5.5 is
    // refused as no address. Fixed notation keeps a huge number such as 1e20 free of an exponent,
    // so that it reaches the range check below as plain digits.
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
        if (!RegisterTarget::parseNumber(text, 255, first))
            return QStringLiteral("its address %1 is no register address (0 to 255)").arg(text);
        // The lookup text is rebuilt from the parsed number, so "0x05" and 5 both search for "5",
        // and "0x05-0x02" below searches for "5-2".
        row = map.indexOfAddress(QString::number(first));
    } else if (const QRegularExpressionMatch match = subRegister.match(text); match.hasMatch()) {
        if (!RegisterTarget::parseNumber(match.captured(1), 255, first)
            || !RegisterTarget::parseNumber(match.captured(2), 255, second))
            return QStringLiteral("its address %1 is no sub-register address (0 to 255 each)").arg(text);
        row = map.indexOfAddress(QStringLiteral("%1-%2").arg(first).arg(second));
    } else {
        // Text that fits neither pattern is taken as a name, a negative number such as -1
        // included. The first row of that name wins, and rows without an address are passed over.
        for (int i = 0; i < map.registerCount() && row < 0; ++i) {
            const RegisterDescription description = map.registerDescription(i);
            if (!description.address.isEmpty() && description.name.compare(text, Qt::CaseInsensitive) == 0)
                row = i;
        }
        if (row < 0)
            return QStringLiteral("no register is named \"%1\"").arg(text);
    }
    if (row < 0)
        return QStringLiteral("the register description knows no register at address %1").arg(text);
    // An entry may leave its name out. A given one must match the register found, so that a dump
    // made with a differing description is refused instead of landing in another register.
    const QString name = entry.value(QStringLiteral("name")).toString();
    const QString described = map.registerDescription(row).name;
    if (!name.isEmpty() && name.compare(described, Qt::CaseInsensitive) != 0)
        return QStringLiteral("its name %1 contradicts its address %2, which the register description calls %3")
            .arg(name, text, described);
    // The fallback -1 lies outside the range, so a missing value or text fails as 256 and 12.5 do.
    // What passes fits a quint8, which entries() relies on when it narrows the value.
    const QJsonValue value = entry.value(QStringLiteral("value"));
    const double dumpedValue = value.toDouble(-1);
    if (!value.isDouble() || dumpedValue < 0 || dumpedValue > 255 || dumpedValue != std::floor(dumpedValue))
        return QStringLiteral("its value is no number from 0 to 255");
    // The target is filled last, so the refusals above leave it at its defaults. An empty return
    // text means the entry was understood.
    if (!target.describe(map, row))
        return QStringLiteral("the register description gives register %1 no control register").arg(text);
    return QString();
}

} // namespace

QVector<int> readableRows(const RegisterDescriptionFile &map)
{
    QVector<int> rows;
    for (const ReadoutEntry &entry : map.buildReadoutList()) {
        const QString address = entry.isSubRegister ? QStringLiteral("%1-%2").arg(entry.address).arg(entry.subAddress)
                                                    : QString::number(entry.address);
        // Rows are looked up again by address because the readout list carries no row numbers
        // here; an address without a row is left out.
        const int row = map.indexOfAddress(address);
        if (row >= 0)
            rows.append(row);
    }
    return rows;
}

// Registers before a failure have already been handed to the callback, so a caller that needs all
// or nothing must collect them first, as read() does.
Failure readEach(KOVCommunication &chip, const RegisterDescriptionFile &map, const QString &mapName,
                 const std::function<void(const RegisterTarget &, quint8)> &each)
{
    for (const int row : readableRows(map)) {
        RegisterTarget target;
        if (!target.describe(map, row))
            return {FileRefused, 0,
                    QStringLiteral("%1 describes no control register for register %2")
                        .arg(mapName, map.registerDescription(row).address)};
        quint8 value = 0;
        if (const Failure failure = target.read(chip, value))
            return failure;
        each(target, value);
    }
    return {};
}

Failure identification(KOVCommunication &chip, quint8 &value)
{
    uchar identity = 0;
    // A communication error travels in the status with code 0; the Failure still tests true, and
    // the caller's value stays untouched.
    if (const int status = chip.readRegister(YW3108Identification::Register, &identity, false,
                                             YW3108Identification::TraceLevel))
        return {0, status, QStringLiteral("reading the chip identification")};
    value = identity;
    return {};
}

Failure read(KOVCommunication &chip, const RegisterDescriptionFile &map, const QString &mapName, QJsonObject &dump)
{
    quint8 identity = 0;
    if (const Failure failure = identification(chip, identity))
        return failure;
    QJsonArray registers;
    if (const Failure failure = readEach(chip, map, mapName, [&registers](const RegisterTarget &target, quint8 value) {
            registers.append(target.json(value));
        }))
        return failure;
    // Assigned only once every register has been read, so a failure leaves the caller's object as
    // it was.
    dump = QJsonObject{{QStringLiteral("chip"), QStringLiteral("YW3108")},
                       {QStringLiteral("identification"), identity},
                       {QStringLiteral("registers"), registers}};
    return {};
}

Failure checkShape(const QJsonObject &dumped, const QString &dumpName)
{
    // Filling in the name leaves the second placeholder open for the reason that missing() adds.
    // An absent key and one of the wrong type get the same message, since an undefined value fails
    // each type test too.
    const QString notADump = QStringLiteral("%1 is not a register dump of yw3108ctl: %2").arg(dumpName);
    const auto missing = [&](const char *key, const char *kind) {
        return Failure{FileRefused, 0,
                       notADump.arg(
                           QStringLiteral("it has no key \"%1\" (%2)").arg(QLatin1String(key), QLatin1String(kind)))};
    };
    const QJsonValue dumpedChip = dumped.value(QStringLiteral("chip"));
    if (!dumpedChip.isString())
        return missing("chip", "the chip's name, text");
    if (!dumped.value(QStringLiteral("identification")).isDouble())
        return missing("identification", "a number");
    if (!dumped.value(QStringLiteral("registers")).isArray())
        return missing("registers", "an array");
    // The chip's name is compared after the keys, so a file of some other kind is told as no dump,
    // not as one of another chip.
    if (dumpedChip.toString() != QLatin1String("YW3108"))
        return {
            FileRefused, 0,
            QStringLiteral("%1 was dumped from another chip (%2, not YW3108)").arg(dumpName, dumpedChip.toString())};
    return {};
}

// Appends without clearing, so the vector should come in empty: whatever it holds takes part in
// the search for duplicates. After a refusal it keeps the entries understood so far and must not
// be restored.
Failure entries(const QJsonObject &dumped, const RegisterDescriptionFile &map, const QString &dumpName,
                QVector<Entry> &entries)
{
    // Every entry understood before anything is written; registers without writable bits are
    // told as skipped.
    const QJsonArray items = dumped.value(QStringLiteral("registers")).toArray();
    if (items.isEmpty())
        return {FileRefused, 0, QStringLiteral("%1 holds no registers; nothing was restored").arg(dumpName)};
    for (int i = 0; i < items.size(); ++i) {
        RegisterTarget target;
        QString refusal = entryTarget(items.at(i).toObject(), map, target);
        const int value = items.at(i)[QStringLiteral("value")].toInt();
        // Two spellings of one register meet in the description's address text. If entry 1 gives
        // address 5 the value 16, an entry 3 with "0x05" and 16 is dropped, while one with 17 is
        // refused, naming entry 1. For an entry already refused the outcome of this search does
        // not matter.
        const auto same = std::find_if(entries.cbegin(), entries.cend(), [&target](const Entry &entry) {
            return entry.target.addressText == target.addressText;
        });
        if (refusal.isEmpty() && same != entries.cend() && same->value != value)
            refusal = QStringLiteral("it gives register %1 the value %2, which entry %3 gives %4")
                          .arg(target.shownAs, hex(value))
                          .arg(same->index)
                          .arg(hex(same->value));
        if (!refusal.isEmpty())
            return {FileRefused, 0,
                    QStringLiteral("%1: entry %2 of its registers: %3; nothing was written")
                        .arg(dumpName)
                        .arg(i + 1)
                        .arg(refusal)};
        if (same == entries.cend())
            entries.append({target, quint8(value), i + 1});
    }
    return {};
}

Failure restore(KOVCommunication &chip, const QJsonObject &dumped, QVector<Entry> entries, const QString &dumpName,
                const std::function<void(const QJsonObject &)> &each)
{
    quint8 identity = 0;
    if (const Failure failure = identification(chip, identity))
        return failure;
    // A missing or fractional identification becomes -1, which no byte read from the chip can
    // equal, so it is refused before the first write.
    const int dumpedIdentity = dumped.value(QStringLiteral("identification")).toInt(-1);
    if (dumpedIdentity != identity)
        return {FileRefused, 0,
                QStringLiteral("%1 was dumped from another chip (identification %2, this board's reads %3)")
                    .arg(dumpName, hex(dumpedIdentity), hex(identity))};
    for (Entry &entry : entries) {
        RegisterTarget &target = entry.target;
        const bool skipped = target.writable == 0;
        // The mask is narrowed to the writable bits, so the write and its read-back concern just
        // those. With writable 0x0F, a dumped 0xB7 is written as 0x07. The entries were passed by
        // value, so the caller's targets keep their masks.
        target.mask = target.writable;
        const quint8 written = entry.value & target.writable;
        if (!skipped) {
            // The first failure ends the restore; registers written before it keep their new
            // values and have already been reported.
            if (const Failure failure = target.write(chip, written, true))
                return failure;
        }
        // A skipped register reports mask 0 and its full dumped value, a written one only the bits
        // that were sent.
        QJsonObject line{{QStringLiteral("address"), target.addressText},
                         {QStringLiteral("name"), target.name},
                         {QStringLiteral("mask"), target.mask},
                         {QStringLiteral("value"), skipped ? entry.value : written},
                         {QStringLiteral("verified"), !skipped}};
        if (skipped)
            line.insert(QStringLiteral("skipped"), QStringLiteral("read-only"));
        each(line);
    }
    return {};
}

} // namespace RegisterDump
