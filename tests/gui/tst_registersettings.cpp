/*
 * Drives the register command panel through its own widgets and checks the tables, the message
 * boxes, the fake device's write log and the saved XML files. A test builds a fresh Panel, fills
 * the command table from compact row texts, emits a button's signal and compares the tables turned
 * back into the same kind of texts. ScriptedPrompts is created before the click, so that it can
 * answer the dialogs and record what they showed. Data-driven tests take their rows from the
 * function of the same name ending in _data. The fixtures have relative names, so the working
 * directory is set once before the first test.
 */
#include "regmap/RegisterMap.h"
#include "regmap/RegisterSettings.h"
#include "support/FakeCommunication.h"
#include "support/LinuxOnly.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// A row is "address|value"; "~" stands for a cell that was never created.
using Rows = QStringList;

// Replaces the table's rows. "5|" makes an address cell and an existing but empty value cell,
// "5|~" leaves the value cell without an item, and "~|~" gives a row with no items at all. The
// panel treats these cases differently, so the texts have to keep them apart.
void fill(QTableWidget *table, const Rows &rows)
{
    // Removes the old rows together with their items but keeps the columns and their headers,
    // which the panel has set up itself.
    table->setRowCount(0);
    for (const QString &row : rows) {
        const QStringList cells = row.split(QLatin1Char('|'));
        const int r = table->rowCount();
        table->insertRow(r);
        for (int column = 0; column < 2; ++column) {
            // value() gives an empty string past the end of the list, so a row text without a bar
            // gets an empty second cell instead of an index error.
            if (cells.value(column) != QLatin1String("~"))
                table->setItem(r, column, new QTableWidgetItem(cells.value(column)));
        }
    }
}

// The reverse of fill(): a missing item becomes "~" and an item with empty text becomes nothing,
// so a table filled from some rows reads back as the same rows.
Rows rowsOf(const QTableWidget *table)
{
    Rows rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int column = 0; column < 2; ++column)
            cells.append(table->item(r, column) ? table->item(r, column)->text() : QStringLiteral("~"));
        rows.append(cells.join(QLatin1Char('|')));
    }
    return rows;
}

// Gives an empty string both for a file that cannot be opened and for an empty one, so a
// comparison with non-empty text also fails when the file is missing.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A failing QVERIFY marks the test as failed but returns only from this helper, and the calling
// test goes on. The file is closed when the helper returns, so its content is written out before
// the panel opens it.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The panel with its register map, found by its widgets.
struct Panel
{
    // The order of these members matters: the map takes the address of com, and the settings panel
    // takes the address of the map. They are destroyed in reverse, so no object outlives the one
    // it was given.
    FakeCommunication com;
    RegisterMap map{nullptr, &com, QStringLiteral("map.xml"), nullptr};
    RegisterSettings settings{&map};
    // Both tables belong to the settings panel. The pointers stay null if no child has the object
    // name, which layout() checks before it uses them.
    QTableWidget *history = nullptr;
    QTableWidget *commands = nullptr;

    // The device is connected in the body, when the member initialisers have already built the map
    // and the panel on top of it.
    Panel()
    {
        com.connectDevice();
        history = settings.findChild<QTableWidget *>(QStringLiteral("historyTable"));
        commands = settings.findChild<QTableWidget *>(QStringLiteral("commandTable"));
    }
    // Compares the full button text including the mnemonic's ampersand, so "Sa&ve" matches and
    // "Save" gives null.
    QPushButton *button(const QString &text)
    {
        for (QPushButton *b : settings.findChildren<QPushButton *>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
    // Emits the signal itself instead of simulating a mouse, so the connected slot runs even if
    // the button is disabled. The text must match an existing button, because the result is used
    // without a null check.
    void click(const QString &text) { emit button(text)->released(); }
};

} // namespace

// Qt Test runs the private slots as tests in the order they are declared. Slots ending in _data
// supply rows for the test of the same name, and initTestCase runs once before the rest.
class TestRegisterSettings : public QObject
{
    Q_OBJECT

private slots:
    // The tests name fixtures such as commands.xml without a directory, so they depend on this
    // directory staying current for the whole run.
    void initTestCase() { QVERIFY(QDir::setCurrent(QStringLiteral(YW3108_TEST_DATA "/regmapwin"))); }

