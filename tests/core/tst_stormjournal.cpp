/*
 * Runs StormJournal against real files in a temporary folder and checks both what it reports and
 * the bytes it leaves on disk. Helpers build events at fixed board times and turn them into JSON
 * records, so a test can rebuild a record and expect the same key. The usual path is to open a
 * journal, append, close it, change the file from outside and open it again. Closing comes before
 * reopening because an open journal holds its file against a second one.
 */
#include "watch/StormJournal.h"
#include "support/LinuxOnly.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// A board time's fields, counted as seconds since 1970 UTC as the log's events hold them.
qint64 boardSeconds(const QString &boardTime)
{
    // The added Z makes Qt read the fields as UTC. Without it the seconds would shift with the
    // time zone of the machine.
    return QDateTime::fromString(boardTime + 'Z', Qt::ISODate).toSecsSinceEpoch();
}

// Builds an event whose two times differ in kind: recordedTime reads the fields as UTC,
// correctedTime reads the same fields as local time. Even on a machine set to UTC they are 7 s
// apart, so a mix-up of the two shows there as well.
LightningHistory::Event logEvent(int slot, const QString &boardTime, int km)
{
    LightningHistory::Event e;
    e.slot = slot;
    e.recordedTime = boardSeconds(boardTime);
    // The moment the PC's local clock shows 7 s after the board's fields.
    e.correctedTime = QDateTime::fromString(boardTime, Qt::ISODate).toSecsSinceEpoch() + 7;
    e.distance = km;
    return e;
}

const qint64 logStarted = boardSeconds(QStringLiteral("2024-06-01T20:00:00"));

QJsonObject record(int slot, const QString &boardTime, int km)
{
    SensorSettings settings;
    settings.gainField = 0x12;
    settings.noiseFloor = 2;
    settings.watchdog = 3;
    settings.spikeRejection = 4;
    settings.minimumStrikes = 9;
    return StormJournal::record(logEvent(slot, boardTime, km), logStarted, settings);
}

// An absent path or a folder gives an empty array rather than a failure, which the test of
// replaced paths relies on. isFile() follows links, so a link to a file gives the bytes of its
// target.
QByteArray contents(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Append mode creates a missing file, so an empty array makes an empty file, but the folder has to
// exist. QVERIFY returns from this helper only: the test is marked failed, yet the caller runs on.
void appendBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write(bytes);
}

} // namespace

class TestStormJournal : public QObject
{
    Q_OBJECT

private slots:
    void recordCarriesTheEventAndTheSettings();
    void recordsComeBackAfterReopening_data();
    void recordsComeBackAfterReopening();
    void cutLastLineIsSkippedOnceAndCutOff_data();
    void cutLastLineIsSkippedOnceAndCutOff();
    void badLineInsideIsSkippedAndKept();
    void overlongLineIsSkippedWhole_data();
    void overlongLineIsSkippedWhole();
    void pathThatNoLongerNamesTheJournal_data();
    void pathThatNoLongerNamesTheJournal();
    void otherFilesAreRefusedUntouched_data();
    void otherFilesAreRefusedUntouched();
    void secondJournalOnTheSameFileIsRefused();
    void failedWriteLeavesTheFileAsItWas();
    void identityIgnoresTheCorrectedTime();
    void longWatchKeepsTheRecentLogsAndHour();

private:
    // One folder for the whole run, removed with the test object. Tests that write files use names
    // of their own, as a reused name would find an earlier test's leftovers.
    QTemporaryDir dir;
};

