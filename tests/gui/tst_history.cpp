/*
 * Drives the lightning history window through its buttons and checks what it lists, plots, exports
 * and reports. Most tests build a Fixture, which joins the window to a fake board and a settable
 * PC time; its read() loads both clocks and a log image, clicks the read button, and the test then
 * inspects table rows, curve samples, axis intervals and status messages. Expected times rest on
 * one rule: the gap between PC and board clock is spread over the log in proportion to the time
 * since its reference record. Dialogs are answered from a ScriptedPrompts queue, which has to be
 * filled before the click that opens them. The last test repeats read and synchronise over the
 * real communication class and an emulated board.
 */
#include "sensor/plot/CanvasPicker.h"
#include "sensor/plot/MyZoomer.h"
#include "sensor/plot/TimeScaleDraw.h"
#include "sensor/plot/TimeScaleDrawY.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108History.h"
#include "support/BoardOnBus.h"
#include "support/LocalZone.h"
#include "support/LogRecord.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_div.h>
#include <qwt_scale_draw.h>

namespace {
// One format serves both for parsing the test data and for comparing table text. Its fixed
// positions matter too: boardFields() cuts the date from the first 10 characters and the time from
// the 12th on.
const char *const format = "dd.MM.yyyy hh:mm:ss";

// Reads the text as local time, so the instant depends on the zone in force at the call. PC times
// go through here; board times go through boardFields().
QDateTime at(const QString &text)
{
    return QDateTime::fromString(text, format);
}

// Board time as the board keeps it: fields without a zone, which no local rule finds invalid.
QDateTime boardFields(const QString &text)
{
    // An empty text gives an invalid value, which FakeBoard::getRTCTime() turns into a failed
    // clock read.
    return QDateTime(QDate::fromString(text.left(10), "dd.MM.yyyy"), QTime::fromString(text.mid(11), "hh:mm:ss"),
                     Qt::UTC);
}

// Events as "dd.MM.yyyy hh:mm:ss km", or "erased" for a slot left at 0xFF.
QByteArray logImage(const QString &reference, const QStringList &events)
{
    // The size is that of eight blocks of 250 bytes, the step in which FakeBoard::readLogMemory()
    // serves the image.
    QByteArray image(2000, char(0xFF));
    // Slot 0 holds the reference time, the start from which corrections are counted; events follow
    // from slot 1, so event i lies in slot i + 1.
    writeLogRecord(image, 0, 0, boardFields(reference));
    for (int i = 0; i < events.size(); ++i) {
        // Skipping the write still uses up the index, so the slot stays at 0xFF and later events
        // keep their places behind the gap.
        if (events[i] == "erased")
            continue;
        // The last space parts the distance from the time, which has a space of its own:
        // "14.06.2026 10:05:00 63" splits at position 19 into the time and 63.
        const int split = events[i].lastIndexOf(' ');
        writeLogRecord(image, i + 1, events[i].mid(split + 1).toInt(), boardFields(events[i].left(split)));
    }
    return image;
}

// The board as the history window sees it: a clock, a log image and a clock setter.
class FakeBoard : public YW3108Communication
{
public:
    using YW3108Communication::setRTCTime;

    // Hands out the year without its century, 2026 as 26, as the window has to expect from a
    // board. An invalid clock fails the read with -2 and leaves the caller's time untouched.
    int getRTCTime(QDateTime &time) override
    {
        if (!clock.isValid())
            return -2;
        time = QDateTime(clock.date().addYears(-2000), clock.time(), Qt::UTC);
        return 0;
    }
    // Serves block n from byte n * 250, so block 5 starts at 1250. A failing block appends
    // nothing.
    int readLogMemory(QByteArray &log, quint8 block, quint8 count) override
    {
        // Counted before the failure check, so the block that fails is part of the number the
        // tests compare.
        ++blockReads;
        if (block == failBlock)
            return -2;
        log.append(image.mid(block * 250, count));
        return 0;
    }
    // Counts the call and leaves clock and image as they are. A test that wants an empty log after
    // a synchronisation has to supply one with its next read.
    int setRTCTime() override
    {
        ++clockSets;
        return 0;
    }

    QDateTime clock;
    QByteArray image;
    // Block numbers are unsigned, so -1 matches none of them and no read fails.
    int failBlock = -1;
    int blockReads = 0;
    int clockSets = 0;
};

// Replaces the window's source of the present time, so that drift, axis range and proposed file
// name come out the same on any day.
class HistoryWindow : public YW3108History
{
public:
    // Has to be set before a click that makes the window ask for the time; Fixture::read() does
    // so.
    QDateTime pcNow;

protected:
    QDateTime currentDateTime() const override { return pcNow; }
};

// The member order matters: the window is given a pointer to the board and the spy watches the
// window, so each is built after what it uses and destroyed before it.
struct Fixture
{
    Fixture()
    {
        window.setCommunication(&board);
        window.resize(765, 644);
    }
    // Sets clocks and log first, then clicks. click() runs the connected slot before it returns,
    // so the results can be checked on the next line. An empty boardNow makes the clock read fail.
    void read(const QString &pc, const QString &boardNow, const QByteArray &image)
    {
        window.pcNow = at(pc);
        board.clock = boardFields(boardNow);
        board.image = image;
        window.findChild<QPushButton *>("pbReadHistory")->click();
    }
    // Gives each row as "date|distance", for example "14.06.2026 11:00:00|20km". The kind in
    // column 2 is left out; the tests that care for it read the model themselves.
    QStringList rows() const
    {
        const QAbstractItemModel *m = view()->model();
        QStringList r;
        for (int i = 0; i < m->rowCount(); ++i)
            r << m->index(i, 0).data().toString() + "|" + m->index(i, 1).data().toString();
        return r;
    }
    // Copies the points out of the curve, so a result kept in a test does not change with a later
    // read. x is in seconds since the epoch, y in kilometres.
    QVector<QPointF> samples() const
    {
        const QwtPlotCurve *c = curve();
        QVector<QPointF> s;
        for (size_t i = 0; i < c->dataSize(); ++i)
            s << c->sample(int(i));
        return s;
    }
    QTableView *view() const { return window.findChild<QTableView *>("tvHistory"); }
    // What the window's own status bar shows.
    QString shown() const { return window.findChild<QStatusBar *>("statusBar")->currentMessage(); }
    QwtPlot *plot() const { return window.findChild<QwtPlot *>("qwtPlot"); }
    // Relies on the lightning curve being the first in the plot's item list; the curve for
    // disturbers and noise is taken as the last one. A change to the order of the curves in the
    // window would swap what these tests look at.
    QwtPlotCurve *curve() const
    {
        return static_cast<QwtPlotCurve *>(plot()->itemList(QwtPlotItem::Rtti_PlotCurve).first());
    }