    void layout()
    {
        Panel panel;
        QVERIFY(panel.history && panel.commands);
        // The panel starts with one blank row whose cells have no items yet. The same state is
        // expected after a send that leaves nothing over.
        QCOMPARE(rowsOf(panel.commands), Rows{"~|~"});
        QCOMPARE(panel.commands->horizontalHeaderItem(0)->text(), QStringLiteral("Address"));
        QCOMPARE(panel.history->horizontalHeaderItem(1)->text(), QStringLiteral("Value"));
        QCOMPARE(panel.commands->columnWidth(0), 100);
        QCOMPARE(panel.commands->rowHeight(0), 22);
        // A QTableWidget clones its prototype when it has to create an item itself, for example
        // when the user starts to edit a cell that has none.
        QCOMPARE(panel.commands->itemPrototype()->text(), QStringLiteral("0"));
        QCOMPARE(panel.history->selectionMode(), QAbstractItemView::NoSelection);
        // Nothing has been sent yet, so the history is empty and there is nothing to save.
        QVERIFY(!panel.button(QStringLiteral("Sa&ve"))->isEnabled());
        QCOMPARE(panel.settings.sizeHint().height(), 250);
        panel.click(QStringLiteral("&Add Command"));
        QCOMPARE(panel.commands->rowCount(), 2);
        // A new row does not take its height from the row above, so the added one is checked as
        // well.
        QCOMPARE(panel.commands->rowHeight(1), 22);
    }

    // Lists texts with the verdict and the normal form, once as a value and once as an address.
    // The normal form is left empty for a refused text, because texts() does not compare it then.
    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("validValue");
        QTest::addColumn<QString>("normalValue");
        QTest::addColumn<bool>("validAddress");
        QTest::addColumn<QString>("normalAddress");

        QTest::newRow("decimal") << "31" << true << "31" << true << "31";
        QTest::newRow("hex") << "0x1F" << true << "31" << true << "31";
        QTest::newRow("leading zero") << "05" << true << "5" << true << "5";
        // Only the lower-case prefix counts as hexadecimal: "0x1F" becomes 31, while "0X1F" is
        // refused both as value and as address.
        QTest::newRow("upper-case X") << "0X1F" << false << "" << false << "";
        QTest::newRow("255") << "255" << true << "255" << true << "255";
        // Values and addresses are limited to one byte, so 255 is the last one accepted. The next
        // row goes far beyond the range of the integer types, which must be refused and not wrap
        // round.
        QTest::newRow("256") << "256" << false << "" << false << "";
        QTest::newRow("huge") << "99999999999999999999" << false << "" << false << "";
        QTest::newRow("negative") << "-1" << false << "" << false << "";
        QTest::newRow("blank around") << " 5" << false << "" << false << "";
        QTest::newRow("bare 0x") << "0x" << false << "" << false << "";
        // A part after a dash is allowed in an address but not in a value. The register part
        // becomes decimal, so "0x05-2" gives "5-2", while the part after the dash stays as typed:
        // "5-02" keeps its zero.
        QTest::newRow("sub-register") << "0x05-2" << false << "" << true << "5-2";
        QTest::newRow("sub-register rest kept") << "5-02" << false << "" << true << "5-02";
    }

    void texts()
    {
        QFETCH(QString, text);
        QFETCH(bool, validValue);
        QFETCH(QString, normalValue);
        QFETCH(bool, validAddress);
        QFETCH(QString, normalAddress);

        QString normal;
        QCOMPARE(RegisterSettings::normalValue(text, &normal), validValue);
        if (validValue)
            QCOMPARE(normal, normalValue);
        // Cleared so that the result of the value check cannot pass for a result of the address
        // check.
        normal.clear();
        QCOMPARE(RegisterSettings::normalAddress(text, &normal), validAddress);
        if (validAddress)
            QCOMPARE(normal, normalAddress);
    }

