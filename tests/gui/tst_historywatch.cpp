/*
 * Drives the storm watch of the history window from lightning strikes on an emulated board to what
 * the user sees. A test builds a WatchRig, puts strikes into the board's log, switches the watch
 * on with its button and polls the watcher by hand; it then compares the table, the plot, the
 * tracker line, the status bar and the journal file. Time is a number held in the rig, so an hour
 * passes without waiting. A strike shows after the next start or poll of the watch, so the order
 * of strikes, time steps and polls decides what each check sees.
 */
#include "base/KOVUserSettings.h"
#include "sensor/MainWindowYW3108.h"
#include "sensor/plot/MyZoomer.h"
#include "watch/StormJournal.h"
#include "watch/StormWatcher.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108History.h"
#include "support/LinuxOnly.h"
#include "support/BoardOnBus.h"
#ifndef Q_OS_WIN
#include "support/gui/SessionBus.h"
#endif
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_div.h>

#include <memory>

namespace {

// The history window on the emulated board, its journal under a temporary data home, the
// board's clock on the test's host clock with an empty log.
struct WatchRig
{
    // The data home is set before the window exists and before any test asks for the journal's
    // default path, so that the journal lands in the temporary directory. The board is set up and
    // plugged in before the connection is made, and the window gets a communication that is
    // already connected.
    WatchRig()
    {
        qputenv(dataHomeVariable(), QFile::encodeName(data.path()));
        // The lambda reads the field through this instead of holding a copy, so every later change
        // of hostMs moves the board's time.
        board.board.clock().setHostClock([this] { return hostMs; });
        // Without drift the board's clock runs exactly as hostMs does, so the ages of strikes can
        // be worked out from the calls of pass().
        board.board.clock().setDriftPpm(0);
        board.board.setClock(QDateTime::fromMSecsSinceEpoch(hostMs, Qt::UTC));
        board.plugIn();
        QVERIFY(communication.connectDevice() == 0);
        window = std::make_unique<YW3108History>();
        window->setCommunication(&communication);
        window->resize(900, 700);
    }
    // The window holds a pointer to the communication, so it goes first, while the communication,
    // the board and the temporary directory still exist.
    ~WatchRig() { window.reset(); }