    FakeBoard board;
    HistoryWindow window;
    // Records from the window's construction on and is not reset by read(), so its size is the
    // number of messages since the fixture was made.
    QSignalSpy status{&window, &YW3108History::setTempStatusMsg};
};

// Covers both special distances, 63 for far away and 1 for overhead, and two plain ones. The times
// are unevenly spaced and lie before the noon at which most tests read.
const QStringList stormEvents = {"14.06.2026 10:05:00 63", "14.06.2026 10:09:30 20", "14.06.2026 10:15:00 1",
                                 "14.06.2026 10:20:00 14"};
}

class TestHistory : public QObject
{
    Q_OBJECT

    TemporarySettings userSettings;

private slots:
    void readCorrectsAndLists_data();
    void readCorrectsAndLists();
    void disturbersAndNoiseStayOffTheStormLine_data();
    void disturbersAndNoiseStayOffTheStormLine();
    void readAcrossAClockChange_data();
    void readAcrossAClockChange();
    void failedBlockReadKeepsDisplay();
    void logWithoutEventsClearsDisplay();
    void emptyLogAfterSyncShowsTheDayAhead();
    void leftAxisLabels_data();
    void leftAxisLabels();
    void bottomAxisLabel();
    void zoomNarrowsTimeAxisOnly();
    void pickSelectsFirstRowOfThatSecond();
    void exportMatchesFixture();
    void exportWithoutEventsAsksNothing();
    void exportToUnwritablePath();
    void exportFileName_data();
    void exportFileName();
    void exportProposesTheFolderUsedLast();
    void timeAxisStepsRoundTimes_data();
    void timeAxisStepsRoundTimes();
    void rowsAre20PixelsAtAnyFont_data();
    void rowsAre20PixelsAtAnyFont();
    void syncClock_data();
    void syncClock();
    void rendersPlotAndTable();
    void buttonTextsFitAtItsStartSize();
    void readsAndSynchronisesEmulatedBoard_data();
    void readsAndSynchronisesEmulatedBoard();
};

void TestHistory::readCorrectsAndLists_data()
{
    // The columns pc, board and reference fix the drift and the time it built up over; rows and
    // distances are what the table and the curve must show for the events.
    QTest::addColumn<QString>("pc");
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<double>>("distances");

    QTest::newRow("equal clocks: factor 0")
        << "14.06.2026 12:00:00"
        << "14.06.2026 12:00:00"
        << "14.06.2026 10:00:00" << QStringList{"14.06.2026 11:00:00 20", "14.06.2026 11:59:59 8"}
        << QStringList{"14.06.2026 11:00:00|20km", "14.06.2026 11:59:59|8km"} << QList<double>{20, 8};
    // The drift of 36 s over 7200 s since the reference gives a factor of 0.005. The event 3600 s
    // after the reference moves by 18 s to 11:00:18, and the one at 7200 s by the full 36 s.
    QTest::newRow("board 36 s behind over 2 h")
        << "14.06.2026 12:00:36"
        << "14.06.2026 12:00:00"
        << "14.06.2026 10:00:00" << QStringList{"14.06.2026 11:00:00 20", "14.06.2026 12:00:00 5"}
        << QStringList{"14.06.2026 11:00:18|20km", "14.06.2026 12:00:36|5km"} << QList<double>{20, 5};
    // A board ahead of the PC gives a negative drift, and the times are then expected as the board
    // wrote them.
    QTest::newRow("board clock 10 s ahead: no correction")
        << "14.06.2026 12:00:00"
        << "14.06.2026 12:00:10"
        << "14.06.2026 10:00:00" << QStringList{"14.06.2026 11:00:00 20"} << QStringList{"14.06.2026 11:00:00|20km"}
        << QList<double>{20};
    // The empty board time makes the clock read return -2. The events must still be listed, with
    // their times unchanged.
    QTest::newRow("clock read fails: no correction") << "14.06.2026 12:00:36"
                                                     << ""
                                                     << "14.06.2026 10:00:00" << QStringList{"14.06.2026 11:00:00 20"}
                                                     << QStringList{"14.06.2026 11:00:00|20km"} << QList<double>{20};
    // The drift is 14401 s against 7200 s since the reference. Stretching the log by such a factor
    // would move the event by hours, so it has to stay at 11:00:00.
    QTest::newRow("drift larger than elapsed: no correction")
        << "14.06.2026 16:00:01"
        << "14.06.2026 12:00:00"
        << "14.06.2026 10:00:00" << QStringList{"14.06.2026 11:00:00 20"} << QStringList{"14.06.2026 11:00:00|20km"}
        << QList<double>{20};
    // Table and curve differ for a far storm: 63 is listed as text but plotted at 48, which keeps
    // the point below the top of the 0 to 50 axis. An overhead storm is plotted at its own value,
    // 1.
    QTest::newRow("far away, overhead, km")
        << "14.06.2026 12:00:00"
        << "14.06.2026 12:00:00"
        << "14.06.2026 10:00:00"
        << QStringList{"14.06.2026 10:10:00 63", "14.06.2026 10:20:00 1", "14.06.2026 10:30:00 14"}
        << QStringList{"14.06.2026 10:10:00|Storm Far Away", "14.06.2026 10:20:00|Storm Overhead",
                       "14.06.2026 10:30:00|14km"}
        << QList<double>{48, 1, 14};
    // Four slots give two rows. A gap must not end the list, since the record at 10:20 comes after
    // both slots that are passed over.
    QTest::newRow("erased and impossible records are skipped")
        << "14.06.2026 12:00:00"
        << "14.06.2026 12:00:00"
        << "14.06.2026 10:00:00"
        << QStringList{"14.06.2026 10:10:00 20", "erased", "31.02.2026 10:15:00 12", "14.06.2026 10:20:00 17"}
        << QStringList{"14.06.2026 10:10:00|20km", "14.06.2026 10:20:00|17km"} << QList<double>{20, 17};
    // Equal times must not be merged: both events keep a row and a sample, in log order.
    QTest::newRow("two events in one second")
        << "14.06.2026 12:00:00"
        << "14.06.2026 12:00:00"
        << "14.06.2026 10:00:00" << QStringList{"14.06.2026 10:10:00 20", "14.06.2026 10:10:00 17"}
        << QStringList{"14.06.2026 10:10:00|20km", "14.06.2026 10:10:00|17km"} << QList<double>{20, 17};
    // The event lies 3600 s before the reference, so the factor 0.005 gives -18 s and the row
    // reads 08:59:42. An unsigned difference would break this.
    QTest::newRow("record before the reference keeps its sign")
        << "14.06.2026 12:00:36"
        << "14.06.2026 12:00:00"
        << "14.06.2026 10:00:00" << QStringList{"14.06.2026 09:00:00 27"} << QStringList{"14.06.2026 08:59:42|27km"}
        << QList<double>{27};
    // The 197 erased entries fill slots 1 to 197, so 31 km lands in slot 198 and 40 km in slot
    // 199. The missing second row shows that the list stops after slot 198.
    QTest::newRow("last record slot 198 is read")
        << "14.06.2026 12:00:00"
        << "14.06.2026 12:00:00"
        << "14.06.2026 10:00:00"
        << (QStringList(QVector<QString>(197, "erased").toList()) << "14.06.2026 11:00:00 31"
                                                                  << "14.06.2026 11:00:01 40")
        << QStringList{"14.06.2026 11:00:00|31km"} << QList<double>{31};
}