    // Each row gives the typed commands, the one expected message or none, the writes that reach
    // the device, both tables afterwards and the state of the save button. Line numbers in the
    // messages start at 0 and count blank rows too.
    void send_data()
    {
        QTest::addColumn<Rows>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<Rows>("history");
        QTest::addColumn<Rows>("after");
        QTest::addColumn<bool>("saveEnabled");

        QTest::newRow("only empty rows") << Rows{"~|~", "|", "~|~"} << "" << QStringList() << Rows() << Rows{"~|~"}
                                         << false;
        // The value cell exists here but holds no text, and the address cell was never created.
        // Such a row is skipped like an untouched one, and the table falls back to one blank row.
        QTest::newRow("value cell typed and deleted again counts as empty")
            << Rows{"~|"} << "" << QStringList() << Rows() << Rows{"~|~"} << false;
        QTest::newRow("emptied address cell without value cell")
            << Rows{"5|1", "|~"} << "Address not set in line 1" << QStringList() << Rows() << Rows{"5|1", "|~"}
            << false;
        // The device log shows register and value as two hexadecimal digits, so 0x1F to register 5
        // reads "W05=1f". The history keeps the user's own spelling.
        QTest::newRow("hex texts kept as typed")
            << Rows{"0x05|0x1F"} << "" << QStringList{"W05=1f"} << Rows{"0x05|0x1F"} << Rows{"~|~"} << true;
        QTest::newRow("empty rows between are dropped")
            << Rows{"5|1", "~|~", "12|0x0c"} << "" << QStringList{"W05=01", "W0c=0c"} << Rows{"5|1", "12|0x0c"}
            << Rows{"~|~"} << true;
        // One sub-register command takes three writes: register 3 gets 2, register 5 gets the
        // value 7, and register 3 gets 2 once more. The order is part of the check.
        QTest::newRow("sub-register through its control")
            << Rows{"0x5-2|7"} << "" << QStringList{"W03=02", "W05=07", "W03=02"} << Rows{"0x5-2|7"} << Rows{"~|~"}
            << true;
        // No write reaches the device and no message appears, yet the command still moves to the
        // history and makes saving possible.
        QTest::newRow("read-only register is silently not written")
            << Rows{"1|3"} << "" << QStringList() << Rows{"1|3"} << Rows{"~|~"} << true;
        QTest::newRow("256 refused") << Rows{"5|256"} << "Wrong value '256' in line 0!" << QStringList() << Rows()
                                     << Rows{"5|256"} << false;
        QTest::newRow("unknown address") << Rows{"5|1", "99|1"} << "Wrong address '99' in line 1!" << QStringList()
                                         << Rows() << Rows{"5|1", "99|1"} << false;
        QTest::newRow("address missing") << Rows{"~|~", "~|3"} << "Address not set in line 1" << QStringList() << Rows()
                                         << Rows{"~|~", "~|3"} << false;
        QTest::newRow("value empty") << Rows{"5|"} << "Value not set in line 0" << QStringList() << Rows() << Rows{"5|"}
                                     << false;
    }

    void send()
    {
        QFETCH(Rows, typed);
        QFETCH(QString, message);
        QFETCH(QStringList, writes);
        QFETCH(Rows, history);
        QFETCH(Rows, after);
        QFETCH(bool, saveEnabled);

        ScriptedPrompts prompts;
        Panel panel;
        fill(panel.commands, typed);
        panel.click(QStringLiteral("&Send"));

        // Either no message box at all or exactly one; a second box for the same failure would
        // fail the size check.
        if (message.isEmpty()) {
            QVERIFY(prompts.messages.isEmpty());
        } else {
            QCOMPARE(prompts.messages.size(), 1);
            QCOMPARE(prompts.messages.first().icon, QMessageBox::Critical);
            QCOMPARE(prompts.messages.first().title, QStringLiteral("Register settings error"));
            QCOMPARE(prompts.messages.first().text, message);
        }
        QCOMPARE(panel.com.hardwareWrites(), writes);
        QCOMPARE(rowsOf(panel.history), history);
        QCOMPARE(rowsOf(panel.commands), after);
        QCOMPARE(panel.button(QStringLiteral("Sa&ve"))->isEnabled(), saveEnabled);
    }

