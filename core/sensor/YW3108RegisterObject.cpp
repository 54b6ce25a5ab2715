#include "sensor/YW3108RegisterObject.h"

namespace {
constexpr quint8 readPid = 4;
constexpr quint8 writePid = 5;
}

YW3108RegisterObject::YW3108RegisterObject(quint32 address, quint32 value, int addressWidth, int dataWidth)
    : KovComObject(0, addressWidth + dataWidth, addressWidth, dataWidth, readPid)
    , addressWidth(addressWidth)
    , dataWidth(dataWidth)
    , address(address)
    , value(value)
{
}

bool YW3108RegisterObject::validWidth(int width)
{
    return width == 1 || width == 2 || width == 4;
}

bool YW3108RegisterObject::serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *)
{
    pid = writePid;
    if (capacity < writeLength || !validWidth(addressWidth) || !validWidth(dataWidth)
        || writeLength < addressWidth + dataWidth)
        return false;
    putBigEndian(buffer, address, addressWidth);
    putBigEndian(buffer + addressWidth, value, dataWidth);
    return true;
}

bool YW3108RegisterObject::serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *)
{
    pid = readPid;
    if (capacity < readRequestLength || !validWidth(addressWidth) || !validWidth(dataWidth)
        || readRequestLength < addressWidth)
        return false;
    putBigEndian(buffer, address, addressWidth);
    return true;
}

bool YW3108RegisterObject::deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *)
{
    if (!validWidth(dataWidth) || length < dataWidth)
        return false;
    value = getBigEndian(buffer, dataWidth);
    received = true;
    return true;
}

bool YW3108RegisterObject::readXml(QXmlStreamReader &)
{
    return true;
}
