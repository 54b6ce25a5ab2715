#pragma once

#include <QInputDialog>

// The modal dialog that asks for a whole register value (0 to 255), shown and typed in the
// register map's base: in hexadecimal "0x5f" and "5f" are both 0x5f. What is typed stays as
// typed: OK refuses a value that does not fit, or is no number, with the register map's words,
// and the dialog stays open to mend it.
class RegisterValueDialog : public QInputDialog
{
    Q_OBJECT

public:
    RegisterValueDialog(int value, bool hex, QWidget *parent = nullptr);

    // The accepted value.
    uchar value() const { return accepted; }

    void done(int result) override;

private:
    const bool hex;
    uchar accepted = 0;
};
