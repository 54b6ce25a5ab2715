/*
 * Checks how KOVStandardTracePlayer replays the lines of a table model as register accesses and
 * pauses. execute() takes one row, reads command, register, mask and value from its first four
 * cells, and makes at most one call on the communication object or one pause; executeAll() hands
 * the rows to execute() in order. FakeCommunication keeps the calls as text and the registers as
 * bytes, and InstantPauses collects the durations, so each slot compares plain lists. Model and
 * communication belong to the slot and can be exchanged or set to null between runs.
 */
#include "base/KOVPause.h"
#include "support/FakeCommunication.h"
#include "support/TestSeams.h"
#include "program/KOVStandardTracePlayer.h"

#include <QStandardItem>
#include <QStandardItemModel>
#include <QtTest>

namespace {

// The model takes ownership of the new items. A short list leaves the remaining columns without an
// item.
void appendLine(QStandardItemModel &model, const QStringList &cells)
{
    QList<QStandardItem *> items;
    for (const QString &cell : cells)
        items.append(new QStandardItem(cell));
    model.appendRow(items);
}

// A missing item becomes empty text, so each text keeps its column position.
QStringList rowTexts(const QStandardItemModel &model, int row)
{
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column) {
        const QStandardItem *item = model.item(row, column);
        texts << (item ? item->text() : QString());
    }
    return texts;
}

// Records the rows that executeAll hands to execute.
class RecordingPlayer : public KOVStandardTracePlayer
{
public:
    using KOVStandardTracePlayer::KOVStandardTracePlayer;
    QList<int> rows;
    void execute(int row) override
    {
        rows << row;
        KOVStandardTracePlayer::execute(row);
    }
};

} // namespace

class tst_TracePlayer : public QObject
{
    Q_OBJECT

private slots:
    void registerLines_data();
    void registerLines();
    void delayLines_data();
    void delayLines();
    void verifyFlagReachesWritesAndModifies();
    void readLeavesItsCells();
    void rowsOutsideTheTableDoNothing_data();
    void rowsOutsideTheTableDoNothing();
    void executeAllGoesThroughVirtualExecute();
    void failedLineDoesNotStopRun();
    void replacedModelAndCommunicationAreUsed();
    void castByInterfaceName();
};

// Register, mask and value are read as hexadecimal with or without 0x, so 10 means 0x10 and 96
// means 0x96.
void tst_TracePlayer::registerLines_data()
{
    QTest::addColumn<QStringList>("line");
    QTest::addColumn<QStringList>("calls");

    // Writes and modifies end with this text: verify is off unless setVerify() is called.
    const QString tail = QStringLiteral(" verify 0 emit 1 level 1");
    QTest::newRow("register 10 is 0x10") << QStringList{"Write", "10", "0xFF", "96"}
                                         << QStringList{"Write 0x10 0x96" + tail};
    QTest::newRow("register 0x0A is 10") << QStringList{"Write", "0x0A", "0xFF", "0x5"}
                                         << QStringList{"Write 0x0a 0x05" + tail};
    QTest::newRow("write ignores the mask")
        << QStringList{"Write", "1", "0x0F", "0x96"} << QStringList{"Write 0x01 0x96" + tail};
    QTest::newRow("modify uses the mask")
        << QStringList{"Modify", "1", "0F", "0x20"} << QStringList{"Modify 0x01 mask 0x0f 0x20" + tail};
    QTest::newRow("read") << QStringList{"Read", "0x34", "0xFF", "66"} << QStringList{"Read 0x34 emit 1 level 1"};
    // Numbers are read with 16 bits and cut to the low 8: 0x1FF becomes 0xff, and -1 becomes 0xff
    // as well.
    QTest::newRow("low 8 bits of 16") << QStringList{"Write", "0x1FF", "", "-1"}
                                      << QStringList{"Write 0xff 0xff" + tail};
    QTest::newRow("empty value writes 0")
        << QStringList{"Write", "5", "0xFF", ""} << QStringList{"Write 0x05 0x00" + tail};
    // 0x12345 does not fit in 16 bits, so the whole value falls back to 0 instead of being cut to
    // 0x45.
    QTest::newRow("value beyond 16 bits writes 0")
        << QStringList{"Write", "5", "0xFF", "0x12345"} << QStringList{"Write 0x05 0x00" + tail};
    QTest::newRow("short row") << QStringList{"Write", "7"} << QStringList{"Write 0x07 0x00" + tail};
    // A dash between two addresses marks a sub-register, and such a line makes no call at all.
    // Cutting it down to register 0x12 would write to the wrong place. A dash at the start, even
    // after a blank, is a sign, as the cases with -1 and -2 show.
    QTest::newRow("sub-register entry from the trace is skipped")
        << QStringList{"Write", "0x12-0x40", "0xff", "0x3"} << QStringList{};
    QTest::newRow("sub-register modify is skipped")
        << QStringList{"Modify", "0x12-0x40", "0x0f", "0x3"} << QStringList{};
    QTest::newRow("negative register is a number")
        << QStringList{"Write", "-1", "", "1"} << QStringList{"Write 0xff 0x01" + tail};
    QTest::newRow("blanks around a register are skipped")
        << QStringList{"Write", " 0x10 ", "", "1"} << QStringList{"Write 0x10 0x01" + tail};
    QTest::newRow("negative register after a blank is a number")
        << QStringList{"Write", " -2", "", "1"} << QStringList{"Write 0xfe 0x01" + tail};
    QTest::newRow("commands compare exactly") << QStringList{"write", "1", "", "1"} << QStringList{};
    QTest::newRow("reset from the trace") << QStringList{"Reset", "", "", ""} << QStringList{};
    QTest::newRow("empty row") << QStringList{} << QStringList{};
}

