#include "sensor/YW3108CommandObject.h"

#include <cstring>

namespace {
constexpr quint8 chipCommandCode = 3;
constexpr int commandHeaderLength = 2; // control code and command code
}

YW3108CommandObject::YW3108CommandObject(quint8 commandCode, const QByteArray &arguments, int answerLength)
    : CtrlComObject(commandHeaderLength + arguments.size(), commandHeaderLength + arguments.size(), chipCommandCode,
                    answerLength)
    , commandCode(commandCode)
    , arguments(arguments)
{
}

bool YW3108CommandObject::serialize(unsigned char *buffer, int capacity) const
{
    const int length = commandHeaderLength + arguments.size();
    if (capacity < length)
        return false;
    buffer[0] = code;
    buffer[1] = commandCode;
    if (!arguments.isEmpty())
        std::memcpy(buffer + commandHeaderLength, arguments.constData(), size_t(arguments.size()));
    return true;
}

bool YW3108CommandObject::serializeWrite(unsigned char *buffer, int capacity, QXmlStreamWriter *)
{
    return serialize(buffer, capacity);
}

bool YW3108CommandObject::serializeReadRequest(unsigned char *buffer, int capacity, QXmlStreamWriter *)
{
    return serialize(buffer, capacity);
}

bool YW3108CommandObject::deserializeAnswer(const unsigned char *buffer, int length, QXmlStreamWriter *)
{
    answer = length > 1 ? QByteArray(reinterpret_cast<const char *>(buffer) + 1, length - 1) : QByteArray();
    leadingByte = length > 0 ? buffer[0] : -1;
    return true;
}

bool YW3108CommandObject::answerBelongs(const unsigned char *buffer, int length) const
{
    return !echoRequired || (length > 0 && buffer[0] == commandCode);
}

bool YW3108CommandObject::readXml(QXmlStreamReader &)
{
    return true;
}

QByteArray YW3108CommandObject::getAnswer() const
{
    return answer;
}

void YW3108CommandObject::setArguments(const QByteArray &arguments)
{
    this->arguments = arguments;
    writeLength = commandHeaderLength + arguments.size();
    readRequestLength = writeLength;
}
