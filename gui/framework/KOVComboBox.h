#pragma once

#include "framework/KOVControl.h"

#include <QComboBox>

// Register-bound combo box: item index i stands for field value i. The owner fills the items
// (one per field value) and then calls setRegister.
class KOVComboBox : public QComboBox, public KOVControl
{
    Q_OBJECT

public:
    explicit KOVComboBox(QWidget *parent = nullptr);

    // Binds the control to the field (mask right-aligned, at bit shift) of a plain register and
    // starts following com's register changes.
    void setRegister(KOVCommunication *com, uchar reg, uchar mask, uchar shift);
    // Shows the field of the register's value as the board holds it, without writing it.
    void showRegister(uchar value);

    // The widget's update() and mask() stay reachable; the control's field mask is
    // KOVControl::mask.
    using QComboBox::mask;
    using QComboBox::update;

private slots:
    void onChange(int index);
    void update(unsigned char reg, unsigned char subreg, bool isSubreg, unsigned char value) override;

private:
    // The field value the board was last seen to hold; -1 before any was.
    int boardIndex = -1;
};