    // The seconds are widened before the multiplication: as plain int the product would overflow
    // from 2147484 seconds on.
    void pass(int seconds) { hostMs += qint64(seconds) * 1000; }
    // Logs an event at the board's present time and then moves the time on by 30 s, so two strikes
    // do not share a time. Strikes of 30, 27 and 24 km lie at 0, 30 and 60 s, and the clock then
    // stands at 90 s. Nothing reaches the window until the watch starts or polls.
    void strike(int km)
    {
        QVERIFY(board.board.log().appendEvent(quint8(km), board.board.clock().now(), 0x08));
        pass(30);
    }
    // Goes through the button as a user does. A watch that cannot start unchecks it again, so a
    // test that cares must look at the button or at watcher() afterwards.
    void setWatch(bool on) { button("pbWatch")->setChecked(on); }
    // Looks the watcher up among the window's children at each call, so the result is null while
    // the watch is off and follows a watcher that was replaced. A kept pointer would not.
    StormWatcher *watcher() const { return window->findChild<StormWatcher *>(); }
    void poll()
    {
        // A failed check returns from this helper alone, not from the test that called it; it does
        // keep the next line from using a null watcher.
        QVERIFY(watcher());
        watcher()->poll();
    }

    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(name); }
    QTableView *table() const { return window->findChild<QTableView *>("tvHistory"); }
    QStandardItemModel *model() const { return qobject_cast<QStandardItemModel *>(table()->model()); }
    QString tracker() const { return window->findChild<QLabel *>("lbTracker")->text(); }
    QString status() const { return window->findChild<QStatusBar *>("statusBar")->currentMessage(); }
    QwtPlot *plot() const { return window->findChild<QwtPlot *>("qwtPlot"); }
    // The plot's curves: all events, then the ones not seen yet.
    QwtPlotCurve *curve(int index) const
    {
        // The list is filtered to curves, so other plot items do not shift the index, and the cast
        // to QwtPlotCurve holds for each entry.
        return static_cast<QwtPlotCurve *>(plot()->itemList(QwtPlotItem::Rtti_PlotCurve).at(index));
    }
    // Gives the rows of events marked as not seen, in ascending order, judged by the bold font of
    // the first column.
    QVector<int> boldRows() const
    {
        QVector<int> rows;
        for (int row = 0; row < model()->rowCount(); ++row)
            if (model()->item(row, 0)->font().bold())
                rows << row;
        return rows;
    }
    // Counts line ends, one for each journaled event. A journal that cannot be opened gives -1,
    // which keeps a missing file apart from an empty one that gives 0.
    int journalLines() const
    {
        QFile file(StormJournal::defaultPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : -1;
    }

    TemporarySettings settings;
    ScriptedPrompts prompts;
    QTemporaryDir data;
    BoardOnBus board{BoardForm::current()};
    // Takes the digits of the local time as if they were UTC, so that the board's clock shows
    // local time without a zone shift. At 14:05 in a zone two hours ahead of UTC this is the count
    // for 14:05 UTC, not for 12:05 UTC.
    qint64 hostMs = QDateTime(QDateTime::currentDateTime().date(), QDateTime::currentDateTime().time(), Qt::UTC)
                        .toMSecsSinceEpoch();
    YW3108Communication communication;
    std::unique_ptr<YW3108History> window;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration. The rows that
// initTestCase_data() adds are global: each test is repeated for every one of them, and a test
// with a _data slot of its own runs for each pair of rows.
class TestHistoryWatch : public QObject
{
    Q_OBJECT

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data() { BoardForm::addRows(); }
    void initTestCase();
    void watchListsTheLogThenEachNewEventMarked();
    void plotFollowsTheNewestUnlessZoomed();
    void alertWithoutNotificationServiceGoesToTheStatusBar();
    void alertReachesTheDesktopNotifications();
    void settingsChangedWhileWatchingTakeEffect();
    void clearingTheFullLogIsAskedFirst();
    void fullLogIsClearedAndStaysListed();
    void journalInUseLeavesTheWatchOff();
    void fullLogIsToldOnTheTrackerLine();
    void journalReplacedByAFolderEndsTheWatch();
    void syncWhileWatchingJournalsFirst();
    void watchGoesOnAcrossARePlugInTheMainWindow();
    void messagesShowInTheHistoryWindow();
    void alertsAndFullLogNoticesStay_data();
    void alertsAndFullLogNoticesStay();
    void tableFollowsNewRowsUnlessScrolledAway();
    void keysCloseTheWindowOrQuit_data();
    void keysCloseTheWindowOrQuit();
    void watchButtonSaysWhatItDoes();

#ifndef Q_OS_WIN
private:
    // Lives as long as the test object, so that all tests share one bus and the notification test
    // can register its service at the bus's address.
    std::unique_ptr<SessionBus> bus;
#endif
};

void TestHistoryWatch::initTestCase()
{
    // Registers the compiled-in resources by hand, which is needed where they sit in a static
    // library, since the linker may drop their own registration there.
    Q_INIT_RESOURCE(framework);
#ifndef Q_OS_WIN
    // Before anything uses the session bus: this process's is the test's own.
    bus = std::make_unique<SessionBus>();
    QVERIFY2(bus->error.isEmpty(), qPrintable(bus->error));
#endif
}

void TestHistoryWatch::watchListsTheLogThenEachNewEventMarked()
{
    WatchRig rig;
    for (const int km : {30, 27, 24})
        rig.strike(km);
    QCOMPARE(rig.tracker(), QString("Storm watch is off"));
    // Starting the watch reads the log at once, so the three strikes are listed without a poll.
    rig.setWatch(true);
    QVERIFY(rig.watcher());
    // What the log held is listed as read, unmarked, and journaled once.
    QCOMPARE(rig.model()->rowCount(), 3);
    QVERIFY(rig.boldRows().isEmpty());
    QCOMPARE(rig.journalLines(), 3);
    QVERIFY(rig.tracker().startsWith("Storm 24 km"));
    QVERIFY(rig.status().startsWith("Watching the board's log"));

    rig.strike(20);
    rig.strike(17);
    rig.poll();
    // The second poll finds nothing new. It must not list or journal the two strikes again, which
    // would give 7 rows instead of 5.
    rig.poll();
    QCOMPARE(rig.model()->rowCount(), 5);
    QCOMPARE(rig.model()->item(4, 1)->text(), QString("17km"));
    // Rows 0 to 2 were in the log when the watch began; rows 3 and 4 came while it ran.
    QCOMPARE(rig.boldRows(), (QVector<int>{3, 4}));
    QCOMPARE(rig.curve(0)->dataSize(), size_t(5));
    QCOMPARE(rig.curve(1)->dataSize(), size_t(2));
    QCOMPARE(rig.journalLines(), 5);
    // The distances fall from 30 to 17 km, hence approaching. The five strikes lie at 0, 30, 60,
    // 90 and 120 s and the poll is at 150 s, so even the oldest is within 5 minutes and all three
    // counts are 5.
    QVERIFY2(rig.tracker().startsWith("Storm 17 km, approaching"), qPrintable(rig.tracker()));
    // Every count and the nearest strike are in the line itself.
    QVERIFY2(rig.tracker().contains("strikes: 5 in 5 min, 5 in 15 min, 5 in 60 min"), qPrintable(rig.tracker()));
    QVERIFY2(rig.tracker().contains("nearest: 17km at "), qPrintable(rig.tracker()));

    // A click into the table is seeing them.
    QTest::mouseClick(rig.table()->viewport(), Qt::LeftButton, {},
                      rig.table()->visualRect(rig.model()->index(0, 0)).center());
    QVERIFY(rig.boldRows().isEmpty());
    // The marks in the table and the curve of unseen events go together: one click empties both.
    QCOMPARE(rig.curve(1)->dataSize(), size_t(0));

    rig.setWatch(false);
    // The watcher is gone as soon as the button is released, without a turn of the event loop.
    QVERIFY(!rig.watcher());
    QCOMPARE(rig.tracker(), QString("Storm watch is off"));
    // The journal is free for another watcher.
    StormJournal journal;
    QString error;
    QVERIFY2(journal.open(StormJournal::defaultPath(), error), qPrintable(error));
    // Reading the journal back through its own class shows that all five events can be parsed, not
    // only that five lines are there.
    QCOMPARE(journal.entries().size(), 5);
}

void TestHistoryWatch::plotFollowsTheNewestUnlessZoomed()
{
    WatchRig rig;
    rig.strike(30);
    rig.setWatch(true);
    rig.pass(3600);
    rig.strike(25);
    rig.poll();
    // The first strike is at 0 s. It takes 30 s itself and 3600 s are added, so the second one
    // lies at 3630 s, and sample 1 is the newest.
    const double newest = rig.curve(0)->sample(1).x();
    QVERIFY(rig.plot()->axisScaleDiv(QwtPlot::xBottom).upperBound() > newest);

    MyZoomer *zoomer = rig.window->findChild<MyZoomer *>();
    QVERIFY(zoomer);
    // Shows 60 units to either side of the first strike on the time axis and 0 to 50 on the
    // distance axis.
    const QRectF zoomed(rig.curve(0)->sample(0).x() - 60, 0, 120, 50);
    zoomer->zoom(zoomed);
    // The scale is read back after the zoom, because the test is about it staying as it is and not
    // about how exactly the zoomer took the rectangle.
    const QwtScaleDiv before = rig.plot()->axisScaleDiv(QwtPlot::xBottom);
    rig.pass(3600);
    rig.strike(20);
    rig.poll();
    // Shows first that the new strike did reach the curve; without that, an unchanged axis would
    // prove nothing.
    QCOMPARE(rig.curve(0)->dataSize(), size_t(3));
    QCOMPARE(rig.plot()->axisScaleDiv(QwtPlot::xBottom).lowerBound(), before.lowerBound());
    QCOMPARE(rig.plot()->axisScaleDiv(QwtPlot::xBottom).upperBound(), before.upperBound());
}

void TestHistoryWatch::alertWithoutNotificationServiceGoesToTheStatusBar()
{
    WatchRig rig;
    // With the limit at 10 km the strike at 8 km raises an alert.
    rig.window->findChild<QSpinBox *>("sbAlertKm")->setValue(10);
    rig.setWatch(true);
    rig.strike(8);
    rig.poll();
    QVERIFY2(rig.status().startsWith("Lightning 8 km away at "), qPrintable(rig.status()));
    // Whatever the bus answers is nobody's concern: no error, no message.
    static QStringList warnings;
    // A message handler is a plain function pointer, so the lambda cannot capture and the list has
    // to be static. It therefore still holds what the run for an earlier board row collected and
    // is emptied here.
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type != QtDebugMsg && type != QtInfoMsg)
                warnings << text;
        });
    // Runs the event loop, so that an answer from the bus that is still on its way is handled
    // while the handler listens.
    QTest::qWait(10);
    // The old handler is back before the comparison, which returns from the test when it fails.
    qInstallMessageHandler(previous);
    QCOMPARE(warnings, QStringList());
    QVERIFY(rig.status().startsWith("Lightning 8 km away at "));
}