void tst_TracePlayer::registerLines()
{
    QFETCH(QStringList, line);
    QFETCH(QStringList, calls);
    InstantPauses pauses;
    FakeCommunication com;
    QStandardItemModel model;
    appendLine(model, line);
    // An empty line brings no cells, so this makes sure that row 0 exists and execute(0) meets
    // missing items, not an index outside the table.
    if (line.isEmpty())
        model.insertRow(0);
    KOVStandardTracePlayer player(&model, &com);
    player.execute(0);
    QCOMPARE(com.calls, calls);
    QVERIFY(pauses.durations.isEmpty());
}

// Unlike register values, the delay is decimal, so 0x10 is unreadable and gives no pause. 5000 is
// cut to 1000, but 70000 is beyond 16 bits and gives no pause either. An empty list means that no
// pause is requested at all, not one of 0 ms.
void tst_TracePlayer::delayLines_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QList<int>>("pauses");

    QTest::newRow("100 ms") << "100" << QList<int>{100};
    QTest::newRow("1000 ms") << "1000" << QList<int>{1000};
    QTest::newRow("5000 is cut to 1000") << "5000" << QList<int>{1000};
    QTest::newRow("empty") << "" << QList<int>{};
    QTest::newRow("zero") << "0" << QList<int>{};
    QTest::newRow("negative") << "-5" << QList<int>{};
    QTest::newRow("unreadable") << "abc" << QList<int>{};
    QTest::newRow("hex is not decimal") << "0x10" << QList<int>{};
    QTest::newRow("beyond 16 bits") << "70000" << QList<int>{};
}

void tst_TracePlayer::delayLines()
{
    QFETCH(QString, value);
    QFETCH(QList<int>, pauses);
    InstantPauses recorded;
    FakeCommunication com;
    QStandardItemModel model;
    // Register and mask are filled in as well, to show that a Delay line uses neither and makes no
    // register call.
    appendLine(model, {"Delay", "0x01", "0xFF", value, "", "Delay Execution by x ms"});
    KOVStandardTracePlayer player(&model, &com);
    player.execute(0);
    QCOMPARE(recorded.durations, pauses);
    QVERIFY(com.calls.isEmpty());
}

void tst_TracePlayer::verifyFlagReachesWritesAndModifies()
{
    FakeCommunication com;
    QStandardItemModel model;
    appendLine(model, {"Write", "2", "", "0x11"});
    appendLine(model, {"Modify", "2", "0xF0", "0x22"});
    KOVStandardTracePlayer player(&model, &com);
    player.setVerify(true);
    player.executeAll();
    QCOMPARE(com.calls, (QStringList{"Write 0x02 0x11 verify 1 emit 1 level 1",
                                     "Modify 0x02 mask 0xf0 0x22 verify 1 emit 1 level 1"}));
    // The write leaves 0x11. The modify keeps its low half and takes the high half of 0x22: (0x11
    // & 0x0F) | (0x22 & 0xF0) = 0x21.
    QCOMPARE(com.regs[2], uchar(0x21));
}

void tst_TracePlayer::readLeavesItsCells()
{
    FakeCommunication com;
    // The register holds something other than the 7 in the line, so a value written back into the
    // table would be noticed.
    com.regs[0x34] = 0x42;
    QStandardItemModel model;
    const QStringList line{"Read", "34", "0xFF", "7", "old status", "comment"};
    appendLine(model, line);
    KOVStandardTracePlayer player(&model, &com);
    player.execute(0);
    QCOMPARE(com.calls, QStringList{"Read 0x34 emit 1 level 1"});
    QCOMPARE(rowTexts(model, 0), line);
}

