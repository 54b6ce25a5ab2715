#pragma once

#include "comm/protocol/KovComObject.h"

// Control objects of the board firmware: protocol identifier 3, trace class 1; the control
// code is the first byte of every request payload.
class CtrlComObject : public KovComObject
{
public:
    CtrlComObject(int writeLength, int readRequestLength, quint8 code, int answerLength);

    // A control answer begins with the control code of its request.
    bool answerBelongs(const unsigned char *buffer, int length) const override;

    quint8 code;
};
