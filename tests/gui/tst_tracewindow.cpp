/*
 * Drives KOVTraceWindow as a user would, by finding widgets by object name, filling them and
 * clicking buttons, then compares tables, files and register calls. FakeCommunication logs each
 * access as a text line and holds register values, while ScriptedPrompts answers file dialogs and
 * records messages. Trace rows live in the global kovTraceTable and its settings in the global
 * kovTrace, so init resets both before a test; the program table is reached through its view.
 * Manual entries, chip status and loaded files feed the program table, which run and step then
 * send to the communication object.
 */
#include "regmap/RegisterMap.h"
#include "support/FakeCommunication.h"
#include "support/gui/ScriptedPrompts.h"
#include "trace/KOVTrace.h"
#include "trace/KOVTraceTable.h"
#include "trace/KOVTraceWindow.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Column order of both tables. Tests address cells by these positions, for example 1 for the
// register, 3 for the value and 5 for the comment.
const QStringList titles{"Command", "Register", "Mask", "Value", "Status", "Comment"};

// Searches the whole widget tree below the window. A wrong name or type ends the run with a
// message naming the widget, because a helper that returns a value cannot use QVERIFY and a null
// pointer would crash the caller.
template <typename T>
T *child(QWidget &window, const char *name)
{
    T *widget = window.findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}

// The click runs the connected slots before it returns, so results can be checked on the next
// line. On a disabled button it does nothing.
void click(QWidget &window, const char *name)
{
    child<QPushButton>(window, name)->click();
}

// Gives null if the view's model is not a QStandardItemModel.
QStandardItemModel *programOf(QWidget &window)
{
    return qobject_cast<QStandardItemModel *>(child<QTableView>(window, "tvProgram")->model());
}

// The result is as long as the table is wide, and a cell without an item reads as an empty string.
// A short row therefore compares equal to one padded with empty cells.
QStringList rowTexts(const QStandardItemModel *model, int row)
{
    QStringList texts;
    for (int column = 0; column < model->columnCount(); ++column) {
        const QStandardItem *item = model->item(row, column);
        texts << (item ? item->text() : QString());
    }
    return texts;
}

QList<QStringList> allRows(const QStandardItemModel *model)
{
    QList<QStringList> rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows << rowTexts(model, row);
    return rows;
}

// QStandardItemModel::clear() also drops the header and sets the column count to zero. That is why
// tests compare the header with titles again after a table has been cleared.
QStringList headerTexts(const QStandardItemModel *model)
{
    QStringList texts;
    for (int column = 0; column < model->columnCount(); ++column)
        texts << model->headerData(column, Qt::Horizontal).toString();
    return texts;
}

// Writes straight into the model, without the number checks and formatting that the entry fields
// go through. The model owns the new items.
void appendRow(QStandardItemModel *model, const QStringList &cells)
{
    QList<QStandardItem *> items;
    for (const QString &cell : cells)
        items.append(new QStandardItem(cell));
    model->appendRow(items);
}

// Select without a clear flag adds to the selection, and the last row in the list becomes the
// current one: {2, 0} selects both rows and leaves row 0 current. An empty list removes the
// selection but does not reset the current row.
void selectRows(QTableView *view, const QList<int> &rows)
{
    view->selectionModel()->clearSelection();
    for (int row : rows)
        view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// A view without a current row gives -1, which the stepping data uses for the same state.
int currentRow(QWidget &window)
{
    const QModelIndex current = child<QTableView>(window, "tvProgram")->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// Three write lines of registers 1, 2 and 3.
void addThreeWrites(QStandardItemModel *program)
{
    // Registers are plain decimal text and the value repeats the number as its low digit, so
    // register 2 gets 0x12 and shows up in the call log as "Write 0x02 0x12".
    for (int reg = 1; reg <= 3; ++reg)
        appendRow(program, {"Write", QString::number(reg), "0xFF", "0x1" + QString::number(reg), "", ""});
}

// Keeps the first three words of a call: "Write 0x0a 0x96 verify 0 emit 1 level 1" becomes "Write
// 0x0a 0x96". This leaves out the level, which differs between manual access and a run. A Modify
// is cut to "Modify 0x0a mask", so its mask and value need a check on the full call.
QStringList writesOf(const QStringList &calls)
{
    QStringList writes;
    for (const QString &call : calls)
        writes << call.section(QLatin1Char(' '), 0, 2);
    return writes;
}

} // namespace

// Qt Test calls initTestCase once and init before every test function and every data row.
// Functions ending in _data supply the rows for the test of the same name.
class tst_TraceWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void formObjects_data();
    void formObjects();
    void formLayout();
    void tableViews();
    void chipStatusNeedsRegisterMap();
    void traceLevelFollowsSpinBoxFromFirstChange();
    void bufferSizeSpinBoxDrivesClearing();
    void traceBufferClearSignalClears();
    void insertingTraceRowClearsTraceSelection();
    void copyToClipboard_data();
    void copyToClipboard();
    void copyToProgram_data();
    void copyToProgram();
    void numberEntry_data();
    void numberEntry();
    void numberEntryThatDoesNotParseSendsNothing_data();
    void numberEntryThatDoesNotParseSendsNothing();
    void recordedProgramReplaysTheSameAccess();
    void modifyWithEmptyMask();
    void manualRead();
    void withoutCommunicationOnlyRecords();
    void addDelay_data();
    void addDelay();
    void deleteLines_data();
    void deleteLines();
    void stepping_data();
    void stepping();
    void chipStatusThenRunRestoresRegisters();
    void runPassesVerify();
    void chipStatusSkipsFailedReads();
    void clearProgramKeepsLayout();
    void fileCommands_data();
    void fileCommands();
    void loadAndImportAppend();
    void cancelledDialogDoesNothing();
    void stayOnTop();
    void closeButtonHidesWindow();

private:
    // Shared by the file tests for the whole run, so files from one test are still there in the
    // next. The directory is removed together with the test object.
    QTemporaryDir dir;
};

void tst_TraceWindow::initTestCase()
{
    // If either check fails here, Qt Test runs none of the test functions.
    QVERIFY(dir.isValid());
    // Tests open the register map by the relative name map.xml, which resolves against this
    // directory.
    QVERIFY(QDir::setCurrent(QStringLiteral(YW3108_TEST_DATA "/tracewin")));
}

void tst_TraceWindow::init()
{
    // The trace table is shared by every window in the process, so rows left from an earlier test
    // would otherwise show up in the next one.
    kovTraceTable()->clear();
    // Both values differ from what the spin boxes show at the start, 10 and 1000. Tests can
    // therefore tell whether creating a window writes a setting or leaves it alone.
    kovTrace.traceLevel = 1;
    kovTrace.bufferSize = 0;
}

