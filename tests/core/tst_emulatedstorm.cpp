/*
 * Checks storm scripts, which are text lines of seconds, distance and an optional kind, from the
 * parser to the log of an emulated board. The parsing tests compare strikes and error texts
 * directly. The playback tests hand a storm to a board, move a host clock by hand and then let the
 * due strikes be logged, either by logDueStrikes or by a log read through the firmware. The last
 * test sets environment variables before it builds an installed board. These belong to the whole
 * process, so it has to clear them again.
 */
#include "emulator/EmulatedStorm.h"
#include "emulator/InstalledDemoBoard.h"
#include "sensor/LightningHistory.h"
#include "sensor/YW3108Communication.h"
#include "support/BoardOnBus.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// YW3108_TEST_DATA has to be a string literal set by the build, because it is joined to "/storms/"
// at compile time.
const QString storms = QStringLiteral(YW3108_TEST_DATA "/storms/");

// A board on the emulated bus, its clock on the test's host clock.
struct StormRig
{
    // With the drift at zero a board second equals a host second, so the scripted times can be
    // compared exactly. The lambda holds this, so a rig must stay where it was built and not be
    // copied or moved.
    StormRig()
    {
        rig.board.clock().setHostClock([this] { return hostMs; });
        rig.board.clock().setDriftPpm(0);
    }
    // Moves the host clock only. Nothing reaches the log until logDueStrikes or a log read through
    // the firmware runs.
    void pass(double seconds) { hostMs += qint64(seconds * 1000); }
    QDateTime boardNow() { return rig.board.clock().now(); }

    // Declared before rig, so it is initialised before the board and outlives it, and the clock's
    // callback finds it throughout.
    qint64 hostMs = QDateTime(QDate(2024, 6, 1), QTime(21, 0), Qt::UTC).toMSecsSinceEpoch();
    BoardOnBus rig;
};

// The log's events as "km@seconds after start", seconds of board time.
QStringList logged(const EmulatedLogMemory &log, const QDateTime &start)
{
    QStringList events;
    // Entry 0 holds the log's reference time, not an event, so events start at 1. An entry has 8
    // bytes: distance in byte 0, then day, month, year since 2000, hour, minute and second in
    // bytes 2 to 7.
    for (int k = 1; k <= log.eventCount(); ++k) {
        const QByteArray r = log.bytes().mid(k * 8, 8);
        const QDateTime time(QDate(2000 + quint8(r[4]), quint8(r[3]), quint8(r[2])),
                             QTime(quint8(r[5]), quint8(r[6]), quint8(r[7])), Qt::UTC);
        // The log keeps whole seconds, so a strike scripted for 10.5 s reads as 10 here.
        events << QStringLiteral("%1@%2").arg(quint8(r[0])).arg(start.secsTo(time));
    }
    return events;
}

} // namespace

class TestEmulatedStorm : public QObject
{
    Q_OBJECT

private slots:
    void readsItsLines_data();
    void readsItsLines();
    void refusesWhatIsNoStorm_data();
    void refusesWhatIsNoStorm();
    void shippedStormsLoad_data();
    void shippedStormsLoad();
    void strikesAreLoggedWhenTheirTimeComes();
    void timeScaleRunsTheBoardFaster();
    void fullLogLosesStrikesAndClockSetStartsItOver();
    void entryPointKnobs();
};