void TestStormJournal::recordCarriesTheEventAndTheSettings()
{
    const QJsonObject r = record(4, "2024-06-01T21:10:05", 1);
    QCOMPARE(r.value("board_time").toString(), QString("2024-06-01T21:10:05"));
    QCOMPARE(r.value("distance_km").toInt(), 1);
    QCOMPARE(r.value("distance").toString(), QString("Storm Overhead"));
    QCOMPARE(r.value("kind").toString(), QString("lightning"));
    QCOMPARE(r.value("slot").toInt(), 4);
    QCOMPARE(r.value("log_started").toString(), QString("2024-06-01T20:00:00"));
    // The corrected time, with the zone's offset at that moment.
    const QDateTime time = QDateTime::fromString(r.value("time").toString(), Qt::ISODate);
    // 21:10:05 plus the 7 s of logEvent() gives 21:10:12. Comparing seconds checks the moment; the
    // pattern below checks that the text has local fields and a numeric offset.
    QCOMPARE(time.toSecsSinceEpoch(), logEvent(4, "2024-06-01T21:10:05", 1).correctedTime);
    QVERIFY(QRegularExpression("^2024-06-01T21:10:12[+-]\\d\\d:\\d\\d$").match(r.value("time").toString()).hasMatch());
    const QJsonObject settings = r.value("settings").toObject();
    QCOMPARE(settings.value("gain").toString(), QString("indoor"));
    QCOMPARE(settings.value("noise_floor").toInt(), 2);
    QCOMPARE(settings.value("watchdog").toInt(), 3);
    QCOMPARE(settings.value("spike_rejection").toInt(), 4);
    QCOMPARE(settings.value("minimum_strikes").toInt(), 9);
    QCOMPARE(StormJournal::record(logEvent(5, "2024-06-01T21:10:06", 63), logStarted, std::nullopt)
                 .value("distance")
                 .toString(),
             QString("Storm Far Away"));
    // isNull() is false for a missing key, which Qt reports as undefined. The settings key must
    // therefore be present, with a JSON null, when no settings are given.
    QVERIFY(StormJournal::record(logEvent(5, "2024-06-01T21:10:06", 63), logStarted, std::nullopt)
                .value("settings")
                .isNull());
}

void TestStormJournal::recordsComeBackAfterReopening_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("JSON Lines") << "night.jsonl";
    QTest::newRow("CSV") << "night.csv";
}

void TestStormJournal::recordsComeBackAfterReopening()
{
    QFETCH(QString, name);
    // The subfolder does not exist yet, so open() has to create it along with the file.
    const QString path = dir.filePath("reopen/" + name);
    QString error;
    {
        StormJournal journal;
        QVERIFY2(journal.open(path, error), qPrintable(error));
        QVERIFY2(journal.append({record(1, "2024-06-01T21:00:00", 20), record(2, "2024-06-01T21:01:00", 17)}, error),
                 qPrintable(error));
        QVERIFY(journal.append({record(3, "2024-06-01T21:02:00", 14)}, error));
    }
    StormJournal journal;
    QVERIFY2(journal.open(path, error), qPrintable(error));
    QVERIFY(journal.warnings().isEmpty());
    QCOMPARE(journal.entries().size(), 3);
    QCOMPARE(journal.entries().at(2).distanceKm, 14);
    QCOMPARE(journal.entries().at(2).time, logEvent(3, "2024-06-01T21:02:00", 14).correctedTime);
    QVERIFY(journal.contains(StormJournal::key(record(2, "2024-06-01T21:01:00", 17))));
    QVERIFY(!journal.contains(StormJournal::key(record(4, "2024-06-01T21:03:00", 12))));

    const QList<QByteArray> lines = contents(path).split('\n');
    QCOMPARE(lines.size(), name.endsWith(".csv") ? 5 : 4); // the header, the records, the last line end
    if (name.endsWith(".csv")) {
        QCOMPARE(QString(lines.at(0)), StormJournal::csvHeader());
        QCOMPARE(QString(lines.at(1)), StormJournal::csvLine(record(1, "2024-06-01T21:00:00", 20)));
    } else {
        QCOMPARE(QJsonDocument::fromJson(lines.at(0)).object(), record(1, "2024-06-01T21:00:00", 20));
    }
}

void TestStormJournal::cutLastLineIsSkippedOnceAndCutOff_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("JSON Lines") << "cut.jsonl";
    QTest::newRow("CSV") << "cut.csv";
}

