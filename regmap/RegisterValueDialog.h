#pragma once

#include <QInputDialog>

// The modal dialog that asks for a whole register value (0 to 255).
class RegisterValueDialog : public QInputDialog
{
    Q_OBJECT

public:
    RegisterValueDialog(int value, QWidget *parent = nullptr);
};