void TestEmulatedStorm::readsItsLines_data()
{
    QTest::addColumn<QString>("text");
    // A line without a kind counts as lightning, source 8. The "kinds" row gives the other two, 4
    // for a disturber and 1 for noise.
    QTest::addColumn<QString>("strikes"); // ms:km:source
    QTest::newRow("plain") << "10,20\n20.5,18\n"
                           << "10000:20:8 20500:18:8";
    QTest::newRow("header, comments, blank lines, CR LF")
        << "# a test\r\nseconds,distance_km\r\n\r\n0,63\r\n1.25, 1 \r\n"
        << "0:63:8 1250:1:8";
    QTest::newRow("kinds") << "1,10,lightning\n2,11,disturber\n3,12,noise\n"
                           << "1000:10:8 2000:11:4 3000:12:1";
    // The strike at 2 s moves to the front, while the two at 5 s keep the order of the text, 1 km
    // before 3 km.
    QTest::newRow("out of order, kept stable") << "5,1\n2,2\n5,3\n"
                                               << "2000:2:8 5000:1:8 5000:3:8";
    // A text without strikes is accepted as a storm in which nothing happens.
    QTest::newRow("empty") << ""
                           << "";
}

void TestEmulatedStorm::readsItsLines()
{
    QFETCH(QString, text);
    QFETCH(QString, strikes);
    EmulatedStorm storm;
    QString error;
    QVERIFY2(storm.parse(text, error), qPrintable(error));
    QStringList parsed;
    for (const EmulatedStorm::Strike &s : storm.strikes())
        parsed << QStringLiteral("%1:%2:%3").arg(s.ms).arg(s.distanceKm).arg(s.source);
    QCOMPARE(parsed.join(' '), strikes);
}

void TestEmulatedStorm::refusesWhatIsNoStorm_data()
{
    QTest::addColumn<QString>("text");
    // Only the start of the message is compared, so a row may leave out wording it does not depend
    // on.
    QTest::addColumn<QString>("message");
    QTest::newRow("one field") << "10\n"
                               << "line 1: expected seconds,distance_km[,kind]";
    QTest::newRow("four fields") << "10,2,noise,x\n"
                                 << "line 1: expected";
    QTest::newRow("negative time") << "1,2\n-5,10\n"
                                   << "line 2: \"-5\" is no time";
    QTest::newRow("no number") << "1,2\nsoon,10\n"
                               << "line 2: \"soon\" is no time";
    QTest::newRow("not finite") << "1,2\ninf,10\n"
                                << "line 2: \"inf\" is no time";
    // The value is a finite number and its 1e15 ms would fit into 64 bits, so the parser has to
    // refuse it by range.
    QTest::newRow("far future") << "1e12,10\n"
                                << "line 1:";
    QTest::newRow("distance 0") << "1,0\n"
                                << "line 1: \"0\" is no distance the sensor gives";
    QTest::newRow("distance 64") << "1,64\n"
                                 << "line 1: \"64\" is no distance";
    QTest::newRow("unknown kind") << "1,10,hail\n"
                                  << "line 1: \"hail\" is no kind of event";
    QTest::newRow("binary") << QString::fromLatin1("\x01\x02,\xff\n") << "line 1:";
}

void TestEmulatedStorm::refusesWhatIsNoStorm()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    EmulatedStorm storm;
    QString error;
    QVERIFY(!storm.parse(text, error));
    QVERIFY2(error.startsWith(message), qPrintable(error));
    // In the rows whose first line is good, this shows that strikes read before the bad line are
    // not kept.
    QVERIFY(storm.strikes().isEmpty());
}

void TestEmulatedStorm::shippedStormsLoad_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("lastSeconds");
    QTest::newRow("approaching and leaving") << "approaching-leaving.csv" << 37 << 2100.0;
    QTest::newRow("burst of 500 in 60 s") << "burst-500.csv" << 500 << 69.88;
    QTest::newRow("31 minutes without lightning") << "pause-31-min.csv" << 25 << 3300.0;
}

void TestEmulatedStorm::shippedStormsLoad()
{
    QFETCH(QString, file);
    QFETCH(int, count);
    QFETCH(double, lastSeconds);
    EmulatedStorm storm;
    QString error;
    QVERIFY2(storm.load(storms + file, error), qPrintable(error));
    QCOMPARE(storm.strikes().size(), count);
    // Adding 0.5 rounds to the nearest millisecond. A product such as 69.88 * 1000 may come out
    // just under 69880, and the plain cast would then cut it to 69879.
    QCOMPARE(storm.strikes().last().ms, qint64(lastSeconds * 1000 + 0.5));
    QVERIFY(storm.strikes().first().ms - storm.strikes().first().ms <= 60000);
}

