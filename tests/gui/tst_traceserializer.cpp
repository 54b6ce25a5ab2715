/*
 * Checks KOVTraceSerializer by pushing small tables through real files in temporary directories
 * and comparing cells or raw bytes. Tests build a QStandardItemModel with fill or writeRaw a file,
 * call one save or load of the shared serializer, then read the outcome back with rowsOf or
 * contentOf. Three formats are covered: the XML program, which keeps its cells through a round
 * trip, and the script and semicolon text, whose losses are pinned down as expected values. The
 * last tests cover calls without a file name or table, files that cannot be opened, and a save
 * that fails halfway.
 */
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"
#include "trace/KOVTraceSerializer.h"

#include <QDir>
#include <QFile>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// The macro has to expand to a string literal, because it is joined with "/trace" while compiling.
const QString dataDir = QStringLiteral(YW3108_TEST_DATA "/trace");

using Rows = QList<QStringList>;

// Appends to whatever the model already holds, so repeated calls accumulate. The model takes
// ownership of the items, and rows may differ in length because appendRow widens the table when a
// longer one arrives.
void fill(QStandardItemModel &model, const Rows &rows)
{
    for (const QStringList &cells : rows) {
        QList<QStandardItem *> items;
        for (const QString &text : cells)
            items.append(new QStandardItem(text));
        model.appendRow(items);
    }
}

// Cells that hold no item read as absent, so a short row stays short.
Rows rowsOf(const QStandardItemModel &model)
{
    Rows rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column) {
            if (const QStandardItem *item = model.item(row, column))
                cells.append(item->text());
        }
        rows.append(cells);
    }
    return rows;
}

// The marker text keeps a file that is missing or cannot be opened from comparing equal to an
// empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A failing QVERIFY leaves only this helper, not the test that called it. The file is flushed and
// closed when the function returns, so the serializer then reads the complete bytes.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Cell order is command, register, mask, value, status, comment. Several expected texts below are
// derived from this row, so a change here also affects them and one_row.xml.
const QStringList writeRow = {"Write", "0x01", "0xFF", "0x96", "OK", "Write Register"};

} // namespace

class tst_TraceSerializer : public QObject
{
    Q_OBJECT

private:
    // One object serves the whole run, so the tests also rely on it carrying nothing over from one
    // call to the next.
    KOVTraceSerializer serializer;

private slots:
    void programFileOfOneRowIsExact()
    {
        QTemporaryDir dir;
        QStandardItemModel model;
        fill(model, {writeRow});
        serializer.saveXml(dir.filePath("p.xml"), &model);
        QCOMPARE(contentOf(dir.filePath("p.xml")), textFileBytes(contentOf(dataDir + "/one_row.xml")));
    }

    // A table without rows still gives a well-formed document, so the file can be loaded again and
    // simply adds nothing.
    void emptyTableSavesRootOnlyAndLoadsNoRow()
    {
        QTemporaryDir dir;
        QStandardItemModel empty;
        serializer.saveXml(dir.filePath("e.xml"), &empty);
        QCOMPARE(contentOf(dir.filePath("e.xml")), textFileBytes("<!DOCTYPE LogFile>\n<LogFile Version=\"1.0.1\"/>\n"));
        QStandardItemModel loaded;
        serializer.loadXml(dir.filePath("e.xml"), &loaded);
        QCOMPARE(loaded.rowCount(), 0);
    }

    void programFileLoadsBackCellForCell()
    {
        QTemporaryDir dir;
        QStandardItemModel model;
        // The second row needs escaping for <, &, > and both quote marks. The third holds cells
        // that are empty, a single space, or padded with spaces, which would come back changed if
        // loading trimmed text or dropped empty elements.
        const Rows rows = {writeRow,
                           {"Read", "0x05", "", "0x00", "Read Error", "a < b & c > \"d\" 'e'"},
                           {"", " ", "  two  ", "", "", ""}};
        fill(model, rows);
        serializer.saveXml(dir.filePath("p.xml"), &model);
        QStandardItemModel loaded;
        serializer.loadXml(dir.filePath("p.xml"), &loaded);
        QCOMPARE(rowsOf(loaded), rows);
    }

