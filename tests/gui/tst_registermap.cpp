/*
 * Drives a RegisterMap over a FakeCommunication and compares what reaches the hardware with what
 * the table shows. A test typically builds the map from an XML description, feeds it values, then
 * acts by emitting a table signal, setting a cell's text or triggering an action, and reads
 * com.log and the row's texts. Changes reported by the communication arrive queued, so tests run
 * processEvents before comparing where that matters. Dialogs are modal and block the line that
 * opens them, so a timer armed beforehand answers them from inside their event loop. The working
 * directory is set once, and the descriptions are found relative to it.
 */
#include "base/KOVUserSettings.h"
#include "regmap/RegisterMap.h"
#include "regmap/RegisterSettingsDock.h"
#include "regmap/RegisterTable.h"
#include "support/FakeCommunication.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QtTest>

namespace {

// A plain QObject with this one signal is enough for the first argument of RegisterMap, so a test
// can switch the mode with an emit and needs no main window. Q_OBJECT in a source file is why the
// .moc file is included at the end.
class ModeSource : public QObject
{
    Q_OBJECT
signals:
    void modeChanged(bool on);
};

// Gives null if the central widget is of another class. Callers use the result unchecked, so such
// a change would show as a crash in nearly every test here.
RegisterTable *tableOf(RegisterMap &map)
{
    return qobject_cast<RegisterTable *>(map.centralWidget());
}

// Compares the whole text including the ampersand of the shortcut key, so "&Stay On Top" has to be
// spelled that way. Returns the first match, or null when there is none.
QAction *actionNamed(RegisterMap &map, const QString &text)
{
    for (QAction *action : map.findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Reads a row from left to right: the address, bits 7 to 0 in columns 1 to 8, then the value in
// column 9. A column therefore shows bit 8 - column. The cells must exist, since a missing item
// would be a null pointer here; a bit that is not used has an item with empty text.
QStringList texts(RegisterTable *table, int row)
{
    QStringList result;
    for (int column = 0; column < table->columnCount(); ++column)
        result.append(table->item(row, column)->text());
    return result;
}

// Rows of map.xml: 0 "0" (bit 7 read-only, bit 0 not used), 1 "1" read-only, 2 "5", 3 "5-2"
// (control register 3, mask 0x07), 4 "12", 5 "3" (interrupt), 6 "6-1" (no control), 7 a comment.
enum Row { AfeRow, StatusRow, ControlRow, BankRow, TwelveRow, InterruptRow, NoControlRow, CommentRow };

} // namespace

class TestRegisterMap : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so its folder is there for all tests; settingsStored()
    // looks for the written file in it.
    TemporarySettings userSettings;

    // Watches for a modal dialog while a handler runs; answer() decides what to do with it.
    std::function<void(QInputDialog *)> answer;
    // Reset by armDialogWatch() and set by the timer. It can be read once the handler has
    // returned, because a modal dialog keeps the handler from returning until it is closed.
    bool dialogSeen = false;
    // Has to be called before the line that opens the dialog, and after answer is set. That line
    // then blocks in the dialog's own event loop, where the timer still fires and finds the dialog
    // as the active modal widget. Without the watch the test would wait for a user.
    void armDialogWatch()
    {
        dialogSeen = false;
        auto *timer = new QTimer(this);
        timer->setInterval(5);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            dialogSeen = true;
            // Another kind of modal window is closed unanswered, so that it cannot hold up the
            // test; dialogSeen still tells that something opened.
            if (auto *dialog = qobject_cast<QInputDialog *>(modal))
                answer(dialog);
            else
                modal->close();
            timer->deleteLater();
        });
        timer->start();
        // Ends the watch when no dialog appears within 2 seconds. The timer is also the context of
        // this call, so if it has been deleted by then the call is dropped and nothing is deleted
        // twice.
        QTimer::singleShot(2000, timer, &QObject::deleteLater);
    }