void TestHistoryWatch::alertReachesTheDesktopNotifications()
{
#ifdef Q_OS_WIN
    QSKIP("Linux only: the freedesktop notification service on a D-Bus session bus");
#else
    NotificationService service;
    // The service is on the bus before the window is made, so the first alert already finds it.
    QVERIFY(service.registerOn(bus->address));
    WatchRig rig;
    rig.window->findChild<QSpinBox *>("sbAlertKm")->setValue(10);
    // The spin box's value is stored in the settings as soon as it changes, before the watch is
    // on.
    QCOMPARE(KOVUserSettings(QCoreApplication::applicationName()).value("YW3108History/watchAlertKm").toInt(), 10);
    rig.setWatch(true);
    rig.strike(12);
    rig.strike(9);
    rig.strike(5);
    // One poll takes all three strikes. 12 km is beyond the limit of 10, 9 km is the first within
    // it and raises the alert, and 5 km follows without a second one.
    rig.poll();
    // The notification travels over the bus, so the test runs the event loop for up to 2 s until
    // it arrives.
    QTRY_COMPARE_WITH_TIMEOUT(service.shown.size(), 1, 2000);
    QCOMPARE(service.shown.first().summary, QString("YW3108 Storm Watch"));
    QVERIFY2(service.shown.first().body.startsWith("Lightning 9 km away at "), qPrintable(service.shown.first().body));
    QCOMPARE(rig.status(), service.shown.first().body);

    // The all-clear, once.
    rig.pass(31 * 60);
    // The last strike is now 30 + 1860 = 1890 s old, 31.5 minutes. The first poll gives the
    // all-clear and the second must not repeat it, so the service ends with two messages and not
    // three.
    rig.poll();
    rig.poll();
    QTRY_COMPARE_WITH_TIMEOUT(service.shown.size(), 2, 2000);
    QVERIFY(service.shown.last().body.startsWith("All clear"));
    // When the last strike was, not when the minutes ran out.
    const QString listed = rig.model()->item(rig.model()->rowCount() - 1, 0)->text();
    // The table's last row is the strike at 5 km, the last within range. Its hour and minute must
    // be the ones in the tracker line, although the clock is half an hour further on.
    const QString lastStrike = QDateTime::fromString(listed, "dd.MM.yyyy hh:mm:ss").toString("hh:mm");
    QVERIFY2(rig.tracker().startsWith("All clear, last strike within range at " + lastStrike),
             qPrintable(rig.tracker()));
#endif
}

