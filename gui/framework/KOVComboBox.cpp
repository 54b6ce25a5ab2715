#include "framework/KOVComboBox.h"

#include "comm/KOVCommunication.h"

KOVComboBox::KOVComboBox(QWidget *parent)
    : QComboBox(parent)
{
}

void KOVComboBox::setRegister(KOVCommunication *com, uchar reg, uchar mask, uchar shift)
{
    // Binding again follows only the new communication object.
    if (this->com)
        disconnect(this->com, nullptr, this, nullptr);
    this->com = com;
    this->reg = reg;
    KOVControl::mask = mask;
    this->shift = shift;
    isSubreg = false;
    doEmit = true;
    verify = true;
    traceLevel = 1;
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, &KOVComboBox::onChange, Qt::UniqueConnection);
    if (com)
        connect(com, qOverload<unsigned char, unsigned char, bool, unsigned char>(&KOVCommunication::dataChanged), this,
                qOverload<unsigned char, unsigned char, bool, unsigned char>(&KOVComboBox::update));
    ready = true;
}

void KOVComboBox::onChange(int index)
{
    // A cleared box reports index -1, which is no field value.
    if (!com || updating || index < 0)
        return;
    // The dataChanged that this write causes must not move the selection.
    ready = false;
    if (ctrlRegister != 0xFF)
        com->setControlRegister(ctrlRegister, ctrlMask);
    const uchar fieldMask = uchar(KOVControl::mask << shift);
    const uchar fieldValue = uchar(index << shift);
    const int status = isSubreg ? com->modifySubRegister(reg, fieldMask, fieldValue, subreg, true, true, 1)
                                : com->modifyRegister(reg, fieldMask, fieldValue, verify, doEmit, traceLevel);
    ready = true;
    // A value that was not written is not the board's: the box goes back to the one it holds.
    if (status != 0 && boardIndex >= 0) {
        updating = true;
        setCurrentIndex(boardIndex);
        updating = false;
    } else if (status == 0) {
        boardIndex = index;
    }
}

void KOVComboBox::update(unsigned char reg, unsigned char subreg, bool isSubreg, unsigned char value)
{
    if (!ready || reg != this->reg)
        return;
    if (this->isSubreg && (!isSubreg || subreg != this->subreg))
        return;
    showRegister(value);
}

void KOVComboBox::showRegister(uchar value)
{
    updating = true;
    boardIndex = (value & uchar(KOVControl::mask << shift)) >> shift;
    setCurrentIndex(boardIndex);
    updating = false;
}
