#include "regmap/RegisterValueDialog.h"

#include "framework/KOVTextFit.h"

#include <QLabel>
#include <QSpinBox>
#include <QStyle>

RegisterValueDialog::RegisterValueDialog(int value, bool hex, QWidget *parent) : QInputDialog(parent)
{
    setInputMode(QInputDialog::IntInput);
    setWindowTitle(tr("Edit Register Value"));
    setLabelText(tr("Register value:"));
    setIntRange(0, 255);
    setIntStep(1);
    setIntValue(value);
    // The spin box strips its "0x" prefix before reading the digits, and reads a typed "0x" as
    // a leading zero, so both spellings give the same value.
    if (auto *spinBox = findChild<QSpinBox *>(); hex && spinBox) {
        spinBox->setDisplayIntegerBase(16);
        spinBox->setPrefix(QStringLiteral("0x"));
    }
    // The dialog's layout fixes its size to what its contents need, so the room for the title
    // goes to the label above the value.
    if (auto *label = findChild<QLabel *>()) {
        const int margins = style()->pixelMetric(QStyle::PM_LayoutLeftMargin)
                            + style()->pixelMetric(QStyle::PM_LayoutRightMargin);
        label->setMinimumWidth(widthForTitle(this) - margins);
    }
}
