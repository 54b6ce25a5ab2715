#include "comm/DemoBoardVendor.h"

#include <QByteArray>

quint16 demoBoardVendorId()
{
    constexpr quint16 defaultVendorId = 0x04D8;
    QByteArray text = qgetenv("YW3108_VENDOR_ID").trimmed();
    if (text.startsWith("0x") || text.startsWith("0X"))
        text = text.mid(2);
    if (text.isEmpty())
        return defaultVendorId;
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return ok && value <= 0xFFFF ? quint16(value) : defaultVendorId;
}