void tst_TracePlayer::rowsOutsideTheTableDoNothing_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("row");
    // Rows count from 0, so with 2 lines row 2 is the first one outside.
    QTest::newRow("row equal to the count") << 2 << 2;
    QTest::newRow("negative row") << 2 << -1;
    QTest::newRow("empty program") << 0 << 0;
}

void tst_TracePlayer::rowsOutsideTheTableDoNothing()
{
    QFETCH(int, lines);
    QFETCH(int, row);
    FakeCommunication com;
    QStandardItemModel model;
    for (int i = 0; i < lines; ++i)
        appendLine(model, {"Write", "1", "", "1"});
    KOVStandardTracePlayer player(&model, &com);
    player.execute(row);
    QVERIFY(com.calls.isEmpty());
    if (lines == 0) {
        player.executeAll();
        QVERIFY(com.calls.isEmpty());
    }
}

void tst_TracePlayer::executeAllGoesThroughVirtualExecute()
{
    InstantPauses pauses;
    FakeCommunication com;
    QStandardItemModel model;
    appendLine(model, {"Write", "1", "", "0x11"});
    appendLine(model, {"Delay", "", "", "50"});
    appendLine(model, {"Write", "2", "", "0x22"});
    RecordingPlayer player(&model, &com);
    // The call goes through the interface, and executeAll() must still reach the override in
    // RecordingPlayer. The Delay line counts as a row like the others.
    KOVTracePlayerInterface &asInterface = player;
    asInterface.executeAll();
    QCOMPARE(player.rows, (QList<int>{0, 1, 2}));
    QCOMPARE(pauses.durations, QList<int>{50});
    QCOMPARE(com.regs[1], uchar(0x11));
    QCOMPARE(com.regs[2], uchar(0x22));
}

void tst_TracePlayer::failedLineDoesNotStopRun()
{
    FakeCommunication com;
    // The failing modify is still recorded as a call but leaves register 3 at 0. The write to
    // register 4 must follow all the same.
    com.failingRegister = 3;
    QStandardItemModel model;
    appendLine(model, {"Modify", "3", "0x0F", "0x01"});
    appendLine(model, {"Write", "4", "", "0x44"});
    KOVStandardTracePlayer player(&model, &com);
    player.executeAll();
    QCOMPARE(com.calls.size(), 2);
    QCOMPARE(com.regs[3], uchar(0));
    QCOMPARE(com.regs[4], uchar(0x44));
}

void tst_TracePlayer::replacedModelAndCommunicationAreUsed()
{
    FakeCommunication first, second;
    QStandardItemModel one, other;
    appendLine(one, {"Write", "1", "", "0x11"});
    appendLine(other, {"Write", "2", "", "0x22"});
    KOVStandardTracePlayer player(&one, &first);
    player.setModel(&other);
    player.setCommunication(&second);
    player.executeAll();
    QVERIFY(first.calls.isEmpty());
    QCOMPARE(second.regs[2], uchar(0x22));

    // With a null model or a null communication both ways to run do nothing. The count of 1 at the
    // end is the write made before.
    player.setModel(nullptr);
    player.executeAll();
    player.execute(0);
    player.setModel(&one);
    player.setCommunication(nullptr);
    player.executeAll();
    QCOMPARE(second.calls.size(), 1);
}

void tst_TracePlayer::castByInterfaceName()
{
    KOVStandardTracePlayer player(nullptr, nullptr);
    QObject *object = &player;
    // The cast goes through the interface name known to the meta-object system. Comparing it with
    // static_cast shows that it yields the interface part of the player, whose address can differ
    // from that of the QObject part.
    QCOMPARE(qobject_cast<KOVTracePlayerInterface *>(object), static_cast<KOVTracePlayerInterface *>(&player));
    QVERIFY(object->qt_metacast("KOVTracePlayerInterface"));
    QCOMPARE(QByteArray(qobject_interface_iid<KOVTracePlayerInterface *>()), QByteArray("KOVTracePlayerInterface"));
    // An object without the interface must give null instead of a wrongly typed pointer.
    QObject plain;
    QVERIFY(!qobject_cast<KOVTracePlayerInterface *>(&plain));
}

QTEST_MAIN(tst_TracePlayer)
#include "tst_traceplayer.moc"
