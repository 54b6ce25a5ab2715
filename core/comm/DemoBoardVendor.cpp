#include "comm/DemoBoardVendor.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>

namespace {

constexpr quint16 defaultVendorId = 0x04D8;

// The vendor ID that YW3108_VENDOR_ID names; false when it is set but names none.
bool environmentVendorId(quint16 &vendorId)
{
    vendorId = defaultVendorId;
    QByteArray text = qgetenv("YW3108_VENDOR_ID").trimmed();
    if (text.startsWith("0x") || text.startsWith("0X"))
        text = text.mid(2);
    if (text.isEmpty())
        return qgetenv("YW3108_VENDOR_ID").trimmed().isEmpty();
    bool ok = false;
    // toUInt would take a sign or blanks; a vendor ID is four hexadecimal digits at most.
    const bool digits = text.size() <= 4
                        && std::all_of(text.cbegin(), text.cend(), [](char c) { return std::isxdigit(uchar(c)); });
    const uint value = text.toUInt(&ok, 16);
    if (!digits || !ok)
        return false;
    vendorId = quint16(value);
    return true;
}

} // namespace

quint16 demoBoardVendorId()
{
    quint16 vendorId = defaultVendorId;
    return environmentVendorId(vendorId) ? vendorId : defaultVendorId;
}

QString demoBoardVendorIdProblem()
{
    quint16 vendorId = 0;
    if (environmentVendorId(vendorId))
        return QString();
    return QStringLiteral("YW3108_VENDOR_ID=%1 is no USB vendor ID (one to four hexadecimal digits, 0 to FFFF, "
                          "as in 04D8 or 0x04D8)")
        .arg(QString::fromLocal8Bit(qgetenv("YW3108_VENDOR_ID")));
}
