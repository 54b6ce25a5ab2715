/*
 * Drives a storm watcher against an emulated board, on clocks that the test moves by hand, and
 * checks that a strike in the board's log reaches the journal file and the eventJournaled signal
 * once and once only. A Rig ties board, communication, journal and watcher together. A test logs
 * strikes on the board, moves the time, polls the watcher itself, and then compares the signal
 * spies with the journal's lines and the board's event count. Board and PC share one flow of time,
 * so it has to be moved through the Rig's pass functions, which also hand the new time to the
 * watcher.
 */
#include "emulator/DemoBoard.h"
#include "emulator/EmulatedStorm.h"
#include "watch/StormJournal.h"
#include "watch/StormWatcher.h"
#include "sensor/YW3108Communication.h"
#include "support/BoardOnBus.h"
#include "support/LinuxOnly.h"
#include "support/LocalZone.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// The watcher on a PC clock of the test's.
class Watcher : public StormWatcher
{
public:
    // The time comes in by value, so the watcher does not see later changes of the caller's clock.
    // Rig::passMs writes them into pc.
    Watcher(YW3108Communication &communication, StormJournal &journal, const Options &options, const QDateTime &pc)
        : StormWatcher(communication, journal, options)
        , pc(pc)
    {
    }
    QDateTime pc;

protected:
    // Replaces the PC clock the base class asks for. While the base constructor runs, C++ still
    // calls the base's own version, so pc is not read before it is set.
    QDateTime currentDateTime() const override { return pc; }
};

// The emulated board with its clock on the test's PC clock and its log started empty, a journal
// in a temporary folder, and a watcher that can be started again on it.
struct Rig
{
    // A QVERIFY that fails in here returns from the constructor only. The test goes on, marked as
    // failed, with a Rig that may have no watcher.
    explicit Rig(StormWatcher::Options options = {},
                 const QDateTime &start = QDateTime(QDate(2024, 6, 1), QTime(22, 0)))
        : pc(start)
        , options(options)
    {
        // The board reads hostMs through this pointer at each look at its clock, so the Rig must
        // stay at the address where it was built.
        board.board.clock().setHostClock([this] { return hostMs; });
        // Without drift, board and PC stay together to the millisecond, and a difference between
        // them comes only from a test that changes hostMs on its own.
        board.board.clock().setDriftPpm(0);
        board.board.setClock(pc);
        board.plugIn();
        QVERIFY(communication.connectDevice() == 0);
        restart();
    }
    // A watcher started anew on the journal, as after a restart of the program.
    void restart()
    {
        // The watcher was built on a reference to the old journal, which the next line destroys,
        // so it has to go first.
        watcher.reset();
        // The assignment destroys the old journal and so lets go of its file before the new one
        // opens the same path.
        journal = std::make_unique<StormJournal>();
        QString error;
        QVERIFY2(journal->open(dir.filePath("lightning.jsonl"), error), qPrintable(error));
        watcher = std::make_unique<Watcher>(communication, *journal, options, pc);
        // The spies are bound to the new watcher and start empty: after a restart a test counts
        // from zero, not on from the totals before it.
        events = std::make_unique<QSignalSpy>(watcher.get(), &StormWatcher::eventJournaled);
        notices = std::make_unique<QSignalSpy>(watcher.get(), &StormWatcher::notice);
        alerts = std::make_unique<QSignalSpy>(watcher.get(), &StormWatcher::alertRaised);
        cleared = std::make_unique<QSignalSpy>(watcher.get(), &StormWatcher::logCleared);
        lost = std::make_unique<QSignalSpy>(watcher.get(), &StormWatcher::journalLost);
        restarted = std::make_unique<QSignalSpy>(watcher.get(), &StormWatcher::journalRestarted);
    }
    void pass(int seconds) { passMs(qint64(seconds) * 1000); }
    // Moves the board's clock, the PC clock and the watcher's copy by the same step. Nothing polls
    // by itself here. The watcher may be absent, as between its reset and a restart.
    void passMs(qint64 ms)
    {
        hostMs += ms;
        pc = pc.addMSecs(ms);
        if (watcher)
            watcher->pc = pc;
    }
    // Polls as the timer would: after the interval the watcher asks for, until the time is up.
    void pollFor(int seconds)
    {
        // The wait is asked for anew in each round, so an interval the watcher shortens after a
        // busy poll is followed at once. The last wait is not cut to the end and may run past it.
        // A wait that stayed at 0 would hold pc still, and the loop would not end.
        const QDateTime end = pc.addSecs(seconds);
        while (pc < end) {
            passMs(watcher->nextPollMs());
            watcher->poll();
        }
    }
    // Strikes logged by the board now, source as byte 1 of their records.
    void strike(int km, quint8 source = 0x08)
    {
        // The distance is cut to one byte, so 256 would be logged as 0. A board that refuses the
        // event fails the test, so strikes meant for a full log cannot go through here.
        QVERIFY(board.board.log().appendEvent(quint8(km), board.board.clock().now(), source));
    }
    // Leaves two seconds after each strike, so the strikes of a batch have times of their own: 185
    // strikes take 370 s of test time.
    void strikes(int count, int km = 20)
    {
        for (int i = 0; i < count; ++i) {
            strike(km);
            pass(2);
        }
    }
    // The journal as written: one record per line.
    QVector<QJsonObject> lines() const
    {
        // Reads the file from the disk each time and not through the journal object, so the checks
        // see what a later start of the program would find. A file that cannot be opened gives no
        // records.
        QFile file(dir.filePath("lightning.jsonl"));
        file.open(QIODevice::ReadOnly);
        QVector<QJsonObject> records;
        // Each record ends in a line break, so the split leaves an empty piece at the end, which
        // is skipped. A line that is no valid JSON becomes an empty object and still counts as a
        // record.
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                records << QJsonDocument::fromJson(line).object();
        return records;
    }
    // Journal lines and the events told are the same, each event once.
    void verifyExactlyOnce(int expected) const
    {
        const QVector<QJsonObject> records = lines();
        QCOMPARE(records.size(), expected);
        // The number of lines alone is not enough. With 5 expected, the lines A B C D D have the
        // right size but only 4 keys, which shows both the repeat and the event missing for it.
        QSet<QString> keys;
        for (const QJsonObject &record : records)
            keys.insert(StormJournal::key(record));
        QCOMPARE(keys.size(), expected);
    }
    QVector<int> distancesTold() const
    {
        // Taken from the record, the signal's second argument, in the order told since the current
        // watcher was made.
        QVector<int> distances;
        for (const QList<QVariant> &signal : *events)
            distances << signal.at(1).toJsonObject().value("distance_km").toInt();
        return distances;
    }