void TestStormJournal::cutLastLineIsSkippedOnceAndCutOff()
{
    QFETCH(QString, name);
    const QString path = dir.filePath("cut/" + name);
    QString error;
    {
        StormJournal journal;
        QVERIFY(journal.open(path, error));
        QVERIFY(journal.append({record(1, "2024-06-01T21:00:00", 20), record(2, "2024-06-01T21:01:00", 17)}, error));
    }
    const QByteArray whole = contents(path);
    const QByteArray cutLine = name.endsWith(".csv")
                                   ? StormJournal::csvLine(record(3, "2024-06-01T21:02:00", 14)).toUtf8()
                                   : QJsonDocument(record(3, "2024-06-01T21:02:00", 14)).toJson(QJsonDocument::Compact);
    appendBytes(path, cutLine.left(cutLine.size() / 2));

    StormJournal journal;
    QVERIFY2(journal.open(path, error), qPrintable(error));
    QCOMPARE(journal.warnings().size(), 1);
    QVERIFY(journal.warnings().first().contains("cut short"));
    QCOMPARE(journal.entries().size(), 2);
    QVERIFY(!journal.contains(StormJournal::key(record(3, "2024-06-01T21:02:00", 14))));
    // open() itself cuts the file back, before anything is appended. If the half line stayed, the
    // next record would run on from it and neither could be read.
    QCOMPARE(contents(path), whole);

    // The event of the cut line is written whole on a line of its own, and the next start is quiet.
    QVERIFY(journal.append({record(3, "2024-06-01T21:02:00", 14)}, error));
    journal.close();
    StormJournal again;
    QVERIFY(again.open(path, error));
    QVERIFY(again.warnings().isEmpty());
    QCOMPARE(again.entries().size(), 3);
}

void TestStormJournal::badLineInsideIsSkippedAndKept()
{
    const QString path = dir.filePath("bad.jsonl");
    QString error;
    {
        StormJournal journal;
        QVERIFY(journal.open(path, error));
        QVERIFY(journal.append({record(1, "2024-06-01T21:00:00", 20)}, error));
    }
    // Both lines have their line end, so they count as bad lines inside the file and not as a cut
    // last line. The first is valid JSON of another shape, the second is not even valid UTF-8.
    appendBytes(path, "{\"note\": \"written by hand\"}\n\xff\xfe garbage\n");
    {
        StormJournal journal;
        QVERIFY(journal.open(path, error));
        QVERIFY(journal.append({record(2, "2024-06-01T21:01:00", 17)}, error));
    }
    const QByteArray before = contents(path);
    StormJournal journal;
    QVERIFY2(journal.open(path, error), qPrintable(error));
    QCOMPARE(journal.warnings().size(), 2);
    QVERIFY(journal.warnings().at(0).contains("line 2"));
    QVERIFY(journal.warnings().at(1).contains("line 3"));
    QCOMPARE(journal.entries().size(), 2);
    QCOMPARE(contents(path), before);
}

void TestStormJournal::overlongLineIsSkippedWhole_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("warning");
    // 10 << 20 is 10,485,760 bytes and 100 << 10 is 102,400. The last row is a single byte past
    // maxLineBytes. Only the first row has a line end.
    QTest::newRow("inside, 10 MiB") << QByteArray(10 << 20, 'x') + '\n' << "longer than any event record";
    QTest::newRow("last, cut short at 100 KiB") << QByteArray(100 << 10, 'x') << "cut short";
    QTest::newRow("last, cut short at 64 KiB and one")
        << QByteArray(StormJournal::maxLineBytes + 1, 'x') << "cut short";
}

// One warning for the line whatever its length, and a cut one goes as a short one does: the next
// record starts on a line of its own.
void TestStormJournal::overlongLineIsSkippedWhole()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, warning);
    const QString path = dir.filePath(QStringLiteral("overlong-%1.jsonl").arg(QTest::currentDataTag()));
    QString error;
    {
        StormJournal journal;
        QVERIFY(journal.open(path, error));
        QVERIFY(journal.append({record(1, "2024-06-01T21:00:00", 20)}, error));
    }
    const QByteArray whole = contents(path);
    appendBytes(path, line);

    StormJournal journal;
    QVERIFY2(journal.open(path, error), qPrintable(error));
    QCOMPARE(journal.warnings().size(), 1);
    QVERIFY2(journal.warnings().first().contains(warning), qPrintable(journal.warnings().first()));
    // The line end alone decides what is expected. A complete overlong line stays in the file and
    // is reported again at the next open; a cut one is removed, so the next open has no warning.
    const bool cut = !line.endsWith('\n');
    QCOMPARE(contents(path), cut ? whole : whole + line);
    QVERIFY(journal.append({record(2, "2024-06-01T21:01:00", 17)}, error));
    journal.close();
    // The same object is opened a second time, so the warnings and entries of its first open must
    // not carry over into these counts.
    QVERIFY2(journal.open(path, error), qPrintable(error));
    QCOMPARE(journal.warnings().size(), cut ? 0 : 1);
    QCOMPARE(journal.entries().size(), 2);
}

