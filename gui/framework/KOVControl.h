#pragma once

#include <QtGlobal>

class KOVCommunication;

// A widget whose selection mirrors one bit field of one register: choosing writes the field
// through com, and every change of the register that com reports moves the selection.
// A field in a sub-register is selected by setting isSubreg, subreg and, when the sub-register
// sits behind a control register, ctrlRegister and ctrlMask.
class KOVControl
{
public:
    virtual ~KOVControl() = default;

    // Follows a register change reported by the communication object.
    virtual void update(uchar reg, uchar subreg, bool isSubreg, uchar value) = 0;

    KOVCommunication *com = nullptr;
    uchar reg = 0;
    uchar subreg = 0;
    uchar mask = 0;            // right-aligned: 0x0F for a 4-bit field
    uchar shift = 0;           // bit position of the field's lowest bit
    uchar ctrlRegister = 0xFF; // 0xFF: no control register to set before a write
    uchar ctrlMask = 0xFF;
    bool ready = false;    // follows register changes only while set
    bool updating = false; // set while the control moves its own selection
    bool isSubreg = false;
    bool doEmit = true;
    bool verify = true;
    uchar traceLevel = 1;
};