    // Members are destroyed from the last to the first: the spies, the watcher, the journal it
    // writes to, the communication, the board, and the folder at the end, once nothing holds a
    // file in it open. Keep this order when adding a member.
    QTemporaryDir dir;
    // The form comes from the row of initTestCase_data that is running, so each test meets both
    // kinds of board.
    BoardOnBus board{BoardForm::current()};
    QDateTime pc;
    // Initialised from pc, which is declared above it and already holds the start time by then.
    // Taking time off this value alone makes the board fall behind the PC.
    qint64 hostMs = pc.toMSecsSinceEpoch();
    YW3108Communication communication;
    // Kept so that restart() builds the next watcher with the same options as the first.
    StormWatcher::Options options;
    std::unique_ptr<StormJournal> journal;
    std::unique_ptr<Watcher> watcher;
    std::unique_ptr<QSignalSpy> events;
    std::unique_ptr<QSignalSpy> notices;
    std::unique_ptr<QSignalSpy> alerts;
    std::unique_ptr<QSignalSpy> cleared;
    std::unique_ptr<QSignalSpy> lost;
    std::unique_ptr<QSignalSpy> restarted;
};

// Takes the first argument of each signal as text, which for the notice signal is the message.
QStringList texts(const QSignalSpy &spy)
{
    QStringList all;
    for (const QList<QVariant> &signal : spy)
        all << signal.at(0).toString();
    return all;
}

#ifndef Q_OS_WIN
// Runs step with the process's file size limit at bytes: a write beyond it fails.
void withFileSizeLimit(qint64 bytes, const std::function<void()> &step)
{
    struct rlimit saved
    {
    };
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write returns
    // an error instead, which is the case under test.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // Only the soft limit is lowered. The hard limit stays, so a process without special rights
    // can raise the soft one again afterwards.
    limit.rlim_cur = rlim_t(bytes);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    step();
    // A check that fails inside step returns from step alone, so the limit is still put back. It
    // goes back before the signal handler does, so no write can meet the low limit with the
    // default action in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
}
#endif

EmulatedStorm storm(const QString &name)
{
    EmulatedStorm storm;
    QString error;
    // A script that does not load only gives a warning here; the test then fails at the number of
    // strikes it expects.
    if (!storm.load(QStringLiteral(YW3108_TEST_DATA "/storms/") + name, error))
        qWarning("%s", qPrintable(error));
    return storm;
}