void tst_TraceWindow::formObjects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("caption");

    // The captions are compared exactly, including the trailing space in "Load ". An empty caption
    // means that there is no text to check, except for a group box, where the title itself must be
    // empty.
    const struct
    {
        const char *name, *className, *caption;
    } objects[] = {
        {"fOutWindows", "QFrame", ""},
        {"splitter", "QSplitter", ""},
        {"widget", "QWidget", ""},
        {"widget_2", "QWidget", ""},
        {"lbTraceWindow", "QLabel", "Trace Window"},
        {"tvTraceOutput", "QTableView", ""},
        {"lbProgramWindow", "QLabel", "Program Window"},
        {"tvProgram", "QTableView", ""},
        {"groupBox_2", "QGroupBox", "Trace"},
        {"sbTraceLevel", "QSpinBox", ""},
        {"pbCopySelection", "QPushButton", "Copy to Program"},
        {"sbTraceBufferSize", "QSpinBox", ""},
        {"pbCopyClipboard", "QPushButton", "Copy to Clipboard"},
        {"pbClearTrace", "QPushButton", "Clear"},
        {"pbSaveTrace", "QPushButton", "Save"},
        {"gbProgram", "QGroupBox", "Program"},
        {"pbAddDelay", "QPushButton", "Add Delay"},
        {"pbLoadProgram", "QPushButton", "Load "},
        {"pbImport", "QPushButton", "Import"},
        {"pbDeleteLine", "QPushButton", "Delete"},
        {"pbSaveProgram", "QPushButton", "Save"},
        {"pbExport", "QPushButton", "Export"},
        {"pbClearProgram", "QPushButton", "Clear"},
        {"pbSaveChipStatus", "QPushButton", "Chip Status"},
        {"regReadWriteGB", "QGroupBox", "Register Read / Write / Modify"},
        {"leRegister", "QLineEdit", ""},
        {"leValue", "QLineEdit", ""},
        {"leMask", "QLineEdit", ""},
        {"leComment", "QLineEdit", ""},
        {"pbReadRegister", "QPushButton", "Read Register"},
        {"pbWriteRegister", "QPushButton", "Write Register"},
        {"pbModifyRegister", "QPushButton", "Modify Register"},
        {"cbHexFormat", "QCheckBox", "Hex"},
        {"cbVerifyEnable", "QCheckBox", "Verify"},
        {"cbAddToProgram", "QCheckBox", "Add to Program"},
        {"gbDebug", "QGroupBox", "Debug"},
        {"pbRun", "QPushButton", "Run"},
        {"pbLineUp", "QPushButton", "Step Back"},
        {"pbLineDown", "QPushButton", "Step Forward"},
        {"stayOnTopCB", "QCheckBox", "Stay on Top"},
        {"pbCloseWindow", "QPushButton", "Close Window"},
    };
    // The object name doubles as the name of the data row, so a failure report tells which widget
    // is concerned.
    for (const auto &object : objects)
        QTest::newRow(object.name) << object.name << object.className << object.caption;
}

void tst_TraceWindow::formObjects()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, caption);
    KOVTraceWindow window(nullptr, nullptr);
    // Looked up as a plain QWidget so that one test fits every class. The class is checked
    // separately through inherits, which also accepts subclasses.
    QWidget *widget = window.findChild<QWidget *>(name);
    QVERIFY(widget);
    QVERIFY(widget->inherits(className.toLatin1()));
    // A group box has a title and no text. Labels, buttons and check boxes are read through the
    // generic text property, which spares a cast for each class.
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), caption);
    else if (!caption.isEmpty())
        QCOMPARE(widget->property("text").toString(), caption);
    // Options start switched off, so tests that need hex input, verify or recording have to tick
    // the box themselves.
    if (auto *checkBox = qobject_cast<QCheckBox *>(widget))
        QVERIFY(!checkBox->isChecked());

    // These checks concern the window itself and do not depend on the data row.
    QCOMPARE(window.objectName(), QStringLiteral("KOVTraceWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("KOV Trace Window"));
    QCOMPARE(window.minimumSize(), QSize(900, 510));
    QVERIFY(!window.parent());
}

void tst_TraceWindow::formLayout()
{
    KOVTraceWindow window(nullptr, nullptr);
    auto *grid = qobject_cast<QGridLayout *>(window.layout());
    QVERIFY(grid);
    // Row, column, row span and column span in the main grid.
    const struct
    {
        const char *name;
        // Row, column, row span, column span, in the order in which getItemPosition fills its four
        // outputs. {0, 0, 5, 1} thus puts the frame in the left column across rows 0 to 4.
        int place[4];
    } places[] = {
        {"fOutWindows", {0, 0, 5, 1}},    {"groupBox_2", {0, 1, 1, 1}}, {"gbProgram", {1, 1, 1, 1}},
        {"regReadWriteGB", {2, 1, 1, 1}}, {"gbDebug", {3, 1, 1, 1}},
    };
    for (const auto &expected : places) {
        // indexOf finds only direct members of this layout. A widget moved into a nested layout
        // gives -1, and the message then names it.
        const int index = grid->indexOf(child<QWidget>(window, expected.name));
        QVERIFY2(index >= 0, expected.name);
        int place[4];
        grid->getItemPosition(index, &place[0], &place[1], &place[2], &place[3]);
        // Arrays cannot be compared by value, so both are copied into lists.
        QCOMPARE(QList<int>(place, place + 4), QList<int>(expected.place, expected.place + 4));
    }
    // Row 5 spans both columns: stay on top, a spacer and the close button.
    QLayoutItem *bottom = grid->itemAtPosition(5, 0);
    QVERIFY(bottom && bottom->layout());
    // The same layout item at both columns proves that the row spans them.
    QCOMPARE(grid->itemAtPosition(5, 1), bottom);
    QCOMPARE(bottom->layout()->indexOf(child<QWidget>(window, "stayOnTopCB")), 0);
    QVERIFY(bottom->layout()->itemAt(1)->spacerItem());
    QCOMPARE(bottom->layout()->indexOf(child<QWidget>(window, "pbCloseWindow")), 2);
    // This is the last row of the right column that lies beside the frame. It holds a spacer, not
    // a widget.
    QVERIFY(grid->itemAtPosition(4, 1)->spacerItem());

    auto *frame = child<QFrame>(window, "fOutWindows");
    QCOMPARE(frame->frameShape(), QFrame::Box);
    QCOMPARE(frame->frameShadow(), QFrame::Sunken);
    QCOMPARE(frame->minimumWidth(), 400);
    auto *splitter = child<QSplitter>(window, "splitter");
    QVERIFY(splitter->opaqueResize());
    QVERIFY(splitter->childrenCollapsible());
    // The index gives the position from top to bottom, as the splitter is vertical.
    QCOMPARE(splitter->widget(0), child<QWidget>(window, "widget"));
    QCOMPARE(splitter->widget(1), child<QWidget>(window, "widget_2"));

    QCOMPARE(child<QGroupBox>(window, "groupBox_2")->minimumSize(), QSize(290, 120));
    QCOMPARE(child<QGroupBox>(window, "gbProgram")->minimumSize(), QSize(290, 120));
    QCOMPARE(child<QGroupBox>(window, "regReadWriteGB")->minimumSize(), QSize(290, 130));
    QCOMPARE(child<QGroupBox>(window, "gbDebug")->minimumHeight(), 60);
    QCOMPARE(child<QPushButton>(window, "pbCloseWindow")->maximumSize(), QSize(150, 25));

    // The program buttons form a 3 by 3 grid with a spacer at row 2, column 1.
    auto *program = qobject_cast<QGridLayout *>(child<QGroupBox>(window, "gbProgram")->layout());
    QVERIFY(program);
    // nullptr marks the cell that must hold a spacer. The loop still requires an item there, so an
    // empty cell fails as well.
    const char *const buttons[3][3] = {{"pbAddDelay", "pbLoadProgram", "pbImport"},
                                       {"pbDeleteLine", "pbSaveProgram", "pbExport"},
                                       {"pbClearProgram", nullptr, "pbSaveChipStatus"}};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            QLayoutItem *item = program->itemAtPosition(row, column);
            QVERIFY(item);
            if (buttons[row][column])
                QCOMPARE(item->widget(), child<QWidget>(window, buttons[row][column]));
            else
                QVERIFY(item->spacerItem());
        }
    }
}

