#include "trace/KOVTraceWindow.h"

#include "framework/KOVPrompts.h"
#include "comm/KOVCommunication.h"
#include "regmap/RegisterMap.h"
#include "program/KOVStandardTracePlayer.h"
#include "trace/KOVTrace.h"
#include "trace/KOVTraceTable.h"
#include "trace/KOVTraceSerializer.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSet>
#include <QStandardItem>
#include <QStandardItemModel>

#include <algorithm>

namespace {
const QString programFilter = QStringLiteral("Command Files (*.xml)");
const QString scriptFilter = QStringLiteral("Command Files (*.txt)");

QString hexText(uchar value)
{
    return QStringLiteral("0x%1").arg(value, 0, 16);
}

QString cellText(const QStandardItemModel *model, int row, int column)
{
    const QStandardItem *item = model->item(row, column);
    return item ? item->text() : QString();
}

// Distinct rows of the selection, in the order they were selected. A whole selected trace is
// 60000 indexes, so the rows already taken are looked up in a set.
QList<int> selectedRows(const QItemSelectionModel *selection)
{
    QList<int> rows;
    QSet<int> taken;
    for (const QModelIndex &index : selection->selectedIndexes()) {
        if (!taken.contains(index.row())) {
            taken.insert(index.row());
            rows.append(index.row());
        }
    }
    return rows;
}

void appendRow(QStandardItemModel *model, const QStringList &cells)
{
    QList<QStandardItem *> items;
    for (const QString &cell : cells)
        items.append(new QStandardItem(cell));
    model->appendRow(items);
}

void setUpTable(QTableView *view)
{
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The style's minimum section size (from the font) would otherwise raise the row height.
    view->verticalHeader()->setMinimumSectionSize(20);
    view->verticalHeader()->setDefaultSectionSize(20);
    view->horizontalHeader()->setStretchLastSection(true);
}
} // namespace

KOVTraceWindow::KOVTraceWindow(RegisterMap *registerMap, KOVCommunication *communication)
    : QWidget(nullptr)
    , communication(communication)
    , traceModel(kovTraceTable())
    , programModel(nullptr)
    , traceSelection(nullptr)
    , programSelection(nullptr)
    , serializer(nullptr)
    , player(nullptr)
    , registerMap(registerMap)
    , columnTitles({QStringLiteral("Command"), QStringLiteral("Register"), QStringLiteral("Mask"),
                    QStringLiteral("Value"), QStringLiteral("Status"), QStringLiteral("Comment")})
{
    ui.setupUi(this);
    if (!registerMap)
        ui.pbSaveChipStatus->setEnabled(false);

    ui.tvTraceOutput->setModel(traceModel);
    traceSelection = ui.tvTraceOutput->selectionModel();
    setUpTable(ui.tvTraceOutput);
    ui.tvTraceOutput->verticalHeader()->hide();
    setTraceTitles();
    connect(traceModel, &QAbstractItemModel::rowsAboutToBeInserted, this, &KOVTraceWindow::rowsAboutToBeInserted);
    // The trace core emits this with its row lock held and appends right after it returns, so
    // the table must be empty by then.
    connect(&kovTrace, &KOVTrace::clearTrace, this, &KOVTraceWindow::clearTrace, Qt::DirectConnection);

    programModel = new QStandardItemModel(this);
    ui.tvProgram->setModel(programModel);
    programSelection = ui.tvProgram->selectionModel();
    setUpTable(ui.tvProgram);
    setProgramTitles();

    auto *standardSerializer = new KOVTraceSerializer;
    standardSerializer->setParent(this);
    serializer = standardSerializer;
    player = new KOVStandardTracePlayer(programModel, communication, this);

    kovTrace.bufferSize = ui.sbTraceBufferSize->value();
    connect(&kovTrace, &KOVTrace::traceBufferClear, this, &KOVTraceWindow::on_pbClearTrace_clicked);
}

void KOVTraceWindow::setTraceTitles()
{
    traceModel->setHorizontalHeaderLabels(columnTitles);
    // Clearing the model resets the header, so the widths go with the titles. The header's least
    // width follows the font's widest glyph, which can pass them (wide fonts, as under Wine).
    const int widths[] = {60, 40, 40, 60};
    QHeaderView *header = ui.tvTraceOutput->horizontalHeader();
    header->setMinimumSectionSize(
        std::min(header->minimumSectionSize(), *std::min_element(std::begin(widths), std::end(widths))));
    for (int column = 0; column < 4; ++column)
        ui.tvTraceOutput->setColumnWidth(column, widths[column]);
}

void KOVTraceWindow::setProgramTitles()
{
    programModel->setHorizontalHeaderLabels(columnTitles);
    ui.tvProgram->hideColumn(5);
}

bool KOVTraceWindow::entryNumber(const QString &text, uchar *number, QString *refusal) const
{
    const bool hex = text.contains(QLatin1String("0x")) || ui.cbHexFormat->isChecked();
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, hex ? 16 : 10);
    // A register or value beyond 8 bits is refused, not cut to its low byte (300 would write 44).
    if (ok && value >= 0 && value <= 0xFF) {
        *number = uchar(value);
        return true;
    }
    if (refusal)
        *refusal = ok ? tr("%1 does not fit in 8 bits.").arg(text.trimmed()) : tr("\"%1\" is not a number.").arg(text);
    return false;
}