// Changes this one option and leaves the others at their defaults.
StormWatcher::Options clearing(bool clearWhenFull)
{
    StormWatcher::Options options;
    options.clearWhenFull = clearWhenFull;
    return options;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data fills the table
// of the test it is named after. The rows of initTestCase_data are combined with each table, so a
// test with two rows of its own runs once for each of them on each form of board. Each test builds
// its own Rig, so no board, journal or clock passes from one to the next.
class TestStormWatcher : public QObject
{
    Q_OBJECT

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data() { BoardForm::addRows(); }
    void backlogFirstThenEachNewEventOnce();
    void pollInTurnsReadsABlockPerStep_data();
    void pollInTurnsReadsABlockPerStep();
    void driftCorrectionMovingIsNoNewEvent();
    void replugInTheMiddle_data();
    void replugInTheMiddle();
    void restartOnTheSameJournal();
    void recordsNameTheBoard_data();
    void recordsNameTheBoard();
    void anotherBoardIsNotJournaledUntilAccepted_data();
    void anotherBoardIsNotJournaledUntilAccepted();
    void cutJournalLineIsJournaledAgainOnce();
    void fullLogIsJournaledThenCleared_data();
    void fullLogIsJournaledThenCleared();
    void fullLogIsToldOnce();
    void unwritableJournalShowsNothingAndKeepsTheLog();
    void unwritableJournalStillTellsTheFullLog();
    void journalDeletedOrReplacedWhileWatching_data();
    void journalDeletedOrReplacedWhileWatching();
    void noEventIsToldBeforeItIsOnTheDisk();
    void clearsAtTheThreshold_data();
    void clearsAtTheThreshold();
    void logFoundFullSaysWhatMayBeLost();
    void disturbersAreJournaledButAreNoStrikes_data();
    void disturbersAreJournaledButAreNoStrikes();
    void alertsFireOnceThroughTheWatcher();
    void restartRaisesNoAlertAgain();
    void settingsFollowTheBoard();
    void scriptedStormApproachingAndLeaving();
    void scriptedBurstFillsTheLogTwice();
    void scriptedBurstAtTheDefaultIntervalLosesNothing();
    void scriptedPauseGivesTheAllClearOnce();
    void clockChangeLosesNoStrike_data();
    void clockChangeLosesNoStrike();
};

void TestStormWatcher::backlogFirstThenEachNewEventOnce()
{
    Rig rig;
    for (const int km : {40, 34, 27})
        rig.strike(km), rig.pass(60);
    rig.watcher->poll();
    QCOMPARE(rig.distancesTold(), (QVector<int>{40, 34, 27}));
    // Nothing was logged since the last poll, and the log read again holds the same three strikes,
    // so the count must stay at 3.
    rig.watcher->poll();
    QCOMPARE(rig.events->size(), 3);

    // Two strikes fall between two polls, and one poll has to tell both, the older first.
    rig.strike(20);
    rig.pass(10);
    rig.strike(17);
    rig.watcher->poll();
    QCOMPARE(rig.distancesTold(), (QVector<int>{40, 34, 27, 20, 17}));
    rig.verifyExactlyOnce(5);
    // The journal line is the record told.
    QCOMPARE(rig.lines().last(), rig.events->last().at(1).toJsonObject());
    const LightningHistory::Event event = rig.events->last().at(0).value<LightningHistory::Event>();
    // Slots count from 1: the fifth strike in the log has slot 5.
    QCOMPARE(event.slot, 5);
    QCOMPARE(event.distance, 17);
    QVERIFY(rig.notices->isEmpty());
}

// In turns, the timer only says a poll is due; each step reads a block, and the events are told
// after the last. A poll stopped between its steps is dropped (the steps after it are a new
// poll's), one whose board leaves between them fails as a whole: neither tells a part of the log.
void TestStormWatcher::pollInTurnsReadsABlockPerStep_data()
{
    QTest::addColumn<QString>("between");
    QTest::newRow("nothing") << "";
    QTest::newRow("stopped") << "stop";
    QTest::newRow("board unplugged") << "unplug";
}

void TestStormWatcher::pollInTurnsReadsABlockPerStep()
{
    QFETCH(QString, between);
    StormWatcher::Options options;
    options.inTurns = true;
    Rig rig(options);
    rig.strikes(3);
    QSignalSpy due(rig.watcher.get(), &StormWatcher::pollDue);
    rig.watcher->start();
    // start() announces the first poll at once but reads nothing; isPolling() turns true only with
    // the first pollStep().
    QCOMPARE(due.size(), 1);
    QVERIFY(!rig.watcher->isPolling());

    QVERIFY(rig.watcher->pollStep());
    if (between == QLatin1String("stop")) {
        // The step already made is lost. The next pollStep() starts again at the first block,
        // which is why this row counts one step more below.
        rig.watcher->stop();
        QVERIFY(!rig.watcher->isPolling());
    } else if (between == QLatin1String("unplug")) {
        rig.board.board.unplug();
    }
    // Steps after which more follow: a poll's blocks but its last, and before them the step of a
    // poll stopped.
    int stepsWithMore = 1;
    // pollStep() returns true while blocks remain and false after the step that ends the poll, be
    // it done or failed. Until then no event may be told.
    while (rig.watcher->pollStep()) {
        QVERIFY(rig.watcher->isPolling());
        QVERIFY(rig.events->isEmpty());
        // Bounds the loop: a poll that did not come to an end would fail here instead of hanging
        // the test.
        QVERIFY(++stepsWithMore <= LightningHistory::logBlocks);
    }
    QVERIFY(!rig.watcher->isPolling());
    // The step that gets no answer ends the whole poll. The block read before the unplugging is
    // thrown away, and one notice takes the place of the events.
    if (between == QLatin1String("unplug")) {
        QVERIFY(rig.events->isEmpty());
        QCOMPARE(rig.notices->size(), 1);
        QVERIFY(rig.notices->first().at(0).toString().contains("does not answer"));
        return;
    }
    // With 4 blocks, say, an undisturbed poll returns true 3 times and false at the fourth. A
    // stopped poll adds its own lost step, which makes 4.
    QCOMPARE(stepsWithMore, LightningHistory::logBlocks - (between.isEmpty() ? 1 : 0));
    QCOMPARE(rig.distancesTold(), (QVector<int>{20, 20, 20}));
    rig.verifyExactlyOnce(3);
}

void TestStormWatcher::driftCorrectionMovingIsNoNewEvent()
{
    Rig rig;
    rig.strikes(4);
    rig.watcher->poll();
    const QString firstTime = rig.lines().first().value("time").toString();
    // The board falls behind the PC: every read corrects the times a little more.
    for (int round = 0; round < 3; ++round) {
        rig.pass(600);
        // The PC moves on by 600 s but the board by only 595 s, so after three rounds the board is
        // 15 s behind. Each read then corrects the same four strikes to another time, and a
        // watcher that knew events by their corrected time would tell them again.
        rig.hostMs -= 5000;
        rig.watcher->poll();
    }
    QCOMPARE(rig.events->size(), 4);
    rig.strike(12);
    rig.watcher->poll();
    QCOMPARE(rig.events->size(), 5);
    rig.verifyExactlyOnce(5);
    // A journaled line is not rewritten when a later read gives a better correction: the time
    // first written stays.
    QCOMPARE(rig.lines().first().value("time").toString(), firstTime);
}

void TestStormWatcher::replugInTheMiddle_data()
{
    QTest::addColumn<bool>("byTheWatcher");
    QTest::newRow("connected again by its owner, as the main window does") << false;
    QTest::newRow("connected again by the watcher, as the tool has it") << true;
}

void TestStormWatcher::replugInTheMiddle()
{
    QFETCH(bool, byTheWatcher);
    StormWatcher::Options options;
    YW3108Communication *communication = nullptr;
    // The options are needed before the Rig and its communication exist, so the callback holds a
    // reference to a pointer that is filled in after the Rig is built. It must be set before the
    // first poll that fails.
    if (byTheWatcher)
        options.reconnect = [&communication] { communication->connectDevice(); };
    Rig rig(options);
    communication = &rig.communication;
    rig.strikes(3);
    rig.watcher->poll();
    rig.board.board.unplug();
    rig.watcher->poll();
    // The second poll without a board adds no notice: the loss is told once, not at each poll.
    rig.watcher->poll();
    QCOMPARE(rig.notices->size(), 1);
    QVERIFY(rig.notices->first().at(0).toString().contains("does not answer"));

    // The board goes on logging while it is away from this PC.
    rig.strikes(2, 9);
    rig.board.plugIn();
    if (!byTheWatcher) {
        // The old connection belongs to the board as it was before the unplugging, so the owner
        // closes it before connecting anew. In the other row the watcher's reconnect callback does
        // this job during the poll.
        rig.communication.disconnectDevice();
        QCOMPARE(rig.communication.connectDevice(), 0);
    }
    // One poll is enough to tell that the board is back and to journal both strikes made
    // meanwhile, with none of the first three told again.
    rig.watcher->poll();
    QCOMPARE(rig.notices->size(), 2);
    QVERIFY(rig.notices->last().at(0).toString().contains("answers again"));
    QCOMPARE(rig.distancesTold(), (QVector<int>{20, 20, 20, 9, 9}));
    rig.verifyExactlyOnce(5);
}

// Each record names the board it came from: its serial number, else its path.
void TestStormWatcher::recordsNameTheBoard_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("serial number") << "SN-0042";
    QTest::newRow("no serial number: the path") << "";
}

void TestStormWatcher::recordsNameTheBoard()
{
    QFETCH(QString, serial);
    Rig rig;
    // The Rig has already plugged in and connected its board. The serial number is changed while
    // the board is off the bus, so that it is read anew on the way back. No poll has run yet, so
    // the watcher has no earlier board to compare with.
    rig.communication.disconnectDevice();
    rig.board.board.unplug();
    rig.board.board.serialNumber = serial;
    // The path is given by the bus at plug-in, so it can only be taken from here. It is the name
    // expected when the serial number is empty.
    const QString path = rig.board.plugIn();
    QVERIFY(rig.communication.connectDevice() == 0);
    rig.strike(20);
    rig.watcher->poll();
    const QVector<QJsonObject> records = rig.lines();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().value("board").toString(), serial.isEmpty() ? path : serial);
    // The keys stored journals rely on are all still there.
    for (const char *key : {"time", "board_time", "distance_km", "distance", "kind", "slot", "log_started", "settings"})
        QVERIFY2(records.first().contains(key), key);
}

// A watch that finds another board in use (the user chose it from the Board menu) journals
// nothing of it until told to go on with it; the same board plugged in again goes on.
void TestStormWatcher::anotherBoardIsNotJournaledUntilAccepted_data()
{
    QTest::addColumn<QString>("firstSerial");
    QTest::addColumn<QString>("secondSerial");
    QTest::newRow("serial numbers differ") << "SN-1"
                                           << "SN-2";
    // Both boards are on the same bus at once, so their paths differ, and the path is all that
    // tells them apart.
    QTest::newRow("neither has one, the first still attached") << ""
                                                               << "";
}