void tst_TraceWindow::tableViews()
{
    KOVTraceWindow window(nullptr, nullptr);
    auto *traceView = child<QTableView>(window, "tvTraceOutput");
    auto *programView = child<QTableView>(window, "tvProgram");
    // The trace view shows the global table itself, not a copy, so rows added elsewhere in the
    // process appear in the window.
    QCOMPARE(traceView->model(), kovTraceTable());
    QCOMPARE(headerTexts(kovTraceTable()), titles);
    QCOMPARE(headerTexts(programOf(window)), titles);
    QVERIFY(traceView->verticalHeader()->isHidden());
    QVERIFY(!programView->verticalHeader()->isHidden());
    // The comment column is hidden in the program view only. Its cells still exist in the model,
    // and comments are recorded and saved as usual.
    QVERIFY(programView->isColumnHidden(5));
    QVERIFY(!traceView->isColumnHidden(5));
    for (QTableView *view : {traceView, programView}) {
        QCOMPARE(view->focusPolicy(), Qt::NoFocus);
        QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(view->verticalHeader()->defaultSectionSize(), 20);
        QCOMPARE(view->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        QVERIFY(view->horizontalHeader()->stretchLastSection());
    }
    // Only the first four columns are compared. The last one stretches with the view, so its width
    // depends on the window size.
    const QList<int> widths{60, 40, 40, 60};
    for (int column = 0; column < widths.size(); ++column)
        QCOMPARE(traceView->columnWidth(column), widths[column]);

    auto *spin = child<QSpinBox>(window, "sbTraceLevel");
    // Minimum, maximum and starting value are put in one list, so a single comparison covers all
    // three and reports them together.
    QCOMPARE(QList<int>({spin->minimum(), spin->maximum(), spin->value()}), QList<int>({0, 100, 10}));
    spin = child<QSpinBox>(window, "sbTraceBufferSize");
    QCOMPARE(QList<int>({spin->minimum(), spin->maximum(), spin->value()}), QList<int>({1, 10000, 1000}));
    auto *splitter = child<QSplitter>(window, "splitter");
    QCOMPARE(splitter->orientation(), Qt::Vertical);
    QCOMPARE(splitter->handleWidth(), 4);
}

// The chip status is taken from the registers that the map lists. A communication object alone is
// therefore not enough to enable the button.
void tst_TraceWindow::chipStatusNeedsRegisterMap()
{
    FakeCommunication com;
    KOVTraceWindow without(nullptr, &com);
    QVERIFY(!child<QPushButton>(without, "pbSaveChipStatus")->isEnabled());
    RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
    KOVTraceWindow with(&map, &com);
    QVERIFY(child<QPushButton>(with, "pbSaveChipStatus")->isEnabled());
}

void tst_TraceWindow::traceLevelFollowsSpinBoxFromFirstChange()
{
    KOVTraceWindow window(nullptr, nullptr);
    // The spin box shows 10, but creating the window leaves the level that init has set. Only a
    // change of the box takes effect.
    QCOMPARE(int(kovTrace.traceLevel), 1);
    child<QSpinBox>(window, "sbTraceLevel")->setValue(100);
    QCOMPARE(int(kovTrace.traceLevel), 100);
    // QSpinBox signals only when its value really changes, so each step here uses a number other
    // than the one before.
    child<QSpinBox>(window, "sbTraceLevel")->setValue(0);
    QCOMPARE(int(kovTrace.traceLevel), 0);
}

void tst_TraceWindow::bufferSizeSpinBoxDrivesClearing()
{
    KOVTraceWindow window(nullptr, nullptr);
    // Unlike the trace level, the buffer size is taken over as soon as the window is created: init
    // set 0, and the spin box starts at 1000.
    QCOMPARE(kovTrace.bufferSize, 1000);
    child<QSpinBox>(window, "sbTraceBufferSize")->setValue(3);
    QCOMPARE(kovTrace.bufferSize, 3);
    // With room for three rows, the first three lines fill the table. The fourth empties it and is
    // then added, which leaves a single row with register 0x4. The lines use level 1, the level
    // that init has set.
    for (int i = 1; i <= 4; ++i)
        kovTrace.trace(1, QStringList{"Write", "0x" + QString::number(i), "0xff", "0x1", "OK", ""});
    QCOMPARE(kovTraceTable()->rowCount(), 1);
    QCOMPARE(kovTraceTable()->item(0, 1)->text(), QStringLiteral("0x4"));
    QCOMPARE(headerTexts(kovTraceTable()), titles);
    // Clearing removes the columns and their widths with them, so both the header and the widths
    // have to be set again afterwards.
    QCOMPARE(child<QTableView>(window, "tvTraceOutput")->columnWidth(1), 40);
}

void tst_TraceWindow::traceBufferClearSignalClears()
{
    KOVTraceWindow window(nullptr, nullptr);
    window.addLog({"Read", "0x1", "0xff", "5", "OK", "Read Register 0x1"});
    QCOMPARE(kovTraceTable()->rowCount(), 1);
    // The signal comes from the global trace object, not from the window, so the window must be
    // connected to it for the table to empty. The Clear button further down has to lead to the
    // same state.
    emit kovTrace.traceBufferClear();
    QCOMPARE(kovTraceTable()->rowCount(), 0);
    QCOMPARE(headerTexts(kovTraceTable()), titles);

    window.addLog({"Read"});
    click(window, "pbClearTrace");
    QCOMPARE(kovTraceTable()->rowCount(), 0);
    QCOMPARE(headerTexts(kovTraceTable()), titles);
}

// A new row drops the selection of the trace view, so a selection made earlier does not survive
// further tracing.
void tst_TraceWindow::insertingTraceRowClearsTraceSelection()
{
    KOVTraceWindow window(nullptr, nullptr);
    window.addLog({"Read", "0x1"});
    window.addLog({"Read", "0x2"});
    auto *view = child<QTableView>(window, "tvTraceOutput");
    selectRows(view, {0});
    QVERIFY(view->selectionModel()->hasSelection());
    window.addLog({"Read", "0x3"});
    QVERIFY(!view->selectionModel()->hasSelection());
}

void tst_TraceWindow::copyToClipboard_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("text");
    // Every cell is followed by a semicolon, including the last, and every row ends with a line
    // feed. The short row Reset is filled up to six cells and so ends in six semicolons.
    QTest::newRow("no selection copies every row") << QList<int>{}
                                                   << QStringLiteral("Read;0x1;0xff;5;OK;Read Register 0x1;\n"
                                                                     "Write;0x2;0xff;0x7;OK;;\n"
                                                                     "Reset;;;;;;\n");
    // Row 1 lies between the selected rows and must not be copied.
    QTest::newRow("two selected rows") << QList<int>{0, 2}
                                       << QStringLiteral("Read;0x1;0xff;5;OK;Read Register 0x1;\n"
                                                         "Reset;;;;;;\n");
}