void TestStormJournal::pathThatNoLongerNamesTheJournal_data()
{
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<int>("state");
    // linesAtPath is counted after the test's further append. The untouched journal and the other
    // journal give 1 + 1 = 2 lines; a deleted or emptied one holds the new record alone. In the
    // lost cases nothing is added: the text keeps its 1 line, the link shows the 1 line of its
    // target, and -1 skips the count for a folder.
    QTest::addColumn<int>("linesAtPath");
    QTest::newRow("still there") << "" << int(StormJournal::PathState::Same) << 2;
    QTest::newRow("deleted") << "nothing" << int(StormJournal::PathState::Restarted) << 1;
    QTest::newRow("replaced by an empty file") << "empty file" << int(StormJournal::PathState::Restarted) << 1;
    QTest::newRow("replaced by another journal") << "journal" << int(StormJournal::PathState::Restarted) << 2;
    QTest::newRow("replaced by a folder") << "folder" << int(StormJournal::PathState::Lost) << -1;
    QTest::newRow("replaced by a link to a journal") << "link" << int(StormJournal::PathState::Lost) << 1;
    QTest::newRow("replaced by another file") << "text" << int(StormJournal::PathState::Lost) << 1;
}

// A journal deleted or replaced while held: its path is taken up again where that keeps what is
// there, and a link is never followed into another file.
void TestStormJournal::pathThatNoLongerNamesTheJournal()
{
    QFETCH(QString, replacement);
    QFETCH(int, state);
    QFETCH(int, linesAtPath);
#ifdef Q_OS_WIN
    if (!replacement.isEmpty())
        QSKIP("Linux only: Windows neither deletes nor replaces a file that is open without sharing");
#endif
    const QDir folder(dir.filePath(QStringLiteral("replaced-%1").arg(QTest::currentDataTag())));
    QVERIFY(folder.mkpath("."));
    const QString path = folder.filePath("lightning.jsonl");
    const QString elsewhere = folder.filePath("elsewhere.jsonl");
    QString error;
    StormJournal journal;
    QVERIFY(journal.open(path, error));
    QVERIFY(journal.append({record(1, "2024-06-01T21:00:00", 20)}, error));
    {
        StormJournal other;
        QVERIFY(other.open(elsewhere, error));
        QVERIFY(other.append({record(9, "2024-06-01T21:09:00", 9)}, error));
    }
    const QByteArray elsewhereBefore = contents(elsewhere);

    // On Linux this removes only the name. The journal still holds the old file open, so writes to
    // it would succeed and yet be missing at the path.
    if (!replacement.isEmpty())
        QVERIFY(QFile::remove(path));
    if (replacement == "empty file")
        appendBytes(path, {});
    else if (replacement == "journal")
        QVERIFY(QFile::copy(elsewhere, path));
    else if (replacement == "folder")
        QVERIFY(folder.mkdir("lightning.jsonl"));
    else if (replacement == "link")
        QVERIFY(QFile::link(elsewhere, path));
    else if (replacement == "text")
        appendBytes(path, "notes of mine\n");
    const QByteArray atPathBefore = contents(path);

    QString text;
    // followPath() both reports and acts: after Restarted the journal is open on the file at the
    // path, after Lost it is closed.
    QCOMPARE(int(journal.followPath(text)), state);
    if (state == int(StormJournal::PathState::Same)) {
        QVERIFY(text.isEmpty());
    } else {
        QVERIFY2(text.contains("was deleted or replaced"), qPrintable(text));
    }
    QCOMPARE(journal.isOpen(), state != int(StormJournal::PathState::Lost));
    if (journal.isOpen()) {
        // What was known stays known; a new event goes to the file at the path.
        QVERIFY(journal.contains(StormJournal::key(record(1, "2024-06-01T21:00:00", 20))));
        QVERIFY(journal.append({record(2, "2024-06-01T21:01:00", 17)}, error));
        QCOMPARE(int(journal.followPath(text)), int(StormJournal::PathState::Same));
    } else {
        QVERIFY(!journal.append({record(2, "2024-06-01T21:01:00", 17)}, error));
        QCOMPARE(contents(path), atPathBefore);
    }
    if (linesAtPath >= 0)
        QCOMPARE(contents(path).count('\n'), linesAtPath);
    QCOMPARE(contents(elsewhere), elsewhereBefore);
}