void TestHistoryWatch::settingsChangedWhileWatchingTakeEffect()
{
    WatchRig rig;
    rig.setWatch(true);
    StormWatcher *before = rig.watcher();
    QCOMPARE(before->options().tracker.alertKm, 0);
    QSpinBox *alertKm = rig.window->findChild<QSpinBox *>("sbAlertKm");
    // Twelve changes in a row, as turning the spin box makes them. They are gathered by a timer
    // instead of restarting the watcher twelve times.
    for (int km = 1; km <= 12; ++km)
        alertKm->setValue(km);
    // Still the watcher it was while the user turns the spin box.
    QCOMPARE(rig.watcher(), before);
    QTimer *settled = rig.window->findChild<QTimer *>("watchSettingsSettled");
    QVERIFY(settled && settled->isActive());
    // Restarts the timer with no delay, so that it fires at the next turn of the event loop and
    // the test need not wait for its usual interval.
    settled->start(0);
    QTRY_VERIFY(!settled->isActive());
    // The watcher is looked up again, because the one in before may have been replaced when the
    // timer fired.
    QCOMPARE(rig.watcher()->options().tracker.alertKm, 12);
    rig.strike(11);
    rig.poll();
    QVERIFY2(rig.status().startsWith("Lightning 11 km away"), qPrintable(rig.status()));
}