void TestStormWatcher::anotherBoardIsNotJournaledUntilAccepted()
{
    QFETCH(QString, firstSerial);
    QFETCH(QString, secondSerial);
    Rig rig;
    rig.communication.disconnectDevice();
    rig.board.board.unplug();
    rig.board.board.serialNumber = firstSerial;
    rig.board.plugIn();
    QVERIFY(rig.communication.connectDevice() == 0);
    rig.strike(20);
    rig.watcher->poll();
    const QString first = rig.watcher->board();
    QVERIFY(!first.isEmpty());
    // The spy comes after the first poll, so it sees only the change to the second board and not
    // how the first one was found.
    QSignalSpy changed(rig.watcher.get(), &StormWatcher::boardChanged);

    DemoBoard other;
    other.serialNumber = secondSerial;
    // Joins the bus of the first board, which stays attached; setDevicePath() below makes the
    // choice between them.
    const QString otherPath = other.plugIn(rig.board.bus);
    other.clock().setHostClock([&rig] { return rig.hostMs; });
    other.setClock(rig.pc);
    QVERIFY(other.log().appendEvent(33, other.clock().now(), 0x08));
    rig.communication.disconnectDevice();
    rig.communication.setDevicePath(otherPath);
    QVERIFY(rig.communication.connectDevice() == 0);
    rig.pass(10);
    rig.watcher->poll();
    // The second poll must neither journal the strike nor send boardChanged again, as the signal
    // is expected once.
    rig.watcher->poll();
    QCOMPARE(rig.lines().size(), 1);
    QCOMPARE(changed.count(), 1);
    const QString second = secondSerial.isEmpty() ? otherPath : secondSerial;
    QCOMPARE(changed.first().at(0).toString(), first);
    QCOMPARE(changed.first().at(1).toString(), second);
    QVERIFY(rig.notices->last().at(0).toString().contains(second));

    // The 33 km strike was logged before the board was accepted. It is still in that board's log,
    // so the next poll journals it and nothing is lost by waiting.
    rig.watcher->acceptBoard();
    rig.watcher->poll();
    QCOMPARE(rig.lines().size(), 2);
    QCOMPARE(rig.lines().last().value("board").toString(), second);
    QCOMPARE(rig.lines().last().value("distance_km").toInt(), 33);
    other.unplug();
}

void TestStormWatcher::restartOnTheSameJournal()
{
    Rig rig;
    rig.strikes(4, 14);
    rig.watcher->poll();
    QCOMPARE(rig.events->size(), 4);

    rig.restart();
    rig.strikes(1, 12);
    // The log still holds the first four strikes. The new watcher knows them from the journal and
    // tells only the fifth.
    rig.watcher->poll();
    QCOMPARE(rig.distancesTold(), QVector<int>{12});
    rig.verifyExactlyOnce(5);
    // The tracker goes on with the storm it had.
    QCOMPARE(rig.watcher->trackerState().strikes15, 5);
}

void TestStormWatcher::cutJournalLineIsJournaledAgainOnce()
{
    Rig rig;
    rig.strikes(3, 14);
    rig.watcher->poll();
    // Watcher and journal are let go, in this order, so that the file is closed before it is cut.
    rig.watcher.reset();
    rig.journal.reset();
    // A crash in the middle of the last write.
    QFile file(rig.dir.filePath("lightning.jsonl"));
    // 40 bytes are less than one record, so only the third line is damaged and the two before it
    // stay whole.
    QVERIFY(file.resize(file.size() - 40));

    rig.restart();
    // Opening the journal reports the damaged line once and does not fail, so the watch can go on.
    QCOMPARE(rig.journal->warnings().size(), 1);
    rig.watcher->poll();
    QCOMPARE(rig.events->size(), 1);
    QCOMPARE(rig.events->first().at(1).toJsonObject().value("slot").toInt(), 3);
    // The remains of the cut line must be gone as well: left on a line of their own, they would
    // make a fourth record.
    rig.verifyExactlyOnce(3);
}

void TestStormWatcher::fullLogIsJournaledThenCleared_data()
{
    QTest::addColumn<QVector<int>>("strikesBetweenPolls");
    QTest::newRow("full at the first poll") << QVector<int>{185, 10};
    QTest::newRow("full between polls") << QVector<int>{170, 15, 7};
    // 120 + 70 and then 150 + 40 both bring the board to 190 events, so the log is cleared after
    // the second and the fourth poll, given a threshold above 150 and not above 190.
    QTest::newRow("filled twice") << QVector<int>{120, 70, 150, 40};
}

void TestStormWatcher::fullLogIsJournaledThenCleared()
{
    QFETCH(QVector<int>, strikesBetweenPolls);
    Rig rig(clearing(true));
    int total = 0;
    int clears = 0;
    for (const int count : strikesBetweenPolls) {
        // The distance depends on the batch: 170 strikes are at 22 km, 15 at 21 km and 7 at 20 km.
        rig.strikes(count, 20 + count % 7);
        total += count;
        // Taken before the poll, because the poll may empty the log. It is also the number the
        // logCleared signal has to give.
        const int onBoard = rig.board.board.log().eventCount();
        rig.watcher->poll();
        if (onBoard >= StormWatcher::clearAtEvents) {
            ++clears;
            QCOMPARE(rig.cleared->size(), clears);
            QCOMPARE(rig.cleared->last().at(0).toInt(), onBoard);
            QVERIFY(rig.cleared->last().at(1).toLongLong() >= 0);
            QCOMPARE(rig.board.board.log().eventCount(), 0);
        }
        // The events told add up across the clears, so a strike dropped by a clear, or told again
        // after it, shows at the poll where it happens.
        QCOMPARE(rig.events->size(), total);
    }
    // Keeps a row from passing without a single clear, as it would if the threshold were raised
    // above all its batches.
    QVERIFY(clears > 0);
    rig.verifyExactlyOnce(total);
    QVERIFY(rig.notices->isEmpty());
}

void TestStormWatcher::fullLogIsToldOnce()
{
    Rig rig(clearing(false));
    // Fills the log to its last slot. With clearing off, nothing makes room again, so the state
    // lasts and the second poll must not repeat the notice.
    rig.strikes(LightningHistory::eventSlots);
    rig.watcher->poll();
    rig.watcher->poll();
    QCOMPARE(rig.notices->size(), 1);
    QCOMPARE(rig.notices->first().at(0).toString(), QString("The board's log is full: new strikes are not recorded"));
    QCOMPARE(rig.board.board.log().eventCount(), LightningHistory::eventSlots);
    QCOMPARE(rig.events->size(), LightningHistory::eventSlots);
    QVERIFY(rig.cleared->isEmpty());
}