// Only lightning draws the storm's line; disturbers and noise are marked along the time axis and
// named in the table's kind column.
void TestHistory::disturbersAndNoiseStayOffTheStormLine_data()
{
    // Each row pairs the source value written into the log record with the text expected in the
    // table.
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("kind");
    QTest::newRow("lightning") << 0x08 << "Lightning";
    QTest::newRow("disturber") << 0x04 << "Disturber";
    QTest::newRow("noise") << 0x01 << "Noise";
}

void TestHistory::disturbersAndNoiseStayOffTheStormLine()
{
    QFETCH(int, source);
    QFETCH(QString, kind);
    // The erased entry keeps slot 2 free; the next line fills it with a record that carries the
    // source under test. It thus lies between two lightning events and would show as a bend if it
    // joined the line.
    QByteArray image = logImage("14.06.2026 10:00:00", {"14.06.2026 10:10:00 20", "erased", "14.06.2026 10:30:00 14"});
    writeLogRecord(image, 2, 40, at("14.06.2026 10:20:00"), quint8(source));
    Fixture f;
    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00", image);

    // The event is listed whatever its kind; just the curve it goes to differs.
    QCOMPARE(f.view()->model()->rowCount(), 3);
    QCOMPARE(f.view()->model()->index(1, 2).data().toString(), kind);
    QCOMPARE(f.view()->model()->index(0, 2).data().toString(), QString("Lightning"));
    const bool lightning = kind == "Lightning";
    QVector<double> line;
    for (const QPointF &point : f.samples())
        line << point.y();
    // With lightning the 40 km point belongs to the line; otherwise the line runs from 20 straight
    // to 14.
    QCOMPARE(line, lightning ? (QVector<double>{20, 40, 14}) : (QVector<double>{20, 14}));
    // The last curve in the list is the one for disturbers and noise. Its point is expected at y =
    // 0, so the 40 km of the record must not show in the plot.
    const auto *others = static_cast<QwtPlotCurve *>(f.plot()->itemList(QwtPlotItem::Rtti_PlotCurve).last());
    QCOMPARE(others->dataSize(), size_t(lightning ? 0 : 1));
    if (!lightning)
        QCOMPARE(others->sample(0).y(), 0.0);
}

void TestHistory::readCorrectsAndLists()
{
    QFETCH(QString, pc);
    QFETCH(QString, board);
    QFETCH(QString, reference);
    QFETCH(QStringList, events);
    QFETCH(QStringList, rows);
    QFETCH(QList<double>, distances);

    Fixture f;
    f.read(pc, board, logImage(reference, events));

    // All eight blocks are read even when the events fill a few slots, since 8 * 250 bytes make up
    // the whole image.
    QCOMPARE(f.board.blockReads, 8);
    QCOMPARE(f.rows(), rows);
    const QVector<QPointF> samples = f.samples();
    // Compared before the loop, which uses one index for samples, rows and distances.
    QCOMPARE(samples.size(), rows.size());
    for (int i = 0; i < samples.size(); ++i) {
        // The x value turned back into local time has to give the date part of the row, so table
        // and plot carry the same corrected time.
        QCOMPARE(QDateTime::fromSecsSinceEpoch(qint64(samples[i].x())).toString(format), rows[i].section('|', 0, 0));
        QCOMPARE(samples[i].y(), distances[i]);
    }
    // A read that works reports nothing.
    QVERIFY(f.status.isEmpty());
    const QwtInterval time = f.plot()->axisInterval(QwtPlot::xBottom);
    // The comparison is strict, so the axis has to leave room on both sides. With a single event
    // this also rules out an axis of zero width.
    QVERIFY(time.minValue() < samples.first().x() && time.maxValue() > samples.last().x());
    // The picker starts out inactive and is switched on by a read with events;
    // pickSelectsFirstRowOfThatSecond() shows the effect on clicks.
    QCOMPARE(f.window.findChild<CanvasPicker *>()->active, true);
}

