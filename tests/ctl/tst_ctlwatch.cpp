#include "support/BoardForm.h"
#include "support/CtlProcess.h"
#include "support/LinuxOnly.h"
#include "support/TestSeams.h"
#include "watch/StormJournal.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <csignal>
#endif

// yw3108ctl watch end to end: the real executable against the emulated board, which plays a
// scripted storm of the test's; each run meets a board of its own.
namespace {

// Far above what a watch of the tests takes: only a hung tool reaches it.
constexpr int hungMs = 30000;

struct WatchRun
{
    explicit WatchRun(const QString &storm = {})
    {
        if (!storm.isEmpty()) {
            QFile file(dir.filePath("storm.csv"));
            if (file.open(QIODevice::WriteOnly))
                file.write(storm.toUtf8());
        }
        environment << "YW3108_BOARD=emulated" << QString::fromLatin1(dataHomeVariable() + '=') + dir.path()
                    << BoardForm::current().environment();
        if (!storm.isEmpty())
            environment << "YW3108_EMULATED_STORM=" + dir.filePath("storm.csv");
    }
    QString journalPath() const { return dir.filePath("yw3108/lightning.jsonl"); }
    QList<QByteArray> journal(const QString &path = {}) const
    {
        QFile file(path.isEmpty() ? journalPath() : path);
        file.open(QIODevice::ReadOnly);
        QList<QByteArray> lines = file.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // The tool running in the background, for the tests that stop it.
    void start(const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("YW3108_EMULATED_UNPLUG_AFTER");
        for (const QString &variable : environment)
            env.insert(variable.section('=', 0, 0), variable.section('=', 1));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(YW3108CTL_PATH), QStringList{"watch"} + arguments);
    }
    // Waits for that many lines of standard output.
    QList<QByteArray> readLines(int count)
    {
        QList<QByteArray> lines;
        while (lines.size() < count && (process.canReadLine() || process.waitForReadyRead(hungMs)))
            while (lines.size() < count && process.canReadLine())
                lines << process.readLine().trimmed();
        return lines;
    }
#ifndef Q_OS_WIN
    // Ends the tool as a user would, between two polls; its exit code, or -1 for a hung tool.
    // Windows' own way, Ctrl+Break, does not reach a process in the background under Wine 8:
    // the cases that use this are Linux's.
    int terminate()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        return finished();
    }
#endif
    int finished()
    {
        if (!process.waitForFinished(hungMs) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        return process.exitCode();
    }
    // The rest of standard output, line by line.
    QList<QByteArray> restOfLines()
    {
        QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
        if (lines == QList<QByteArray>{QByteArray()})
            lines.clear();
        return lines;
    }

    QTemporaryDir dir;
    QStringList environment;
    QProcess process;
};

// count strikes at the same moment, seconds after the start, km away.
QString strikesAt(double seconds, int count, int km)
{
    QString lines;
    for (int i = 0; i < count; ++i)
        lines += QStringLiteral("%1,%2\n").arg(seconds).arg(km);
    return lines;
}

void verifyDistinctRecords(const QList<QByteArray> &lines)
{
    QSet<QString> keys;
    for (const QByteArray &line : lines) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), line.constData());
        keys.insert(StormJournal::key(document.object()));
    }
    QCOMPARE(keys.size(), lines.size());
}

} // namespace

class TestCtlWatch : public QObject
{
    Q_OBJECT

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data();
    void usageErrors_data();
    void usageErrors();
    void jsonlLinesAreTheJournal();
    void csvOnRequest();
    void untilAlertEndsAtTheFirstAlert_data();
    void untilAlertEndsAtTheFirstAlert();
    void fullLogIsJournaledThenCleared();
    void fullLogIsToldOnce();
    void boardThatLeavesIsWaitedFor();
    void boardThatComesBackIsTheOneWatched();
    void journalDeletedWhileWatching_data();
    void journalDeletedWhileWatching();
    void fullLogFoundSaysWhatMayBeLost();
    void sigtermEndsWithTheJournalWhole();
    void journalIntactAfterSigkill();
    void journalInUseIsRefused();
};

void TestCtlWatch::initTestCase_data()
{
    BoardForm::addRows();
}