void TestStormWatcher::unwritableJournalShowsNothingAndKeepsTheLog()
{
#ifdef Q_OS_WIN
    QSKIP("Linux only: setrlimit's file size limit makes the write fail");
#else
    Rig rig(clearing(true));
    rig.strikes(2);
    rig.watcher->poll();
    rig.strikes(StormWatcher::clearAtEvents);

    const qint64 size = QFileInfo(rig.dir.filePath("lightning.jsonl")).size();
    struct rlimit saved
    {
    };
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // Leaves room for 100 bytes, far less than the waiting records need. The write can thus begin
    // and then fail partway, which is harder to undo than one that fails at its first byte.
    limit.rlim_cur = rlim_t(size + 100);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    rig.watcher->poll();
    rig.watcher->poll();
    // The limit is lifted before the checks: a failed check returns at once and would leave the
    // whole process limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(rig.events->size(), 2);
    // Clearing has to wait for the journal. The log is past the threshold, but its strikes are
    // nowhere else yet, so they must stay on the board.
    QVERIFY(rig.cleared->isEmpty());
    QCOMPARE(rig.board.board.log().eventCount(), StormWatcher::clearAtEvents + 2);
    QCOMPARE(rig.notices->size(), 1);
    QVERIFY(rig.notices->first().at(0).toString().contains("Could not write the journal"));

    // With the limit gone, the same strikes are read again, journaled, told and only then cleared.
    // The line count at the end also shows that the failed writes left no partial record behind.
    rig.watcher->poll();
    QCOMPARE(rig.events->size(), StormWatcher::clearAtEvents + 2);
    QCOMPARE(rig.cleared->size(), 1);
    QCOMPARE(rig.notices->size(), 2);
    rig.verifyExactlyOnce(StormWatcher::clearAtEvents + 2);
#endif
}

void TestStormWatcher::unwritableJournalStillTellsTheFullLog()
{
#ifdef Q_OS_WIN
    QSKIP("Linux only: setrlimit's file size limit makes the write fail");
#else
    Rig rig(clearing(false));
    rig.strikes(2);
    rig.watcher->poll();
    // Together with the first two strikes this fills the log exactly.
    rig.strikes(LightningHistory::eventSlots - 2);
    // The size is read before the limit is set, as an argument of the call, so the limit is 100
    // bytes past the journal as it stands.
    withFileSizeLimit(QFileInfo(rig.dir.filePath("lightning.jsonl")).size() + 100, [&rig] { rig.watcher->poll(); });
    QCOMPARE(rig.events->size(), 2);
    const QStringList told = texts(*rig.notices);
    // The two troubles are told side by side: a failed write must not hide that the board has
    // stopped recording.
    QCOMPARE(told.size(), 2);
    QVERIFY2(told.filter("Could not write the journal").size() == 1, qPrintable(told.join('\n')));
    QVERIFY2(told.contains("The board's log is full: new strikes are not recorded"), qPrintable(told.join('\n')));
    QCOMPARE(rig.watcher->logWarning(), QString("The board's log is full: new strikes are not recorded"));
#endif
}

void TestStormWatcher::journalDeletedOrReplacedWhileWatching_data()
{
    QTest::addColumn<QString>("replacement");
    QTest::newRow("deleted") << "nothing";
    QTest::newRow("replaced by a folder") << "folder";
    QTest::newRow("replaced by a link") << "link";
}

// Every event told is in the journal at the path: a new journal takes the events from then on,
// or the watch stops when none can be kept there.
void TestStormWatcher::journalDeletedOrReplacedWhileWatching()
{
    QFETCH(QString, replacement);
    LINUX_ONLY("Windows neither deletes nor replaces a file that is open without sharing", {});
    Rig rig;
    rig.strikes(3, 14);
    rig.watcher->poll();
    const QString path = rig.dir.filePath("lightning.jsonl");
    const QString elsewhere = rig.dir.filePath("elsewhere.txt");
    // The copy holds the first three lines and serves as the target in the link row, where it
    // shows whether the watcher writes through the link.
    QFile::copy(path, elsewhere);
    // On Linux the open journal keeps its file after the name is gone. Writes to it would still
    // succeed, but nobody could find them at the path, so the watcher has to notice the change
    // itself.
    QVERIFY(QFile::remove(path));
    if (replacement == "folder")
        QVERIFY(QDir(rig.dir.path()).mkdir("lightning.jsonl"));
    else if (replacement == "link")
        QVERIFY(QFile::link(elsewhere, path));

    rig.strikes(2, 9);
    rig.watcher->poll();
    rig.strikes(1, 8);
    rig.watcher->poll();
    if (replacement == "nothing") {
        QCOMPARE(rig.restarted->size(), 1);
        QVERIFY(rig.lost->isEmpty());
        QVERIFY2(texts(*rig.notices).filter("was deleted or replaced").size() == 1,
                 qPrintable(texts(*rig.notices).join('\n')));
        // All six strikes are told, but the new file below holds only the last three: the first
        // three went with the deleted file and are not written a second time.
        QCOMPARE(rig.distancesTold(), (QVector<int>{14, 14, 14, 9, 9, 8}));
        QVector<int> atPath;
        for (const QJsonObject &record : rig.lines())
            atPath << record.value("distance_km").toInt();
        QCOMPARE(atPath, (QVector<int>{9, 9, 8}));
    } else {
        QCOMPARE(rig.lost->size(), 1);
        QVERIFY(rig.lost->first().at(0).toString().contains("was deleted or replaced"));
        QVERIFY(!rig.watcher->isRunning());
        // The later strikes are not told, because they could not be kept at the path.
        QCOMPARE(rig.events->size(), 3);
        QFile copy(elsewhere);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // Still the three lines copied at the start, so nothing was appended to the link's target.
        QCOMPARE(copy.readAll().count('\n'), 3);
    }
}

