#include "support/CtlProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString sample = QStringLiteral(YW3108_TEST_DATA "/reference/");

QStringList onSample(const QStringList &more)
{
    return QStringList{"verify",    "--reference", sample + "strokes.csv", "--journal", sample + "journal.jsonl",
                       "--station", "52,13"}
           + more;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}
} // namespace

class TestCtlVerify : public QObject
{
    Q_OBJECT

private slots:
    void samplePairReport();
    void matchedPairsAsCsv();
    void summaryForPeople();
    void mappedColumnsAndPeriod();
    void skippedLinesNamedInUtf8();
    void refusals_data();
    void refusals();
};

void TestCtlVerify::samplePairReport()
{
    const CtlResult result = runCtl(onSample({"--json"}));
    QCOMPARE(result.code, 0);
    QVERIFY(result.err.isEmpty());
    const QJsonObject report = result.json().object();
    QCOMPARE(report.value("hits").toInt(), 137);
    QCOMPARE(report.value("false_alarms").toInt(), 18);
    QCOMPARE(report.value("out_of_range").toInt(), 1);
    QCOMPARE(report.value("detection_efficiency").toObject().keys(), QStringList({"0-10", "10-20", "20-30", "30-40"}));
    QCOMPARE(report.value("detection_efficiency")["10-20"].toDouble(), 0.8);
    QVERIFY(report.value("distance_error_km")["median"].isDouble()
            && report.value("distance_error_km")["mean_abs"].isDouble());
    const QJsonObject skill = report.value("alert_skill").toObject();
    QCOMPARE(skill.keys(), QStringList({"10", "20", "30", "40"}));
    for (const QString &distance : skill.keys())
        QCOMPARE(skill.value(distance).toObject().keys(),
                 QStringList({"correct_negatives", "csi", "false_alarms", "far", "hits", "misses", "pod"}));
    QCOMPARE(skill.value("10")["far"].toDouble(), 0.75);
    QCOMPARE(report.value("storms").toArray().size(), 3);
    QCOMPARE(report.value("storms")[0]["lead_s"].toDouble(), 177.35);
    QCOMPARE(report.value("inputs")["reference"]["strokes_read"].toInt(), 449);
}

void TestCtlVerify::matchedPairsAsCsv()
{
    const CtlResult result = runCtl(onSample({"--csv"}));
    QCOMPARE(result.code, 0);
    const QStringList lines = result.lines();
    QCOMPARE(lines.size(), 1 + 137);
    QCOMPARE(lines.at(0), "event_time,chip_km,flash_time,reference_km,offset_s,error_km,strokes,peak_current_ka");
    // The first flash: four strokes from 12:11:00 UTC, 22.79 km away; the chip told 20 km a second later.
    QCOMPARE(lines.at(1), "2020-07-01T12:11:01+00:00,20,2020-07-01T12:11:00+00:00,22.79,1.000,-2.79,4,-55.6");
}

void TestCtlVerify::summaryForPeople()
{
    const CtlResult result = runCtl(onSample({}));
    QCOMPARE(result.code, 0);
    QVERIFY(result.lines().contains("Hits 137, false alarms 18, out of range 1"));
    QVERIFY(result.lines().contains("Hourly alert within 20 km: 4 hits, 0 misses, 1 false alarms, 1 quiet; "
                                    "POD 1.00, FAR 0.20, CSI 0.80"));
}

// The warnings name the file as the system writes paths, in UTF-8 (on Windows too, where the
// console's code page is not).
void TestCtlVerify::skippedLinesNamedInUtf8()
{
    const QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("J\u00f6rg M\u00fcller")));
    QByteArray strokes = "time,lat,lon\n2020-07-01T12:03:50Z,52.08993,13\n";
    for (int i = 0; i < 12; ++i)
        strokes += "not a stroke\n";
    const QString path = writeFile(dir, QStringLiteral("J\u00f6rg M\u00fcller/strokes.csv"), strokes);
    const CtlResult result = runCtl(
        {"verify", "--reference", path, "--journal", sample + "journal.jsonl", "--station", "52,13", "--json"});
    QCOMPARE(result.code, 0);
    const QByteArray native = QDir::toNativeSeparators(path).toUtf8();
    QVERIFY2(result.err.contains("yw3108ctl: " + native + ", line 3: "), result.err.constData());
    QVERIFY2(result.err.contains("yw3108ctl: " + native + ": 2 more lines skipped\n"), result.err.constData());
}

