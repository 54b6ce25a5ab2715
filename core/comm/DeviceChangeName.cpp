#include "comm/DeviceChangeName.h"

#include <QByteArray>
#include <QList>

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Hexadecimal digits only (no sign, prefix or blanks), at most 0xFFFF.
bool hexField(const QByteArray &field, quint16 &value)
{
    if (field.isEmpty() || field.size() > 8)
        return false;
    for (const char c : field) {
        if (!isHexDigit(c))
            return false;
    }
    const uint parsed = field.toUInt(nullptr, 16);
    if (parsed > 0xFFFF)
        return false;
    value = static_cast<quint16>(parsed);
    return true;
}

// Exactly four hexadecimal characters after the first marker.
bool hexAfter(const QString &text, QLatin1String marker, quint16 &value)
{
    const int at = text.indexOf(marker);
    if (at < 0)
        return false;
    const QString digits = text.mid(at + marker.size(), 4);
    return digits.size() == 4 && hexField(digits.toLatin1(), value);
}

bool idFields(const QByteArray &value, char separator, int vendorField, int productField, quint16 &vendorID,
              quint16 &productID)
{
    const QList<QByteArray> fields = value.trimmed().split(separator);
    quint16 vendor = 0;
    quint16 product = 0;
    if (fields.size() != 3 || !hexField(fields[vendorField], vendor) || !hexField(fields[productField], product))
        return false;
    vendorID = vendor;
    productID = product;
    return true;
}

} // namespace

std::optional<DeviceId> parseDeviceChangeName(const QString &name)
{
    DeviceId id;
    id.path = name.toLower();
    if (!hexAfter(id.path, QLatin1String("vid_"), id.vendorID)
        || !hexAfter(id.path, QLatin1String("pid_"), id.productID))
        return std::nullopt;
    return id;
}

bool parseHidIdProperty(const QByteArray &value, quint16 &vendorID, quint16 &productID)
{
    return idFields(value, ':', 1, 2, vendorID, productID);
}

bool parseUsbProductProperty(const QByteArray &value, quint16 &vendorID, quint16 &productID)
{
    return idFields(value, '/', 0, 1, vendorID, productID);
}