void TestHistoryWatch::clearingTheFullLogIsAskedFirst()
{
    WatchRig rig;
    QCheckBox *box = rig.window->findChild<QCheckBox *>("cbClearWhenFull");
    QVERIFY(!box->isChecked());
    // Answers are queued before the click, since the prompt is answered while the click is still
    // being handled. Cancel must leave the box unchecked.
    rig.prompts.buttonAnswers << QMessageBox::Cancel;
    box->click();
    QVERIFY(!box->isChecked());
    QCOMPARE(rig.prompts.messages.size(), 1);
    QCOMPARE(rig.prompts.messages.first().icon, QMessageBox::Warning);
    QVERIFY(rig.prompts.messages.first().text.contains("deletes the board's lightning history"));
    // Cancel is the default, so pressing Enter by habit does not delete the history.
    QCOMPARE(rig.prompts.messages.first().defaultButton, QMessageBox::Cancel);

    rig.prompts.buttonAnswers << QMessageBox::Yes;
    box->click();
    QVERIFY(box->isChecked());
    // A second window starts from the stored settings, so its box shows that the confirmed choice
    // was saved.
    const YW3108History next;
    QVERIFY(next.findChild<QCheckBox *>("cbClearWhenFull")->isChecked());
    box->click();
    QVERIFY(!box->isChecked());
    // Switching the option off deletes nothing and asks nothing: there are still the two messages
    // from switching it on.
    QCOMPARE(rig.prompts.messages.size(), 2);
}

void TestHistoryWatch::fullLogIsClearedAndStaysListed()
{
    WatchRig rig;
    rig.prompts.buttonAnswers << QMessageBox::Yes;
    rig.window->findChild<QCheckBox *>("cbClearWhenFull")->click();
    for (int i = 0; i < 150; ++i)
        rig.strike(20);
    rig.setWatch(true);
    QCOMPARE(rig.model()->rowCount(), 150);
    for (int i = 0; i < 40; ++i)
        rig.strike(15);
    rig.poll();
    // The poll puts the 40 new strikes into the journal before it clears the board's log. The log
    // is then empty while the table keeps 150 + 40 = 190 rows.
    QCOMPARE(rig.board.board.log().eventCount(), 0);
    QCOMPARE(rig.model()->rowCount(), 190);
    QVERIFY(rig.status().contains("(190 events) is in the journal and was cleared"));
    // The first event of the emptied log must count as new, not as one already read: table and
    // journal both go from 190 to 191.
    rig.strike(12);
    rig.poll();
    QCOMPARE(rig.model()->rowCount(), 191);
    QCOMPARE(rig.journalLines(), 191);
}