void TestHistory::readAcrossAClockChange_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("pc");
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("spanSeconds");

    // Board times are the fields the board wrote, on the offset of its log's start.
    QTest::newRow("spring, Berlin: the skipped hour is listed")
        << QByteArray("Europe/Berlin") << "31.03.2024 03:50:00"
        << "31.03.2024 02:50:00"
        << "31.03.2024 01:00:00"
        << QStringList{"31.03.2024 01:59:00 20", "31.03.2024 02:30:00 14", "31.03.2024 02:45:00 8"}
        << QStringList{"31.03.2024 01:59:00|20km", "31.03.2024 03:30:00|14km", "31.03.2024 03:45:00|8km"} << 2760;
    // In winter time the PC shows 03:00:36, so the drift is 36 s over 10800 s, a factor of 1/300.
    // The events at 5400 s and 9000 s move by 18 s and 30 s, and the second is also shown an hour
    // later as summer time. The span is 3600 + 12 = 3612 s.
    QTest::newRow("spring, Berlin, board 36 s behind over 3 h")
        << QByteArray("Europe/Berlin") << "31.03.2024 04:00:36"
        << "31.03.2024 03:00:00"
        << "31.03.2024 00:00:00" << QStringList{"31.03.2024 01:30:00 20", "31.03.2024 02:30:00 14"}
        << QStringList{"31.03.2024 01:30:18|20km", "31.03.2024 03:30:30|14km"} << 3612;
    // The board runs on in summer time, so its 04:40 is the PC's 03:40 and there is no drift.
    // Board times 02:30 and 03:30 fall into the two passes of the repeated hour and read alike,
    // while the span stays at two hours.
    QTest::newRow("autumn, Berlin: the repeated hour twice")
        << QByteArray("Europe/Berlin") << "27.10.2024 03:40:00"
        << "27.10.2024 04:40:00"
        << "27.10.2024 01:30:00"
        << QStringList{"27.10.2024 02:30:00 20", "27.10.2024 03:30:00 14", "27.10.2024 04:30:00 8"}
        << QStringList{"27.10.2024 02:30:00|20km", "27.10.2024 02:30:00|14km", "27.10.2024 03:30:00|8km"} << 7200;
    // The control case: the same date in a zone without a clock change must leave the times as
    // they are.
    QTest::newRow("no daylight saving, Tokyo")
        << QByteArray("Asia/Tokyo") << "31.03.2024 10:50:00"
        << "31.03.2024 10:50:00"
        << "31.03.2024 09:00:00" << QStringList{"31.03.2024 09:59:00 20", "31.03.2024 10:30:00 14"}
        << QStringList{"31.03.2024 09:59:00|20km", "31.03.2024 10:30:00|14km"} << 1860;
}

void TestHistory::readAcrossAClockChange()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, pc);
    QFETCH(QString, board);
    QFETCH(QString, reference);
    QFETCH(QStringList, events);
    QFETCH(QStringList, rows);
    QFETCH(int, spanSeconds);
    // Where the zone cannot be switched, the expected rows would be compared in the machine's own
    // zone and fail for no reason in the window.
    if (!LocalZone::applies)
        QSKIP("the local zone follows TZ on Unix only");
    // Has to come before the fixture and before any at(), since that reads its text in the local
    // zone: 03:50 must be taken as Berlin time.
    const LocalZone local(zone);

    Fixture f;
    f.read(pc, board, logImage(reference, events));
    QCOMPARE(f.rows(), rows);
    const QVector<QPointF> samples = f.samples();
    // The row texts alone cannot tell the two passes of the autumn hour apart; the distance
    // between the samples in seconds can.
    QCOMPARE(qint64(samples.last().x() - samples.first().x()), qint64(spanSeconds));
    const QwtInterval time = f.plot()->axisInterval(QwtPlot::xBottom);
    QVERIFY(time.minValue() < samples.first().x() && time.maxValue() > samples.last().x());

    // The export writes what the window lists.
    LightningHistory history;
    history.evaluate(logImage(reference, events), boardFields(board), at(pc));
    // Empty parts go first, then the two leading lines that are no events. What remains is one
    // line per event, with a semicolon between time and distance.
    QStringList exported = LightningHistory::exportText(history.events()).split('\n', Qt::SkipEmptyParts).mid(2);
    // Brings the export into the form of rows(). This fits because these events have plain
    // distances; a far or overhead storm is listed as text instead.
    for (QString &line : exported)
        line.replace(';', '|').append("km");
    QCOMPARE(exported, rows);
}

void TestHistory::failedBlockReadKeepsDisplay()
{
    Fixture f;
    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00", logImage("14.06.2026 10:00:00", stormEvents));
    // Kept as a copy, so that the comparison after the failed read is with the old contents.
    const QStringList before = f.rows();
    const QwtInterval axis = f.plot()->axisInterval(QwtPlot::xBottom);

    // The read has to stop at the first failure: blocks 0 to 5 make six calls, and blocks 6 and 7
    // are not asked for.
    f.board.failBlock = 5;
    // Clocks and log differ from the first read, so a display changed by half a read would be
    // noticed.
    f.read("14.06.2026 13:00:00", "14.06.2026 13:00:00", logImage("14.06.2026 12:30:00", {"14.06.2026 12:40:00 9"}));

    QCOMPARE(f.board.blockReads, 8 + 6);
    QCOMPARE(f.rows(), before);
    QCOMPARE(f.samples().size(), before.size());
    QCOMPARE(f.plot()->axisInterval(QwtPlot::xBottom), axis);
    QCOMPARE(f.status.size(), 1);
    QCOMPARE(f.status.first().first().toString(), QString("could not read history!"));
    QCOMPARE(f.shown(), QString("could not read history!"));

    // The next read that works takes the old outcome away.
    f.board.failBlock = -1;
    f.read("14.06.2026 13:00:00", "14.06.2026 13:00:00", logImage("14.06.2026 12:30:00", {"14.06.2026 12:40:00 9"}));
    QCOMPARE(f.rows().size(), 1);
    QCOMPARE(f.shown(), QString());
}

void TestHistory::logWithoutEventsClearsDisplay()
{
    // The first read fills table and curve; without it the empty result of the second would prove
    // nothing.
    Fixture f;
    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00", logImage("14.06.2026 10:00:00", stormEvents));
    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00", logImage("14.06.2026 10:00:00", {"erased"}));

    QVERIFY(f.rows().isEmpty());
    QVERIFY(f.samples().isEmpty());
    // Clearing has to take the rows and leave the columns with their headings.
    QCOMPARE(f.view()->model()->columnCount(), 3);
    QCOMPARE(f.view()->model()->headerData(0, Qt::Horizontal).toString(), QString("Date"));
    QCOMPARE(f.view()->model()->headerData(1, Qt::Horizontal).toString(), QString("Distance"));
    QCOMPARE(f.view()->model()->headerData(2, Qt::Horizontal).toString(), QString("Kind"));
    // The message belongs to the second read, as the first one found events and stayed silent.
    QCOMPARE(f.status.size(), 1);
    QCOMPARE(f.status.first().first().toString(), QString("Could not find any data ..."));
    QCOMPARE(f.shown(), QString("Could not find any data ..."));
}

