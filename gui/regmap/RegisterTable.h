#pragma once

#include <QTableWidget>

class RegisterDescriptionFile;

// Renders one row per register entry: the address, bits 7 to 0 as cells and the value. The
// table's own text changes run with its signals blocked, so cellChanged only ever reports a
// user's edit.
class RegisterTable : public QTableWidget
{
    Q_OBJECT

public:
    enum Column { AddressColumn = 0, ValueColumn = 9 };

    RegisterTable(const RegisterDescriptionFile *description, QWidget *parent = nullptr);

    bool isHexMode() const { return hexMode; }
    // Flips the display base and re-renders every value and address.
    void toggleBase();

    // Shows a register value in the bit cells that carry a bit and in the value cell.
    void showValue(int row, uchar value);
    // Sums the bit cells reading 1 into the value cell and returns the sum.
    uchar recomputeValue(int row);
    // Flips a bit cell between "0" and "1" and recomputes its row.
    void flipBit(QTableWidgetItem *item);
    // The row's value cell read in the current base; text that does not parse gives fallback.
    uint cellValue(int row, uint fallback) const;
    // Takes the user's text of the value cell: keeps its bits in the writable bits, clears the
    // others, rewrites the cell (without leading zero) and gives the value. Text that does not
    // parse, or a number beyond 8 bits, is false, and the cell shows the value it showed before
    // the edit again.
    bool applyEditedValue(int row, uchar *value);

    // The value the row shows, whatever its cell's text is now.
    uchar shownValue(int row) const;
    // Off while the values shown are not the chip's (no chip identified): the table stays
    // readable, greyed, and opens no editor.
    void setLive(bool on);
    bool isLive() const { return live; }

    bool isWritableBit(const QTableWidgetItem *item) const;
    bool isShownBit(const QTableWidgetItem *item) const;

    int fullWidth() const;
    int fullHeight() const;

    // Reads text in hexadecimal (with or without "0x") or decimal.
    static bool parseNumber(const QString &text, bool hex, uint *value);
    // Whether the text is written as such a number, whatever its size.
    static bool isNumberText(const QString &text, bool hex);
    // Why a typed register value is refused ("300 does not fit in 8 bits."), empty when it is a
    // number of 0 to 255; value is set then.
    static QString valueRefusal(const QString &typed, bool hex, uint *value);

private:
    void build();
    QString formatValue(uint value) const;
    // Every text the table puts into a value cell goes through here, so that a refused edit can
    // bring back the value the cell showed.
    void setValueText(int row, uint value, const QString &text);

    bool hexMode = false;
    bool live = true;
    EditTriggers liveEditTriggers;
    const RegisterDescriptionFile *description;
};