void tst_TraceWindow::copyToClipboard()
{
    QFETCH(QList<int>, selected);
    QFETCH(QString, text);
    KOVTraceWindow window(nullptr, nullptr);
    window.addLog({"Read", "0x1", "0xff", "5", "OK", "Read Register 0x1"});
    window.addLog({"Write", "0x2", "0xff", "0x7", "OK", ""});
    window.addLog({"Reset"}); // a short row: missing cells are empty
    selectRows(child<QTableView>(window, "tvTraceOutput"), selected);
    // Text left from an earlier data row or another program must not let the comparison pass.
    QApplication::clipboard()->clear();
    click(window, "pbCopyClipboard");
    QCOMPARE(QApplication::clipboard()->text(), text);
}

void tst_TraceWindow::copyToProgram_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QStringList>("registers");
    QTest::newRow("no selection copies every row") << QList<int>{} << QStringList{"0x1", "0x2", "0x3"};
    // Rows are copied in the order in which they were selected, not in table order: {2, 0} gives
    // register 0x3 before 0x1.
    QTest::newRow("selection order") << QList<int>{2, 0} << QStringList{"0x3", "0x1"};
}

void tst_TraceWindow::copyToProgram()
{
    QFETCH(QList<int>, selected);
    QFETCH(QStringList, registers);
    KOVTraceWindow window(nullptr, nullptr);
    for (int reg = 1; reg <= 3; ++reg)
        window.addLog({"Write", "0x" + QString::number(reg), "0xff", "0x9", "OK", "c"});
    auto *traceView = child<QTableView>(window, "tvTraceOutput");
    selectRows(traceView, selected);
    click(window, "pbCopySelection");
    QStandardItemModel *program = programOf(window);
    QCOMPARE(program->rowCount(), registers.size());
    for (int row = 0; row < registers.size(); ++row)
        QCOMPARE(rowTexts(program, row), (QStringList{"Write", registers[row], "0xff", "0x9", "OK", "c"}));
    // The program gets rows of its own. An item can belong to only one model, so the trace table
    // must still have its three rows and the view its selection.
    QCOMPARE(kovTraceTable()->rowCount(), 3);
    QCOMPARE(traceView->selectionModel()->hasSelection(), !selected.isEmpty());
}

void tst_TraceWindow::numberEntry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("recorded");

    // Without Hex a bare number is decimal, so 10 becomes 0x0a on the bus, and with Hex it becomes
    // 0x10. A 0x prefix makes the entry hexadecimal in either case.
    QTest::newRow("10 decimal") << "10" << false << "0x0a"
                                << "0xa";
    QTest::newRow("10 with Hex") << "10" << true << "0x10"
                                 << "10";
    QTest::newRow("0x10 decimal") << "0x10" << false << "0x10"
                                  << "0x10";
    QTest::newRow("0x10 with Hex") << "0x10" << true << "0x10"
                                   << "0x10";
    QTest::newRow("255") << "255" << false << "0xff"
                         << "0xff";
    QTest::newRow("0xff") << "0xff" << false << "0xff"
                          << "0xff";
}

void tst_TraceWindow::numberEntry()
{
    QFETCH(QString, text);
    QFETCH(bool, hex);
    QFETCH(QString, written);
    QFETCH(QString, recorded);
    FakeCommunication com;
    KOVTraceWindow window(nullptr, &com);
    child<QCheckBox>(window, "cbHexFormat")->setChecked(hex);
    child<QCheckBox>(window, "cbAddToProgram")->setChecked(true);
    child<QLineEdit>(window, "leRegister")->setText(text);
    child<QLineEdit>(window, "leValue")->setText(text);
    child<QLineEdit>(window, "leComment")->setText("note");
    click(window, "pbWriteRegister");
    // The same text goes into register and value, so %1 stands for both. Verify is 0 because its
    // box is not ticked, and a manual write uses level 3.
    QCOMPARE(com.calls, QStringList{QStringLiteral("Write %1 %1 verify 0 emit 1 level 3").arg(written)});
    // A write is recorded with the full mask 0xFF although no mask was entered. The status stays
    // empty, because the row is a command and not a result.
    QCOMPARE(rowTexts(programOf(window), 0), (QStringList{"Write", recorded, "0xFF", recorded, "", "note"}));
}