// After the clock was set (which erased the log), a read of the empty log shows the day ahead,
// as at the start, not the hours of the events gone; so does the zoom's way back.
void TestHistory::emptyLogAfterSyncShowsTheDayAhead()
{
    ScriptedPrompts prompts;
    // Answers the warning about losing the history, which the synchronise button shows first.
    prompts.buttonAnswers << QMessageBox::Yes;
    Fixture f;
    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00", logImage("14.06.2026 10:00:00", stormEvents));
    f.window.findChild<QPushButton *>("pbSyncTime")->click();
    QCOMPARE(f.board.clockSets, 1);
    // The fake board's log does not change when its clock is set, so the empty log is passed in
    // here.
    f.read("15.06.2026 08:00:00", "15.06.2026 08:00:00", logImage("15.06.2026 08:00:00", {}));

    const double now = double(at("15.06.2026 08:00:00").toSecsSinceEpoch());
    const QwtInterval time = f.plot()->axisInterval(QwtPlot::xBottom);
    // An exact comparison is possible because the window takes its time from pcNow. The axis runs
    // from there over 86400 s.
    QCOMPARE(time.minValue(), now);
    QCOMPARE(time.maxValue(), now + 24 * 3600);
    // The zoomer keeps its own base rectangle, apart from the axis scale. If just the axis were
    // set, zooming out would lead back to the hours of the old events.
    const QRectF base = f.window.findChild<MyZoomer *>()->zoomBase();
    QCOMPARE(base.left(), now);
    QCOMPARE(base.right(), now + 24 * 3600);
}

void TestHistory::leftAxisLabels_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("label");
    QTest::newRow("0") << 0.0 << "0";
    QTest::newRow("10") << 10.0 << "10";
    QTest::newRow("40") << 40.0 << "40";
    // 45 gets no text, and 50 carries the far away label. Far storms are plotted at 48, just below
    // that label.
    QTest::newRow("45 hidden") << 45.0 << "";
    QTest::newRow("50 far away") << 50.0 << "Storm\nFar Away";
}

void TestHistory::leftAxisLabels()
{
    QFETCH(double, value);
    QFETCH(QString, label);
    QCOMPARE(TimeScaleDrawY().label(value).text(), label);
}

void TestHistory::bottomAxisLabel()
{
    const QDateTime time = at("14.06.2026 09:08:07");
    // The added 0.9 s shows that a fraction is cut off, not rounded: 09:08:07.9 must still read
    // 09:08:07.
    const QwtText label = TimeScaleDraw().label(double(time.toSecsSinceEpoch()) + 0.9);
    QCOMPARE(label.text(), QString("09:08:07\n14.06.26"));
    QCOMPARE(label.font().pixelSize(), 10);
}

void TestHistory::zoomNarrowsTimeAxisOnly()
{
    Fixture f;
    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00", logImage("14.06.2026 10:00:00", stormEvents));
    const double start = double(at("14.06.2026 10:08:00").toSecsSinceEpoch());
    const double end = double(at("14.06.2026 10:16:00").toSecsSinceEpoch());

    // The rectangle asks for 10 to 15 km as well, so that a zoomer that obeyed it on the distance
    // axis would be caught.
    f.window.findChild<MyZoomer *>()->zoom(QRectF(start, 10, end - start, 5));

    const QwtInterval time = f.plot()->axisInterval(QwtPlot::xBottom);
    QCOMPARE(time.minValue(), start);
    QCOMPARE(time.maxValue(), end);
    // The distance axis keeps its full range from 0 to 50.
    const QwtInterval distance = f.plot()->axisInterval(QwtPlot::yLeft);
    QCOMPARE(distance.minValue(), 0.0);
    QCOMPARE(distance.maxValue(), 50.0);
}

void TestHistory::pickSelectsFirstRowOfThatSecond()
{
    Fixture f;
    // Positions are worked out from the canvas size, so the window has to be on screen and laid
    // out first.
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QWidget *canvas = f.plot()->canvas();
    // Turns a sample into a canvas pixel with the axis scales of the moment. It has to be called
    // after the read, which sets the time axis.
    const auto position = [&](const QPointF &p) {
        return QPoint(qRound(f.plot()->canvasMap(QwtPlot::xBottom).transform(p.x())),
                      qRound(f.plot()->canvasMap(QwtPlot::yLeft).transform(p.y())));
    };
    // Fetched before the read and used after it. This holds as long as a read refills the table's
    // model; setting another one would give the view a new selection model.
    QItemSelectionModel *selection = f.view()->selectionModel();

    // Before any read the picker ignores the canvas.
    QTest::mousePress(canvas, Qt::LeftButton, {}, canvas->rect().center());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, canvas->rect().center());

    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00",
           logImage("14.06.2026 10:00:00", {"14.06.2026 10:05:00 30", "14.06.2026 10:10:00 20", "14.06.2026 10:10:00 5",
                                            "14.06.2026 10:15:00 10"}));
    // Neither the earlier click on the canvas nor the read itself may leave a row selected.
    QVERIFY(!selection->hasSelection());

    // Sample 2 is the second of the two events at 10:10:00. The pick goes by the time, so row 1,
    // the first of that second, is selected, not row 2.
    const QPoint second = position(f.samples().at(2));
    QTest::mousePress(canvas, Qt::LeftButton, {}, second);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, second);
    QCOMPARE(selection->selectedRows().size(), 1);
    QCOMPARE(selection->selectedRows().first().row(), 1);
    // The current index has to move along with the selection.
    QCOMPARE(selection->currentIndex().row(), 1);
    QCOMPARE(selection->currentIndex().column(), 0);

    const QPoint last = position(f.samples().at(3));
    QTest::mousePress(canvas, Qt::LeftButton, {}, last);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, last);
    // A new pick replaces the old selection and does not add to it.
    QCOMPARE(selection->selectedRows().size(), 1);
    QCOMPARE(selection->selectedRows().first().row(), 3);

    // A press far from every point leaves the selection alone.
    const QPoint empty = position(QPointF(f.samples().at(3).x(), 45));
    QTest::mousePress(canvas, Qt::LeftButton, {}, empty);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, empty);
    QCOMPARE(selection->selectedRows().first().row(), 3);
}