void TestCtlWatch::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("interval too short") << QStringList{"watch", "--interval", "0.1"} << "--interval needs seconds";
    QTest::newRow("interval no number") << QStringList{"watch", "--interval=soon"} << "--interval needs seconds";
    QTest::newRow("negative for") << QStringList{"watch", "--for", "-1"} << "--for needs seconds";
    QTest::newRow("alert at 0 km") << QStringList{"watch", "--alert-km", "0"} << "--alert-km needs a distance";
    QTest::newRow("alert out of range") << QStringList{"watch", "--alert-km", "63"} << "--alert-km needs a distance";
    QTest::newRow("jsonl and csv") << QStringList{"watch", "--jsonl", "--csv"} << "exclude each other";
    QTest::newRow("json") << QStringList{"watch", "--json"} << "--jsonl";
    QTest::newRow("jsonl and pretty") << QStringList{"watch", "--jsonl", "--pretty"}
                                      << "--jsonl and --pretty exclude each other";
    QTest::newRow("an argument") << QStringList{"watch", "now"} << "takes no arguments";
    QTest::newRow("watch's option elsewhere")
        << QStringList{"read", "1", "--until-alert"} << "--until-alert is an option of watch only";
    QTest::newRow("journal without a value") << QStringList{"watch", "--journal"} << "needs a value";
}

void TestCtlWatch::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    WatchRun run;
    const CtlResult result = runCtl(arguments, run.environment);
    verifyCtlFailure(result, 64);
    QVERIFY2(result.err.contains(says.toLocal8Bit()), result.err.constData());
    QVERIFY(!QFile::exists(run.journalPath()));
}

void TestCtlWatch::jsonlLinesAreTheJournal()
{
    // The demo board's log: every event journaled by the first poll, then the watch ends.
    WatchRun run;
    const CtlResult result = runCtl({"watch", "--jsonl", "--for", "0"}, run.environment);
    QCOMPARE(result.code, 0);
    const QList<QByteArray> printed = result.out.trimmed().split('\n');
    QVERIFY(printed.size() > 30);
    QCOMPARE(printed, run.journal());
    verifyDistinctRecords(printed);
    const QJsonObject first = QJsonDocument::fromJson(printed.first()).object();
    for (const char *key : {"time", "board_time", "distance_km", "distance", "kind", "slot", "log_started", "settings"})
        QVERIFY2(first.contains(key), key);
    QVERIFY(ctlTime(first.value("time")).isValid());
    QVERIFY2(result.err.startsWith("yw3108ctl: watching the board's log every 10 s; events go to "),
             result.err.constData());
}

void TestCtlWatch::csvOnRequest()
{
    WatchRun run("0.1,20\n0.1,18,disturber\n");
    const QString journal = run.dir.filePath("night.csv");
    // The strikes fall due after the first poll, on a loaded machine maybe several polls later:
    // the test waits for them, then stops the tool.
    run.start({"--csv", "--interval", "0.2", "--journal", journal});
    QList<QByteArray> printed = run.readLines(3);
    LINUX_ONLY("SIGTERM ends the watch (Wine 8 sends no Ctrl+Break to it)", QCOMPARE(run.terminate(), 0));
    printed += run.restOfLines();
    QCOMPARE(printed.size(), 3);
    QCOMPARE(QString(printed.first()), StormJournal::csvHeader());
    QVERIFY2(printed.at(2).contains(",18,18km,disturber,2,"), printed.at(2).constData());
    QCOMPARE(printed, run.journal(journal));
}

void TestCtlWatch::untilAlertEndsAtTheFirstAlert_data()
{
    QTest::addColumn<QString>("storm");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    // Without an alert the watch polls on; the test ends it once both strikes are told.
    QTest::newRow("a strike within the distance")
        << strikesAt(0, 1, 30) + strikesAt(0.1, 1, 8) << 0 << "alert: Lightning 8 km away at ";
    QTest::newRow("only strikes beyond it") << strikesAt(0, 1, 30) + strikesAt(0.1, 1, 12) << 1 << "";
}