void TestStormWatcher::noEventIsToldBeforeItIsOnTheDisk()
{
    Rig rig;
    const QString path = rig.dir.filePath("lightning.jsonl");
    // The size of the file at the last sync: bytes beyond it are written but not yet known to be
    // on the disk.
    qint64 synced = 0;
    StormJournal::setSyncObserver([&synced, &path] { synced = QFileInfo(path).size(); });
    QStringList unsynced;
    // The slot runs inside the emit, so it sees the file exactly as it is at the moment the event
    // is told.
    QObject::connect(rig.watcher.get(), &StormWatcher::eventJournaled,
                     [&](const LightningHistory::Event &, const QJsonObject &record) {
                         QFile file(path);
                         file.open(QIODevice::ReadOnly);
                         // Has to match the journal's line byte for byte, so a change of the
                         // journal's format needs the same change here.
                         const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
                         // Reads only the part that was synced. A line written but not synced lies
                         // beyond it and is not found.
                         if (!file.read(synced).contains(line))
                             unsynced << QString::fromUtf8(line);
                     });
    rig.strikes(3);
    rig.watcher->poll();
    rig.strikes(2);
    rig.watcher->poll();
    // The observer is shared by all journals and refers to locals of this test, so it is removed
    // before the test can return, and thus before the checks.
    StormJournal::setSyncObserver({});
    QCOMPARE(rig.events->size(), 5);
    QVERIFY2(unsynced.isEmpty(), qPrintable(unsynced.join("")));
}

void TestStormWatcher::clearsAtTheThreshold_data()
{
    QTest::addColumn<int>("onBoard");
    QTest::addColumn<bool>("clears");
    // The minus binds tighter than the stream operator, so the row holds the threshold less one,
    // and then false.
    QTest::newRow("one short") << StormWatcher::clearAtEvents - 1 << false;
    QTest::newRow("at it") << StormWatcher::clearAtEvents << true;
}

void TestStormWatcher::clearsAtTheThreshold()
{
    QFETCH(int, onBoard);
    QFETCH(bool, clears);
    Rig rig(clearing(true));
    rig.strikes(onBoard);
    rig.watcher->poll();
    QCOMPARE(rig.cleared->size(), clears ? 1 : 0);
    QCOMPARE(rig.board.board.log().eventCount(), clears ? 0 : onBoard);
    // All strikes are told in both rows; the threshold decides only about the clearing.
    QCOMPARE(rig.events->size(), onBoard);
}

// Strikes faster than the poll can follow: the log found full says how many may be lost, where
// the user looks, and is cleared.
void TestStormWatcher::logFoundFullSaysWhatMayBeLost()
{
    Rig rig(clearing(true));
    // A poll on the empty log comes first, so the watcher has already seen the board before the
    // burst begins.
    rig.watcher->poll();
    // 10 strikes a second fill the log in 20 s; the poll comes 30 s after that.
    for (int i = 0; i < LightningHistory::eventSlots + 300; ++i) {
        // Unlike in strike(), the result is not checked, because the last 300 strikes come when
        // all slots are taken.
        rig.board.board.log().appendEvent(20, rig.board.board.clock().now(), 0x08);
        rig.passMs(100);
    }
    rig.watcher->poll();
    QCOMPARE(rig.events->size(), LightningHistory::eventSlots);
    QCOMPARE(rig.cleared->size(), 1);
    const QStringList told = texts(*rig.notices);
    QCOMPARE(told.size(), 1);
    const QRegularExpression about("about (\\d+) strikes since .+ may have been lost");
    const QRegularExpressionMatch match = about.match(told.first());
    QVERIFY2(match.hasMatch(), qPrintable(told.first()));
    // The number is an estimate: 200 strikes in 20 s are 10 a second, and 30 s more at that rate
    // make about 300. Being off by one second shifts it by 10, so 30 leaves room for about three
    // seconds.
    QVERIFY2(qAbs(match.captured(1).toInt() - 300) <= 30, qPrintable(told.first()));
    QVERIFY2(rig.watcher->logWarning().endsWith("strikes may have been lost to a full log"),
             qPrintable(rig.watcher->logWarning()));

    // Told once a full log, not at every poll after it.
    rig.strikes(3);
    // The log was cleared, so these three strikes are an ordinary backlog and the old loss is not
    // told again.
    rig.watcher->poll();
    QCOMPARE(rig.notices->size(), 1);
}

void TestStormWatcher::disturbersAreJournaledButAreNoStrikes_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("as they come") << false;
    QTest::newRow("read back on a restart") << true;
}

void TestStormWatcher::disturbersAreJournaledButAreNoStrikes()
{
    QFETCH(bool, restart);
    Rig rig;
    // No time passes between these four, so their times are equal. They must still be four events,
    // also when a restarted watcher compares them with the journal.
    rig.strike(20, 0x08);
    rig.strike(18, 0x04);
    rig.strike(16, 0x01);
    // A source byte of 0 counts as lightning, as the last of the kinds expected below shows.
    rig.strike(14, 0x00);
    rig.watcher->poll();
    if (restart) {
        rig.restart();
        rig.watcher->poll();
        QVERIFY(rig.events->isEmpty());
    }
    QStringList kinds;
    for (const QJsonObject &record : rig.lines())
        kinds << record.value("kind").toString();
    QCOMPARE(kinds, (QStringList{"lightning", "disturber", "noise", "lightning"}));
    // Only the strikes at 20 and 14 km count. The disturber at 18 km and the noise at 16 km are in
    // the journal but move neither the count nor the distance.
    QCOMPARE(rig.watcher->trackerState().strikes15, 2);
    QCOMPARE(rig.watcher->trackerState().distanceKm, 14);
}

void TestStormWatcher::alertsFireOnceThroughTheWatcher()
{
    StormWatcher::Options options;
    options.tracker.alertKm = 10;
    options.tracker.allClearMinutes = 30;
    Rig rig(options);
    QSignalSpy states(rig.watcher.get(), &StormWatcher::trackerChanged);
    // With the limit at 10 km, 24, 17 and 12 raise nothing, 8 raises the alert, and 6, 5 and the
    // second 8 do not repeat it.
    for (const int km : {24, 17, 12, 8, 6, 5, 8, 12}) {
        rig.strike(km);
        rig.pass(60);
        rig.watcher->poll();
    }
    // One change of state for each poll, as each brought a new strike.
    QCOMPARE(states.size(), 8);
    QCOMPARE(rig.alerts->size(), 1);
    const StormTracker::Alert nearby = rig.alerts->first().at(0).value<StormTracker::Alert>();
    QCOMPARE(nearby.kind, StormTracker::Alert::Nearby);
    QCOMPARE(nearby.distanceKm, 8);

    // No strike within range for half an hour, the board away for part of it.
    rig.pass(20 * 60);
    rig.board.board.unplug();
    rig.watcher->poll();
    rig.pass(11 * 60);
    // The board is still unplugged, so the all-clear comes from the clock alone. The last strike
    // was at minute 7 and it is now minute 39, which makes 32 min without one; at the poll before,
    // it was 21.
    rig.watcher->poll();
    QCOMPARE(rig.alerts->size(), 2);
    QCOMPARE(rig.alerts->last().at(0).value<StormTracker::Alert>().kind, StormTracker::Alert::AllClear);
    QVERIFY(states.last().at(0).value<StormTracker::State>().summary().startsWith("All clear since "));
    rig.watcher->poll();
    QCOMPARE(rig.alerts->size(), 2);
}