    // The write script holds the result of each device write in turn, 0 for success and a negative
    // number for a failure. An empty script lets the writes succeed.
    void sendStopsAtTheFirstFailedWrite_data()
    {
        QTest::addColumn<bool>("identified");
        QTest::addColumn<Rows>("typed");
        QTest::addColumn<QList<int>>("writeScript");
        QTest::addColumn<QStringList>("writes");
        QTest::addColumn<Rows>("history");
        QTest::addColumn<Rows>("after");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("saveEnabled");

        const Rows three{"5|1", "12|2", "0x05|3"};
        const QString keptText = QStringLiteral(
            "\nThe commands from this line on were not sent and stay in the table.");
        QTest::newRow("all succeed") << true << three << QList<int>() << QStringList{"W05=01", "W0c=02", "W05=03"}
                                     << three << Rows{"~|~"} << "" << true;
        // The first write succeeds and the second returns -3. The log holds the failed attempt
        // "W0c=02" as well, but the history has only "5|1", and the third command is not tried.
        // Saving is possible because one command was sent.
        QTest::newRow("second of three fails")
            << true << three << QList<int>{0, -3} << QStringList{"W05=01", "W0c=02"} << Rows{"5|1"}
            << Rows{"12|2", "0x05|3"}
            << "Sending stopped at line 1. Register 12 was not written: Write Error." + keptText << true;
        QTest::newRow("first fails, line counted with the empty rows")
            << true << Rows{"~|~", "12|2", "5|1"} << QList<int>{-1} << QStringList{"W0c=02"} << Rows()
            << Rows{"12|2", "5|1"}
            << "Sending stopped at line 1. Register 12 was not written: Connection Error." + keptText << false;
        QTest::newRow("no chip identified")
            << false << three << QList<int>() << QStringList() << Rows() << three
            << "Sending stopped at line 0. No chip identified: the values shown are the last ones read, and "
               "nothing can be written."
                   + keptText
            << false;
    }

    // Only what reached the chip counts as sent; nothing typed is lost.
    void sendStopsAtTheFirstFailedWrite()
    {
        QFETCH(bool, identified);
        QFETCH(Rows, typed);
        QFETCH(QList<int>, writeScript);
        QFETCH(QStringList, writes);
        QFETCH(Rows, history);
        QFETCH(Rows, after);
        QFETCH(QString, message);
        QFETCH(bool, saveEnabled);

        ScriptedPrompts prompts;
        Panel panel;
        QPushButton *send = panel.button(QStringLiteral("&Send"));
        QVERIFY(send->isEnabled());
        // Changes the state after the panel was built, so this also checks that the send button
        // follows a change and not just the state at the start.
        panel.map.setChipIdentified(identified);
        QCOMPARE(send->isEnabled(), identified);
        // Set right before the send, so that the first entry meets the write of the first command.
        panel.com.writeScript = writeScript;
        fill(panel.commands, typed);
        // Also when the button is got round, no command counts as sent without a chip.
        panel.click(QStringLiteral("&Send"));

        QCOMPARE(panel.com.hardwareWrites(), writes);
        QCOMPARE(rowsOf(panel.history), history);
        QCOMPARE(rowsOf(panel.commands), after);
        QCOMPARE(panel.button(QStringLiteral("Sa&ve"))->isEnabled(), saveEnabled);
        if (message.isEmpty()) {
            QVERIFY(prompts.messages.isEmpty());
            QVERIFY(panel.map.statusBar()->currentMessage().isEmpty());
        } else {
            QCOMPARE(prompts.messages.size(), 1);
            QCOMPARE(prompts.messages.first().icon, QMessageBox::Critical);
            QCOMPARE(prompts.messages.first().title, QStringLiteral("Register settings error"));
            QCOMPARE(prompts.messages.first().text, message);
            // The map's status bar tells the same failure.
            QVERIFY(message.contains(panel.map.statusBar()->currentMessage() + QLatin1Char('\n')));
        }

        // What stayed is sent as it is once the chip is back.
        panel.map.setChipIdentified(true);
        QVERIFY(send->isEnabled());
        // When everything was sent, just the blank row is left and there is nothing to repeat.
        if (after != Rows{"~|~"}) {
            panel.com.log.clear();
            panel.click(QStringLiteral("&Send"));
            // The repeated commands are added behind the ones sent earlier. For the second row of
            // data, "5|1" is followed by "12|2" and "0x05|3", which gives the typed order without
            // a duplicate.
            QCOMPARE(rowsOf(panel.history), history + after);
            QCOMPARE(rowsOf(panel.commands), Rows{"~|~"});
        }
    }

