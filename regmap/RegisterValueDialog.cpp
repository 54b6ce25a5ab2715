#include "regmap/RegisterValueDialog.h"

RegisterValueDialog::RegisterValueDialog(int value, QWidget *parent) : QInputDialog(parent)
{
    setInputMode(QInputDialog::IntInput);
    setWindowTitle(tr("Edit Register Value"));
    setLabelText(tr("Register value:"));
    setIntRange(0, 255);
    setIntStep(1);
    setIntValue(value);
}