void tst_TraceWindow::numberEntryThatDoesNotParseSendsNothing_data()
{
    // entry is the object name of the field that receives the bad text, and name is the label by
    // which the warning calls that field.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

    const QString notANumber = "\"%1\" is not a number.";
    // Beyond a register's 8 bits, rather than cut to the low byte (300 would write 44).
    const QString tooLarge = "%1 does not fit in 8 bits.";
    QTest::newRow("write, register letters") << "pbWriteRegister"
                                             << "leRegister"
                                             << "zz" << false << "Register" << notANumber;
    QTest::newRow("write, register empty") << "pbWriteRegister"
                                           << "leRegister"
                                           << "" << true << "Register" << notANumber;
    // The digit f is valid only in base 16. Without Hex or a 0x prefix, 1f has to be refused and
    // not read as 1.
    QTest::newRow("write, value hex digit in decimal") << "pbWriteRegister"
                                                       << "leValue"
                                                       << "1f" << false << "Value" << notANumber;
    QTest::newRow("write, value empty") << "pbWriteRegister"
                                        << "leValue"
                                        << "" << false << "Value" << notANumber;
    QTest::newRow("write, value 300") << "pbWriteRegister"
                                      << "leValue"
                                      << "300" << false << "Value" << tooLarge;
    // A negative number does parse, so it is reported as out of range and not as something other
    // than a number.
    QTest::newRow("write, value -1") << "pbWriteRegister"
                                     << "leValue"
                                     << "-1" << false << "Value" << tooLarge;
    QTest::newRow("write, register 0x100") << "pbWriteRegister"
                                           << "leRegister"
                                           << "0x100" << false << "Register" << tooLarge;
    QTest::newRow("modify, mask letters") << "pbModifyRegister"
                                          << "leMask"
                                          << "0xzz" << false << "Mask" << notANumber;
    // 70000 lies beyond 16 bits as well as 8, so it would also be caught wrongly by a conversion
    // to a 16-bit type, where it fails to parse. The message must still be the one about size.
    QTest::newRow("modify, value beyond 16 bits") << "pbModifyRegister"
                                                  << "leValue"
                                                  << "70000" << false << "Value" << tooLarge;
    // With Hex, 1ff is 511, which is more than the 255 that fits in 8 bits.
    QTest::newRow("modify, mask 1ff with Hex") << "pbModifyRegister"
                                               << "leMask"
                                               << "1ff" << true << "Mask" << tooLarge;
    QTest::newRow("modify, register blank") << "pbModifyRegister"
                                            << "leRegister"
                                            << " " << true << "Register" << notANumber;
    QTest::newRow("read, register letters") << "pbReadRegister"
                                            << "leRegister"
                                            << "g1" << true << "Register" << notANumber;
    // 256 is the first number beyond the range, the same value as 0x100 above.
    QTest::newRow("read, register 256") << "pbReadRegister"
                                        << "leRegister"
                                        << "256" << false << "Register" << tooLarge;
}

void tst_TraceWindow::numberEntryThatDoesNotParseSendsNothing()
{
    QFETCH(QString, button);
    QFETCH(QString, entry);
    QFETCH(QString, text);
    QFETCH(bool, hex);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    ScriptedPrompts prompts;
    FakeCommunication com;
    KOVTraceWindow window(nullptr, &com);
    child<QCheckBox>(window, "cbHexFormat")->setChecked(hex);
    child<QCheckBox>(window, "cbAddToProgram")->setChecked(true);
    // All three fields start with valid numbers and one is then overwritten, so the refusal can
    // only come from the field under test.
    child<QLineEdit>(window, "leRegister")->setText("5");
    child<QLineEdit>(window, "leValue")->setText("7");
    child<QLineEdit>(window, "leMask")->setText("0x0f");
    child<QLineEdit>(window, qPrintable(entry))->setText(text);
    click(window, qPrintable(button));

    // A refused entry must have no partial effect: nothing is sent, nothing is recorded although
    // Add to Program is ticked, and exactly one warning appears.
    QVERIFY(com.calls.isEmpty());
    QCOMPARE(programOf(window)->rowCount(), 0);
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.first().icon, QMessageBox::Warning);
    QCOMPARE(prompts.messages.first().title, QString("Register Read / Write / Modify"));
    // The text is quoted as it was typed, so an empty field reads "" in the message.
    QCOMPARE(prompts.messages.first().text, name + ": " + reason.arg(text) + "\nNothing was sent.");
}

void tst_TraceWindow::recordedProgramReplaysTheSameAccess()
{
    FakeCommunication com;
    KOVTraceWindow window(nullptr, &com);
    child<QCheckBox>(window, "cbAddToProgram")->setChecked(true);
    // The register field keeps its text, so the write and the modify below both go to register 10,
    // which is 0x0a. The value 150 is 0x96, and the mask 15 is 0x0f.
    child<QLineEdit>(window, "leRegister")->setText("10");
    child<QLineEdit>(window, "leValue")->setText("150");
    click(window, "pbWriteRegister");
    child<QLineEdit>(window, "leMask")->setText("15");
    child<QLineEdit>(window, "leValue")->setText("3");
    click(window, "pbModifyRegister");
    const QStringList recorded = com.calls;
    // The manual calls are copied first and the log is emptied, so what follows comes from the run
    // alone.
    com.calls.clear();
    click(window, "pbRun");
    // Whole lines cannot match, since a manual write logs level 3 and a run logs level 1. The two
    // full comparisons below cover the details, including the mask and value of the modify.
    QCOMPARE(writesOf(com.calls), writesOf(recorded));
    QCOMPARE(com.calls.first(), QStringLiteral("Write 0x0a 0x96 verify 0 emit 1 level 1"));
    QCOMPARE(com.calls.last(), QStringLiteral("Modify 0x0a mask 0x0f 0x03 verify 0 emit 1 level 1"));
}

void tst_TraceWindow::modifyWithEmptyMask()
{
    FakeCommunication com;
    // The starting value shows which mask was used. With 0xff every bit is replaced and the
    // register becomes 0x30, whereas a mask of 0 would have left it at 0x0F.
    com.regs[0x21] = 0x0F;
    KOVTraceWindow window(nullptr, &com);
    child<QCheckBox>(window, "cbAddToProgram")->setChecked(true);
    child<QCheckBox>(window, "cbVerifyEnable")->setChecked(true);
    child<QLineEdit>(window, "leRegister")->setText("0x21");
    child<QLineEdit>(window, "leValue")->setText("0x30");
    click(window, "pbModifyRegister");
    QCOMPARE(com.calls, QStringList{"Modify 0x21 mask 0xff 0x30 verify 1 emit 1 level 2"});
    QCOMPARE(com.regs[0x21], uchar(0x30));
    // The mask that was filled in is recorded too, so a later run does not depend on how an empty
    // mask is read.
    QCOMPARE(rowTexts(programOf(window), 0), (QStringList{"Modify", "0x21", "0xff", "0x30", "", ""}));
}