void TestEmulatedStorm::strikesAreLoggedWhenTheirTimeComes()
{
    StormRig s;
    EmulatedStorm storm;
    QString error;
    QVERIFY(storm.parse("5,30\n10.5,25\n20,20,disturber\n", error));
    s.rig.board.playStorm(storm);
    // The host clock moves only through pass, so this is also the moment at which playStorm
    // started the storm.
    const QDateTime start = s.boardNow();
    QCOMPARE(s.rig.board.log().eventCount(), 0);

    s.pass(4.9);
    s.rig.board.logDueStrikes();
    QCOMPARE(logged(s.rig.board.log(), start), QStringList());
    // The board is now at 11.9 s, past the strikes at 5 and 10.5 s and short of the one at 20 s.
    s.pass(7);
    s.rig.board.logDueStrikes();
    QCOMPARE(logged(s.rig.board.log(), start), (QStringList{"30@5", "25@10"}));

    // Through the firmware: a read of the log finds what fell due meanwhile, on the board's clock.
    s.rig.plugIn();
    YW3108Communication communication;
    QCOMPARE(communication.connectDevice(), 0);
    // The time passes after connecting, so it is the read below that has to log the strike at 20
    // s. The board then stands at 71.9 s, which is why the PC time given is 72 s after the start.
    s.pass(60);
    LightningHistory history;
    QVERIFY(history.read(communication, QDateTime(start.date(), start.time()).addSecs(72)));
    QCOMPARE(history.events().size(), 3);
    QCOMPARE(history.events().at(2).distance, 20);
    QCOMPARE(history.events().at(2).kind, LightningHistory::Kind::Disturber);
    QCOMPARE(history.events().at(2).recordedTime, start.addSecs(20).toSecsSinceEpoch());
    QCOMPARE(history.referenceTime(), start);
}

void TestEmulatedStorm::timeScaleRunsTheBoardFaster()
{
    StormRig s;
    EmulatedStorm storm;
    QString error;
    QVERIFY(storm.load(storms + "approaching-leaving.csv", error));
    s.rig.board.clock().setTimeScale(60);
    s.rig.board.playStorm(storm);
    const QDateTime start = s.boardNow();
    // Ten PC seconds are ten board minutes.
    s.pass(10);
    s.rig.board.logDueStrikes();
    QCOMPARE(start.secsTo(s.boardNow()), 600);
    // Script times are board seconds, so the faster clock brings on ten minutes of storm. The
    // strike at exactly 600 s is already in, so a strike is due once its time is reached, not only
    // after it.
    QCOMPARE(logged(s.rig.board.log(), start), (QStringList{"63@60", "63@120", "40@180", "37@240", "34@300", "31@360",
                                                            "27@420", "24@480", "20@540", "40@570", "17@600"}));
}

void TestEmulatedStorm::fullLogLosesStrikesAndClockSetStartsItOver()
{
    StormRig s;
    EmulatedStorm storm;
    QString error;
    QVERIFY(storm.load(storms + "burst-500.csv", error));
    s.rig.board.playStorm(storm);
    s.pass(40);
    s.rig.board.logDueStrikes();
    // By 40 s 251 strikes have fallen due, at 10 s and each 0.12 s after. The log takes 198 and
    // the rest are lost.
    QCOMPARE(s.rig.board.log().eventCount(), 198);

    // Setting the clock to the time it already shows still clears the log, while the storm goes on
    // from where it was.
    s.rig.board.setClock(s.boardNow());
    QCOMPARE(s.rig.board.log().eventCount(), 0);
    s.pass(10);
    s.rig.board.logDueStrikes();
    // Strikes 251 to 333 (at 10 s + 0.12 s each) fall due in those ten seconds.
    QCOMPARE(s.rig.board.log().eventCount(), 83);
    s.pass(60);
    s.rig.board.logDueStrikes();
    // The 166 strikes left would make 249 with the 83 logged, so the log is full again at 198.
    QCOMPARE(s.rig.board.log().eventCount(), 198);
}

