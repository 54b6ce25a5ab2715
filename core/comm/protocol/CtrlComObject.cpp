#include "comm/protocol/CtrlComObject.h"

CtrlComObject::CtrlComObject(int writeLength, int readRequestLength, quint8 code, int answerLength)
    : KovComObject(1, writeLength, readRequestLength, answerLength, 3)
    , code(code)
{
}

bool CtrlComObject::answerBelongs(const unsigned char *buffer, int length) const
{
    return length > 0 && buffer[0] == code;
}