void tst_TraceWindow::manualRead()
{
    FakeCommunication com;
    com.regs[0x34] = 0x42;
    KOVTraceWindow window(nullptr, &com);
    child<QCheckBox>(window, "cbAddToProgram")->setChecked(true);
    child<QLineEdit>(window, "leRegister")->setText("0x34");
    child<QLineEdit>(window, "leComment")->setText("chip id");
    click(window, "pbReadRegister");
    QCOMPARE(com.calls, QStringList{"Read 0x34 emit 1 level 1"});
    QCOMPARE(child<QLineEdit>(window, "leValue")->text(), QStringLiteral("0x42"));
    // The value read is 66, which the entry field shows as 0x42 and the recorded row as decimal
    // 66. The recorded comment is the one from the entry field.
    QCOMPARE(rowTexts(programOf(window), 0), (QStringList{"Read", "0x34", "0xFF", "66", "", "chip id"}));

    child<QCheckBox>(window, "cbAddToProgram")->setChecked(false);
    click(window, "pbReadRegister");
    // The second read is not recorded because the box is now off, so the count stays at one.
    QCOMPARE(programOf(window)->rowCount(), 1);
}

// With no communication object, the buttons must still record commands and must not use the null
// pointer.
void tst_TraceWindow::withoutCommunicationOnlyRecords()
{
    KOVTraceWindow window(nullptr, nullptr);
    child<QCheckBox>(window, "cbAddToProgram")->setChecked(true);
    child<QLineEdit>(window, "leRegister")->setText("0x5");
    child<QLineEdit>(window, "leValue")->setText("0x7");
    click(window, "pbWriteRegister");
    click(window, "pbModifyRegister");
    click(window, "pbReadRegister");
    // There is no register map, so this button is disabled and the click adds nothing. That leaves
    // one row each for write, modify and read.
    click(window, "pbSaveChipStatus");
    QStandardItemModel *program = programOf(window);
    QCOMPARE(program->rowCount(), 3);
    // Without a device there is nothing to read, and the row of the read command gets the value 0.
    QCOMPARE(program->item(2, 3)->text(), QStringLiteral("0"));
    // Run and both step buttons have no result to compare here. The test passes if they return
    // without a crash.
    click(window, "pbRun");
    click(window, "pbLineDown");
    click(window, "pbLineDown");
    click(window, "pbLineUp");
}

void tst_TraceWindow::addDelay_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("delayRow");
    // -1 means that no row is selected. The delay then goes to the end, the same place as after
    // row 2 of a program with three rows.
    QTest::newRow("no selection appends") << -1 << 3;
    QTest::newRow("after row 2") << 2 << 3;
    QTest::newRow("after row 0") << 0 << 1;
}

void tst_TraceWindow::addDelay()
{
    QFETCH(int, selected);
    QFETCH(int, delayRow);
    KOVTraceWindow window(nullptr, nullptr);
    QStandardItemModel *program = programOf(window);
    addThreeWrites(program);
    appendRow(program, {"Write", "4", "0xFF", "0x14", "", ""});
    // The program is back to three rows here, so the delay makes four.
    program->removeRow(3);
    if (selected >= 0)
        selectRows(child<QTableView>(window, "tvProgram"), {selected});
    click(window, "pbAddDelay");
    QCOMPARE(program->rowCount(), 4);
    QCOMPARE(rowTexts(program, delayRow), (QStringList{"Delay", "", "", "100", "", "Delay Execution by x ms"}));
    // Only the delay time in column 3 may be edited. The other cells of the row are fixed or
    // unused.
    for (int column = 0; column < 6; ++column)
        QCOMPARE(program->item(delayRow, column)->isEditable(), column == 3);
    // Rows that are already there must stay editable. The delay goes to row 1 or 3 in the data, so
    // this looks at row 0.
    QVERIFY(program->item(delayRow == 0 ? 1 : 0, 1)->isEditable());
}

void tst_TraceWindow::deleteLines_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QStringList>("remaining");
    QTest::newRow("no selection removes the last") << 3 << QList<int>{} << QStringList{"1", "2"};
    QTest::newRow("empty program") << 0 << QList<int>{} << QStringList{};
    // Removing row 0 first would move row 2 up to row 1, so the deletion has to allow for shifting
    // rows. Only register 2 may remain.
    QTest::newRow("selected rows") << 3 << QList<int>{0, 2} << QStringList{"2"};
    // The order in which rows were selected must not matter: selecting 2 and then 1 still leaves
    // exactly row 0.
    QTest::newRow("selected in reverse order") << 3 << QList<int>{2, 1} << QStringList{"1"};
}

void tst_TraceWindow::deleteLines()
{
    QFETCH(int, lines);
    QFETCH(QList<int>, selected);
    QFETCH(QStringList, remaining);
    KOVTraceWindow window(nullptr, nullptr);
    QStandardItemModel *program = programOf(window);
    // Zero leaves the program empty, and any other count adds the three standard rows.
    if (lines)
        addThreeWrites(program);
    auto *view = child<QTableView>(window, "tvProgram");
    selectRows(view, selected);
    click(window, "pbDeleteLine");
    QStringList registers;
    for (int row = 0; row < program->rowCount(); ++row)
        registers << program->item(row, 1)->text();
    QCOMPARE(registers, remaining);
    // No selection may remain, since a further click would otherwise delete the row that has moved
    // into the place.
    QVERIFY(!view->selectionModel()->hasSelection());
}

void tst_TraceWindow::stepping_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<int>("current");
    // A first step forward without a current row only moves to row 0 and sends nothing. The next
    // step then runs that row.
    QTest::newRow("forward, no current row only selects the first") << "pbLineDown" << -1 << QStringList{} << 0;
    QTest::newRow("forward, first row") << "pbLineDown" << 0 << QStringList{"Write 0x01 0x11"} << 1;
    QTest::newRow("forward, last row returns to the first") << "pbLineDown" << 2 << QStringList{"Write 0x03 0x13"} << 0;
    QTest::newRow("back, no current row does nothing") << "pbLineUp" << -1 << QStringList{} << -1;
    // Stepping back also runs the current line, and does not undo it, before it moves up. From row
    // 0 it wraps round to the last row, 2.
    QTest::newRow("back, first row moves to the last") << "pbLineUp" << 0 << QStringList{"Write 0x01 0x11"} << 2;
    QTest::newRow("back, last row") << "pbLineUp" << 2 << QStringList{"Write 0x03 0x13"} << 1;
}

