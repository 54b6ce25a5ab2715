/*
 * Checks which calls on kovTrace get through and what they leave behind. Text messages go to
 * traceSignal or the debug output, and register operations become formatted table rows; the trace
 * level and the bits of outputOptions decide on both. Rows handed to trace() as a string list go
 * to the table even with outputOptions 0. When the table has reached bufferSize, clearTrace asks a
 * listener to empty it before the next row. The slots share the global kovTrace and its table, so
 * init() resets both before each run.
 */
#include "trace/KOVTrace.h"
#include "trace/KOVTraceTable.h"
#include "trace/KOVTraceStandardDataProcessor.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// Skips missing items, so a row without cells reads as an empty list even when other rows have
// given the table six columns. A cell set to empty text still counts.
QStringList rowAt(int row)
{
    QStringList cells;
    for (int column = 0; column < kovTraceTable()->columnCount(); ++column) {
        const QStandardItem *item = kovTraceTable()->item(row, column);
        if (item)
            cells << item->text();
    }
    return cells;
}
} // namespace

class tst_Trace : public QObject
{
    Q_OBJECT

private slots:
    // The buffer of 10000 keeps the other slots clear of the full-buffer path; the threaded slot
    // alone writes 1200 rows. clear() drops the columns along with the rows.
    void init()
    {
        kovTrace.traceLevel = 1;
        kovTrace.traceMask = 0xFFFFFFFF;
        kovTrace.outputOptions = 0;
        kovTrace.bufferSize = 10000;
        kovTraceTable()->clear();
    }

    void startsWithDocumentedState()
    {
        // A separate object is needed because init() has already written to the fields of the
        // global one.
        KOVTrace fresh;
        QCOMPARE(fresh.traceLevel, qint8(1));
        QCOMPARE(fresh.traceMask, 0xFFFFFFFFu);
        QCOMPARE(fresh.outputOptions, 0u);
        QCOMPARE(fresh.bufferSize, 0);
        QVERIFY(!fresh.rowSink);
        QVERIFY(dynamic_cast<KOVTraceStandardDataProcessor *>(fresh.dataProcessor));
    }

    // Switching tracing off (-1) or on (10) as the main window does, then tracing at a level.
    void levelGatesMessagesAndOperations_data()
    {
        // A call passes when its level is not above traceLevel: 10 against 10 passes, 11 does not.
        // With traceLevel -1 even level 0 is blocked.
        QTest::addColumn<int>("traceLevel");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("passes");
        QTest::newRow("off, level 0") << -1 << 0 << false;
        QTest::newRow("off, level 99") << -1 << 99 << false;
        QTest::newRow("on, level 10") << 10 << 10 << true;
        QTest::newRow("on, level 0") << 10 << 0 << true;
        QTest::newRow("on, level 11") << 10 << 11 << false;
        QTest::newRow("on, snapshot level 99") << 10 << 99 << false;
        QTest::newRow("start, level 1") << 1 << 1 << true;
        QTest::newRow("start, level 2") << 1 << 2 << false;
    }
    void levelGatesMessagesAndOperations()
    {
        QFETCH(int, traceLevel);
        QFETCH(int, level);
        QFETCH(bool, passes);
        kovTrace.traceLevel = qint8(traceLevel);
        // Opens both outputs, 0x04 for the message signal and 0x10 for operation rows, so that the
        // level alone decides the two counts.
        kovTrace.outputOptions = 0x04 | 0x10;
        QSignalSpy messages(&kovTrace, &KOVTrace::traceSignal);

        kovTrace.trace(level, QStringLiteral("message"));
        kovTrace.traceOperation(level, {"Read", "1", "255", "2", "OK"});

        QCOMPARE(messages.count(), passes ? 1 : 0);
        QCOMPARE(kovTraceTable()->rowCount(), passes ? 1 : 0);
    }