void TestHistoryWatch::journalInUseLeavesTheWatchOff()
{
    WatchRig rig;
    StormJournal other;
    QString error;
    // The other journal stays open through the whole test and so holds the file when the watch
    // tries to open it.
    QVERIFY(other.open(StormJournal::defaultPath(), error));
    rig.setWatch(true);
    QVERIFY(!rig.button("pbWatch")->isChecked());
    QVERIFY(!rig.watcher());
    QVERIFY2(rig.status().contains("in use by another watcher"), qPrintable(rig.status()));
}

// Not only in the status bar, which the window may cover.
void TestHistoryWatch::fullLogIsToldOnTheTrackerLine()
{
    WatchRig rig;
    // One strike for each slot fills the log. The box for clearing it is left off, so it stays
    // full.
    for (int i = 0; i < LightningHistory::eventSlots; ++i)
        rig.strike(20);
    rig.setWatch(true);
    rig.poll();
    QVERIFY2(rig.tracker().endsWith("The board's log is full: new strikes are not recorded"),
             qPrintable(rig.tracker()));
}

void TestHistoryWatch::journalReplacedByAFolderEndsTheWatch()
{
    LINUX_ONLY("Windows does not delete a file that is open without sharing", {});
    WatchRig rig;
    rig.strike(20);
    rig.setWatch(true);
    // Linux lets an open file be removed; the watcher's handle then leads to a file without a
    // name. The folder made next takes the path, so the path exists but is no longer the journal.
    QVERIFY(QFile::remove(StormJournal::defaultPath()));
    QVERIFY(QDir().mkdir(StormJournal::defaultPath()));
    rig.strike(18);
    rig.poll();
    // The watch ends itself through the event loop and not within poll(), hence the wait of up to
    // one second.
    QVERIFY(QTest::qWaitFor([&] { return !rig.button("pbWatch")->isChecked(); }, 1000));
    QVERIFY(!rig.watcher());
    QVERIFY2(rig.tracker().contains("was deleted or replaced"), qPrintable(rig.tracker()));
    // The strike at 18 km is not listed, because it could not be journaled. Only the one from the
    // start is in the table.
    QCOMPARE(rig.model()->rowCount(), 1);
}

void TestHistoryWatch::syncWhileWatchingJournalsFirst()
{
    WatchRig rig;
    rig.strike(30);
    rig.setWatch(true);
    rig.strike(28);
    rig.strike(26);
    rig.prompts.buttonAnswers << QMessageBox::Yes;
    // The press alone starts the sync; no release is sent. The sync empties the board's log.
    QTest::mousePress(rig.button("pbSyncTime"), Qt::LeftButton);
    QCOMPARE(rig.board.board.log().eventCount(), 0);
    // One strike was journaled at the start. The other two had not been polled yet and would have
    // been lost with the log had the sync not saved them first.
    QCOMPARE(rig.journalLines(), 3);
    // The watch goes on with the new log.
    QVERIFY(rig.button("pbWatch")->isChecked());
    rig.strike(24);
    rig.poll();
    QCOMPARE(rig.journalLines(), 4);
}