bool KOVTraceWindow::readEntries(std::initializer_list<Entry> entries)
{
    for (const Entry &entry : entries) {
        QString refusal;
        if (!entryNumber(entry.text, entry.number, &refusal)) {
            KOVPrompts::warning(this, ui.regReadWriteGB->title(),
                                entry.name + QStringLiteral(": ") + refusal + QLatin1Char('\n')
                                    + tr("Nothing was sent."));
            return false;
        }
    }
    return true;
}

// The player reads every number in base 16, so a decimal entry recorded as typed would replay
// another register or value ("10" as 0x10).
QString KOVTraceWindow::recordedText(const QString &text) const
{
    if (text.contains(QLatin1String("0x")) || ui.cbHexFormat->isChecked())
        return text;
    uchar number = 0;
    entryNumber(text, &number);
    return hexText(number);
}

QList<int> KOVTraceWindow::traceRowsToCopy() const
{
    QList<int> rows = selectedRows(traceSelection);
    if (rows.isEmpty()) {
        for (int row = 0; row < traceModel->rowCount(); ++row)
            rows.append(row);
    }
    return rows;
}

void KOVTraceWindow::selectProgramRow(int row)
{
    programSelection->setCurrentIndex(programModel->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void KOVTraceWindow::addLog(QStringList msgs)
{
    appendRow(traceModel, msgs);
}

void KOVTraceWindow::on_pbCopyClipboard_clicked()
{
    QString text;
    for (int row : traceRowsToCopy()) {
        for (int column = 0; column < traceModel->columnCount(); ++column)
            text += cellText(traceModel, row, column) + QLatin1Char(';');
        text += QLatin1Char('\n');
    }
    QApplication::clipboard()->setText(text);
}

void KOVTraceWindow::on_pbWriteRegister_clicked()
{
    const QString registerText = ui.leRegister->text();
    const QString valueText = ui.leValue->text();
    uchar reg = 0;
    uchar value = 0;
    if (!readEntries({{tr("Register"), registerText, &reg}, {tr("Value"), valueText, &value}}))
        return;
    if (communication)
        communication->writeRegister(reg, value, ui.cbVerifyEnable->isChecked(), true, 3);
    if (ui.cbAddToProgram->isChecked())
        appendRow(programModel, {QStringLiteral("Write"), recordedText(registerText), QStringLiteral("0xFF"),
                                 recordedText(valueText), QString(), ui.leComment->text()});
}

void KOVTraceWindow::on_pbModifyRegister_clicked()
{
    const QString registerText = ui.leRegister->text();
    const QString valueText = ui.leValue->text();
    const QString maskText = ui.leMask->text().isEmpty() ? QStringLiteral("0xff") : ui.leMask->text();
    uchar reg = 0;
    uchar value = 0;
    uchar mask = 0;
    if (!readEntries(
            {{tr("Register"), registerText, &reg}, {tr("Value"), valueText, &value}, {tr("Mask"), maskText, &mask}}))
        return;
    if (communication)
        communication->modifyRegister(reg, mask, value, ui.cbVerifyEnable->isChecked(), true, 2);
    if (ui.cbAddToProgram->isChecked())
        appendRow(programModel, {QStringLiteral("Modify"), recordedText(registerText), recordedText(maskText),
                                 recordedText(valueText), QString(), ui.leComment->text()});
}

void KOVTraceWindow::on_pbReadRegister_clicked()
{
    const QString registerText = ui.leRegister->text();
    uchar reg = 0;
    if (!readEntries({{tr("Register"), registerText, &reg}}))
        return;
    uchar value = 0;
    if (communication)
        communication->readRegister(reg, &value, true, 1);
    ui.leValue->setText(hexText(value));
    if (ui.cbAddToProgram->isChecked())
        appendRow(programModel, {QStringLiteral("Read"), recordedText(registerText), QStringLiteral("0xFF"),
                                 QString::number(value), QString(), ui.leComment->text()});
}

void KOVTraceWindow::on_stayOnTopCB_clicked(bool checked)
{
    const QPoint position = pos();
    setWindowFlags(checked ? Qt::WindowStaysOnTopHint : Qt::WindowFlags());
    move(position);
    show();
}

void KOVTraceWindow::on_pbLineUp_clicked(bool)
{
    const QModelIndex current = programSelection->currentIndex();
    if (!current.isValid())
        return;
    const int count = programModel->rowCount();
    const int row = current.row();
    player->setVerify(ui.cbVerifyEnable->isChecked());
    player->execute(row);
    selectProgramRow(row == 0 ? count - 1 : row - 1);
}

void KOVTraceWindow::on_pbLineDown_clicked(bool)
{
    const QModelIndex current = programSelection->currentIndex();
    const int count = programModel->rowCount();
    if (!current.isValid()) {
        selectProgramRow(0);
        return;
    }
    const int row = current.row();
    player->setVerify(ui.cbVerifyEnable->isChecked());
    player->execute(row);
    selectProgramRow(row + 1 < count ? row + 1 : 0);
}

void KOVTraceWindow::on_pbClearTrace_clicked(bool)
{
    clearTrace();
}

void KOVTraceWindow::on_pbClearProgram_clicked(bool)
{
    programModel->clear();
    setProgramTitles();
}

void KOVTraceWindow::on_pbAddDelay_clicked(bool)
{
    QList<QStandardItem *> items;
    for (const QString &cell : {QStringLiteral("Delay"), QString(), QString(), QStringLiteral("100"), QString(),
                                QStringLiteral("Delay Execution by x ms")}) {
        auto *item = new QStandardItem(cell);
        item->setEditable(false);
        items.append(item);
    }
    items[3]->setEditable(true);

    const QModelIndex current = programSelection->currentIndex();
    if (programSelection->hasSelection() && current.isValid())
        programModel->insertRow(current.row() + 1, items);
    else
        programModel->appendRow(items);
}

void KOVTraceWindow::on_pbRun_clicked(bool)
{
    // No other program's change comes between the program's lines.
    QString refused;
    if (communication && !communication->beginSequence(refused)) {
        KOVPrompts::warning(this, windowTitle(), tr("The program cannot run now: %1").arg(refused));
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    programSelection->clearSelection();
    player->setVerify(ui.cbVerifyEnable->isChecked());
    player->executeAll();
    if (communication)
        communication->endSequence();
    programSelection->clearSelection();
    QApplication::restoreOverrideCursor();
}

void KOVTraceWindow::on_pbLoadProgram_clicked(bool)
{
    const QString fileName = KOVPrompts::getOpenFileName(this, QStringLiteral("Open Command File"),
                                                         QStringLiteral("program"), programFilter);
    if (!fileName.isEmpty())
        serializer->loadXml(fileName, programModel);
}

void KOVTraceWindow::on_pbSaveTrace_clicked(bool)
{
    const QString fileName = KOVPrompts::getSaveFileName(this, QStringLiteral("Save Command File"),
                                                         QStringLiteral("program"), QString(), programFilter);
    if (!fileName.isEmpty())
        serializer->saveXml(fileName, traceModel);
}

void KOVTraceWindow::on_pbSaveProgram_clicked(bool)
{
    const QString fileName = KOVPrompts::getSaveFileName(this, QStringLiteral("Save Command File"),
                                                         QStringLiteral("program"), QString(), programFilter);
    if (!fileName.isEmpty())
        serializer->saveXml(fileName, programModel);
}

void KOVTraceWindow::on_pbSaveChipStatus_clicked(bool)
{
    if (!registerMap || !communication)
        return;
    for (uchar reg : registerMap->readableRegisters()) {
        uchar value = 0;
        // A register that cannot be read has no value to restore; writing 0 would corrupt it.
        if (communication->readRegister(reg, &value, false, 99) != 0)
            continue;
        appendRow(programModel, {QStringLiteral("Write"), hexText(reg), QStringLiteral("0xFF"), hexText(value),
                                 QString(), QStringLiteral("Write Register %1").arg(hexText(reg))});
    }
}

void KOVTraceWindow::on_pbDeleteLine_clicked(bool)
{
    QList<int> rows = selectedRows(programSelection);
    if (rows.isEmpty()) {
        if (programModel->rowCount() > 0)
            programModel->removeRow(programModel->rowCount() - 1);
    } else {
        // From the bottom up, so that no removal shifts a row still to be removed.
        std::sort(rows.begin(), rows.end(), std::greater<int>());
        for (int row : rows)
            programModel->removeRow(row);
    }
    programSelection->clearSelection();
}

void KOVTraceWindow::on_pbExport_pressed()
{
    const QString fileName = KOVPrompts::getSaveFileName(this, QStringLiteral("Export File"), QStringLiteral("script"),
                                                         QString(), scriptFilter);
    if (!fileName.isEmpty())
        serializer->exportScript(fileName, programModel);
}

void KOVTraceWindow::on_pbImport_pressed()
{
    const QString fileName = KOVPrompts::getOpenFileName(this, QStringLiteral("Import Command File"),
                                                         QStringLiteral("script"), scriptFilter);
    if (!fileName.isEmpty())
        serializer->importScript(fileName, programModel);
}

void KOVTraceWindow::on_pbCopySelection_clicked(bool)
{
    for (int row : traceRowsToCopy()) {
        QStringList cells;
        for (int column = 0; column < traceModel->columnCount(); ++column)
            cells << cellText(traceModel, row, column);
        appendRow(programModel, cells);
    }
}

void KOVTraceWindow::on_sbTraceLevel_valueChanged(int value)
{
    kovTrace.traceLevel = qint8(value);
}

void KOVTraceWindow::on_sbTraceBufferSize_valueChanged(int value)
{
    kovTrace.bufferSize = value;
}

void KOVTraceWindow::rowsAboutToBeInserted(const QModelIndex &, int, int)
{
    traceSelection->clearSelection();
}

void KOVTraceWindow::clearTrace()
{
    traceModel->clear();
    setTraceTitles();
}
