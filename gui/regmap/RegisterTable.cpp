#include "regmap/RegisterTable.h"

#include "regmap/RegisterDescriptionFile.h"

#include <QHeaderView>
#include <QSignalBlocker>

#include <algorithm>

namespace {
constexpr int rowPixels = 24;
constexpr int addressWidth = 44;
constexpr int cellWidth = 36;
constexpr int valueCellPadding = 12;
constexpr Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
const QColor readOnlyColour(Qt::lightGray);
constexpr int shownValueRole = Qt::UserRole;

int bitColumn(int bit)
{
    return 8 - bit;
}

QString hexText(uint value)
{
    return QStringLiteral("0x%1").arg(value, 2, 16, QLatin1Char('0'));
}

// The digits of a number as typed, the "0x" of hexadecimal taken off.
QString numberDigits(const QString &text, bool hex)
{
    QString digits = text.trimmed();
    if (hex && digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    return digits;
}
}

RegisterTable::RegisterTable(const RegisterDescriptionFile *description, QWidget *parent)
    : QTableWidget(parent)
    , description(description)
{
    build();
}

void RegisterTable::build()
{
    const QSignalBlocker blocker(this);
    clear();
    setColumnCount(10);
    setHorizontalHeaderLabels({QStringLiteral("Addr."), QStringLiteral("7"), QStringLiteral("6"), QStringLiteral("5"),
                               QStringLiteral("4"), QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1"),
                               QStringLiteral("0"), QStringLiteral("Value")});
    // Large fonts would otherwise make rows taller than the fixed height.
    verticalHeader()->setMinimumSectionSize(rowPixels);
    // Rows take the height as they are made: resizing each one after another relays out every
    // row above it, which grows with the square of the row count.
    verticalHeader()->setDefaultSectionSize(rowPixels);
    setRowCount(description->registerCount());
    for (int row = 0; row < rowCount(); ++row) {
        const RegisterDescription reg = description->registerDescription(row);
        auto *header = new QTableWidgetItem(reg.name);
        header->setToolTip(reg.tooltip);
        setVerticalHeaderItem(row, header);

        auto *address = new QTableWidgetItem(reg.address);
        address->setFlags(Qt::ItemIsEnabled);
        address->setTextAlignment(centred);
        setItem(row, AddressColumn, address);

        // An entry without an address (a comment in the file) has no register behind it, so
        // its bits are shown as not used and its value cannot be edited.
        const bool isRegister = !reg.address.isEmpty();
        for (int bit = 0; bit < 8; ++bit) {
            const BitDescription &desc = reg.bits.at(bit);
            auto *cell = new QTableWidgetItem;
            cell->setToolTip(desc.tooltip);
            if (desc.used && isRegister) {
                cell->setText(QStringLiteral("0"));
                cell->setTextAlignment(centred);
                if (desc.ro) {
                    cell->setFlags(Qt::ItemIsEnabled);
                    cell->setBackground(QBrush(readOnlyColour, Qt::SolidPattern));
                } else {
                    cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
                }
            } else {
                cell->setFlags(Qt::ItemIsEnabled);
            }
            setItem(row, bitColumn(bit), cell);
        }

        auto *value = new QTableWidgetItem(QStringLiteral("0"));
        value->setData(shownValueRole, 0u);
        value->setFlags(isRegister ? Qt::ItemIsEditable | Qt::ItemIsEnabled : Qt::ItemIsEnabled);
        value->setTextAlignment(centred);
        setItem(row, ValueColumn, value);
    }
    // The header's least width follows the font's widest glyph, which can pass the cells' widths
    // (wide fonts, as under Wine): the cells keep theirs.
    horizontalHeader()->setMinimumSectionSize(std::min(horizontalHeader()->minimumSectionSize(), cellWidth));
    setColumnWidth(AddressColumn, addressWidth);
    for (int column = 1; column < ValueColumn; ++column)
        setColumnWidth(column, cellWidth);
    // Every value text and the header must fit whatever the system font; 36 px does only for
    // small fonts. Digits are wider than most letters, so no single text is the widest.
    int valueTextWidth = 0;
    for (uint value = 0; value <= 0xFF; ++value) {
        valueTextWidth = std::max({valueTextWidth, fontMetrics().horizontalAdvance(hexText(value)),
                                   fontMetrics().horizontalAdvance(QString::number(value))});
    }
    setColumnWidth(ValueColumn, std::max({cellWidth, valueTextWidth + valueCellPadding,
                                          horizontalHeader()->sectionSizeHint(ValueColumn)}));
    setSelectionMode(QAbstractItemView::SingleSelection);
}

bool RegisterTable::isWritableBit(const QTableWidgetItem *item) const
{
    return item && item->column() >= 1 && item->column() <= 8 && (item->flags() & Qt::ItemIsSelectable)
           && (item->flags() & Qt::ItemIsEnabled);
}

bool RegisterTable::isShownBit(const QTableWidgetItem *item) const
{
    return isWritableBit(item)
           || (item && item->background().color() == readOnlyColour && item->background().style() == Qt::SolidPattern);
}

bool RegisterTable::isNumberText(const QString &text, bool hex)
{
    const QString digits = numberDigits(text, hex);
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const QChar lower = c.toLower();
        if (!digit && !(hex && lower >= QLatin1Char('a') && lower <= QLatin1Char('f')))
            return false;
    }
    return true;
}