void tst_TraceWindow::stepping()
{
    QFETCH(QString, button);
    QFETCH(int, start);
    QFETCH(QStringList, writes);
    QFETCH(int, current);
    FakeCommunication com;
    KOVTraceWindow window(nullptr, &com);
    addThreeWrites(programOf(window));
    auto *view = child<QTableView>(window, "tvProgram");
    if (start >= 0)
        selectRows(view, {start});
    click(window, button.toLatin1().constData());
    // The line that was current before the click is the one sent. The move follows afterwards.
    QCOMPARE(writesOf(com.calls), writes);
    QCOMPARE(currentRow(window), current);
    // The new current row is the one selected row.
    const QModelIndexList selected = view->selectionModel()->selectedRows();
    // With rows added to a selection instead of replacing it, two would be selected after a step
    // from row 0 to row 1.
    QCOMPARE(selected.size(), current >= 0 ? 1 : 0);
    if (current >= 0)
        QCOMPARE(selected.first().row(), current);
}

void tst_TraceWindow::chipStatusThenRunRestoresRegisters()
{
    FakeCommunication com;
    const uchar values[] = {0x96, 0x22, 0x00, 0x3F, 0xA5};
    // Register numbers in the order in which the map lists them. 18 appears as 0x12 in the program
    // rows and the call log.
    const uchar listed[] = {0, 1, 2, 8, 18};
    for (int i = 0; i < 5; ++i)
        com.regs[listed[i]] = values[i];
    // Register 3 is not in the map, so it belongs neither to the snapshot nor to the replay.
    com.regs[3] = 0x77;
    RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
    QCOMPARE(map.readableRegisters(), (QList<uchar>{0, 1, 2, 8, 18}));
    KOVTraceWindow window(&map, &com);
    click(window, "pbSaveChipStatus");
    // These reads are logged with emit 0 and level 99, whereas a manual read uses emit 1 and level
    // 1.
    QCOMPARE(com.calls.first(), QStringLiteral("Read 0x00 emit 0 level 99"));
    QStandardItemModel *program = programOf(window);
    QCOMPARE(program->rowCount(), 5);
    // The values read are stored as write commands with the full mask, which is what lets an
    // ordinary run restore them. The register is written without a leading zero, as 0x0.
    QCOMPARE(rowTexts(program, 0), (QStringList{"Write", "0x0", "0xFF", "0x96", "", "Write Register 0x0"}));
    QCOMPARE(rowTexts(program, 4), (QStringList{"Write", "0x12", "0xFF", "0xa5", "", "Write Register 0x12"}));

    // Every listed register is overwritten, so the values compared below can only come from the
    // run.
    for (uchar reg : listed)
        com.regs[reg] = 0x5A;
    com.calls.clear();
    click(window, "pbRun");
    for (int i = 0; i < 5; ++i)
        QCOMPARE(com.regs[listed[i]], values[i]);
    // The run must leave registers outside the snapshot alone.
    QCOMPARE(com.regs[3], uchar(0x77));
    QCOMPARE(writesOf(com.calls), (QStringList{"Write 0x00 0x96", "Write 0x01 0x22", "Write 0x02 0x00",
                                               "Write 0x08 0x3f", "Write 0x12 0xa5"}));
}

void tst_TraceWindow::runPassesVerify()
{
    FakeCommunication com;
    KOVTraceWindow window(nullptr, &com);
    appendRow(programOf(window), {"Write", "1", "0xFF", "0x11", "", ""});
    auto *view = child<QTableView>(window, "tvProgram");
    selectRows(view, {0});
    // Verify is read from the check box when the program runs and is not part of the row, so an
    // existing program can be run with or without it.
    child<QCheckBox>(window, "cbVerifyEnable")->setChecked(true);
    click(window, "pbRun");
    QCOMPARE(com.calls, QStringList{"Write 0x01 0x11 verify 1 emit 1 level 1"});
    QVERIFY(!view->selectionModel()->hasSelection());
    // overrideCursor() is null only when every cursor set during the run has been taken off again.
    QVERIFY(!QApplication::overrideCursor());
}

// A register that cannot be read is left out of the snapshot instead of being restored as 0.
void tst_TraceWindow::chipStatusSkipsFailedReads()
{
    FakeCommunication com;
    com.regs[1] = 0x22;
    // Register 2 is on the map, so the snapshot does try to read it and gets an error.
    com.failingRegister = 2;
    RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
    KOVTraceWindow window(&map, &com);
    click(window, "pbSaveChipStatus");
    QStringList registers;
    QStandardItemModel *program = programOf(window);
    for (int row = 0; row < program->rowCount(); ++row)
        registers << program->item(row, 1)->text();
    // Only 0x2 is missing. The registers after it are still there, so a failed read skips one
    // register and does not end the snapshot.
    QCOMPARE(registers, (QStringList{"0x0", "0x1", "0x8", "0x12"}));
}

void tst_TraceWindow::clearProgramKeepsLayout()
{
    KOVTraceWindow window(nullptr, nullptr);
    QStandardItemModel *program = programOf(window);
    addThreeWrites(program);
    click(window, "pbClearProgram");
    QCOMPARE(program->rowCount(), 0);
    QCOMPARE(headerTexts(program), titles);
    // A column that is removed and added again is visible by default, so it has to be hidden anew
    // after clearing.
    QVERIFY(child<QTableView>(window, "tvProgram")->isColumnHidden(5));
}

void tst_TraceWindow::fileCommands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("firstLine");
    // Saving the trace and saving the program open the same dialog with the same file format. Only
    // the rows in the file tell them apart, which the test checks by their comments.
    QTest::newRow("save trace") << "pbSaveTrace" << true << "Save Command File"
                                << "Command Files (*.xml)"
                                << "<!DOCTYPE LogFile>";
    QTest::newRow("save program") << "pbSaveProgram" << true << "Save Command File"
                                  << "Command Files (*.xml)"
                                  << "<!DOCTYPE LogFile>";
    QTest::newRow("export") << "pbExport" << true << "Export File"
                            << "Command Files (*.txt)"
                            << "/* Version 1.0.1 */";
}