    // The file column is a fixture name, inline content after "=", or a word in angle brackets for
    // which load() builds a special file. The message is a regular expression, so a plain sentence
    // in it also has to be a valid pattern.
    void load_data()
    {
        QTest::addColumn<QString>("file"); // a fixture name, or inline content after "="
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("messageStart"); // a pattern the message starts with
        QTest::addColumn<Rows>("after");

        const Rows unchanged{"5|1"};
        QTest::newRow("commands") << "commands.xml"
                                  << ""
                                  << "" << Rows{"0x05|0x1F", "12|7"};
        QTest::newRow("another root element") << "other_root.xml"
                                              << "Register Commands Load"
                                              << "The file is not a register commands file!" << unchanged;
        QTest::newRow("parse error") << "=<register_commands><command address=\"5\">1</register_commands>"
                                     << "Register Commands Load"
                                     << "Parse error at line 1, column " << unchanged;
        // 100000 nested elements on a single line, about 700000 characters. The load has to end
        // with a parse error in a message box instead of exhausting the stack.
        QTest::newRow("deep nesting") << "=" + QString("<a>").repeated(100000) + QString("</a>").repeated(100000)
                                      << "Register Commands Load"
                                      << "Parse error at line 1, column " << unchanged;
        QTest::newRow("missing file") << "missing.xml"
                                      << "Register Commands Load"
                                      << "Cannot read file " << unchanged;
        // Opening a pipe for reading blocks until somebody opens it for writing, and nobody does
        // here. The load must therefore refuse it without waiting, or the test would hang.
        QTest::newRow("named pipe") << "<pipe>"
                                    << "Register Commands Load"
                                    << "Cannot read file " << unchanged;
        QTest::newRow("directory") << "<directory>"
                                   << "Register Commands Load"
                                   << "Cannot read file " << unchanged;
        QTest::newRow("above 16 MiB")
            << "<huge>"
            << "Register Commands Load"
            << "Cannot read file .*/huge.xml: \nIt is larger than 16 MiB, far more than any register command file\\.$"
            << unchanged;
        QTest::newRow("empty file") << "="
                                    << "Register Commands Load"
                                    << "Parse error at line " << unchanged;
        // The root element decides whether the file is accepted; the names of its children do not
        // matter. A child without an address becomes a row with an empty address cell, "|3", and
        // is not dropped.
        QTest::newRow("element name not examined, no address")
            << "=<register_commands><x address=\"7\">2</x><y>3</y></register_commands>"
            << ""
            << "" << Rows{"7|2", "|3"};
        // A valid file without commands empties the table completely, to zero rows. That differs
        // from a finished send, which leaves one blank row.
        QTest::newRow("empty file of commands") << "=<register_commands/>"
                                                << ""
                                                << "" << Rows();
    }