bool RegisterTable::parseNumber(const QString &text, bool hex, uint *value)
{
    if (!isNumberText(text, hex))
        return false;
    bool ok = false;
    *value = numberDigits(text, hex).toUInt(&ok, hex ? 16 : 10);
    return ok;
}

QString RegisterTable::formatValue(uint value) const
{
    return hexMode ? hexText(value) : QString::number(value);
}

void RegisterTable::setValueText(int row, uint value, const QString &text)
{
    QTableWidgetItem *cell = item(row, ValueColumn);
    cell->setData(shownValueRole, value);
    cell->setText(text);
}

void RegisterTable::showValue(int row, uchar value)
{
    const QSignalBlocker blocker(this);
    for (int bit = 0; bit < 8; ++bit) {
        QTableWidgetItem *cell = item(row, bitColumn(bit));
        if (isShownBit(cell))
            cell->setText((value >> bit) & 1 ? QStringLiteral("1") : QStringLiteral("0"));
    }
    setValueText(row, value, formatValue(value));
}

uchar RegisterTable::recomputeValue(int row)
{
    const QSignalBlocker blocker(this);
    uint value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (item(row, bitColumn(bit))->text() == QLatin1String("1"))
            value |= 1u << bit;
    }
    setValueText(row, value, formatValue(value));
    return uchar(value);
}

void RegisterTable::flipBit(QTableWidgetItem *cell)
{
    {
        const QSignalBlocker blocker(this);
        cell->setText(cell->text() == QLatin1String("0") ? QStringLiteral("1") : QStringLiteral("0"));
    }
    recomputeValue(cell->row());
}

uchar RegisterTable::shownValue(int row) const
{
    return uchar(item(row, ValueColumn)->data(shownValueRole).toUInt());
}

void RegisterTable::setLive(bool on)
{
    if (on == live)
        return;
    live = on;
    if (!on) {
        liveEditTriggers = editTriggers();
        setEditTriggers(NoEditTriggers);
    } else {
        setEditTriggers(liveEditTriggers);
    }
    // Greyed as a disabled table is, but still scrolled and read: a disabled one would be
    // neither.
    QPalette shown;
    if (!on) {
        shown = palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            shown.setColor(group, QPalette::Text, shown.color(QPalette::Disabled, QPalette::Text));
    }
    setPalette(shown);
}

QString RegisterTable::valueRefusal(const QString &typed, bool hex, uint *value)
{
    if (parseNumber(typed, hex, value) && *value <= 0xFF)
        return QString();
    if (isNumberText(typed, hex))
        return tr("%1 does not fit in 8 bits.").arg(typed.trimmed());
    return hex ? tr("\"%1\" is not a hexadecimal number.").arg(typed)
               : tr("\"%1\" is not a decimal number.").arg(typed);
}

uint RegisterTable::cellValue(int row, uint fallback) const
{
    uint value = 0;
    return parseNumber(item(row, ValueColumn)->text(), hexMode, &value) ? value : fallback;
}

bool RegisterTable::applyEditedValue(int row, uchar *edited)
{
    const QSignalBlocker blocker(this);
    uint value = 0;
    if (!parseNumber(item(row, ValueColumn)->text(), hexMode, &value) || value > 0xFF) {
        const uint shown = shownValue(row);
        setValueText(row, shown, formatValue(shown));
        return false;
    }
    for (int bit = 0; bit < 8; ++bit) {
        QTableWidgetItem *cell = item(row, bitColumn(bit));
        if (isWritableBit(cell))
            cell->setText((value >> bit) & 1 ? QStringLiteral("1") : QStringLiteral("0"));
        else
            value &= ~(1u << bit);
    }
    setValueText(row, value, hexMode ? QStringLiteral("0x") + QString::number(value, 16) : QString::number(value));
    *edited = uchar(value);
    return true;
}

void RegisterTable::toggleBase()
{
    const QSignalBlocker blocker(this);
    const bool wasHex = hexMode;
    hexMode = !hexMode;
    for (int row = 0; row < rowCount(); ++row) {
        recomputeValue(row);
        QTableWidgetItem *cell = item(row, AddressColumn);
        const QString text = cell->text();
        if (text.isEmpty())
            continue;
        const int dash = text.indexOf(QLatin1Char('-'));
        const QString rest = dash < 0 ? QString() : text.mid(dash);
        uint address = 0;
        if (!parseNumber(text.left(dash < 0 ? text.size() : dash), wasHex, &address))
            address = 0;
        cell->setText((hexMode ? QStringLiteral("0x") + QString::number(address, 16) : QString::number(address))
                      + rest);
    }
}

int RegisterTable::fullWidth() const
{
    int width = verticalHeader()->sizeHint().width() + addressWidth;
    for (int column = 0; column < columnCount(); ++column)
        width += columnWidth(column);
    return width;
}

int RegisterTable::fullHeight() const
{
    int height = horizontalHeader()->sizeHint().height();
    for (int row = 0; row < rowCount(); ++row)
        height += rowHeight(row);
    return height;
}