void tst_TraceWindow::fileCommands()
{
    QFETCH(QString, button);
    QFETCH(bool, save);
    QFETCH(QString, caption);
    QFETCH(QString, filter);
    QFETCH(QString, firstLine);
    ScriptedPrompts prompts;
    // The extension .out matches none of the filters. The file is later opened under exactly this
    // name, so the window must use the answer unchanged.
    const QString fileName = dir.filePath(button + ".out");
    // Answers are handed out in order and must be queued before the click that opens the dialog.
    prompts.fileAnswers << fileName;
    KOVTraceWindow window(nullptr, nullptr);
    window.addLog({"Read", "0x5", "0xff", "9", "OK", "Read Register 0x5"});
    appendRow(programOf(window), {"Write", "0x01", "0xFF", "0x96", "", "program"});
    // The || is evaluated before the ?:, so either name selects the script folder. The folder is
    // read before the click, so the comparison uses it as it stood when the dialog opened.
    const QString folder = KOVPrompts::startFolder(button.contains("Export") || button.contains("Import") ? "script"
                                                                                                          : "program");
    click(window, button.toLatin1());

    QCOMPARE(prompts.fileRequests.size(), 1);
    QCOMPARE(prompts.fileRequests[0].save, save);
    QCOMPARE(prompts.fileRequests[0].caption, caption);
    QCOMPARE(prompts.fileRequests[0].filter, filter);
    QCOMPARE(prompts.fileRequests[0].dir, folder);
    QFile file(fileName);
    // Text mode turns CRLF into a single line feed, so the first line compares equal on every
    // platform.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromLocal8Bit(file.readAll());
    QCOMPARE(text.section(QLatin1Char('\n'), 0, 0), firstLine);
    // The trace row and the program row have different comments. Each file must contain its own
    // and not the other one.
    if (button == "pbSaveTrace")
        QVERIFY(text.contains("Read Register 0x5") && !text.contains("program"));
    else if (button == "pbSaveProgram")
        QVERIFY(text.contains("program") && !text.contains("Read Register 0x5"));
    else
        QCOMPARE(text.section(QLatin1Char('\n'), 1, 1), QStringLiteral("KOVWriteByte(0x01,0x96);"));
}

void tst_TraceWindow::loadAndImportAppend()
{
    ScriptedPrompts prompts;
    const QString programFile = dir.filePath("program.xml");
    const QString scriptFile = dir.filePath("program.txt");
    const QList<QStringList> rows{{"Write", "0x01", "0xFF", "0x96", "", "first"},
                                  {"Delay", "", "", "100", "", "Delay Execution by x ms"}};
    {
        KOVTraceWindow source(nullptr, nullptr);
        for (const QStringList &row : rows)
            appendRow(programOf(source), row);
        // The program is saved first and exported second, so the answers are queued in that order.
        prompts.fileAnswers << programFile << scriptFile;
        click(source, "pbSaveProgram");
        click(source, "pbExport");
    }
    // The source window is gone by now, so the rows can only come from the files.
    KOVTraceWindow window(nullptr, nullptr);
    QStandardItemModel *program = programOf(window);
    appendRow(program, {"Read", "0x34", "0xFF", "66", "", "kept"});
    prompts.fileAnswers << programFile << scriptFile;
    // Requests of the two saves are dropped, so index 0 is the load and index 1 the import.
    prompts.fileRequests.clear();
    click(window, "pbLoadProgram");
    click(window, "pbImport");

    QCOMPARE(prompts.fileRequests.size(), 2);
    QCOMPARE(prompts.fileRequests[0].save, false);
    QCOMPARE(prompts.fileRequests[0].caption, QStringLiteral("Open Command File"));
    QCOMPARE(prompts.fileRequests[0].filter, QStringLiteral("Command Files (*.xml)"));
    QCOMPARE(prompts.fileRequests[1].save, false);
    QCOMPARE(prompts.fileRequests[1].caption, QStringLiteral("Import Command File"));
    QCOMPARE(prompts.fileRequests[1].filter, QStringLiteral("Command Files (*.txt)"));

    // One kept row, two loaded from the program file and two imported from the script make five.
    // The script has no room for comments, so the imported rows carry the fixed ones.
    const QList<QStringList> expected{{"Read", "0x34", "0xFF", "66", "", "kept"},
                                      rows[0],
                                      rows[1],
                                      {"Write", "0x01", "0xFF", "0x96", "", "Write Register"},
                                      {"Delay", "", "", "100", "", "Delay Execution by ms"}};
    QCOMPARE(allRows(program), expected);
}

void tst_TraceWindow::cancelledDialogDoesNothing()
{
    ScriptedPrompts prompts; // no answers: every dialog is cancelled
    // The directory may already hold files from earlier tests, so it is compared with its own
    // earlier contents and not with an empty list.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    KOVTraceWindow window(nullptr, nullptr);
    appendRow(programOf(window), {"Write", "0x01", "0xFF", "0x96", "", ""});
    for (const char *button : {"pbSaveTrace", "pbSaveProgram", "pbExport", "pbLoadProgram", "pbImport"})
        click(window, button);
    // Five requests show that each button did open its dialog, so nothing was skipped before the
    // question.
    QCOMPARE(prompts.fileRequests.size(), 5);
    QCOMPARE(programOf(window)->rowCount(), 1);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), before);
}

void tst_TraceWindow::stayOnTop()
{
    KOVTraceWindow window(nullptr, nullptr);
    // A position away from the corner makes it visible if the window jumps when its flags change.
    window.move(120, 80);
    const QPoint position = window.pos();
    auto *box = child<QCheckBox>(window, "stayOnTopCB");
    box->click();
    QVERIFY(window.windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a window when its flags change, so the window has to be shown again and put back in
    // its old place, both when the box is ticked and when it is cleared.
    QVERIFY(window.isVisible());
    QCOMPARE(window.pos(), position);
    box->click();
    QVERIFY(!(window.windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(window.isVisible());
    QCOMPARE(window.pos(), position);
}

// Here the window is a local object, so closing may only hide it. Deleting it on close would
// destroy it a second time at the end of the test.
void tst_TraceWindow::closeButtonHidesWindow()
{
    KOVTraceWindow window(nullptr, nullptr);
    window.show();
    click(window, "pbCloseWindow");
    QVERIFY(!window.isVisible());
}

// QTEST_MAIN also creates the application object, which must exist before widgets and the
// clipboard are used.
QTEST_MAIN(tst_TraceWindow)
#include "tst_tracewindow.moc"