void TestStormJournal::otherFilesAreRefusedUntouched_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << "notes.jsonl" << QByteArray("shopping list\nmilk\n");
    QTest::newRow("JSON of another kind") << "other.jsonl" << QByteArray("{\"a\": 1}\n");
    QTest::newRow("spreadsheet") << "table.csv" << QByteArray("name,price\nmilk,1\n");
    // The length is given because the literal holds zero bytes, at which a plain conversion would
    // stop: 8 bytes up to the second line feed and 3 zeros make 11.
    QTest::newRow("binary") << "image.jsonl" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11);
    QTest::newRow("one endless line") << "long.jsonl" << QByteArray(200000, 'x') + '\n';
    // Shaped like a record, but the slot does not fit a 32-bit int. Such a line does not make the
    // file a journal, so it is refused.
    QTest::newRow("a slot beyond any number")
        << "slot.jsonl"
        << QByteArray(
               "{\"time\":\"2024-06-01T21:10:12+02:00\",\"board_time\":\"2024-06-01T21:10:05\",\"distance_km\":14,"
               "\"kind\":\"lightning\",\"slot\":555555555555555553,\"log_started\":\"2024-06-01T20:00:00\"}\n");
}

void TestStormJournal::otherFilesAreRefusedUntouched()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString path = dir.filePath("other/" + name);
    QDir().mkpath(dir.filePath("other"));
    appendBytes(path, bytes);
    StormJournal journal;
    QString error;
    QVERIFY(!journal.open(path, error));
    QVERIFY2(error.contains("not a lightning journal"), qPrintable(error));
    QVERIFY(!journal.isOpen());
    // The refusal must come before any write: neither a header nor a truncation may reach a file
    // that is not a journal.
    QCOMPARE(contents(path), bytes);
}

void TestStormJournal::secondJournalOnTheSameFileIsRefused()
{
    const QString path = dir.filePath("locked.jsonl");
    StormJournal first;
    StormJournal second;
    QString error;
    QVERIFY(first.open(path, error));
    QVERIFY(!second.open(path, error));
    QVERIFY2(error.contains("in use by another watcher"), qPrintable(error));
    first.close();
    QVERIFY2(second.open(path, error), qPrintable(error));

    // Neither a folder nor a named pipe is a journal, and the pipe does not block the open.
    QVERIFY(!first.open(dir.path(), error));
    const QString fifo = dir.filePath("pipe.jsonl");
    LINUX_ONLY("mkfifo makes a named pipe", QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0));
    // Opening a pipe for reading or writing alone normally waits for the other end. Nothing opens
    // that here, so an open() that waited would hang the test.
    QVERIFY(!first.open(fifo, error));
    QVERIFY2(error.contains("not a regular file"), qPrintable(error));
}

void TestStormJournal::failedWriteLeavesTheFileAsItWas()
{
#ifdef Q_OS_WIN
    QSKIP("Linux only: setrlimit's file size limit makes the write fail");
#else
    // /dev/full takes no byte; a journal that is open on a regular file cannot be made to fail so
    // simply, so the failing file is a regular one on a file size limit.
    const QString path = dir.filePath("limited.jsonl");
    StormJournal journal;
    QString error;
    QVERIFY(journal.open(path, error));
    QVERIFY(journal.append({record(1, "2024-06-01T21:00:00", 20)}, error));
    const QByteArray before = contents(path);

    struct rlimit saved
    {
    };
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Past the limit the kernel sends SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that append() can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // Room for 10 more bytes, less than a record needs, so part of a line may reach the file
    // before the error and has to be taken back. Only the soft limit changes, which lets the
    // process raise it again.
    limit.rlim_cur = rlim_t(before.size() + 10);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool appended = journal.append({record(2, "2024-06-01T21:01:00", 17)}, error);
    // Restored before the checks: a failed QVERIFY returns at once and would leave the limit in
    // force for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!appended);
    QVERIFY2(error.contains("cannot write the journal"), qPrintable(error));
    QCOMPARE(contents(path), before);
    // The key of an event that was not written must not be remembered, or a caller that skips
    // known events would drop it. The same append then succeeds and gives the second line.
    QVERIFY(!journal.contains(StormJournal::key(record(2, "2024-06-01T21:01:00", 17))));
    QVERIFY(journal.append({record(2, "2024-06-01T21:01:00", 17)}, error));
    QCOMPARE(contents(path).count('\n'), 2);
#endif
}