void TestStormWatcher::restartRaisesNoAlertAgain()
{
    StormWatcher::Options options;
    options.tracker.alertKm = 10;
    Rig rig(options);
    for (const int km : {12, 8, 6})
        rig.strike(km), rig.pass(60);
    rig.watcher->poll();
    QCOMPARE(rig.alerts->size(), 1);

    rig.restart();
    rig.pass(60);
    rig.strike(5);
    rig.watcher->poll();
    rig.pass(60);
    rig.watcher->poll();
    QCOMPARE(rig.distancesTold(), QVector<int>{5});
    // The strike at 5 km is within the limit, but the storm read back from the journal had its
    // alert before the restart.
    QVERIFY(rig.alerts->isEmpty());
    QVERIFY(rig.watcher->trackerState().storm);
}

void TestStormWatcher::settingsFollowTheBoard()
{
    Rig rig;
    rig.strike(20);
    rig.watcher->poll();
    // The noise floor is bits 4 to 6 of register 1, so it is shifted down by 4 and cut to three
    // bits.
    QCOMPARE(rig.lines().last().value("settings").toObject().value("noise_floor").toInt(),
             (rig.board.board.chip().readRegister(1) >> 4) & 7);
    // A change made through the communication is in force from then on, without another readout.
    QCOMPARE(rig.communication.modifyRegister(1, 0x70, 0x50), 0);
    // The mask 0x3E covers bits 1 to 5, and 0x1C puts 14 there, which the record gives as outdoor.
    // The call before it puts 0x50 under the mask 0x70, which reads back as noise floor 5.
    QCOMPARE(rig.communication.modifyRegister(0, 0x3E, 0x1C), 0);
    rig.strike(18);
    rig.watcher->poll();
    const QJsonObject settings = rig.lines().last().value("settings").toObject();
    QCOMPARE(settings.value("noise_floor").toInt(), 5);
    QCOMPARE(settings.value("gain").toString(), QString("outdoor"));
}

void TestStormWatcher::scriptedStormApproachingAndLeaving()
{
    StormWatcher::Options options;
    options.tracker.alertKm = 10;
    Rig rig(options);
    rig.board.board.playStorm(storm("approaching-leaving.csv"));
    const qint64 start = rig.pc.toSecsSinceEpoch();
    // One state for each minute, counted from 0: the state after minute 17 is at index 16.
    QVector<StormTracker::State> states;
    for (int minute = 1; minute <= 70; ++minute) {
        rig.pass(60);
        rig.watcher->poll();
        states << rig.watcher->trackerState();
    }
    // A poll a minute, right on each strike: at 17 min the storm is overhead for the first time.
    const StormTracker::State overhead = states.at(16);
    QCOMPARE(overhead.distanceKm, 1);
    QCOMPARE(overhead.nearestKm, 1);
    // 1020 s are the 17 minutes since the start.
    QCOMPARE(overhead.nearestTime, start + 1020);
    QCOMPARE(overhead.strikes15, 15);
    QCOMPARE(overhead.summary(), QString("Storm overhead, approaching 2.3 km/min, 15 strikes in 15 min"));
    const StormTracker::State leaving = states.at(32);
    QCOMPARE(leaving.distanceKm, 40);
    QCOMPARE(leaving.trend, StormTracker::Trend::Leaving);
    QCOMPARE(leaving.summary(), QString("Storm 40 km, leaving 3.2 km/min, 15 strikes in 15 min"));
    QCOMPARE(leaving.strikes60, 33);
    // The all-clear 30 min after the last strike within range (40 km at 33 min).
    QVERIFY(states.at(61).storm);
    QVERIFY(!states.at(62).storm);
    // 1980 s are minute 33 and 1800 s the half hour after it, so the storm ends at minute 63,
    // index 62, and is still on at index 61.
    QCOMPARE(states.at(62).allClearSince, start + 1980 + 1800);

    QCOMPARE(rig.alerts->size(), 2);
    // A strike at exactly the limit of 10 km raises the alert already.
    QCOMPARE(rig.alerts->at(0).at(0).value<StormTracker::Alert>().distanceKm, 10);
    QCOMPARE(rig.alerts->at(1).at(0).value<StormTracker::Alert>().kind, StormTracker::Alert::AllClear);
    rig.verifyExactlyOnce(37);
}

void TestStormWatcher::scriptedBurstFillsTheLogTwice()
{
    Rig rig(clearing(true));
    rig.board.board.playStorm(storm("burst-500.csv"));
    // At a poll a second the log is cleared as soon as it reaches the threshold, so it does not
    // run full and no notice is due. What is left after the second clear stays on the board,
    // already journaled.
    for (int second = 0; second < 75; ++second) {
        rig.pass(1);
        rig.watcher->poll();
    }
    QCOMPARE(rig.cleared->size(), 2);
    rig.verifyExactlyOnce(500);
    QVERIFY(rig.notices->isEmpty());
}

// The burst fills a log in 24 s: at the default interval the poll comes sooner as it goes on, and
// back to the interval after it.
void TestStormWatcher::scriptedBurstAtTheDefaultIntervalLosesNothing()
{
    Rig rig(clearing(true));
    rig.board.board.playStorm(storm("burst-500.csv"));
    rig.watcher->poll();
    rig.pollFor(120);
    rig.verifyExactlyOnce(500);
    QVERIFY2(rig.notices->isEmpty(), qPrintable(texts(*rig.notices).join('\n')));
    QVERIFY(rig.cleared->size() >= 2);
    QVERIFY(rig.watcher->logWarning().isEmpty());
    // The burst is over well before the 120 s are up, so the shortened wait must have gone back to
    // the default by now.
    QCOMPARE(rig.watcher->nextPollMs(), StormWatcher::defaultIntervalMs);
}