void TestCtlVerify::mappedColumnsAndPeriod()
{
    const QTemporaryDir dir;
    // Strokes of a national network's own names; the journal's first event lies at 14:03:56+02:00.
    const QString strokes = writeFile(dir, "dwd.csv",
                                      "Zeit,Breite,Laenge,Strom\n"
                                      "2020-07-01T12:03:50Z,52.08993,13,12\n"
                                      "2020-07-01T13:00:00Z,52.08993,13,12\n");
    const CtlResult result = runCtl({"verify", "--reference", strokes, "--columns", "time=Zeit,lat=Breite,lon=Laenge",
                                     "--journal", sample + "journal.jsonl", "--station", "52,13", "--from",
                                     "2020-07-01T14:00:00+02:00", "--to", "2020-07-01T12:10:00Z", "--json"});
    QCOMPARE(result.code, 0);
    const QJsonObject report = result.json().object();
    QCOMPARE(report.value("from").toString(), "2020-07-01T12:00:00+00:00");
    QCOMPARE(report.value("hours").toInt(), 1);
    QCOMPARE(report.value("strokes").toInt(), 1);
    QCOMPARE(report.value("hits").toInt(), 1);
    QCOMPARE(report.value("false_alarms").toInt(), 0);
    QVERIFY(std::abs(report.value("distance_error_km")["median"].toDouble() - (8 - 10.0)) < 0.01);
}

void TestCtlVerify::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("strokes"); // written to a file that {strokes} names
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QByteArray good("time,lat,lon\n2020-07-01T12:11:00Z,52.1,13\n");
    const QString journal = sample + "journal.jsonl";
    QTest::newRow("no reference") << QStringList({"verify", "--station", "52,13"}) << good << 64
                                  << "verify needs --reference FILE";
    QTest::newRow("no station") << QStringList({"verify", "--reference", "{strokes}", "--journal", journal}) << good
                                << 64 << "--station takes the station's LAT,LON";
    QTest::newRow("a station off the globe")
        << QStringList({"verify", "--reference", "{strokes}", "--station", "95,13"}) << good << 64 << "--station takes";
    QTest::newRow("a window of no number")
        << QStringList({"verify", "--reference", "{strokes}", "--station", "52,13", "--window", "x"}) << good << 64
        << "--window takes seconds";
    QTest::newRow("a start without offset")
        << QStringList({"verify", "--reference", "{strokes}", "--station", "52,13", "--from", "2020-07-01T12:00:00"})
        << good << 64 << "--from takes an ISO 8601 time with its offset";
    QTest::newRow("a bad column mapping")
        << QStringList({"verify", "--reference", "{strokes}", "--station", "52,13", "--columns", "x=y"}) << good << 64
        << "--columns takes";
    QTest::newRow("an option of watch") << QStringList(
        {"verify", "--reference", "{strokes}", "--station", "52,13", "--interval", "5"})
                                        << good << 64 << "--interval is an option of watch only";
    QTest::newRow("verify's option on another command")
        << QStringList({"registers", "--station", "52,13"}) << good << 64 << "--station is an option of verify only";
    QTest::newRow("a stroke time without offset")
        << QStringList({"verify", "--reference", "{strokes}", "--journal", journal, "--station", "52,13"})
        << QByteArray("time,lat,lon\n2020-07-01T12:11:00,52.1,13\n") << 66
        << "line 2: the time \"2020-07-01T12:11:00\" has no offset";
    QTest::newRow("a missing reference") << QStringList(
        {"verify", "--reference", "/nonexistent/s.csv", "--station", "52,13"})
                                         << good << 66 << "s.csv: ";
    QTest::newRow("a journal that is none")
        << QStringList({"verify", "--reference", "{strokes}", "--journal", "{strokes}.csv", "--station", "52,13"})
        << good << 66 << "is not a lightning journal";
}

void TestCtlVerify::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, strokes);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QTemporaryDir dir;
    const QString path = writeFile(dir, "s", strokes);
    writeFile(dir, "s.csv", strokes);
    arguments.replaceInStrings("{strokes}", path);
    const CtlResult result = runCtl(arguments);
    verifyCtlFailure(result, code);
    QVERIFY2(result.err.contains(message.toLocal8Bit()), result.err.constData());
    QVERIFY(result.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestCtlVerify)
#include "tst_ctlverify.moc"
