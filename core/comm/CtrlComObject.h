#pragma once

#include "comm/KovComObject.h"

// Control objects of the board firmware: protocol identifier 3, trace class 1; the control
// code is the first byte of every request payload.
class CtrlComObject : public KovComObject
{
public:
    CtrlComObject(int writeLength, int readRequestLength, quint8 code, int answerLength);

    quint8 code;
};