void TestStormWatcher::scriptedPauseGivesTheAllClearOnce()
{
    Rig rig;
    rig.board.board.playStorm(storm("pause-31-min.csv"));
    const qint64 start = rig.pc.toSecsSinceEpoch();
    int stormPolls = 0;
    // 600 steps of 10 s are 100 minutes, enough for both storms and the quiet half hour after the
    // second.
    for (int step = 0; step < 60 * 10; ++step) {
        rig.pass(10);
        rig.watcher->poll();
        // A bool adds 0 or 1, so this counts the polls at which a storm was on.
        stormPolls += rig.watcher->trackerState().storm;
        // The first storm's last strike is at 1200 s. The steps of 10 s land exactly on 2990 s,
        // when the storm must still be on, and on 3000 s, when the half hour is full. The pause
        // lasts only a minute longer than that.
        if (rig.pc.toSecsSinceEpoch() - start == 1200 + 1790)
            QVERIFY(rig.watcher->trackerState().storm);
        if (rig.pc.toSecsSinceEpoch() - start == 1200 + 1800)
            QCOMPARE(rig.watcher->trackerState().summary(),
                     "All clear since " + QDateTime::fromSecsSinceEpoch(start + 3000).toString("hh:mm"));
    }
    QCOMPARE(rig.alerts->size(), 2); // after the first storm and after the second
    QCOMPARE(rig.alerts->first().at(0).value<StormTracker::Alert>().time, start + 3000);
    QVERIFY(stormPolls > 0);
    rig.verifyExactlyOnce(25);
}

void TestStormWatcher::clockChangeLosesNoStrike_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("lastTime");
    QTest::addColumn<QString>("lastBoardTime");
    QTest::addColumn<QString>("lastListed");
    // The board clock set 45 min before the change, then a strike a minute for 90 min.
    QTest::newRow("spring, Berlin") << QByteArray("Europe/Berlin")
                                    << QDateTime(QDate(2024, 3, 31), QTime(0, 15), Qt::UTC)
                                    << "2024-03-31T03:44:30+02:00"
                                    << "2024-03-31T02:44:30"
                                    << "31.03.2024 03:44:30";
    // The start is 02:15 in Berlin and the last strike comes 89 min 30 s later, at 01:44:30 UTC.
    // The board, still on the old offset, shows 03:44:30, while the PC, back on winter time, shows
    // 02:44:30.
    QTest::newRow("autumn, Berlin") << QByteArray("Europe/Berlin")
                                    << QDateTime(QDate(2024, 10, 27), QTime(0, 15), Qt::UTC)
                                    << "2024-10-27T02:44:30+01:00"
                                    << "2024-10-27T03:44:30"
                                    << "27.10.2024 02:44:30";
    QTest::newRow("spring, New York") << QByteArray("America/New_York")
                                      << QDateTime(QDate(2024, 3, 10), QTime(6, 15), Qt::UTC)
                                      << "2024-03-10T03:44:30-04:00"
                                      << "2024-03-10T02:44:30"
                                      << "10.03.2024 03:44:30";
    QTest::newRow("autumn, Sydney") << QByteArray("Australia/Sydney")
                                    << QDateTime(QDate(2024, 4, 6), QTime(15, 15), Qt::UTC)
                                    << "2024-04-07T02:44:30+10:00"
                                    << "2024-04-07T03:44:30"
                                    << "07.04.2024 02:44:30";
    QTest::newRow("no daylight saving, Tokyo")
        << QByteArray("Asia/Tokyo") << QDateTime(QDate(2024, 3, 31), QTime(0, 15), Qt::UTC)
        << "2024-03-31T10:44:30+09:00"
        << "2024-03-31T10:44:30"
        << "31.03.2024 10:44:30";
}

// The board's clock runs on through the PC's change of offset; its times name moments through
// the offset in force when it was set, so the strikes of the hour a clock skips or repeats are
// journaled once each, at their moment, and the history read lists them the same.
void TestStormWatcher::clockChangeLosesNoStrike()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, start);
    QFETCH(QString, lastTime);
    QFETCH(QString, lastBoardTime);
    QFETCH(QString, lastListed);
    if (!LocalZone::applies)
        QSKIP("the local zone follows TZ on Unix only");
    // Has to come before the Rig and outlast it, because each conversion to local time from here
    // on goes through this zone.
    const LocalZone local(zone);
    constexpr int strikes = 90;
    QString script;
    // Strikes come 30 s past each minute and polls on the full minute, so each poll finds exactly
    // one new strike. The last is at 30 + 60 * 89 = 5370 s.
    for (int i = 0; i < strikes; ++i)
        script += QStringLiteral("%1,20\n").arg(30 + 60 * i);
    EmulatedStorm storm;
    QString error;
    QVERIFY2(storm.parse(script, error), qPrintable(error));

    Rig rig({}, start.toLocalTime());
    rig.board.board.playStorm(storm);
    for (int minute = 0; minute < strikes; ++minute) {
        rig.pass(60);
        rig.watcher->poll();
    }

    const QVector<QJsonObject> records = rig.lines();
    QCOMPARE(records.size(), strikes);
    // The wall time of the start, taken as if it were UTC. Seconds added to it cross no change of
    // offset, just as the board's own clock runs straight on.
    const QDateTime setTo(start.toLocalTime().date(), start.toLocalTime().time(), Qt::UTC);
    for (int i = 0; i < strikes; ++i) {
        const qint64 moment = start.toSecsSinceEpoch() + 30 + 60 * i;
        const QDateTime time = QDateTime::fromString(records.at(i).value("time").toString(), Qt::ISODate);
        QCOMPARE(time.toSecsSinceEpoch(), moment);
        // The moment alone would not do: the offset written must also be the one in force then, as
        // it tells the two passes of a repeated hour apart.
        QCOMPARE(time.offsetFromUtc(), QDateTime::fromSecsSinceEpoch(moment).offsetFromUtc());
        QCOMPARE(records.at(i).value("board_time").toString(),
                 setTo.addSecs(30 + 60 * i).toString("yyyy-MM-dd'T'HH:mm:ss"));
    }
    QCOMPARE(records.last().value("time").toString(), lastTime);
    QCOMPARE(records.last().value("board_time").toString(), lastBoardTime);
    // At minute 90 the last hour holds the strikes from 30.5 to 89.5 min, which are 60. An hour
    // skipped or counted twice would change that.
    QCOMPARE(rig.watcher->trackerState().strikes60, 60);

    // Reads the board's log by itself, without watcher or journal, and must arrive at the same
    // moments.
    LightningHistory history;
    QVERIFY(history.read(rig.communication, rig.pc));
    QCOMPARE(history.events().size(), strikes);
    for (int i = 0; i < strikes; ++i)
        QCOMPARE(history.events().at(i).correctedTime, start.toSecsSinceEpoch() + 30 + 60 * i);
    QVERIFY(LightningHistory::exportText(history.events()).endsWith(lastListed + ";20\n"));

    // Read again after a restart, the journal knows every one of them.
    rig.restart();
    // The board times are the same as before, so the restarted watcher must match all 90 with the
    // journal, those of the changed hour included.
    rig.watcher->poll();
    QCOMPARE(rig.events->size(), 0);
    rig.verifyExactlyOnce(strikes);
}

// A QCoreApplication is enough, as no window is opened. The moc file is included below because the
// class with Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestStormWatcher)
#include "tst_stormwatcher.moc"