void TestHistory::exportMatchesFixture()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.csv");
    ScriptedPrompts prompts;
    // The queued path plays the user's choice in the file dialog.
    prompts.fileAnswers << path;
    Fixture f;
    // The erased slot shows that a gap leaves no line in the file. The 48 km event is a real
    // distance equal to the value at which a far storm is plotted.
    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00",
           logImage("14.06.2026 10:00:00", QStringList(stormEvents) << "erased"
                                                                    << "14.06.2026 10:25:00 48"));

    // Asked before the export, because the folder of a finished export becomes the next proposal.
    const QString folder = KOVPrompts::startFolder("history");
    QVERIFY(folder != QDir::currentPath());
    f.window.findChild<QPushButton *>("pbExportHistory")->click();

    QCOMPARE(prompts.fileRequests.size(), 1);
    const KOVPrompts::FileRequest &request = prompts.fileRequests.first();
    QVERIFY(request.save);
    QCOMPARE(request.caption, QString("Save Lightning History"));
    // The date in the proposed name is that of the PC clock, not of the events;
    // exportProposesTheFolderUsedLast() tells the two apart.
    QCOMPARE(request.dir, folder + "/history-2026-06-14.csv");
    QCOMPARE(request.filter, QString("History Files (*.csv)"));
    // The window asks before replacing a file, so the dialog's own question stays off.
    QVERIFY(!request.confirmOverwrite);
    // Opened without text mode, so the line ends are compared byte for byte.
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QFile fixture(QString(YW3108_TEST_DATA) + "/history/export.csv");
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    // The export's lines end in the platform's line end, CR LF on Windows.
    QCOMPARE(written.readAll(), textFileBytes(fixture.readAll()));
    QCOMPARE(f.status.size(), 1);
    QCOMPARE(f.status.first().first().toString(), "History exported to " + QDir::toNativeSeparators(path));
    QCOMPARE(f.shown(), "History exported to " + QDir::toNativeSeparators(path));
}

// Nothing to export asks for no file, and says why.
void TestHistory::exportWithoutEventsAsksNothing()
{
    ScriptedPrompts prompts;
    // The answer is there in case a dialog opens after all: the window would then get a usable
    // path, and the checks at the end would find the request or the file.
    prompts.fileAnswers << QDir::temp().filePath("never-written.csv");
    Fixture f;
    f.window.findChild<QPushButton *>("pbExportHistory")->click();
    QCOMPARE(f.shown(), QString("Read the history first"));
    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00", logImage("14.06.2026 10:00:00", {}));
    f.window.findChild<QPushButton *>("pbExportHistory")->click();
    // The text differs from the one before any read, so the window has to tell "nothing read" from
    // "read, but empty".
    QCOMPARE(f.shown(), QString("The history read holds no events to export"));

    QVERIFY(prompts.fileRequests.isEmpty());
    QVERIFY(!QFile::exists(QDir::temp().filePath("never-written.csv")));
    // One message for each click on export and one from the read between them, which found no
    // data.
    QCOMPARE(f.status.size(), 3);
    QCOMPARE(f.status.first().first().toString(), QString("Read the history first"));
}

void TestHistory::exportToUnwritablePath()
{
    QTemporaryDir dir;
    // The folder "missing" is not created, so opening the file for writing fails.
    const QString path = dir.filePath("missing/history.csv");
    ScriptedPrompts prompts;
    prompts.fileAnswers << path;
    Fixture f;
    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00", logImage("14.06.2026 10:00:00", stormEvents));

    f.window.findChild<QPushButton *>("pbExportHistory")->click();

    QVERIFY(!QFile::exists(path));
    QCOMPARE(f.status.size(), 1);
    QCOMPARE(f.status.first().first().toString(), QString("Could not open history file ..."));
    QCOMPARE(f.shown(), QString("Could not open history file ..."));
}

void TestHistory::exportFileName_data()
{
    // The name typed in the dialog can differ from the one written, so both have columns. An
    // answer of 0 means that no question is expected; %1 in the message stands for the path.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("existing"); // a file there before, "" for none
    QTest::addColumn<int>("answer");       // to the question whether to replace it, if asked
    QTest::addColumn<QString>("written");  // "" for nothing written
    QTest::addColumn<QString>("message");

    QTest::newRow("name with suffix as typed") << "storm.csv"
                                               << "" << 0 << "storm.csv"
                                               << "History exported to %1";
    QTest::newRow("name with suffix, existing file replaced on yes")
        << "storm.csv"
        << "storm.csv" << int(QMessageBox::Yes) << "storm.csv"
        << "History exported to %1";
    // Declining is no error: the old file stays and the status line remains empty.
    QTest::newRow("name with suffix, existing file kept on no") << "storm.csv"
                                                                << "storm.csv" << int(QMessageBox::No) << ""
                                                                << "";
    // The suffix is added to a name that has none; one that is already there is not replaced.
    QTest::newRow("another suffix is kept") << "storm.txt"
                                            << "" << 0 << "storm.txt"
                                            << "History exported to %1";
    QTest::newRow(".csv added") << "storm"
                                << "" << 0 << "storm.csv"
                                << "History exported to %1";
    // The check for an existing file has to use the completed name. "storm" itself does not exist,
    // and checking that would overwrite storm.csv without a question.
    QTest::newRow(".csv added, existing file replaced on yes") << "storm"
                                                               << "storm.csv" << int(QMessageBox::Yes) << "storm.csv"
                                                               << "History exported to %1";
    QTest::newRow(".csv added, existing file kept on no") << "storm"
                                                          << "storm.csv" << int(QMessageBox::No) << ""
                                                          << "";
    // The dialog's answer can be a filter pattern instead of a name. It is refused before anything
    // is written, and the message names the path as typed.
    QTest::newRow("a pattern is no name") << "*.csv"
                                          << "" << 0 << ""
                                          << "Not a file name: %1";
    QTest::newRow("a question mark is no name") << "storm?"
                                                << "" << 0 << ""
                                                << "Not a file name: %1";
}

void TestHistory::exportFileName()
{
    QFETCH(QString, typed);
    QFETCH(QString, existing);
    QFETCH(int, answer);
    QFETCH(QString, written);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // The old file gets known contents, to tell later whether it was kept or replaced. The inner
    // scope closes it, so the bytes are on disk before the export.
    if (!existing.isEmpty()) {
        QFile old(dir.filePath(existing));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ScriptedPrompts prompts;
    prompts.fileAnswers << dir.filePath(typed);
    // The cast would make 0 into a button value; leaving the queue empty fits the rows that expect
    // no question.
    if (answer)
        prompts.buttonAnswers << QMessageBox::StandardButton(answer);
    Fixture f;
    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00", logImage("14.06.2026 10:00:00", stormEvents));

    f.window.findChild<QPushButton *>("pbExportHistory")->click();

    // One question, the window's own, naming the whole path, No by default.
    QCOMPARE(prompts.messages.size(), existing.isEmpty() ? 0 : 1);
    QVERIFY(!prompts.fileRequests.first().confirmOverwrite);
    if (!existing.isEmpty()) {
        QCOMPARE(prompts.messages.first().defaultButton, QMessageBox::No);
        QCOMPARE(prompts.messages.first().text,
                 QDir::toNativeSeparators(dir.filePath(existing)) + " already exists.\nDo you want to replace it?");
    }
    // Lists what the folder should hold, the old file and the written one, with a shared name
    // counted once. Any stray file, such as one without the added suffix, fails the comparison.
    QStringList expected;
    if (!existing.isEmpty())
        expected << existing;
    if (!written.isEmpty() && !expected.contains(written))
        expected << written;
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), expected);
    // The heading at the start proves a real export. If nothing was written, the old contents must
    // still be there.
    if (!written.isEmpty()) {
        QFile file(dir.filePath(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith("YW3108 Lightning Sensor History"));
    } else if (!existing.isEmpty()) {
        QFile file(dir.filePath(existing));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("old"));
    }
    // A refused name is reported as typed, a finished export with the name that was written,
    // including an added suffix.
    const QString path = QDir::toNativeSeparators(dir.filePath(written.isEmpty() ? typed : written));
    QCOMPARE(f.shown(), message.isEmpty() ? QString() : message.arg(path));
}

