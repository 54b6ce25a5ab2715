#pragma once

#include <QString>
#include <QWidget>

class QPushButton;
class QTableWidget;
class RegisterMap;

// The register commands panel: a table of register writes (address and value per line) checked
// against the register description and sent in one go, the history of what was sent, and the
// register command files that history is saved to and commands are loaded from.
//
// Register command file: root element "register_commands", one child per command with the
// address text in the attribute "address" and the value text as its text, both as typed.
class RegisterSettings : public QWidget
{
    Q_OBJECT

public:
    RegisterSettings(RegisterMap *registerMap, QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // A decimal number or "0x" and a hexadecimal number, 0 to 255. On success normal is the
    // decimal text.
    static bool normalValue(const QString &text, QString *normal);
    // A value text, optionally followed by "-" and a sub-register address; the normal form
    // keeps the part from the "-" on as typed.
    static bool normalAddress(const QString &text, QString *normal);

private slots:
    void addBtnReleased();
    void sendBtnReleased();
    void loadBtnReleased();
    void saveBtnReleased();

private:
    void appendRow(QTableWidget *target, const QString &address, const QString &value);
    static void setRow(QTableWidget *target, int row, const QString &address, const QString &value);
    void appendEmptyRow();

    RegisterMap *registerMap;
    QTableWidget *historyTable;
    QTableWidget *commandTable;
    QPushButton *saveButton;
    QPushButton *sendButton;
};