void TestCtlWatch::untilAlertEndsAtTheFirstAlert()
{
    QFETCH(QString, storm);
    QFETCH(int, code);
    QFETCH(QString, says);
    // --for far above the polls a loaded machine takes to reach the alert: ending before it is
    // ending at the alert.
    constexpr int forMs = hungMs / 2;
    WatchRun run(storm);
    QElapsedTimer elapsed;
    elapsed.start();
    run.start({"--until-alert", "--alert-km", "10", "--interval", "0.2", "--for", QString::number(forMs / 1000)});
    QList<QByteArray> printed = run.readLines(2);
    if (says.isEmpty()) {
        LINUX_ONLY("SIGTERM ends the watch (Wine 8 sends no Ctrl+Break to it)", QCOMPARE(run.terminate(), code));
    } else {
        QCOMPARE(run.finished(), code);
    }
    printed += run.restOfLines();
    if (!says.isEmpty()) {
        const QByteArray err = run.process.readAllStandardError();
        QVERIFY2(err.contains(says.toLocal8Bit()), err.constData());
        QVERIFY(elapsed.elapsed() < forMs);
    }
    QCOMPARE(printed.size(), 2);
}

void TestCtlWatch::fullLogIsJournaledThenCleared()
{
    // 185 strikes are there at the first poll, ten more come after the clear: a second later,
    // time enough for a loaded machine to start the tool and journal the full log; the test waits
    // for all of them, then stops the tool.
    WatchRun run(strikesAt(0, 185, 20) + strikesAt(1, 10, 15));
    run.start({"--jsonl", "--clear-when-full", "--interval", "0.2"});
    QList<QByteArray> printed = run.readLines(195);
    LINUX_ONLY("SIGTERM ends the watch (Wine 8 sends no Ctrl+Break to it)", QCOMPARE(run.terminate(), 0));
    printed += run.restOfLines();
    const QByteArray err = run.process.readAllStandardError();
    QVERIFY2(err.contains("the board's full log (185 events) is in the journal and was cleared, "), err.constData());
    QCOMPARE(printed.size(), 195);
    QCOMPARE(run.journal().size(), 195);
    verifyDistinctRecords(run.journal());
}

void TestCtlWatch::fullLogIsToldOnce()
{
    WatchRun run(strikesAt(0, 200, 20));
    const CtlResult result = runCtl({"watch", "--interval", "0.2", "--for", "0.3"}, run.environment);
    QCOMPARE(result.code, 0);
    QCOMPARE(result.err.count("The board's log is full: new strikes are not recorded"), 1);
    QCOMPARE(result.lines().size(), 198);
}

void TestCtlWatch::boardThatLeavesIsWaitedFor()
{
    WatchRun run;
    run.environment << "YW3108_EMULATED_UNPLUG_AFTER=15";
    const CtlResult result = runCtl({"watch", "--interval", "0.2", "--for", "0.5"}, run.environment);
    QCOMPARE(result.code, 0);
    QCOMPARE(result.err.count("The board does not answer: waiting for it ..."), 1);
}

// Two boards on the bus, the one watched re-plugged behind the other: the watch takes it up
// again by its serial number, not the first board it finds.
void TestCtlWatch::boardThatComesBackIsTheOneWatched()
{
    WatchRun run(strikesAt(0, 2, 20) + strikesAt(1.5, 1, 9));
    run.environment << "YW3108_EMULATED_BOARDS=2"
                    << "YW3108_EMULATED_UNPLUG_AFTER=15"
                    << "YW3108_EMULATED_REPLUG_AFTER_MS=300";
    const CtlResult result = runCtl({"watch", "--jsonl", "--serial", "YW3108-EMULATED-1", "--interval", "0.2", "--for",
                                     "3"},
                                    run.environment);
    QCOMPARE(result.code, 0);
    QVERIFY2(result.err.contains("The board does not answer: waiting for it ..."), result.err.constData());
    QVERIFY2(result.err.contains("The board answers again"), result.err.constData());
    QList<int> distances;
    for (const QByteArray &line : run.journal())
        distances << QJsonDocument::fromJson(line).object().value("distance_km").toInt();
    QCOMPARE(distances, (QList<int>{20, 20, 9}));
}

void TestCtlWatch::journalDeletedWhileWatching_data()
{
    QTest::addColumn<bool>("folderInItsPlace");
    QTest::newRow("deleted") << false;
    QTest::newRow("a folder in its place") << true;
}