    void load()
    {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QFETCH(QString, messageStart);
        QFETCH(Rows, after);

        QTemporaryDir dir;
        // This is the final path for a fixture or a missing file; the branches below replace it
        // for the other kinds.
        QString path = QDir::current().absoluteFilePath(file);
        if (file.startsWith(QLatin1Char('='))) {
            path = dir.filePath(QStringLiteral("inline.xml"));
            writeFile(path, file.mid(1).toUtf8());
        } else if (file == QLatin1String("<pipe>")) {
            path = dir.filePath(QStringLiteral("pipe.xml"));
            LINUX_ONLY("mkfifo makes a named pipe", QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0));
        } else if (file == QLatin1String("<directory>")) {
            path = dir.filePath(QStringLiteral("folder.xml"));
            QVERIFY(QDir().mkdir(path));
        } else if (file == QLatin1String("<huge>")) {
            // Well-formed up to where it is cut: only its size can refuse it.
            path = dir.filePath(QStringLiteral("huge.xml"));
            QFile huge(path);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            huge.write("<register_commands>");
            // One byte above the limit: 16 * 1024 * 1024 is 16777216, and the file gets 16777217
            // bytes. The file object is closed at the end of this block, before the panel reads
            // the file.
            QVERIFY(huge.resize(16 * 1024 * 1024 + 1));
        }
        ScriptedPrompts prompts;
        prompts.fileAnswers << path;
        Panel panel;
        fill(panel.commands, {"5|1"});
        fill(panel.history, {"12|3"});
        // Taken before the click, because the dialog has to open in the folder that is valid at
        // that moment.
        const QString folder = KOVPrompts::startFolder("registers");
        panel.click(QStringLiteral("&Load"));