// The board leaves and comes back while the history window watches: the main window connects it
// again on its arrival, and the watch goes on where it was.
void TestHistoryWatch::watchGoesOnAcrossARePlugInTheMainWindow()
{
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    QVERIFY(QFile::copy(QStringLiteral(YW3108_TEST_DATA "/../../resources/register_map.xml"),
                        work.filePath("register_map.xml")));
    InstantPauses pauses;
    WatchRig rig;
    // The rig's own window and connection give up the board, so that the main window can connect
    // to it and the search below finds one history window.
    rig.window.reset();
    rig.communication.disconnectDevice();
    MainWindowYW3108 main;
    BoardOnBus::settle();
    main.findChild<QPushButton *>("pbShowHistory")->click();
    YW3108History *history = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<YW3108History *>(widget))
            history = found;
    QVERIFY(history);
    // These look the widgets up at each call, so they hold even when the watcher is replaced
    // during the replug.
    const auto watcher = [history] { return history->findChild<StormWatcher *>(); };
    const auto rows = [history] { return history->findChild<QTableView *>("tvHistory")->model()->rowCount(); };
    const auto status = [history] { return history->findChild<QStatusBar *>("statusBar")->currentMessage(); };

    rig.strike(30);
    rig.strike(27);
    history->findChild<QPushButton *>("pbWatch")->setChecked(true);
    QVERIFY(watcher());
    QCOMPARE(rows(), 2);

    rig.board.board.unplug();
    BoardOnBus::settle();
    watcher()->poll();
    QVERIFY2(status().contains("does not answer"), qPrintable(status()));
    // The board keeps logging while it is unplugged. After it returns, the two strikes must appear
    // once each: 2 + 2 = 4 rows and 4 journal lines.
    rig.strike(24);
    rig.strike(20);
    rig.board.plugIn();
    BoardOnBus::settle();
    watcher()->poll();
    QVERIFY2(status().contains("answers again"), qPrintable(status()));
    QCOMPARE(rows(), 4);
    QCOMPARE(rig.journalLines(), 4);
    history->findChild<QPushButton *>("pbWatch")->setChecked(false);
    // Leaves the work directory before it is removed at the end of the test; Windows does not
    // delete a directory that is some process's current one.
    QDir::setCurrent(QDir::tempPath());
}

// The MQTT state takes only the room it needs, so that the window's own messages show beside it,
// and a long state shows whole on hover.
void TestHistoryWatch::messagesShowInTheHistoryWindow()
{
    WatchRig rig;
    rig.window->resize(1024, 600);
    rig.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    rig.button("pbExportHistory")->click();
    QCOMPARE(rig.status(), QString("Read the history first"));
    QLabel *state = rig.window->findChild<QLabel *>("lbMqttState");
    QStatusBar *bar = rig.window->findChild<QStatusBar *>("statusBar");
    // Lets the layout settle, since the label's position is compared with the width of the
    // message.
    QCoreApplication::processEvents();
    QVERIFY2(state->x() > bar->fontMetrics().horizontalAdvance(rig.status()) + 20,
             qPrintable(QString::number(state->x())));

    // A state too long for its room.
    rig.window->findChild<QCheckBox *>("cbPublishMqtt")->setChecked(true);
    // The settings are written before the watch starts, because it reads them then. The
    // credentials file does not exist, and the 80 letters in its name make the error too long for
    // the label.
    KOVUserSettings(QCoreApplication::applicationName()).setValue("YW3108History/watchMqttUrl", "mqtt://127.0.0.1:1");
    KOVUserSettings(QCoreApplication::applicationName())
        .setValue("YW3108History/watchMqttCredentials",
                  rig.data.filePath("missing-" + QString(80, 'x') + ".credentials"));
    rig.setWatch(true);
    QCoreApplication::processEvents();
    QVERIFY2(state->text().contains("cannot be read"), qPrintable(state->text()));
    QCOMPARE(state->toolTip(), state->text());
    // The label may take half of the window at most, 512 of 1024 pixels, and the tool tip holds
    // what is cut off.
    QVERIFY(state->width() <= rig.window->width() / 2);
    QVERIFY(state->x() > bar->width() / 3);
    rig.setWatch(false);
}

// Alerts and the watch's notices about the full log stay in the status bars until replaced: the
// main window shows them without its 5 s time-out.
void TestHistoryWatch::alertsAndFullLogNoticesStay_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");
    QTest::newRow("distance alert") << "alert"
                                    << "Lightning 8 km away at ";
    QTest::newRow("full log cleared") << "cleared"
                                      << "The board's full log (180 events) is in the journal and was cleared";
}