void TestCtlWatch::journalDeletedWhileWatching()
{
    QFETCH(bool, folderInItsPlace);
    LINUX_ONLY("Windows does not delete a file that is open without sharing", {});
    WatchRun run(strikesAt(0, 2, 20) + strikesAt(2, 1, 9));
    run.start({"--jsonl", "--interval", "0.2", "--for", "4"});
    QCOMPARE(run.readLines(2).size(), 2);
    QVERIFY(QFile::remove(run.journalPath()));
    if (folderInItsPlace)
        QVERIFY(QDir().mkdir(run.journalPath()));
    const int code = run.finished();
    const QByteArray err = run.process.readAllStandardError();
    QVERIFY2(err.contains("was deleted or replaced"), err.constData());
    if (folderInItsPlace) {
        QCOMPARE(code, 66);
        QVERIFY(run.restOfLines().isEmpty());
    } else {
        QCOMPARE(code, 0);
        QCOMPARE(run.restOfLines().size(), 1);
        QCOMPARE(run.journal().size(), 1);
        QVERIFY(run.journal().first().contains("\"distance_km\":9"));
    }
}

void TestCtlWatch::fullLogFoundSaysWhatMayBeLost()
{
    // 300 strikes in 3 s of board time, the first poll 10 s later: the log was full for 7 s.
    QString storm;
    for (int i = 0; i < 300; ++i)
        storm += QStringLiteral("%1,20\n").arg(0.01 * i);
    WatchRun run(storm);
    run.environment << "YW3108_EMULATED_TIME_SCALE=20";
    const CtlResult result = runCtl({"watch", "--clear-when-full", "--interval", "0.5", "--for", "1"}, run.environment);
    QCOMPARE(result.code, 0);
    QVERIFY2(result.err.contains("The board's log was full when read: about "), result.err.constData());
    QVERIFY2(result.err.contains(" may have been lost"), result.err.constData());
}

void TestCtlWatch::sigtermEndsWithTheJournalWhole()
{
#ifdef Q_OS_WIN
    QSKIP("Linux only: SIGTERM ends the watch (Wine 8 sends no Ctrl+Break to it)");
#else
    WatchRun run(strikesAt(0, 3, 20) + strikesAt(60, 1, 10));
    run.start({"--jsonl", "--interval", "0.2"});
    const QList<QByteArray> printed = run.readLines(3);
    QCOMPARE(printed.size(), 3);
    ::kill(pid_t(run.process.processId()), SIGTERM);
    QVERIFY(run.process.waitForFinished(hungMs));
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process.exitCode(), 0);
    QCOMPARE(run.journal(), printed);
#endif
}

void TestCtlWatch::journalIntactAfterSigkill()
{
    // A strike every 5 ms: the watch journals and prints while the board goes on logging.
    QString storm;
    for (int i = 0; i < 190; ++i)
        storm += QStringLiteral("%1,%2\n").arg(i * 0.005).arg(5 + i % 30);
    WatchRun run(storm);
    run.start({"--jsonl", "--interval", "0.2"});
    const QList<QByteArray> printed = run.readLines(20);
    QCOMPARE(printed.size(), 20);
    run.process.kill();
    QVERIFY(run.process.waitForFinished(hungMs));
    // Every event told is in the journal, whole, once; nothing is cut.
    const QList<QByteArray> journal = run.journal();
    QVERIFY(journal.size() >= printed.size());
    QCOMPARE(journal.mid(0, printed.size()), printed);
    verifyDistinctRecords(journal);
    StormJournal reopened;
    QString error;
    QVERIFY2(reopened.open(run.journalPath(), error), qPrintable(error));
    QVERIFY(reopened.warnings().isEmpty());
    QCOMPARE(reopened.entries().size(), journal.size());
}

void TestCtlWatch::journalInUseIsRefused()
{
    WatchRun run;
    StormJournal held;
    QString error;
    QVERIFY(held.open(run.journalPath(), error));
    const CtlResult result = runCtl({"watch", "--for", "0"}, run.environment);
    verifyCtlFailure(result, 66);
    QVERIFY2(result.err.contains("in use by another watcher"), result.err.constData());
}

QTEST_GUILESS_MAIN(TestCtlWatch)
#include "tst_ctlwatch.moc"