private slots:
    // Qt Test runs this once before the other tests. They name "map.xml" without a path, so a test
    // that changes the working directory has to set it back.
    void initTestCase()
    {
        QVERIFY(userSettings.dir.isValid());
        QVERIFY(QDir::setCurrent(QStringLiteral(YW3108_TEST_DATA "/regmapwin")));
    }

    void missingDescriptionThrowsText()
    {
        // Declared before the map here and in the other tests, so that it is destroyed after the
        // map that holds a pointer to it.
        FakeCommunication com;
        QString thrown;
        try {
            // The constructor reports a missing description by throwing a QString, not an
            // exception class; the catch has to name that type.
            RegisterMap map(nullptr, &com, QStringLiteral("missing.xml"), nullptr);
        } catch (const QString &text) {
            thrown = text;
        }
        QVERIFY(thrown.startsWith(QStringLiteral("The file missing.xml could not be found.")));
    }

    // A start from another folder finds the description beside the program; one in neither place
    // is told with both.
    void descriptionBesideProgram_data()
    {
        QTest::addColumn<bool>("inWorkingDirectory");
        QTest::addColumn<bool>("besideProgram");
        QTest::newRow("working directory") << true << false;
        QTest::newRow("beside the program") << false << true;
        QTest::newRow("both: the working directory's") << true << true;
        QTest::newRow("neither") << false << false;
    }
    void descriptionBesideProgram()
    {
        QFETCH(bool, inWorkingDirectory);
        QFETCH(bool, besideProgram);
        // A name of its own keeps the test from meeting, or removing, a description that really
        // lies beside the program.
        const QString name = QStringLiteral("tst_registermap-beside.xml");
        const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
        QTemporaryDir workingDirectory;
        QVERIFY(workingDirectory.isValid());
        const QString previous = QDir::currentPath();
        // Declared after workingDirectory and so run before it is destroyed: the process leaves
        // the temporary folder first, and the folder can then be removed on systems that keep a
        // current directory in use. It also runs when a QVERIFY below returns early.
        const auto restore = qScopeGuard([&] {
            QDir::setCurrent(previous);
            QFile::remove(beside);
        });
        // Beside the program a description of one row, so that which one was read shows.
        QFile::remove(beside);
        if (besideProgram) {
            // The block ends the file's life, which closes and flushes it before the map reads the
            // description.
            QFile file(beside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<chip><registers><register address=\"1\"><name>ONLY</name></register></registers></chip>\n");
        }
        if (inWorkingDirectory)
            QVERIFY(QFile::copy(QStringLiteral("map.xml"), workingDirectory.filePath(name)));
        QVERIFY(QDir::setCurrent(workingDirectory.path()));
        FakeCommunication com;
        QString thrown;
        // A value no table can have, so that a constructor that throws is not mistaken for an
        // empty table.
        int rows = -1;
        try {
            RegisterMap map(nullptr, &com, name, nullptr);
            rows = tableOf(map)->rowCount();
        } catch (const QString &text) {
            thrown = text;
        }
        if (!inWorkingDirectory && !besideProgram) {
            QVERIFY2(thrown.contains(QDir::toNativeSeparators(QDir::currentPath()))
                         && thrown.contains(QDir::toNativeSeparators(QCoreApplication::applicationDirPath())),
                     qPrintable(thrown));
            return;
        }
        QVERIFY2(thrown.isEmpty(), qPrintable(thrown));
        // map.xml has 8 rows and the description beside the program has 1, so the count tells
        // which was read. With both present 8 is expected: the working directory comes first.
        QCOMPARE(rows, inWorkingDirectory ? 8 : 1);
    }

    void tableLayout()
    {
        FakeCommunication com;
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        RegisterTable *table = tableOf(map);
        QVERIFY(table->isHexMode());
        QVERIFY(actionNamed(map, QStringLiteral("&Toggle Value Hex/Dec"))->isChecked());
        QCOMPARE(map.windowTitle(), QStringLiteral("YW3108 Register Map"));
        QCOMPARE(table->rowCount(), 8);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Addr."));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("7"));
        QCOMPARE(table->horizontalHeaderItem(8)->text(), QStringLiteral("0"));
        QCOMPARE(table->horizontalHeaderItem(9)->text(), QStringLiteral("Value"));
        QCOMPARE(table->columnWidth(0), 44);
        QCOMPARE(table->columnWidth(5), 36);
        QCOMPARE(table->rowHeight(AfeRow), 24);
        QCOMPARE(table->verticalHeaderItem(AfeRow)->text(), QStringLiteral("AFE_GAIN"));
        QCOMPARE(table->verticalHeaderItem(AfeRow)->toolTip(), QStringLiteral("Front end gain"));

        // Before anything has been read the bits show 0 and the value 0x00. Bit 0 is not used in
        // this register, so its cell is empty rather than "0".
        QCOMPARE(texts(table, AfeRow), (QStringList{"0x0", "0", "0", "0", "0", "0", "0", "0", "", "0x00"}));
        // In hex mode the prefix and the conversion apply to the register number; the sub-address
        // after the dash follows as it is. Register 12 becomes 0xc, without padding to two digits.
        QCOMPARE(texts(table, BankRow).first(), QStringLiteral("0x5-2"));
        QCOMPARE(texts(table, TwelveRow).first(), QStringLiteral("0xc"));

        const QTableWidgetItem *locked = table->item(AfeRow, 1);
        // A locked bit stays enabled but cannot be selected. The unused bit, the address and the
        // cells of the comment row have the same flags, so the tool tip and the grey background
        // mark this one as locked.
        QCOMPARE(locked->flags(), Qt::ItemIsEnabled);
        QCOMPARE(locked->background().color(), QColor(Qt::lightGray));
        QCOMPARE(locked->toolTip(), QStringLiteral("Locked bit"));
        QCOMPARE(table->item(AfeRow, 2)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        QCOMPARE(table->item(AfeRow, 8)->flags(), Qt::ItemIsEnabled);
        QCOMPARE(table->item(AfeRow, 0)->flags(), Qt::ItemIsEnabled);
        // The value can be edited but not selected, while a writable bit is the reverse:
        // selectable and not editable, since it is changed by pressing it.
        QCOMPARE(table->item(AfeRow, 9)->flags(), Qt::ItemIsEditable | Qt::ItemIsEnabled);
        QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
        // A cell draws its text inside a margin on each side and elides what does not fit. Digits
        // are wider than "f" in most fonts, so "0xff" alone is not the widest value text.
        const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
        // The column width less one pixel for the grid line and a margin on both sides is what is
        // left for the text. The widest of the four samples depends on the font, so all of them
        // are measured.
        const int textRoom = table->columnWidth(9) - 1 - 2 * margin;
        for (const char *text : {"0xff", "0x00", "0x88", "255"})
            QVERIFY2(textRoom >= table->fontMetrics().horizontalAdvance(text), text);
        QVERIFY(table->columnWidth(9) >= qMax(36, table->horizontalHeader()->sectionSizeHint(9)));

        // A comment row has no address and empty bits, yet its value cell reads 0x00. None of its
        // cells can be edited or selected.
        QCOMPARE(texts(table, CommentRow), (QStringList{"", "", "", "", "", "", "", "", "", "0x00"}));
        for (int column = 0; column <= 9; ++column)
            QCOMPARE(table->item(CommentRow, column)->flags(), Qt::ItemIsEnabled);
    }

    void operationsForOtherWindows()
    {
        FakeCommunication com;
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        // The list follows the rows, so 5 comes twice, once for the register and once for 5-2, and
        // 6 stands for 6-1. The comment row has no address and is left out.
        QCOMPARE(map.readableRegisters(), (QList<uchar>{0, 1, 5, 5, 12, 6}));
        QVERIFY(map.hasAddress(QStringLiteral("5-2")));
        // Addresses are compared as text: "05" is not "5", although both are the number five.
        QVERIFY(!map.hasAddress(QStringLiteral("05")));
        QCOMPARE(map.readoutAction()->text(), QStringLiteral("&Readout Registers"));
        QCOMPARE(map.readoutAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    }

    void bitClick_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("sub");
        QTest::addColumn<int>("initial");
        // The expected log of the fake, in hex and in order: "R05" is a read of register 5,
        // "W05=01" a write of 1 to it. An empty list means that the hardware must not be touched
        // at all.
        QTest::addColumn<QStringList>("hardware");
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("read-only bit") << int(AfeRow) << 1 << "0" << 0 << 0 << QStringList()
                                       << QStringList{"0x0", "0", "0", "0", "0", "0", "0", "0", "", "0x00"};
        QTest::newRow("bit not used") << int(AfeRow) << 8 << "0" << 0 << 0 << QStringList()
                                      << QStringList{"0x0", "0", "0", "0", "0", "0", "0", "0", "", "0x00"};
        QTest::newRow("read-only register") << int(StatusRow) << 4 << "1" << 0 << 0 << QStringList()
                                            << QStringList{"0x1", "0", "0", "0", "0", "0", "0", "0", "0", "0x00"};
        QTest::newRow("column 8 of 0 writes 1") << int(ControlRow) << 8 << "5" << 0 << 0 << QStringList{"W05=01"}
                                                << QStringList{"0x5", "0", "0", "0", "0", "0", "0", "0", "1", "0x01"};
        // Column 4 is bit 4, with the value 0x10. Taken from 0x1a (binary 00011010) it leaves
        // 0x0a, and the other set bits are written back unchanged.
        QTest::newRow("set bit clears") << int(ControlRow) << 4 << "5" << 0 << 0x1a << QStringList{"W05=0a"}
                                        << QStringList{"0x5", "0", "0", "0", "0", "1", "0", "1", "0", "0x0a"};
        // Bit 1 is added to 0x80, which gives 0x82. The read-only bit 7 goes out as the row shows
        // it, without a read of the register first.
        QTest::newRow("read-only bit is written as shown")
            << int(AfeRow) << 7 << "0" << 0 << 0x80 << QStringList{"W00=82"}
            << QStringList{"0x0", "1", "0", "0", "0", "0", "0", "1", "", "0x82"};
        // Register 3 is read, then written with 2 to select the sub-register, before register 5 is
        // written. Afterwards 3 is set to 2 once more and 5 is read. Writing 5 before the
        // selection would reach another sub-register.
        QTest::newRow("sub-register selects through control")
            << int(BankRow) << 8 << "5" << 2 << 0 << QStringList{"R03", "W03=02", "W05=01", "W03=02", "R05"}
            << QStringList{"0x5-2", "0", "0", "0", "0", "0", "0", "0", "1", "0x01"};
        // Address 99 matches no row, so the update made before the click changes nothing and the
        // row keeps its initial texts.
        QTest::newRow("entry without address") << int(CommentRow) << 8 << "99" << 0 << 0 << QStringList()
                                               << QStringList{"", "", "", "", "", "", "", "", "", "0x00"};
        QTest::newRow("sub-register without control is a plain write")
            << int(NoControlRow) << 8 << "6" << 1 << 0 << QStringList{"W06=01"}
            << QStringList{"0x6-1", "0", "0", "0", "0", "0", "0", "0", "1", "0x01"};
    }

    void bitClick()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, address);
        QFETCH(int, sub);
        QFETCH(int, initial);
        QFETCH(QStringList, hardware);
        QFETCH(QStringList, shown);

        FakeCommunication com;
        com.setConnectedFlag(true);
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        RegisterTable *table = tableOf(map);
        // Gives the row its starting value as a readout would, without touching the hardware, so
        // the log still holds nothing but the effect of the click.
        map.onUpdateThreadChanged(address, uchar(initial), sub != 0, uchar(sub));

        // Emits the signal that the table sends for a mouse press, so the window need not be
        // shown.
        emit table->itemPressed(table->item(row, column));
        // Delivers the queued change that the write causes. The texts compared below are then
        // those after the echo, not just those set by the click.
        QCoreApplication::processEvents();
        QCOMPARE(com.log, hardware);
        QCOMPARE(texts(table, row), shown);
    }

    void failedBitWriteFlipsBack()
    {
        FakeCommunication com;
        com.setConnectedFlag(true);
        // A negative status makes the fake's write fail. The bit is flipped in the table and has
        // to return to 0 after the failure, and registerChanged must not be sent, since the chip
        // still holds the old value.
        com.writeStatus = -3;
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        QSignalSpy changed(&map, &RegisterMap::registerChanged);
        RegisterTable *table = tableOf(map);
        emit table->itemPressed(table->item(ControlRow, 8));
        QCoreApplication::processEvents();
        QCOMPARE(texts(table, ControlRow), (QStringList{"0x5", "0", "0", "0", "0", "0", "0", "0", "0", "0x00"}));
        QCOMPARE(changed.count(), 0);
    }

    void valueEdit_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("hardware");
        QTest::addColumn<QStringList>("shown");

        // 0xff without the read-only bit 7 (0x80) and the unused bit 0 (0x01) is 0x7e. The row
        // shows the value that was written, not the one typed.
        QTest::newRow("read-only and unused bits are cleared")
            << true << int(AfeRow) << "0xff" << QStringList{"W00=7e"}
            << QStringList{"0x0", "0", "1", "1", "1", "1", "1", "1", "", "0x7e"};
        // An edited value is shown without padding, as 0xa, while the same value arriving from an
        // update is shown as 0x0a.
        QTest::newRow("hex without prefix, no leading zero")
            << true << int(ControlRow) << "a" << QStringList{"W05=0a"}
            << QStringList{"0x5", "0", "0", "0", "0", "1", "0", "1", "0", "0xa"};
        // In decimal mode the address column reads 12 and 200 is taken as decimal. The log stays
        // hexadecimal: register 0c, value c8.
        QTest::newRow("decimal mode addresses register 12")
            << false << int(TwelveRow) << "200" << QStringList{"W0c=c8"}
            << QStringList{"12", "1", "1", "0", "0", "1", "0", "0", "0", "200"};
        QTest::newRow("255 is the largest value") << false << int(ControlRow) << "255" << QStringList{"W05=ff"}
                                                  << QStringList{"5", "1", "1", "1", "1", "1", "1", "1", "1", "255"};
        QTest::newRow("sub-register row writes the sub-register")
            << true << int(BankRow) << "0x3" << QStringList{"R03", "W03=02", "W05=03", "W03=02", "R05"}
            << QStringList{"0x5-2", "0", "0", "0", "0", "0", "0", "1", "1", "0x3"};
    }

    void valueEdit()
    {
        QFETCH(bool, hex);
        QFETCH(int, row);
        QFETCH(QString, typed);
        QFETCH(QStringList, hardware);
        QFETCH(QStringList, shown);

        FakeCommunication com;
        com.setConnectedFlag(true);
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        RegisterTable *table = tableOf(map);
        if (!hex)
            actionNamed(map, QStringLiteral("&Toggle Value Hex/Dec"))->trigger();
        // dataChanged is overloaded; qOverload picks the form with the sub-register flag and
        // address.
        QSignalSpy comChanges(&com, qOverload<uchar, uchar, bool, uchar>(&KOVCommunication::dataChanged));
        QSignalSpy changed(&map, &RegisterMap::registerChanged);

        // Setting the item's text makes the table report a changed item, as finishing an edit in
        // the cell does.
        table->item(row, RegisterTable::ValueColumn)->setText(typed);
        QCoreApplication::processEvents();
        QCOMPARE(com.log, hardware);
        QCOMPARE(texts(table, row), shown);
        // Other views of the register (the sensor panel) hear of the write; the map holds its
        // own echo back, so the cell keeps what was typed.
        QCOMPARE(comChanges.count(), com.hardwareWrites().isEmpty() ? 0 : 1);
        QCOMPARE(changed.count(), 0);
    }

    void valueEditThatDoesNotParseWritesNothing_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reason"); // before "Nothing was written."
        const QString hexText = "\"%1\" is not a hexadecimal number.";
        const QString decimalText = "\"%1\" is not a decimal number.";
        // Refused like text, not cut to the low 8 bits (300 would write 44).
        const QString tooLarge = "%1 does not fit in 8 bits.";
        // The typed text of these rows has to be refused as a whole. "5g" must not be written as
        // 5, and an empty cell or a bare prefix must not count as 0.
        QTest::newRow("hex letters") << true << "zz" << hexText;
        QTest::newRow("hex empty") << true << "" << hexText;
        QTest::newRow("hex prefix only") << true << "0x" << hexText;
        QTest::newRow("hex trailing letter") << true << "5g" << hexText;
        QTest::newRow("hex negative") << true << "-1" << hexText;
        QTest::newRow("hex beyond 8 bits") << true << "0x100" << tooLarge;
        QTest::newRow("decimal letters") << false << "zz" << decimalText;
        // The number base follows the table's mode alone; a 0x prefix does not switch decimal mode
        // to hex.
        QTest::newRow("decimal with hex prefix") << false << "0x10" << decimalText;
        QTest::newRow("decimal fraction") << false << "1.5" << decimalText;
        QTest::newRow("decimal blank") << false << " " << decimalText;
        QTest::newRow("decimal 256") << false << "256" << tooLarge;
        QTest::newRow("decimal 300") << false << "300" << tooLarge;
        // Too large even for 32 bits, yet it is still told as a number that does not fit and not
        // as text that is no number.
        QTest::newRow("too large for any register") << false << "99999999999" << tooLarge;
    }

    void valueEditThatDoesNotParseWritesNothing()
    {
        QFETCH(bool, hex);
        QFETCH(QString, typed);
        QFETCH(QString, reason);
        // Catches the warning, which would otherwise open a message box and wait for a click.
        ScriptedPrompts prompts;
        FakeCommunication com;
        com.setConnectedFlag(true);
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        RegisterTable *table = tableOf(map);
        if (!hex)
            actionNamed(map, QStringLiteral("&Toggle Value Hex/Dec"))->trigger();
        map.onUpdateThreadChanged(QStringLiteral("5"), 0x21, false, 0);
        const QStringList before = texts(table, ControlRow);

        table->item(ControlRow, RegisterTable::ValueColumn)->setText(typed);
        QCoreApplication::processEvents();

        QVERIFY(com.log.isEmpty());
        // The refused text must not stay in the cell: the row goes back to the value before the
        // edit, 0x21 or 33 by mode.
        QCOMPARE(texts(table, ControlRow), before);
        QCOMPARE(before.last(), hex ? QStringLiteral("0x21") : QStringLiteral("33"));
        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages.first().icon, QMessageBox::Warning);
        QCOMPARE(prompts.messages.first().title, QStringLiteral("YW3108 Register Map"));
        QCOMPARE(prompts.messages.first().text, reason.arg(typed) + "\nNothing was written.");

        // The cell takes the next edit as before.
        table->item(ControlRow, RegisterTable::ValueColumn)->setText(hex ? QStringLiteral("0x3") : QStringLiteral("3"));
        QCoreApplication::processEvents();
        // Shows that restoring the old text was not itself taken for an edit, and that the map
        // still listens to the cell afterwards.
        QCOMPARE(com.log, QStringList{"W05=03"});
    }

    void valueDialogInTheTableBase_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("hardware");
        // As the table's cell refuses it; the dialog stays open with the text as typed.
        QTest::addColumn<QString>("refusal");
        // An empty typed text means that Return is pressed on the offered value. It is written
        // even though it equals the value shown, so 0x22 gives W05=22.
        QTest::newRow("hex shows hex") << true << "0x22"
                                       << "" << QStringList{"W05=22"} << "";
        QTest::newRow("hex accepts 0x5f") << true << "0x22"
                                          << "0x5f" << QStringList{"W05=5f"} << "";
        QTest::newRow("hex accepts 5f") << true << "0x22"
                                        << "5f" << QStringList{"W05=5f"} << "";
        QTest::newRow("hex accepts upper case") << true << "0x22"
                                                << "0X5F" << QStringList{"W05=5f"} << "";
        QTest::newRow("decimal shows decimal") << false << "34"
                                               << "" << QStringList{"W05=22"} << "";
        QTest::newRow("decimal accepts 95") << false << "34"
                                            << "95" << QStringList{"W05=5f"} << "";
        // In hex mode 300 means 0x300, which is 768; in decimal mode it is 300. Neither fits in 8
        // bits, and the message repeats the number as it was typed.
        QTest::newRow("hex refuses 300") << true << "0x22"
                                         << "300" << QStringList()
                                         << "300 does not fit in 8 bits.\nNothing was written.";
        QTest::newRow("decimal refuses 300")
            << false << "34"
            << "300" << QStringList() << "300 does not fit in 8 bits.\nNothing was written.";
        QTest::newRow("decimal refuses hex digits")
            << false << "34"
            << "5f" << QStringList() << "\"5f\" is not a decimal number.\nNothing was written.";
    }

    void valueDialogInTheTableBase()
    {
        QFETCH(bool, hex);
        QFETCH(QString, shown);
        QFETCH(QString, typed);
        QFETCH(QStringList, hardware);
        QFETCH(QString, refusal);
        ScriptedPrompts prompts;
        FakeCommunication com;
        com.setConnectedFlag(true);
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        RegisterTable *table = tableOf(map);
        if (!hex)
            actionNamed(map, QStringLiteral("&Toggle Value Hex/Dec"))->trigger();
        map.onUpdateThreadChanged(QStringLiteral("5"), 0x22, false, 0);

        QString seen;
        bool stayedOpen = false;
        QString typedShown;
        int titleRoom = 0;
        int titleWidth = 0;
        // Captures local variables by reference. That works because the emit below does not return
        // before the dialog is closed, so they still exist when the watch calls this.
        this->answer = [&](QInputDialog *dialog) {
            auto *field = dialog->findChild<QLineEdit *>();
            seen = field->text();
            // Window titles are often drawn in bold, so the width is measured that way. The dialog
            // has to be more than 60 pixels wider, which leaves room for the frame and its
            // buttons.
            QFont bold = dialog->font();
            bold.setBold(true);
            titleWidth = QFontMetrics(bold).horizontalAdvance(dialog->windowTitle());
            titleRoom = dialog->width();
            if (!typed.isEmpty()) {
                field->selectAll();
                QTest::keyClicks(field, typed);
            }
            QTest::keyClick(field, Qt::Key_Return);
            // Return closes the dialog when the value is accepted. If it is still visible the
            // value was refused, and it has to be rejected here, or the emit below would not
            // return.
            stayedOpen = dialog->isVisible();
            typedShown = field->text();
            if (stayedOpen)
                dialog->reject();
        };
        armDialogWatch();
        // Blocks until the dialog is closed; everything compared after this line is the final
        // state.
        emit table->itemDoubleClicked(table->item(ControlRow, RegisterTable::ValueColumn));
        QVERIFY(dialogSeen);
        QCOMPARE(seen, shown);
        QVERIFY2(titleRoom > titleWidth + 60, qPrintable(QStringLiteral("%1 <= %2").arg(titleRoom).arg(titleWidth)));
        QCOMPARE(com.log, hardware);
        QCOMPARE(stayedOpen, !refusal.isEmpty());
        QCOMPARE(prompts.messages.size(), refusal.isEmpty() ? 0 : 1);
        if (!refusal.isEmpty()) {
            QCOMPARE(prompts.messages.first().text, refusal);
            QCOMPARE(typedShown, typed);
        }
    }

    void toggleTwice()
    {
        FakeCommunication com;
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        RegisterTable *table = tableOf(map);
        QAction *hexAction = actionNamed(map, QStringLiteral("&Toggle Value Hex/Dec"));
        // 0xff includes bit 0, which this register does not use. An update shows the value as it
        // came.
        map.onUpdateThreadChanged(QStringLiteral("0"), 0xff, false, 0);
        map.onUpdateThreadChanged(QStringLiteral("12"), 0x0a, false, 0);
        QCOMPARE(texts(table, AfeRow).last(), QStringLiteral("0xff"));

        hexAction->trigger();
        QVERIFY(!table->isHexMode());
        QVERIFY(!hexAction->isChecked());
        QCOMPARE(texts(table, AfeRow).first(), QStringLiteral("0"));
        // Switching the mode drops the unused bit 0: 0xff turns into 254, and switching back gives
        // 0xfe, not the original 0xff.
        QCOMPARE(texts(table, AfeRow).last(), QStringLiteral("254"));
        QCOMPARE(texts(table, BankRow).first(), QStringLiteral("5-2"));
        QCOMPARE(texts(table, TwelveRow).first(), QStringLiteral("12"));
        QCOMPARE(texts(table, TwelveRow).last(), QStringLiteral("10"));

        hexAction->trigger();
        QVERIFY(table->isHexMode());
        QVERIFY(hexAction->isChecked());
        QCOMPARE(texts(table, AfeRow).first(), QStringLiteral("0x0"));
        QCOMPARE(texts(table, AfeRow).last(), QStringLiteral("0xfe"));
        QCOMPARE(texts(table, BankRow).first(), QStringLiteral("0x5-2"));
        QCOMPARE(texts(table, TwelveRow).first(), QStringLiteral("0xc"));
        // The switch writes values with two hex digits: 10 becomes 0x0a. Addresses are not padded,
        // so 12 becomes 0xc.
        QCOMPARE(texts(table, TwelveRow).last(), QStringLiteral("0x0a"));
    }

    void update_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isSub");
        QTest::addColumn<int>("sub");
        // The row that has to change, or -1 when the update matches no row and must be ignored.
        QTest::addColumn<int>("expectedRow");

        QTest::newRow("plain register") << "5" << false << 0 << int(ControlRow);
        QTest::newRow("5 with sub-address 2 is row 5-2") << "5" << true << 2 << int(BankRow);
        // A sub-address that the description does not list must not fall back to the row of
        // register 5.
        QTest::newRow("unknown sub-address") << "5" << true << 3 << -1;
        QTest::newRow("unknown register") << "99" << false << 0 << -1;
        QTest::newRow("leading zero is another address") << "05" << false << 0 << -1;
    }

    void update()
    {
        QFETCH(QString, address);
        QFETCH(bool, isSub);
        QFETCH(int, sub);
        QFETCH(int, expectedRow);

        FakeCommunication com;
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        RegisterTable *table = tableOf(map);
        map.onUpdateThreadChanged(address, 0x21, isSub, uchar(sub));
        // Goes through the whole table, so a value that also lands in a wrong row is caught, for
        // example in row 5 when 5-2 was meant.
        for (int row = 0; row < table->rowCount(); ++row) {
            QCOMPARE(texts(table, row).last(), row == expectedRow ? QStringLiteral("0x21") : QStringLiteral("0x00"));
        }
    }

    void communicationChangesReachTheRow()
    {
        FakeCommunication com;
        com.setConnectedFlag(true);
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        RegisterTable *table = tableOf(map);
        // Writes through the communication and not through the map, as another window would. The
        // map hears of it by a queued signal, so the cell still shows 0x00 until events are
        // processed.
        com.writeRegister(12, 0x21, false, true, 1);
        QCOMPARE(texts(table, TwelveRow).last(), QStringLiteral("0x00")); // queued
        QCoreApplication::processEvents();
        QCOMPARE(texts(table, TwelveRow).last(), QStringLiteral("0x21"));
    }

    void valueDialog_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        // The value put into registers 0 and 5, both in the table and in the fake chip, before the
        // dialog opens.
        QTest::addColumn<int>("chipValue");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QStringList>("hardware");
        // A value is refused with the words of the table's cell, and nothing is written.

        QTest::newRow("whole register is written")
            << int(ControlRow) << 9 << 0x10 << 0x20 << true << QStringList{"W05=20"};
        // The dialog reads the register first and keeps its read-only bit: 0x80 from the chip and
        // 0x05 from the user give 0x85. An edit in the cell clears such bits without reading.
        QTest::newRow("read-only bit keeps the chip value")
            << int(AfeRow) << 9 << 0x80 << 0x05 << true << QStringList{"R00", "W00=85"};
        // 300 is typed in hex as 12c. The dialog has to stay open and the log empty.
        QTest::newRow("values above 255 are refused") << int(ControlRow) << 9 << 0 << 300 << true << QStringList();
        QTest::newRow("sub-register modify through control")
            << int(BankRow) << 9 << 0 << 0x44 << true << QStringList{"R03", "W03=02", "W05=44", "W03=02", "R05"};
        QTest::newRow("not for a read-only register") << int(StatusRow) << 9 << 0 << 1 << false << QStringList();
        QTest::newRow("not for a bit cell") << int(ControlRow) << 3 << 0 << 1 << false << QStringList();
        QTest::newRow("not for an entry without address") << int(CommentRow) << 9 << 0 << 1 << false << QStringList();
    }

    void valueDialog()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, chipValue);
        QFETCH(int, answer);
        QFETCH(bool, offered);
        QFETCH(QStringList, hardware);

        FakeCommunication com;
        com.setConnectedFlag(true);
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        RegisterTable *table = tableOf(map);
        map.onUpdateThreadChanged(QStringLiteral("0"), uchar(chipValue), false, 0);
        map.onUpdateThreadChanged(QStringLiteral("5"), uchar(chipValue), false, 0);
        // Keeps the fake chip in step with the table, since a register with read-only bits is read
        // again before it is written.
        com.regs[0] = uchar(chipValue);
        com.regs[5] = uchar(chipValue);

        ScriptedPrompts prompts;
        int preset = -1;
        QString title;
        QString label;
        bool stayedOpen = false;
        // The member has to be named through this, because the local variable fetched from the
        // data row has the same name.
        this->answer = [&](QInputDialog *dialog) {
            uint shown = 0;
            QVERIFY(RegisterTable::parseNumber(dialog->textValue(), true, &shown));
            preset = int(shown);
            title = dialog->windowTitle();
            label = dialog->labelText();
            // The table is in hex mode, where the dialog reads its text as hex; 0x20 is therefore
            // entered as "20".
            dialog->setTextValue(QString::number(answer, 16));
            dialog->accept();
            stayedOpen = dialog->isVisible();
            if (stayedOpen)
                dialog->reject();
        };
        armDialogWatch();
        emit table->itemDoubleClicked(table->item(row, column));
        // Where no dialog is offered the emit returns at once and the watch has had no event loop
        // in which to see one.
        QCOMPARE(dialogSeen, offered);
        if (offered) {
            // The updates above went to registers 0 and 5 and not to sub-register 5-2, so the
            // dialog for that row offers 0.
            QCOMPARE(preset, row == BankRow ? 0 : chipValue);
            QCOMPARE(title, QStringLiteral("Edit Register Value"));
            QCOMPARE(label, QStringLiteral("Register value:"));
            QCOMPARE(stayedOpen, answer > 255);
            QCOMPARE(prompts.messages.size(), answer > 255 ? 1 : 0);
            if (answer > 255)
                QCOMPARE(prompts.messages.first().text, QString("12c does not fit in 8 bits.\nNothing was written."));
        }
        QCOMPARE(com.log, hardware);
    }

    void doubleClickOpensTheDialogOnly()
    {
        FakeCommunication com;
        com.setConnectedFlag(true);
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        map.show();
        // Mouse events need real cell positions, which are settled once the window is on the
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(&map));
        RegisterTable *table = tableOf(map);
        const QRect cell = table->visualItemRect(table->item(ControlRow, RegisterTable::ValueColumn));
        this->answer = [](QInputDialog *dialog) {
            dialog->setTextValue(QStringLiteral("0x20"));
            dialog->accept();
        };
        armDialogWatch();
        // As a real double click arrives: a press, a release, then the double click.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        // The double click opens the dialog and returns after the watch has answered it with 0x20.
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QVERIFY(dialogSeen);
        QCOMPARE(com.regs[5], uchar(0x20));
        // An in-place editor left open behind the dialog would write its own text when it closes.
        for (const QLineEdit *editor : table->viewport()->findChildren<QLineEdit *>())
            QVERIFY(!editor->isVisible());
    }

    void noDialogWithoutEditvalue()
    {
        FakeCommunication com;
        com.setConnectedFlag(true);
        // Uses a description of its own, for which a double click on the value cell must not open
        // the dialog.
        RegisterMap map(nullptr, &com, QStringLiteral("noedit.xml"), nullptr);
        RegisterTable *table = tableOf(map);
        this->answer = [](QInputDialog *dialog) { dialog->reject(); };
        armDialogWatch();
        emit table->itemDoubleClicked(table->item(0, RegisterTable::ValueColumn));
        // Gives the watch, which looks every 5 ms, several chances to find a dialog, including one
        // that would open without blocking the emit.
        QTest::qWait(30);
        QVERIFY(!dialogSeen);
        QVERIFY(com.log.isEmpty());
    }

    // Without a chip nothing is written and the map says why; a write that fails says so and the
    // row shows the value it showed before. Either way, once the cause is gone the same edit
    // writes. Every way writes 0x20 over 0x21 to register 5.
    void editThatWritesNothingIsTold_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("identified");
        QTest::addColumn<QStringList>("hardware");
        QTest::addColumn<QString>("message");

        const QString
            notLive = "No chip identified: the values shown are the last ones read, and nothing can be written.";
        const QString failed = "Register 5 was not written: Write Error.";
        // The three ways are typing in the cell, the dialog, and pressing a bit. All must give the
        // same message and the same write.
        for (const QString way : {"edit", "dialog", "bit"}) {
            QTest::newRow(qPrintable(way + ", no chip")) << way << false << QStringList() << notLive;
            QTest::newRow(qPrintable(way + ", write fails")) << way << true << QStringList{"W05=20"} << failed;
        }
    }

    void editThatWritesNothingIsTold()
    {
        QFETCH(QString, way);
        QFETCH(bool, identified);
        QFETCH(QStringList, hardware);
        QFETCH(QString, message);

        FakeCommunication com;
        com.setConnectedFlag(true);
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        RegisterTable *table = tableOf(map);
        // Kept from the start, to check later that the map restores the same triggers and text
        // colour when the chip is back.
        const QAbstractItemView::EditTriggers triggers = table->editTriggers();
        const QColor text = table->palette().color(QPalette::Active, QPalette::Text);
        map.onUpdateThreadChanged(QStringLiteral("5"), 0x21, false, 0);
        const QStringList before = texts(table, ControlRow);
        const auto edit = [&] {
            if (way == "edit") {
                table->item(ControlRow, RegisterTable::ValueColumn)->setText(QStringLiteral("0x20"));
            } else if (way == "dialog") {
                this->answer = [](QInputDialog *dialog) {
                    dialog->setTextValue(QStringLiteral("0x20"));
                    dialog->accept();
                };
                armDialogWatch();
                emit table->itemDoubleClicked(table->item(ControlRow, RegisterTable::ValueColumn));
            } else {
                // Column 8 is bit 0; clearing it turns 0x21 into 0x20, so this way writes the same
                // value as the other two.
                emit table->itemPressed(table->item(ControlRow, 8));
            }
            QCoreApplication::processEvents();
        };

        map.setChipIdentified(identified);
        // With a chip identified the write is tried and fails; without one it must not be tried,
        // so its status does not matter.
        com.writeStatus = identified ? -3 : 0;
        edit();
        QCOMPARE(com.log, hardware);
        QCOMPARE(texts(table, ControlRow), before);
        QCOMPARE(map.statusBar()->currentMessage(), message);
        // Without a chip the dialog is not offered at all, rather than opened and refused at the
        // end.
        if (way == "dialog")
            QCOMPARE(dialogSeen, identified);
        // Greyed, read-only and without readout; still scrolled and read.
        QCOMPARE(table->isEnabled(), true);
        QCOMPARE(table->editTriggers(), identified ? triggers : QAbstractItemView::NoEditTriggers);
        QCOMPARE(table->palette().color(QPalette::Active, QPalette::Text) == text, identified);
        QCOMPARE(map.readoutAction()->isEnabled(), identified);

        com.log.clear();
        com.writeStatus = 0;
        map.setChipIdentified(true);
        QCOMPARE(table->editTriggers(), triggers);
        QCOMPARE(table->palette().color(QPalette::Active, QPalette::Text), text);
        // Identifying the chip clears the notice that nothing can be written, but not the message
        // of a failed write. That one stays until the next edit succeeds, as the last line checks.
        QCOMPARE(map.statusBar()->currentMessage(), identified ? message : QString());
        edit();
        QCOMPARE(com.log, QStringList{"W05=20"});
        QVERIFY(map.statusBar()->currentMessage().isEmpty());
    }

    // The failure of a write and the chip found silent by the check after it are told together,
    // and stay until the next edit, which tells that nothing can be written.
    void failedWriteThenChipLostTellsBoth()
    {
        FakeCommunication com;
        com.setConnectedFlag(true);
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        RegisterTable *table = tableOf(map);
        const QString
            notLive = "No chip identified: the values shown are the last ones read, and nothing can be written.";
        com.writeStatus = -3;
        // The message is set while the edit is handled, so it can be compared without processing
        // events first.
        table->item(ControlRow, RegisterTable::ValueColumn)->setText(QStringLiteral("0x20"));
        QCOMPARE(map.statusBar()->currentMessage(), QString("Register 5 was not written: Write Error."));

        // Losing the chip adds a sentence to the message of the failed write instead of replacing
        // it; the user would otherwise not learn that the last edit was lost.
        map.setChipIdentified(false);
        const QString both = "Register 5 was not written: Write Error. The chip no longer answers.";
        QCOMPARE(map.statusBar()->currentMessage(), both);
        // Told again that the chip is gone (another check), the map keeps both.
        map.setChipIdentified(false);
        QCOMPARE(map.statusBar()->currentMessage(), both);

        // Pressing a bit is an edit too. It is refused, and the message about the earlier write
        // gives way to the general notice.
        emit table->itemPressed(table->item(ControlRow, 8));
        QCOMPARE(map.statusBar()->currentMessage(), notLive);
        map.setChipIdentified(true);
        QVERIFY(map.statusBar()->currentMessage().isEmpty());

        // Without a failed write, the chip's loss alone is told.
        map.setChipIdentified(false);
        QCOMPARE(map.statusBar()->currentMessage(), notLive);
        map.setChipIdentified(true);
        QVERIFY(map.statusBar()->currentMessage().isEmpty());
    }

    // The map is only as wide as its table; its explanations wrap onto more lines of its status
    // bar rather than being cut off at the window's edge.
    void longMessageWraps()
    {
        FakeCommunication com;
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        map.show();
        QVERIFY(QTest::qWaitForWindowExposed(&map));
        map.setChipIdentified(false);
        QCoreApplication::processEvents();
        QStatusBar *bar = map.statusBar();
        const QString message = bar->currentMessage();
        // Makes sure that the message really is too long for one line with this font; otherwise
        // the height compared below would prove nothing.
        QVERIFY(bar->fontMetrics().horizontalAdvance(message) > bar->width());
        const int twoLines = 2 * bar->fontMetrics().lineSpacing();
        QVERIFY2(bar->height() >= twoLines, qPrintable(QString("%1 < %2").arg(bar->height()).arg(twoLines)));
        // The taller bar has to stay inside the window and end at its bottom edge; growing past
        // the edge would hide the added line.
        QVERIFY(map.rect().contains(bar->geometry()));
        QCOMPARE(bar->geometry().bottom(), map.rect().bottom());
        // Back to one line once the message is gone.
        map.setChipIdentified(true);
        QCoreApplication::processEvents();
        QVERIFY(bar->height() < twoLines);
    }

    void sendRegisterValue_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("hardware");

        QTest::newRow("writable register") << "5" << 31 << true << QStringList{"W05=1f"};
        // The chip's bit 7 is 0 and is kept, so 0xff goes out as 0x7f. The unused bit 0 is sent
        // along here, unlike with an edit in the cell, which writes 0x7e.
        QTest::newRow("read-only bits kept") << "0" << 0xff << true << QStringList{"R00", "W00=7f"};
        QTest::newRow("read-only register") << "1" << 3 << false << QStringList();
        QTest::newRow("unknown address") << "99" << 3 << false << QStringList();
        QTest::newRow("entry without address") << "" << 3 << false << QStringList();
        // Refused with false and without a write; cut to 8 bits, 256 would write 0.
        QTest::newRow("out of range") << "5" << 256 << false << QStringList();
    }

    void sendRegisterValue()
    {
        QFETCH(QString, address);
        QFETCH(int, value);
        QFETCH(bool, result);
        QFETCH(QStringList, hardware);

        FakeCommunication com;
        com.setConnectedFlag(true);
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        QCOMPARE(map.sendRegisterValue(address, value), result);
        QCOMPARE(com.log, hardware);
    }

    void bulkRead_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("readStatus");
        QTest::addColumn<QStringList>("hardware");
        QTest::addColumn<int>("finished");
        QTest::addColumn<QString>("controlValue");

        // In row order: 0, 1 and 5 directly, then 5-2 by selecting it through register 3, then 12.
        // Row 6-1 has no control register to select it with and is not read.
        const QStringList all{"R00", "R01", "R05", "R03", "W03=02", "R05", "R0c"};
        QTest::newRow("reads every listed register") << true << false << 0 << all << 1 << "0x55";
        QTest::newRow("skipped when the lock is taken") << true << true << 0 << QStringList() << 0 << "0x00";
        QTest::newRow("skipped when not connected") << false << false << 0 << QStringList() << 0 << "0x00";
        // When reading control register 3 fails, neither the selection nor the read of 5 follows
        // it, since the sub-register would be unknown. The other registers are still tried, and
        // the end of the readout is still reported once.
        QTest::newRow("failed reads show nothing")
            << true << false << -2 << QStringList{"R00", "R01", "R05", "R03", "R0c"} << 1 << "0x00";
    }

    void bulkRead()
    {
        QFETCH(bool, connected);
        QFETCH(bool, locked);
        QFETCH(int, readStatus);
        QFETCH(QStringList, hardware);
        QFETCH(int, finished);
        QFETCH(QString, controlValue);

        FakeCommunication com;
        if (connected)
            com.setConnectedFlag(true);
        // The fake keeps one value for register 5, so rows 5 and 5-2 are both expected to show it.
        com.regs[5] = 0x55;
        com.readStatus = readStatus;
        QMutex mutex;
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), &mutex);
        QSignalSpy done(&map, &RegisterMap::readOnceFinished);
        // Taken in this same thread: readOnce() has to try the lock and give up. Waiting for it
        // would block the test for good.
        if (locked)
            mutex.lock();
        map.readOnce();
        if (locked)
            mutex.unlock();
        QCoreApplication::processEvents();
        QCOMPARE(com.log, hardware);
        QCOMPARE(done.count(), finished);
        QCOMPARE(texts(tableOf(map), ControlRow).last(), controlValue);
        QCOMPARE(texts(tableOf(map), BankRow).last(), controlValue);
        // The lock can be taken again, so readOnce() has released it, also after failed reads.
        QVERIFY(mutex.tryLock());
        mutex.unlock();
    }

    void showTriggersReadout()
    {
        FakeCommunication com;
        com.setConnectedFlag(true);
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        QSignalSpy done(&map, &RegisterMap::readOnceFinished);
        map.show();
        // Showing the window reads the registers once, before show() returns.
        QCOMPARE(done.count(), 1);
        QCOMPARE(map.maximumWidth(), tableOf(map)->fullWidth());
        map.hide();

        int mainWindowReadouts = 0;
        // Takes the map's own handler off the action, so that another receiver can do the readout.
        // Showing the window triggers the action and does not read by itself, so the count of
        // finished readouts stays at 1 while the new handler is called once.
        map.readoutAction()->disconnect();
        connect(map.readoutAction(), &QAction::triggered, this, [&] { ++mainWindowReadouts; });
        map.show();
        QCOMPARE(done.count(), 1);
        QCOMPARE(mainWindowReadouts, 1);
    }

    void guiChanged_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("sub");
        QTest::addColumn<QStringList>("hardware");

        QTest::newRow("plain register") << 12 << 0 << QStringList{"R0c"};
        // Reads register 3, selects sub-register 2 and reads 5; nothing is written to 5 itself.
        QTest::newRow("sub-register through its control") << 5 << 2 << QStringList{"R03", "W03=02", "R05"};
        // Reading register 6 without a way to select the sub-register could give the value of
        // another one, so nothing is read. An unknown sub-register is left alone too.
        QTest::newRow("sub-register without control") << 6 << 1 << QStringList();
        QTest::newRow("unknown sub-register") << 5 << 4 << QStringList();
    }

    void guiChanged()
    {
        QFETCH(int, address);
        QFETCH(int, sub);
        QFETCH(QStringList, hardware);

        FakeCommunication com;
        com.setConnectedFlag(true);
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        map.onGuiChanged(ushort(address), uchar(sub));
        QCOMPARE(com.log, hardware);
    }

    void modeChangedCreatesAndDeletesTheDock()
    {
        FakeCommunication com;
        ModeSource mode;
        RegisterMap map(&mode, &com, QStringLiteral("map.xml"), nullptr);
        QVERIFY(map.findChildren<RegisterSettingsDock *>().isEmpty());

        emit mode.modeChanged(true);
        // The mode is announced twice on purpose: a second dock must not be made.
        emit mode.modeChanged(true);
        const QList<RegisterSettingsDock *> docks = map.findChildren<RegisterSettingsDock *>();
        QCOMPARE(docks.size(), 1);
        QCOMPARE(docks.first()->windowTitle(), QStringLiteral("Register Commands"));
        QCOMPARE(docks.first()->features(), QDockWidget::NoDockWidgetFeatures);
        QCOMPARE(map.dockWidgetArea(docks.first()), Qt::BottomDockWidgetArea);

        emit mode.modeChanged(false);
        // No events are processed in between, so the dock has to be deleted directly; a delayed
        // deletion would still find it here.
        QVERIFY(map.findChildren<RegisterSettingsDock *>().isEmpty());
    }

    void stayOnTop()
    {
        FakeCommunication com;
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        QAction *onTop = actionNamed(map, QStringLiteral("&Stay On Top"));
        QVERIFY(onTop->isCheckable());
        QVERIFY(!onTop->isChecked());
        onTop->trigger();
        QVERIFY(map.windowFlags() & Qt::WindowStaysOnTopHint);
        // Qt hides a window when its flags are changed, so the action has to show it again
        // afterwards, both when switching on and when switching off.
        QVERIFY(map.isVisible());
        onTop->trigger();
        QVERIFY(!(map.windowFlags() & Qt::WindowStaysOnTopHint));
        QVERIFY(map.isVisible());
    }

    void firstShownWithEveryRow()
    {
        FakeCommunication com;
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        map.show();
        QVERIFY(QTest::qWaitForWindowExposed(&map));
        RegisterTable *table = tableOf(map);
        // A scroll bar whose maximum is 0 has nothing to scroll: all rows fit. The last row is
        // checked as well, because it would be the first to be cut off.
        QCOMPARE(table->verticalScrollBar()->maximum(), 0);
        const QRect lastRow = table->visualItemRect(table->item(CommentRow, RegisterTable::ValueColumn));
        QVERIFY(table->viewport()->rect().contains(lastRow));
    }

    void settingsStored_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("shown") << true;
        QTest::newRow("hidden") << false;
    }

    void settingsStored()
    {
        QFETCH(bool, shown);
        FakeCommunication com;
        RegisterMap map(nullptr, &com, QStringLiteral("map.xml"), nullptr);
        if (shown)
            map.show();
        // A size set by the test, which has to come back unchanged from the stored settings.
        map.resize(420, 330);
        // Stores whether the window was visible before it closes it; stored after the closing,
        // "visible" would be false in both rows.
        map.saveAndClose();
        QVERIFY(!map.isVisible());

        // A file in the test's folder, on Windows too, where the native format is the registry.
#ifdef Q_OS_WIN
        const QString file = QStringLiteral("kov/RIR IDU.ini");
        // The registry must hold nothing under this name, which shows that the settings went to
        // the file and not to the user's own store.
        QVERIFY(QSettings(QSettings::NativeFormat, QSettings::UserScope, "kov", "RIR IDU").allKeys().isEmpty());
#else
        const QString file = QStringLiteral("kov/RIR IDU.conf");
#endif
        QVERIFY(QFileInfo::exists(userSettings.dir.filePath(file)));
        // Opened again under the same name, the settings have to lead to the file that the map has
        // just written.
        KOVUserSettings settings(QStringLiteral("RIR IDU"));
        QCOMPARE(settings.fileName(), userSettings.dir.filePath(file));
        settings.beginGroup(QStringLiteral("RegMap_Window"));
        QCOMPARE(settings.value(QStringLiteral("size")).toSize(), QSize(420, 330));
        QVERIFY(!settings.value(QStringLiteral("geometry")).toByteArray().isEmpty());
        QCOMPARE(settings.value(QStringLiteral("visible")).toBool(), shown);
    }
};

QTEST_MAIN(TestRegisterMap)
#include "tst_registermap.moc"