    void textMessageOutputFollowsOptions()
    {
        QSignalSpy messages(&kovTrace, &KOVTrace::traceSignal);

        kovTrace.trace(0, QStringLiteral("silent"));
        QCOMPARE(messages.count(), 0);

        kovTrace.outputOptions = 0x04;
        kovTrace.trace(0, QStringLiteral("to the window"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("to the window"));

        // Replaces 0x04 instead of adding to it, so the signal count has to stay at 1 while the
        // text goes to the debug output.
        kovTrace.outputOptions = 0x01;
        // Has to come before the trace call. Qt Test also fails the slot if the announced message
        // never arrives.
        QTest::ignoreMessage(QtDebugMsg, "to the debug output");
        kovTrace.trace(0, QStringLiteral("to the debug output"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(kovTraceTable()->rowCount(), 0);
    }

    void operationsMakeRowsOnlyWithOption0x10()
    {
        kovTrace.traceOperation(0, {"Write", "3", "255", "4", "OK"});
        QCOMPARE(kovTraceTable()->rowCount(), 0);
        kovTrace.outputOptions = 0x10;
        kovTrace.traceOperation(0, {"Write", "3", "255", "4", "OK"});
        QCOMPARE(kovTraceTable()->rowCount(), 1);
    }

    void operationRows_data()
    {
        // The input cells are command, register, mask, value and status, with numbers in decimal.
        // Register 52 becomes 0x34 and mask 255 becomes 0xff; the value turns into hexadecimal for
        // Write and Modify, 200 giving 0xc8, but stays as it is for Read. A sixth cell is composed
        // as the comment.
        QTest::addColumn<QStringList>("operation");
        QTest::addColumn<QStringList>("row");
        QTest::newRow("read keeps the value decimal")
            << QStringList{"Read", "52", "255", "66", "OK"}
            << QStringList{"Read", "0x34", "0xff", "66", "OK", "Read Register 0x34"};
        QTest::newRow("write in hex") << QStringList{"Write", "1", "255", "200", "Verify Error"}
                                      << QStringList{"Write", "0x1",          "0xff",
                                                     "0xc8",  "Verify Error", "Write Register 0x1"};
        QTest::newRow("modify in hex") << QStringList{"Modify", "5", "32", "47", "OK"}
                                       << QStringList{"Modify", "0x5", "0x20",
                                                      "0x2f",   "OK",  "Modify Register 0x5, mask 0x20"};
        QTest::newRow("further elements ignored")
            << QStringList{"Write", "0", "255", "0", "OK", "extra"}
            << QStringList{"Write", "0x0", "0xff", "0x0", "OK", "Write Register 0x0"};
        // reg, -1 and x all come out as 0x0, so a negative mask counts as no number too.
        QTest::newRow("text that is no number reads as 0")
            << QStringList{"Modify", "reg", "-1", "x", "OK"}
            << QStringList{"Modify", "0x0", "0x0", "0x0", "OK", "Modify Register 0x0, mask 0x0"};
        QTest::newRow("sub-register shows both addresses")
            << QStringList{"Write", "18-64", "255", "85", "OK"}
            << QStringList{"Write", "0x12-0x40", "0xff", "0x55", "OK", "Write Register 0x12-0x40"};
        // Missing register and mask cells read as 0, while missing value and status cells stay
        // empty.
        QTest::newRow("short operation") << QStringList{"Read"}
                                         << QStringList{"Read", "0x0", "0x0", "", "", "Read Register 0x0"};
        QTest::newRow("unknown command gives an empty row")
            << QStringList{"Erase", "1", "255", "0", "OK"} << QStringList{};
        QTest::newRow("empty operation gives an empty row") << QStringList{} << QStringList{};
    }
    void operationRows()
    {
        QFETCH(QStringList, operation);
        QFETCH(QStringList, row);
        kovTrace.outputOptions = 0x10;
        // This row gives the table its six columns and takes index 0. An unknown command must then
        // still add a row, which rowAt(1) reads as an empty list.
        kovTrace.trace(0, QStringList{"Read", "0x1", "0xff", "1", "OK", "before"});

        kovTrace.traceOperation(1, operation);

        QCOMPARE(kovTraceTable()->rowCount(), 2);
        QCOMPARE(rowAt(1), row);
    }

    void fullBufferIsEmptiedBeforeTheNextRow()
    {
        // Three rows fit exactly, so no clear may happen yet. The fourth finds the table full,
        // triggers one clear and ends up as the only row.
        kovTrace.bufferSize = 3;
        QSignalSpy clears(&kovTrace, &KOVTrace::clearTrace);
        QMetaObject::Connection clearing = connect(&kovTrace, &KOVTrace::clearTrace, this,
                                                   [] { kovTraceTable()->removeRows(0, kovTraceTable()->rowCount()); });

        for (const char *name : {"one", "two", "three"})
            kovTrace.trace(0, QStringList{name});
        QCOMPARE(clears.count(), 0);
        QCOMPARE(kovTraceTable()->rowCount(), 3);

        kovTrace.trace(0, QStringList{"four", "cells"});
        // The test object is the context of the connection and outlives this slot, so the lambda
        // would go on emptying the table for later slots.
        disconnect(clearing);

        QCOMPARE(clears.count(), 1);
        QCOMPARE(kovTraceTable()->rowCount(), 1);
        QCOMPARE(rowAt(0), (QStringList{"four", "cells"}));
    }

    void zeroBufferAsksToClearBeforeEveryRow()
    {
        // With size 0 even an empty table counts as full, so the very first row already triggers
        // clearTrace.
        kovTrace.bufferSize = 0;
        QSignalSpy clears(&kovTrace, &KOVTrace::clearTrace);
        kovTrace.trace(0, QStringList{"a"});
        kovTrace.trace(0, QStringList{"b"});
        QCOMPARE(clears.count(), 2);
        // Nothing empties the table yet, so the rows accumulate.
        QCOMPARE(kovTraceTable()->rowCount(), 2);
    }

    void bufferClearRequestDefaultsToTrue()
    {
        // The signal is emitted without an argument, and the spy records the default value from
        // its declaration.
        QSignalSpy requests(&kovTrace, &KOVTrace::traceBufferClear);
        emit kovTrace.traceBufferClear();
        QCOMPARE(requests.count(), 1);
        QCOMPARE(requests.at(0).at(0).toBool(), true);
    }

    void rowsFromSeveralThreadsStayWhole()
    {
        const int threads = 4;
        const int rowsPerThread = 300;
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            // QThread::create() hands ownership to the caller, hence the unique_ptr. t is captured
            // by value because the loop changes it while the threads run.
            workers.emplace_back(QThread::create([t] {
                for (int i = 0; i < rowsPerThread; ++i)
                    kovTrace.trace(0, QStringList{"Write", QString::number(t), "", QString::number(i), "", ""});
            }));
            workers.back()->start();
        }
        // The table is read only after the threads have ended. No event loop runs in between, so
        // the rows must be in the table by then and not waiting in a queue.
        for (auto &worker : workers)
            QVERIFY(worker->wait(30000));

        QCOMPARE(kovTraceTable()->rowCount(), threads * rowsPerThread);
        // The blank cells of each traced row are real items, so a row with fewer than six would
        // show that rows got mixed up.
        for (int row = 0; row < kovTraceTable()->rowCount(); ++row)
            QCOMPARE(rowAt(row).size(), 6);
    }
};

QTEST_MAIN(tst_Trace)
#include "tst_trace.moc"