void TestEmulatedStorm::entryPointKnobs()
{
    QTemporaryDir dir;
    {
        // Strikes far from the 120 board seconds the test lets pass: the board's clock runs from
        // its start, some real time before the test takes it over.
        const QString storm = dir.filePath("two-strikes.csv");
        QFile file(storm);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("seconds,distance_km\n30,15\n600,14\n") > 0);
        file.close();
        qputenv("YW3108_EMULATED_STORM", QFile::encodeName(storm));
        qputenv("YW3108_EMULATED_TIME_SCALE", "120");
        InstalledDemoBoard installed(false);
        QVERIFY2(installed.setupError.isEmpty(), qPrintable(installed.setupError));
        QVERIFY(installed.isPlugged());
        // The demo storm is gone; the scripted one starts with the board.
        QCOMPARE(installed.board.log().eventCount(), 0);
        qint64 hostMs = 0;
        installed.board.clock().setHostClock([&hostMs] { return hostMs; });
        const QDateTime before = installed.board.clock().now();
        // One host second at scale 120 makes 120000 board ms, and 350 ppm of that is 42 ms. The 30
        // s strike is then due. The one at 600 s would need about 4 real seconds to have gone by
        // before the takeover.
        hostMs += 1000;
        installed.board.logDueStrikes();
        // 120 board seconds, less the demo board's drift of 350 ppm slow.
        QCOMPARE(before.msecsTo(installed.board.clock().now()), 120000 - 42);
        QCOMPARE(installed.board.log().eventCount(), 1);
    }
    // The storm and time scale set above still apply here, so frame timing is tried together with
    // them.
    for (const QByteArray timing : {"0", "1"}) {
        qputenv("YW3108_EMULATED_FRAME_TIMING", timing);
        for (const bool chosen : {false, true}) {
            InstalledDemoBoard installed(chosen);
            QVERIFY2(installed.setupError.isEmpty(), qPrintable(installed.setupError));
            QCOMPARE(installed.bus.frameTiming(), timing == "1");
        }
    }
    qunsetenv("YW3108_EMULATED_FRAME_TIMING");
    const QList<QPair<QByteArray, QByteArray>> refused = {
        {"YW3108_EMULATED_FRAME_TIMING", "yes"},
        {"YW3108_EMULATED_STORM", QFile::encodeName(dir.filePath("missing.csv"))},
        {"YW3108_EMULATED_TIME_SCALE", "fast"},
        {"YW3108_EMULATED_TIME_SCALE", "0"},
    };
    // Each round clears all three variables first, so just one bad value is set and the error has
    // to point to it. For the storm that means the file name, for the others the variable's name.
    for (const auto &knob : refused) {
        qunsetenv("YW3108_EMULATED_FRAME_TIMING");
        qunsetenv("YW3108_EMULATED_STORM");
        qunsetenv("YW3108_EMULATED_TIME_SCALE");
        qputenv(knob.first.constData(), knob.second);
        InstalledDemoBoard installed(false);
        QVERIFY2(installed.setupError.contains(knob.first == "YW3108_EMULATED_STORM" ? QByteArray("missing.csv")
                                                                                     : knob.first),
                 qPrintable(installed.setupError));
    }
    qunsetenv("YW3108_EMULATED_FRAME_TIMING");
    qunsetenv("YW3108_EMULATED_STORM");
    qunsetenv("YW3108_EMULATED_TIME_SCALE");
}

// The moc include below is needed because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestEmulatedStorm)
#include "tst_emulatedstorm.moc"