void TestStormJournal::identityIgnoresTheCorrectedTime()
{
    QJsonObject moved = record(1, "2024-06-01T21:00:00", 20);
    moved.insert("time", "2024-06-01T21:00:31+00:00");
    QCOMPARE(StormJournal::key(moved), StormJournal::key(record(1, "2024-06-01T21:00:00", 20)));
    // The same slot and time in a log started anew is another event.
    QJsonObject refilled = moved;
    refilled.insert("log_started", "2024-06-01T23:00:00");
    QVERIFY(StormJournal::key(refilled) != StormJournal::key(moved));
    QVERIFY(StormJournal::key(record(1, "2024-06-01T21:00:00", 19)) != StormJournal::key(moved));
    // The key of the event itself is its record's.
    QCOMPARE(StormJournal::key(logEvent(1, "2024-06-01T21:00:00", 20), logStarted), StormJournal::key(moved));
    QCOMPARE(StormJournal::key(logEvent(1, "2024-06-01T21:00:00", 20), 0),
             StormJournal::key(StormJournal::record(logEvent(1, "2024-06-01T21:00:00", 20), 0, std::nullopt)));
}

// A night of logs, each cleared by a clock sync: the journal keeps the keys of the last logs and
// the last hour's entries, in memory as after reopening, and still knows every recent event.
void TestStormJournal::longWatchKeepsTheRecentLogsAndHour()
{
    const QString path = dir.filePath("night.jsonl");
    constexpr int logs = 40;
    constexpr int perLog = 150;
    const auto recordOf = [](int log, int slot) {
        // Logs start an hour apart and events come every 20 s, so slot 150 is at 3000 s, ten
        // minutes before the next log starts. Times therefore rise from the first record to the
        // last.
        const qint64 started = logStarted + qint64(log) * 3600;
        LightningHistory::Event e;
        e.slot = slot;
        e.recordedTime = started + slot * 20;
        e.correctedTime = e.recordedTime;
        e.distance = 5 + slot % 30;
        return std::make_pair(e, started);
    };
    {
        StormJournal journal;
        QString error;
        QVERIFY2(journal.open(path, error), qPrintable(error));
        for (int log = 0; log < logs; ++log) {
            QVector<QJsonObject> records;
            for (int slot = 1; slot <= perLog; ++slot) {
                const auto [event, started] = recordOf(log, slot);
                records << StormJournal::record(event, started, std::nullopt);
            }
            QVERIFY2(journal.append(records, error), qPrintable(error));
        }
        QVERIFY(journal.entries().size() < 2 * 1024);
    }
    StormJournal reopened;
    QString error;
    QVERIFY2(reopened.open(path, error), qPrintable(error));
    QVERIFY(reopened.entries().size() <= perLog + 1024);
    const qint64 newest = recordOf(logs - 1, perLog).first.correctedTime;
    // The newest event is 39 h 50 min after logStarted, so the cutoff is 38 h 50 min, exactly the
    // time of slot 150 in the log before. That entry may stay, because the comparison allows
    // equality.
    for (const StormJournal::Entry &entry : reopened.entries())
        QVERIFY(entry.time >= newest - 3600);
    for (int slot = 1; slot <= perLog; ++slot) {
        const auto [event, started] = recordOf(logs - 1, slot);
        QVERIFY(reopened.contains(StormJournal::key(event, started)));
        // logs - 16 is log 24, the oldest of the last 16. Its entries left the last hour long ago,
        // so its keys must outlive them.
        const auto [earlier, earlierStart] = recordOf(logs - 16, slot);
        QVERIFY(reopened.contains(StormJournal::key(earlier, earlierStart)));
    }
}

// Makes a main() without a GUI, so no display is needed. The moc output is included because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestStormJournal)
#include "tst_stormjournal.moc"