void TestHistoryWatch::alertsAndFullLogNoticesStay()
{
    QFETCH(QString, what);
    QFETCH(QString, message);
    WatchRig rig;
    // The window sends its messages through two signals. The test listens to both, to see which of
    // them carries the text.
    QSignalSpy permanent(rig.window.get(), &YW3108History::setPermanentStatusMsg);
    QSignalSpy temporary(rig.window.get(), &YW3108History::setTempStatusMsg);
    if (what == "alert") {
        rig.window->findChild<QSpinBox *>("sbAlertKm")->setValue(10);
        rig.setWatch(true);
        rig.strike(8);
    } else {
        rig.prompts.buttonAnswers << QMessageBox::Yes;
        rig.window->findChild<QCheckBox *>("cbClearWhenFull")->click();
        rig.setWatch(true);
        for (int i = 0; i < 180; ++i)
            rig.strike(20);
    }
    // Drops what the start of the watch sent, so that only messages from the poll are judged.
    temporary.clear();
    rig.poll();
    QVERIFY2(rig.status().startsWith(message), qPrintable(rig.status()));
    QVERIFY(std::any_of(permanent.begin(), permanent.end(),
                        [&](const QList<QVariant> &args) { return args.first().toString().startsWith(message); }));
    QVERIFY(std::none_of(temporary.begin(), temporary.end(),
                         [&](const QList<QVariant> &args) { return args.first().toString().startsWith(message); }));
}

void TestHistoryWatch::tableFollowsNewRowsUnlessScrolledAway()
{
    WatchRig rig;
    rig.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    for (int i = 0; i < 40; ++i)
        rig.strike(20);
    rig.setWatch(true);
    QCoreApplication::processEvents();
    QScrollBar *scrollBar = rig.table()->verticalScrollBar();
    // If all rows fitted, the bar's maximum would be 0 and the checks below would pass without
    // proving anything.
    QVERIFY(scrollBar->maximum() > 0);
    scrollBar->setValue(scrollBar->maximum());
    rig.strike(18);
    rig.poll();
    QCoreApplication::processEvents();
    QCOMPARE(scrollBar->value(), scrollBar->maximum());
    // Scrolled up to older rows: they stay in view.
    scrollBar->setValue(0);
    rig.strike(16);
    rig.poll();
    QCoreApplication::processEvents();
    QCOMPARE(scrollBar->value(), 0);
    QCOMPARE(rig.model()->rowCount(), 42);
}

void TestHistoryWatch::keysCloseTheWindowOrQuit_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("quits");
    QTest::newRow("Esc") << QKeySequence(Qt::Key_Escape) << true << false;
    QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL + Qt::Key_W) << true << false;
    QTest::newRow("Ctrl+Q") << QKeySequence(Qt::CTRL + Qt::Key_Q) << false << true;
}

void TestHistoryWatch::keysCloseTheWindowOrQuit()
{
    QFETCH(QKeySequence, keys);
    QFETCH(bool, closes);
    QFETCH(bool, quits);
    WatchRig rig;
    QSignalSpy quit(rig.window.get(), &YW3108History::quitRequested);
    rig.window->show();
    rig.window->activateWindow();
    // Shortcuts go to the active window, so the keys wait until this one is active.
    QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
    QTest::keySequence(rig.window.get(), keys);
    // Ctrl+Q leaves the window open and sends the signal once; Esc and Ctrl+W hide the window and
    // send nothing.
    QCOMPARE(rig.window->isVisible(), !closes);
    QCOMPARE(quit.count(), quits ? 1 : 0);
}

void TestHistoryWatch::watchButtonSaysWhatItDoes()
{
    WatchRig rig;
    QCOMPARE(rig.button("pbWatch")->text(), QString("&Watch"));
    rig.setWatch(true);
    QVERIFY(rig.watcher());
    QCOMPARE(rig.button("pbWatch")->text(), QString("Stop &Watch"));
    rig.setWatch(false);
    QCOMPARE(rig.button("pbWatch")->text(), QString("&Watch"));
    // A watch that cannot start leaves the button as it was.
    rig.window->setCommunication(nullptr);
    rig.setWatch(true);
    QVERIFY(!rig.button("pbWatch")->isChecked());
    QCOMPARE(rig.button("pbWatch")->text(), QString("&Watch"));
}

QTEST_MAIN(TestHistoryWatch)
#include "tst_historywatch.moc"
