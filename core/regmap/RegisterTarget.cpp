/*
 * Turns a row of the register map into a target on the chip and moves one 8-bit value to or from
 * it. A target must be filled by describe() before read() or write() uses its addresses and
 * control. Both then go through KOVCommunication, applying mask and shift so that callers see a
 * field's value counted from bit 0. Failures come back as values carrying a status and a text, and
 * an empty one means success.
 */
#include "regmap/RegisterTarget.h"

#include "comm/KOVCommunication.h"
#include "regmap/RegisterDescriptionFile.h"

QString RegisterTarget::hex(int value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

bool RegisterTarget::parseNumber(const QString &text, int max, int &value)
{
    bool ok = false;
    const QString trimmed = text.trimmed();
    // Without the prefix the text is decimal, so "010" is ten and "0x10" is sixteen.
    const uint number = trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? trimmed.mid(2).toUInt(&ok, 16)
                                                                                     : trimmed.toUInt(&ok, 10);
    if (!ok || number > uint(max))
        return false;
    value = int(number);
    return true;
}

QString RegisterTarget::fieldText() const
{
    // Climbs from shift to the last set bit in an unbroken run: mask 0x38 with shift 3 gives
    // "5:3", mask 0x08 gives "3".
    int high = shift;
    while (high < 7 && (mask >> (high + 1) & 1))
        ++high;
    return high == shift ? QString::number(shift) : QStringLiteral("%1:%2").arg(high).arg(shift);
}

bool RegisterTarget::describe(const RegisterDescriptionFile &map, int row)
{
    const RegisterDescription description = map.registerDescription(row);
    *this = RegisterTarget();
    name = description.name;
    addressText = description.address;
    address = quint8(RegisterDescriptionFile::addressPart(description.address));
    isSubRegister = description.address.contains(QLatin1Char('-'));
    described = true;
    if (isSubRegister) {
        // Without a control the sub-address cannot be selected. The name and address text are
        // already set by then, but shownAs and writable keep their defaults.
        if (!description.control)
            return false;
        subAddress = quint8(RegisterDescriptionFile::subAddressPart(description.address));
        controlAddress = description.control->address;
        controlMask = description.control->mask();
    }
    shownAs = QStringLiteral("%1 (%2)").arg(isSubRegister ? addressText : hex(address), name);
    writable = 0;
    for (const BitDescription &bit : description.bits) {
        if (bit.number < 8 && !bit.ro && bit.used)
            writable |= quint8(1u << bit.number);
    }
    return true;
}

QJsonObject RegisterTarget::json(quint8 value) const
{
    QJsonObject object{{QStringLiteral("address"), addressText}, {QStringLiteral("value"), value}};
    if (!name.isEmpty())
        object.insert(QStringLiteral("name"), name);
    if (isField()) {
        object.insert(QStringLiteral("field"), fieldText());
        object.insert(QStringLiteral("mask"), mask);
    }
    return object;
}

int RegisterTarget::readRaw(KOVCommunication &chip, uchar &raw) const
{
    if (!isSubRegister)
        return chip.readRegister(address, &raw, false, 1);
    // The control register's address and mask must be set before the transfer, as they belong to
    // this target and not to the call below.
    chip.setControlRegister(controlAddress, controlMask);
    return chip.readSubRegister(address, &raw, subAddress, false, 1);
}

RegisterTarget::Failure RegisterTarget::read(KOVCommunication &chip, quint8 &value) const
{
    uchar raw = 0;
    if (const int status = readRaw(chip, raw))
        return {0, status, QStringLiteral("reading register %1").arg(shownAs)};
    // Raw 0xB4 with mask 0x38 and shift 3 gives 0x30, then 6.
    value = quint8((raw & mask) >> shift);
    return {};
}

RegisterTarget::Failure RegisterTarget::write(KOVCommunication &chip, quint8 value, bool verify) const
{
    // The register's bits that the write sets, under the field's mask.
    const quint8 bits = quint8(value << shift) & mask;
    int status = 0;
    if (isSubRegister) {
        chip.setControlRegister(controlAddress, controlMask);
        // A field is modified under its mask to keep the register's other bits; a whole register
        // is simply written.
        status = isField() ? chip.modifySubRegister(address, mask, bits, subAddress, false, true, 1)
                           : chip.writeSubRegister(address, bits, subAddress, false, true, 1);
    } else {
        status = isField() ? chip.modifyRegister(address, mask, bits, false, true, 1)
                           : chip.writeRegister(address, bits, false, true, 1);
    }
    if (status != 0)
        return {0, status, QStringLiteral("writing register %1").arg(shownAs)};
    if (!verify)
        return {};
    // Read back here, with the values to tell: the board's read-modify-write answers with the
    // result, which it does not compare.
    uchar back = 0;
    status = readRaw(chip, back);
    if (status != 0)
        return {0, status, QStringLiteral("register %1: the write was sent, but reading it back failed").arg(shownAs)};
    // Bits outside the mask may differ without failing. The message shows register bits, so field
    // value 6 at shift 3 appears as 0x30.
    if ((back & mask) != bits)
        return {VerifyFailed, 0,
                QStringLiteral("register %1: wrote %2 under mask %3, read back %4")
                    .arg(shownAs, hex(bits), hex(mask), hex(back))};
    return {};
}