void TestHistory::exportProposesTheFolderUsedLast()
{
    QTemporaryDir dir;
    ScriptedPrompts prompts;
    // The null string is the answer to the second dialog and acts as a cancel; that test needs
    // just the request, not a file.
    prompts.fileAnswers << dir.filePath("first.csv") << QString();
    {
        // The inner scope destroys this window before the next one is made, so the folder has to
        // be kept outside the window.
        Fixture f;
        f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00", logImage("14.06.2026 10:00:00", stormEvents));
        f.window.findChild<QPushButton *>("pbExportHistory")->click();
    }
    // The next run of the program proposes that folder, with the day's date.
    Fixture f;
    // The PC date is a day later than the events, so the proposed name shows which of them is
    // used.
    f.read("15.06.2026 08:00:00", "15.06.2026 08:00:00", logImage("15.06.2026 07:00:00", stormEvents));
    f.window.findChild<QPushButton *>("pbExportHistory")->click();
    QCOMPARE(prompts.fileRequests.size(), 2);
    QCOMPARE(prompts.fileRequests.at(1).dir, dir.filePath("history-2026-06-15.csv"));
}

void TestHistory::timeAxisStepsRoundTimes_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("seconds");
    QTest::newRow("two minutes") << "14.06.2026 10:03:17" << 120;
    QTest::newRow("a quarter of an hour") << "14.06.2026 10:03:17" << 900;
    // The length of 18077 s is no multiple of a round step, so steps made by dividing the range
    // evenly would not pass.
    QTest::newRow("an afternoon") << "14.06.2026 12:07:43" << 5 * 3600 + 77;
    QTest::newRow("three days") << "14.06.2026 10:03:17" << 3 * 86400;
}

void TestHistory::timeAxisStepsRoundTimes()
{
    QFETCH(QString, from);
    QFETCH(int, seconds);
    Fixture f;
    QwtPlot *plot = f.plot();
    const double start = double(at(from).toSecsSinceEpoch());
    // No step is given, so the plot's scale engine has to choose one. updateAxes() then works out
    // the scale division that is read below.
    plot->setAxisScale(QwtPlot::xBottom, start, start + seconds);
    plot->updateAxes();
    const QList<double> ticks = plot->axisScaleDiv(QwtPlot::xBottom).ticks(QwtScaleDiv::MajorTick);
    QVERIFY2(ticks.size() >= 2, qPrintable(QString::number(ticks.size())));
    // Taken from the first two ticks, which is why at least two are required above.
    const qint64 step = qint64(ticks.at(1) - ticks.at(0));
    const QList<qint64> roundSteps = {1,   2,    5,    10,   15,   20,    30,    60,    120,   300,   600,
                                      900, 1200, 1800, 3600, 7200, 10800, 14400, 21600, 28800, 43200, 86400};
    QVERIFY2(roundSteps.contains(step), qPrintable(QString::number(step)));
    for (double tick : ticks) {
        const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(tick));
        // Ticks have to be whole seconds, as the label cuts off a fraction.
        QCOMPARE(double(qint64(tick)), tick);
        // Ticks must sit on multiples of the step counted from local midnight. With a step of 300
        // s, 10:05:00 is second 36300 and passes, while 10:03:17 is second 36197 and does not.
        QCOMPARE(time.time().msecsSinceStartOfDay() / 1000 % step, 0);
        QVERIFY(tick >= start && tick <= start + seconds);
    }
    // The labels keep their form.
    QCOMPARE(plot->axisScaleDraw(QwtPlot::xBottom)->label(ticks.first()).text(),
             QDateTime::fromSecsSinceEpoch(qint64(ticks.first())).toString("hh:mm:ss\ndd.MM.yy"));
}

void TestHistory::rowsAre20PixelsAtAnyFont_data()
{
    QTest::addColumn<int>("pointSize");
    QTest::newRow("9 pt") << 9;
    QTest::newRow("20 pt") << 20;
}

void TestHistory::rowsAre20PixelsAtAnyFont()
{
    QFETCH(int, pointSize);
    // The application font is shared by the tests in this program, so it is kept here to be put
    // back.
    const QFont platformFont = QApplication::font();
    QFont font = platformFont;
    font.setPointSize(pointSize);
    QApplication::setFont(font);
    // Runs on leaving the function, also when a failed check returns early. It is declared before
    // the fixture, so the window is gone by the time the font changes back.
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });
    Fixture f;
    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00", logImage("14.06.2026 10:00:00", stormEvents));
    QCOMPARE(f.view()->verticalHeader()->sectionSize(0), 20);
    // Row 3 is the last of the four storm events, so the height is checked beyond the first row.
    QCOMPARE(f.view()->rowHeight(3), 20);
}

void TestHistory::syncClock_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("synchronised");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
}