    void missingCellsAreWrittenEmpty()
    {
        QTemporaryDir dir;
        // The table has two columns but one item: cell 1 exists without an item, and columns 2 to
        // 5 do not exist at all. Both kinds of gap must be written as empty cells, so the loaded
        // row has six.
        QStandardItemModel model(1, 2);
        model.setItem(0, 0, new QStandardItem("Delay"));
        serializer.saveXml(dir.filePath("p.xml"), &model);
        QStandardItemModel loaded;
        serializer.loadXml(dir.filePath("p.xml"), &loaded);
        QCOMPARE(rowsOf(loaded), (Rows{{"Delay", "", "", "", "", ""}}));
    }

    void loadingAppendsSoTwiceDoubles()
    {
        QStandardItemModel model;
        fill(model, {{"Existing"}});
        serializer.loadXml(dataDir + "/one_row.xml", &model);
        serializer.loadXml(dataDir + "/one_row.xml", &model);
        // One existing row plus one from each load makes three. mid(1) below skips the existing
        // row, which must stay first.
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.item(0, 0)->text(), QString("Existing"));
        QCOMPARE(rowsOf(model).mid(1), (Rows{writeRow, writeRow}));
    }

    void programCellsAreTakenByPosition()
    {
        QStandardItemModel model;
        serializer.loadXml(dataDir + "/by_position.xml", &model);
        const Rows rows = rowsOf(model);
        // Row width follows the file: two cells, then seven, which widens the model past the usual
        // six columns. Rows without cells still count as rows, and rowsOf shows them as empty
        // lists because their cells hold no item.
        QCOMPARE(rows, (Rows{{"Read", "0x05"}, {"1", "2", "3", "4", "5", "6", "7"}, {}, {}, {"abc&<d>", " "}}));
    }

    void unreadableProgramAddsNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not closed") << QByteArray("<LogFile><LOG><Command>Write</Command></LOG>");
        QTest::newRow("two roots") << QByteArray("<LogFile/><LogFile/>");
        // The explicit length is needed because the data starts with a zero byte. Without it
        // QByteArray would stop there and the case would turn into another empty file.
        QTest::newRow("binary") << QByteArray("\x00\xff<\x01>\x80", 6);
        QTest::newRow("undeclared entity") << QByteArray("<LogFile><LOG><C>&bad;</C></LOG></LogFile>");
        // Entity e0 holds 16 characters and each later one refers ten times to the one before, so
        // e9 would expand to 16 * 10^9 characters. The loader has to give up instead of building
        // that text.
        QByteArray bomb = "<!DOCTYPE L [<!ENTITY e0 \"xxxxxxxxxxxxxxxx\">";
        for (int i = 1; i < 10; ++i)
            bomb += "<!ENTITY e" + QByteArray::number(i) + " \"" + ("&e" + QByteArray::number(i - 1) + ";").repeated(10)
                    + "\">";
        QTest::newRow("entity expansion") << bomb + "]><L><LOG><C>&e9;</C></LOG></L>";
        // The first LOG element is complete before the mismatched end tag appears, so this case
        // fails if rows are added to the table while parsing is still going on.
        QTest::newRow("error after rows") << QByteArray("<LogFile><LOG><C>1</C></LOG><LOG></LogFile>");
    }
    void unreadableProgramAddsNothing()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        writeRaw(dir.filePath("p.xml"), content);
        QStandardItemModel model;
        serializer.loadXml(dir.filePath("p.xml"), &model);
        QCOMPARE(model.rowCount(), 0);
    }

    void deeplyNestedProgramLoadsWithoutRecursion()
    {
        QTemporaryDir dir;
        // The outermost element is the root, the next one the row and the third its only cell. The
        // x lies 200000 levels deep yet still counts as that cell's text. A loader that called
        // itself once per level could run out of stack here.
        writeRaw(dir.filePath("p.xml"), QByteArray("<a>").repeated(200000) + "x" + QByteArray("</a>").repeated(200000));
        QStandardItemModel model;
        serializer.loadXml(dir.filePath("p.xml"), &model);
        QCOMPARE(rowsOf(model), (Rows{{"x"}}));
    }

    void scriptExportLines()
    {
        QTemporaryDir dir;
        QStandardItemModel model;
        fill(model, {writeRow,
                     {"Modify", "0x02", "0x0F", "0x03", "OK", "c"},
                     {"Read", "0x05", "0xFF", "0x42", "OK", "c"},
                     {"Delay", "", "", "100", "", "Delay Execution by x ms"},
                     {"Verify", "0x01", "", "", "", ""}});
        serializer.exportScript(dir.filePath("s.txt"), &model);
        // Modify keeps only register and value, so it looks like a plain write. Read names Dummy
        // in place of a value, Verify leaves no command, and the file ends with a blank line.
        QCOMPARE(contentOf(dir.filePath("s.txt")),
                 textFileBytes("/* Version 1.0.1 */\nKOVWriteByte(0x01,0x96);\nKOVWriteByte(0x02,0x03);\n"
                               "KOVReadByte(0x05,Dummy);\nDelay(100);\n\n"));
    }

    // Export and import disagree where the script has no room: Modify becomes a write with mask
    // 0xFF, Read loses mask and value, fixed comments replace Status and Comment, other commands
    // vanish.
    void scriptRoundTripDifferences()
    {
        QTemporaryDir dir;
        QStandardItemModel model;
        fill(model, {{"Modify", "0x02", "0x0F", "0x03", "OK", "mine"},
                     {"Read", "0x05", "0xFF", "0x42", "OK", "mine"},
                     {"Delay", "", "", "100", "", "Delay Execution by x ms"},
                     {"Verify", "0x01", "", "", "", ""}});
        serializer.exportScript(dir.filePath("s.txt"), &model);
        QStandardItemModel imported;
        serializer.importScript(dir.filePath("s.txt"), &imported);
        // Four rows go out and three come back. Neither the version line nor the blank line at the
        // end of the script turns into a row.
        QCOMPARE(rowsOf(imported), (Rows{{"Write", "0x02", "0xFF", "0x03", "", "Write Register"},
                                         {"Read", "0x05", "", "", "", "Read Register"},
                                         {"Delay", "", "", "100", "", "Delay Execution by ms"}}));
    }

    void scriptImportLines()
    {
        QStandardItemModel model;
        fill(model, {{"Existing"}});
        serializer.importScript(dataDir + "/script.txt", &model);
        const QStringList blank = {"", "", "", "", "", ""};
        // Lines that give no command still take up a row of six empty cells. The greedy match
        // splits three arguments at the last comma, so 0x01,0x02 ends up as the register and 0x03
        // as the value.
        QCOMPARE(rowsOf(model).mid(1),
                 (Rows{{"Read", "0x05", "", "", "", "Read Register"},
                       blank, // comment after a leading space is not skipped
                       {"Write", "0x01", "0xFF", "0x96", "", "Write Register"},
                       {"Write", "0x01,0x02", "0xFF", "0x03", "", "Write Register"}, // greedy first group
                       {"Delay", "", "", "100", "", "Delay Execution by ms"},
                       blank,
                       {"Write", "", "", "", "", "Write Register"},
                       {"Read", "0x07", "", "", "", "Read Register"},          // CRLF line end
                       {"Delay", "", "", "5", "", "Delay Execution by ms"}})); // no final line end
    }

    void semicolonTextDifferences()
    {
        QTemporaryDir dir;
        QStandardItemModel model;
        fill(model, {writeRow});
        serializer.saveText(dir.filePath("t.txt"), &model);
        // The status OK is not written, and the comment takes the fifth field. Every field is
        // followed by a semicolon, including the last.
        QCOMPARE(contentOf(dir.filePath("t.txt")),
                 textFileBytes("Version 1.0.1\nWrite;0x01;0xFF;0x96;Write Register;\n"));
        QStandardItemModel loaded;
        serializer.loadText(dir.filePath("t.txt"), &loaded);
        // Loading splits at every semicolon, so the comment lands in the status column and the
        // trailing semicolon adds an empty sixth cell. The version line becomes a row of its own,
        // and so does the empty text after the final line end.
        QCOMPARE(rowsOf(loaded),
                 (Rows{{"Version 1.0.1"}, {"Write", "0x01", "0xFF", "0x96", "Write Register", ""}, {""}}));
    }

    void semicolonTextOfEmptyFileIsOneEmptyCell()
    {
        QTemporaryDir dir;
        writeRaw(dir.filePath("t.txt"), QByteArray());
        QStandardItemModel loaded;
        serializer.loadText(dir.filePath("t.txt"), &loaded);
        QCOMPARE(rowsOf(loaded), (Rows{{""}}));
    }

    void noFileNameOrNoTableDoesNothing_data()
    {
        // The number is an index into the operations array of the test, so both lists must keep
        // the same order.
        QTest::addColumn<int>("operation");
        QTest::newRow("saveXml") << 0;
        QTest::newRow("saveText") << 1;
        QTest::newRow("exportScript") << 2;
        QTest::newRow("loadXml") << 3;
        QTest::newRow("loadText") << 4;
        QTest::newRow("importScript") << 5;
    }
    void noFileNameOrNoTableDoesNothing()
    {
        QFETCH(int, operation);
        using Operation = void (KOVTraceSerializerInterface::*)(QString, QStandardItemModel *);
        const Operation operations[] = {&KOVTraceSerializerInterface::saveXml,
                                        &KOVTraceSerializerInterface::saveText,
                                        &KOVTraceSerializerInterface::exportScript,
                                        &KOVTraceSerializerInterface::loadXml,
                                        &KOVTraceSerializerInterface::loadText,
                                        &KOVTraceSerializerInterface::importScript};
        // The array holds pointers to members of the interface, so that saves and loads fit one
        // type. They are called through a reference to that interface.
        KOVTraceSerializerInterface &interface = serializer;
        QTemporaryDir dir;
        const QString previousDir = QDir::currentPath();
        // A save that accepted an empty name might write into the current directory. Making that
        // the temporary directory lets the final listing reveal such a file, along with an
        // absent-table.txt from the call without a table.
        QVERIFY(QDir::setCurrent(dir.path()));
        QStandardItemModel model;
        fill(model, {writeRow});
        (interface.*operations[operation])(QString(), &model);
        QCOMPARE(rowsOf(model), (Rows{writeRow}));
        (interface.*operations[operation])(dir.filePath("absent-table.txt"), nullptr);
        QVERIFY(QDir::setCurrent(previousDir));
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void openFailuresGoToDebugOutput()
    {
        ScriptedPrompts prompts;
        QTemporaryDir dir;
        QStandardItemModel model;
        fill(model, {writeRow});
        // ignoreMessage must come before the call that prints. It also makes the test fail if no
        // matching message arrives, so the debug output is checked and not merely silenced.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("cannot open .*absent\\.xml.* for reading, error 5"));
        serializer.loadXml(dir.filePath("absent.xml"), &model);
        QCOMPARE(model.rowCount(), 1);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("cannot open .*p\\.xml.* for writing"));
        // The parent directory does not exist, so opening fails. Saving must not create it.
        serializer.saveXml(dir.filePath("no-such-dir/p.xml"), &model);
        QVERIFY(!QFile::exists(dir.filePath("no-such-dir/p.xml")));
    }

    void failedSaveLeavesOldFileIntact()
    {
#ifdef Q_OS_WIN
        QSKIP("Linux only: setrlimit's file size limit makes the write fail");
#else
        ScriptedPrompts prompts;
        QTemporaryDir dir;
        const QString path = dir.filePath("p.xml");
        writeRaw(path, "old program");
        QStandardItemModel model;
        // The cell texts alone are 33 characters per row, so 1000 rows give at least 33000 bytes,
        // far beyond the limit of 4096 set below.
        for (int i = 0; i < 1000; ++i)
            fill(model, {writeRow});

        // Writes beyond the file size limit fail even for root, which ignores permissions.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again afterwards.
        small.rlim_cur = 4096;
        // By default SIGXFSZ ends the process. When it is ignored, the write call returns an error
        // that the serializer can handle.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("cannot write .*p\\.xml"));
        serializer.saveXml(path, &model);
        // Limit and handler are restored before the checks, because a failing QCOMPARE returns at
        // once and would leave both in force for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(contentOf(path), QByteArray("old program"));
        // The old file must be the only entry, so a failed save may not leave a partial or
        // temporary file beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"p.xml"});
#endif
    }
};

QTEST_MAIN(tst_TraceSerializer)
#include "tst_traceserializer.moc"
