#include "regmap/RegisterValueDialog.h"

#include "framework/KOVPrompts.h"
#include "framework/KOVTextFit.h"
#include "regmap/RegisterTable.h"

#include <QLabel>
#include <QLineEdit>
#include <QStyle>

RegisterValueDialog::RegisterValueDialog(int value, bool hex, QWidget *parent)
    : QInputDialog(parent)
    , hex(hex)
{
    // A text field, not a spin box: a spin box drops the keystroke that would take the value
    // past 255, so 300 typed in hexadecimal would silently become 0x30.
    setInputMode(QInputDialog::TextInput);
    setWindowTitle(tr("Edit Register Value"));
    setLabelText(tr("Register value:"));
    setTextValue(hex ? QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0')) : QString::number(value));
    // The dialog's layout fixes its size to what its contents need, so the room for the title
    // goes to the label above the value.
    if (auto *label = findChild<QLabel *>()) {
        const int margins = style()->pixelMetric(QStyle::PM_LayoutLeftMargin)
                            + style()->pixelMetric(QStyle::PM_LayoutRightMargin);
        label->setMinimumWidth(widthForTitle(this) - margins);
    }
}

void RegisterValueDialog::done(int result)
{
    if (result == Accepted) {
        uint typed = 0;
        const QString refusal = RegisterTable::valueRefusal(textValue(), hex, &typed);
        if (!refusal.isEmpty()) {
            KOVPrompts::warning(this, tr("YW3108 Register Map"),
                                refusal + QLatin1Char('\n') + tr("Nothing was written."));
            if (auto *field = findChild<QLineEdit *>()) {
                field->selectAll();
                field->setFocus();
            }
            return;
        }
        accepted = uchar(typed);
    }
    QInputDialog::done(result);
}