void TestHistory::syncClock()
{
    QFETCH(int, answer);
    QFETCH(bool, synchronised);
    ScriptedPrompts prompts;
    prompts.buttonAnswers << QMessageBox::StandardButton(answer);
    Fixture f;
    // Shown first, because the closing of the window is part of the result.
    f.window.show();
    f.read("14.06.2026 12:00:00", "14.06.2026 12:00:00", logImage("14.06.2026 10:00:00", stormEvents));

    f.window.findChild<QPushButton *>("pbSyncTime")->click();

    QCOMPARE(prompts.messages.size(), 1);
    const KOVPrompts::Message &box = prompts.messages.first();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QString("YW3108 Synchronize Time"));
    QCOMPARE(box.text, QString("Synchronizing the time on the device will implicitly delete your history!\n"
                               "Do you want to continue?"));
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::Cancel);
    // Cancel as the default means that pressing Enter by habit does not delete the history.
    QCOMPARE(box.defaultButton, QMessageBox::Cancel);

    // On yes the clock is set once, the window closes, table and curve are emptied and one message
    // is sent. On cancel none of this may happen, and the rows read before stay.
    QCOMPARE(f.board.clockSets, synchronised ? 1 : 0);
    QCOMPARE(f.window.isVisible(), !synchronised);
    QCOMPARE(f.rows().size(), synchronised ? 0 : stormEvents.size());
    QCOMPARE(f.samples().size(), synchronised ? 0 : stormEvents.size());
    QCOMPARE(f.status.size(), synchronised ? 1 : 0);
    if (synchronised)
        QCOMPARE(f.status.first().first().toString(), QString("Synchronized Clock on Device ..."));
    QCOMPARE(f.shown(), synchronised ? QString("Synchronized Clock on Device ...") : QString());
}

void TestHistory::rendersPlotAndTable()
{
    // Registers the resource collection by hand, which Qt needs when it is linked in from a static
    // library.
    Q_INIT_RESOURCE(framework);
    // The offscreen platform's 12 pt default is larger than a desktop's; render at a desktop size.
    const QFont platformFont = QApplication::font();
    QFont desktopFont = platformFont;
    desktopFont.setPointSize(9);
    QApplication::setFont(desktopFont);
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });
    Fixture f;
    QStringList events;
    const QDateTime start = at("14.06.2026 10:05:00");
    // Twenty distances, 300 s apart, run from 10:05 to 11:40. They go from far away to overhead
    // and back, so the picture holds both special texts and plain distances.
    const QList<int> storm = {63, 63, 40, 34, 27, 24, 17, 12, 8, 5, 1, 1, 5, 10, 14, 20, 27, 34, 40, 63};
    for (int i = 0; i < storm.size(); ++i)
        events << start.addSecs(i * 300).toString(format) + " " + QString::number(storm[i]);
    f.window.resize(840, 644);
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    // The PC is 40 s ahead, so the picture is drawn from corrected times.
    f.read("14.06.2026 12:00:40", "14.06.2026 12:00:00", logImage("14.06.2026 10:00:00", events));
    f.view()->selectionModel()->select(f.view()->model()->index(5, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // In this format each pixel is a 32-bit value with full alpha, so the lines can be read as
    // QRgb and compared with qRgb() directly.
    const QImage image = f.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // If the variable names a file, the picture is saved there; otherwise the test just examines
    // the pixels.
    const QString shot = qEnvironmentVariable("YW3108_HISTORY_SHOT");
    if (!shot.isEmpty())
        QVERIFY(image.save(shot));

    QSet<QRgb> colours;
    bool yellow = false;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(line[x]);
            yellow = yellow || line[x] == qRgb(255, 255, 0);
        }
    }
    // A blank or half-drawn window would have few colours. The exact yellow is looked for
    // separately, so blended edge pixels do not count.
    QVERIFY2(colours.size() > 50, qPrintable(QString::number(colours.size())));
    QVERIFY(yellow);
}

void TestHistory::buttonTextsFitAtItsStartSize()
{
    // Made without the fixture, which would resize it, because the start size is what counts here.
    HistoryWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const char *name : {"pbReadHistory", "pbExportHistory", "pbSyncTime"}) {
        const QPushButton *button = window.findChild<QPushButton *>(name);
        // A button narrower than its size hint would cut off its text. The name is passed along so
        // that a failure tells which button it was.
        QVERIFY2(button->width() >= button->sizeHint().width(), name);
    }
}

void TestHistory::readsAndSynchronisesEmulatedBoard_data()
{
    // Adds the rows for the column boardForm, so the test below runs once for each of them.
    BoardForm::addRows();
}

void TestHistory::readsAndSynchronisesEmulatedBoard()
{
    QFETCH(BoardForm, boardForm);
    BoardOnBus rig(boardForm);
    // The board has to be on the bus before connectDevice() can find it.
    rig.plugIn();
    YW3108Communication communication;
    QCOMPARE(communication.connectDevice(), 0);

    // The board clock stands still 40 s behind the PC, 4000 s after the log was started.
    const QDateTime boardNow = at("14.06.2026 12:00:00");
    // The host clock that drives the board clock always returns 0, so no time passes on the board
    // during the test and the drift stays at exactly 40 s.
    rig.board.clock().setHostClock([] { return qint64(0); });
    rig.board.clock().setTime(boardNow);
    rig.board.log().clear(boardNow.addSecs(-4000));
    // The storm is twenty events 100 s apart, the first 1000 s after the start of the log.
    rig.board.log().recordStorm(boardNow.addSecs(-3000), 20, 100);

    HistoryWindow window;
    window.setCommunication(&communication);
    window.pcNow = boardNow.addSecs(40);
    QSignalSpy status(&window, &YW3108History::setTempStatusMsg);
    window.show();
    window.findChild<QPushButton *>("pbReadHistory")->click();

    QVERIFY(status.isEmpty());
    // The pointer is used again after the synchronisation, so the table has to be emptied in the
    // same model.
    const QAbstractItemModel *model = window.findChild<QTableView *>("tvHistory")->model();
    QCOMPARE(model->rowCount(), 20);
    // factor 40 / 4000: the event 1000 s + 100 s * i after the reference is listed 1010 s + 101 s * i after it.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(model->index(i, 0).data().toString(), boardNow.addSecs(-4000 + 1010 + 101 * i).toString(format));
    QCOMPARE(model->index(0, 1).data().toString(), QString("Storm Far Away"));

    ScriptedPrompts prompts;
    prompts.buttonAnswers << QMessageBox::Yes;
    window.findChild<QPushButton *>("pbSyncTime")->click();
    // Here the log is really erased on the board's side, which FakeBoard does not imitate; the
    // table has to follow.
    QCOMPARE(rig.board.log().eventCount(), 0);
    QCOMPARE(model->rowCount(), 0);
    QVERIFY(!window.isVisible());
}

// Supplies main() with an application object and runs the private slots of one TestHistory object,
// so its settings member lasts for the whole run. The include below it is needed because a class
// with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TestHistory)
#include "tst_history.moc"
