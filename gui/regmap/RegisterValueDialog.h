#pragma once

#include <QInputDialog>

// The modal dialog that asks for a whole register value (0 to 255), shown and typed in the
// register map's base: in hexadecimal "0x5f" and "5f" are both 0x5f.
class RegisterValueDialog : public QInputDialog
{
    Q_OBJECT

public:
    RegisterValueDialog(int value, bool hex, QWidget *parent = nullptr);
};