        QCOMPARE(prompts.fileRequests.size(), 1);
        QCOMPARE(prompts.fileRequests.first().save, false);
        QCOMPARE(prompts.fileRequests.first().caption, QStringLiteral("Register Commands Load"));
        QCOMPARE(prompts.fileRequests.first().dir, folder);
        QCOMPARE(prompts.fileRequests.first().filter, QStringLiteral("XML Files (*.xml)"));
        if (title.isEmpty()) {
            QVERIFY(prompts.messages.isEmpty());
        } else {
            QCOMPARE(prompts.messages.size(), 1);
            QCOMPARE(prompts.messages.first().title, title);
            // Anchored at the start of the text. The rest of the message, such as a path or a
            // parser's own wording, stays free unless the pattern itself ends with "$". The actual
            // text is printed on failure.
            QVERIFY2(QRegularExpression("^" + messageStart).match(prompts.messages.first().text).hasMatch(),
                     qPrintable(prompts.messages.first().text));
        }
        QCOMPARE(rowsOf(panel.commands), after);
        // Loading creates new rows, and each needs the panel's row height. With no rows the loop
        // checks nothing.
        for (int row = 0; row < panel.commands->rowCount(); ++row)
            QCOMPARE(panel.commands->rowHeight(row), 22);
        QCOMPARE(rowsOf(panel.history), Rows{"12|3"});
    }

    // No file answers are scripted, which stands for a dialog that the user cancels.
    void cancelledDialogsChangeNothing()
    {
        ScriptedPrompts prompts;
        Panel panel;
        fill(panel.commands, {"5|1"});
        // Sends one command first, so that the history has a row and the save button is enabled;
        // otherwise the later save would have nothing to offer.
        panel.click(QStringLiteral("&Send"));
        fill(panel.commands, {"12|2"});
        panel.click(QStringLiteral("&Load"));
        panel.click(QStringLiteral("Sa&ve"));
        QCOMPARE(prompts.fileRequests.size(), 2);
        QVERIFY(prompts.messages.isEmpty());
        QCOMPARE(rowsOf(panel.commands), Rows{"12|2"});
        QCOMPARE(rowsOf(panel.history), Rows{"5|1"});
        QVERIFY(panel.button(QStringLiteral("Sa&ve"))->isEnabled());
    }

    // Sends two commands, saves them, loads them again and sends them a second time. The two file
    // answers serve the save dialog first and the load dialog second.
    void saveThenLoadRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sent.xml"));
        ScriptedPrompts prompts;
        prompts.fileAnswers << path << path;
        Panel panel;
        fill(panel.commands, {"0x05|0x1F", "12|7"});
        panel.click(QStringLiteral("&Send"));
        panel.click(QStringLiteral("Sa&ve"));

        QCOMPARE(prompts.fileRequests.first().save, true);
        QCOMPARE(prompts.fileRequests.first().caption, QStringLiteral("Register Commands Save"));
        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages.first().title, QStringLiteral("Register Commands Save"));
        QCOMPARE(prompts.messages.first().text, QStringLiteral("File succsessfully saved"));
        // Written in text mode: on Windows its lines end in CR LF.
        QCOMPARE(readFile(path), QString::fromUtf8(textFileBytes(readFile(QStringLiteral("commands.xml")).toUtf8())));
        // A successful save empties the history, and with it the save button goes back to
        // disabled.
        QCOMPARE(panel.history->rowCount(), 0);
        QVERIFY(!panel.button(QStringLiteral("Sa&ve"))->isEnabled());

        panel.click(QStringLiteral("&Load"));
        QCOMPARE(rowsOf(panel.commands), (Rows{"0x05|0x1F", "12|7"}));
        // Drops the writes of the first send, so that the comparison below covers the loaded
        // commands alone.
        panel.com.log.clear();
        panel.click(QStringLiteral("&Send"));
        QCOMPARE(panel.com.hardwareWrites(), (QStringList{"W05=1f", "W0c=07"}));
    }

    void failedSaveKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("missingDirectory");
        QTest::newRow("cannot open") << true;
        QTest::newRow("write fails") << false;
    }

    void failedSaveKeepsTheOldFile()
    {
        QFETCH(bool, missingDirectory);
        QTemporaryDir dir;
        // The directory "gone" is not created, so opening the file for writing fails. In the other
        // case the file exists and its old content must survive.
        const QString path = missingDirectory ? dir.filePath(QStringLiteral("gone/sent.xml"))
                                              : dir.filePath(QStringLiteral("sent.xml"));
        if (!missingDirectory)
            writeFile(path, "old content");

        ScriptedPrompts prompts;
        prompts.fileAnswers << path;
        Panel panel;
        fill(panel.commands, {"0x05|0x1F", "12|7"});
        panel.click(QStringLiteral("&Send"));

        // A file size limit makes every write past a few bytes fail, as a full disk would.
        if (missingDirectory) {
            panel.click(QStringLiteral("Sa&ve"));
        } else {
            // The limit of 16 bytes is less than the file needs. SIGXFSZ is ignored because by
            // default it would end the process, while an ignored signal lets the write return an
            // error. Only the soft limit is lowered, so it can be raised again, and both settings
            // are put back before the checks write any output.
            LINUX_ONLY("setrlimit's file size limit makes the write fail", rlimit saved{};
                       getrlimit(RLIMIT_FSIZE, &saved); const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
                       rlimit small = saved; small.rlim_cur = 16; setrlimit(RLIMIT_FSIZE, &small);
                       panel.click(QStringLiteral("Sa&ve")); setrlimit(RLIMIT_FSIZE, &saved);
                       std::signal(SIGXFSZ, oldHandler););
        }

        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages.first().icon, QMessageBox::Warning);
        QCOMPARE(prompts.messages.first().title, QStringLiteral("Register Commands Save"));
        QVERIFY(prompts.messages.first().text.startsWith(QStringLiteral("Cannot write file %1:\n").arg(path)));
        if (!missingDirectory)
            QCOMPARE(readFile(path), QStringLiteral("old content"));
        // Nothing but the old file may be in the directory: a temporary file left by the failed
        // save would show up here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), missingDirectory ? QStringList() : QStringList{"sent.xml"});
        // The history and the save button stay as they were, so the user can try again with
        // another path.
        QCOMPARE(rowsOf(panel.history), (Rows{"0x05|0x1F", "12|7"}));
        QVERIFY(panel.button(QStringLiteral("Sa&ve"))->isEnabled());
    }
};

// Creates the QApplication that widgets need and runs the slots. The moc file is included because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestRegisterSettings)
#include "tst_registersettings.moc"
