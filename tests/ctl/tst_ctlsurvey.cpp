#include "support/CtlProcess.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The emulated board in a shipped site, its clock 600 times as fast: a half hour of survey in
// about three seconds.
QStringList at(const QString &site)
{
    return {"YW3108_EMULATED_SITE=" YW3108_TEST_DATA "/sites/" + site, "YW3108_EMULATED_TIME_SCALE=600"};
}

CtlResult ctl(const QStringList &arguments, const QStringList &environment)
{
    return runCtl(QStringList{"--board=emulated"} + arguments, environment);
}

} // namespace

// yw3108ctl survey and watch --auto-settings, the real tool on the emulated board.
class tst_CtlSurvey : public QObject
{
    Q_OBJECT

private slots:
    // The verdict sets the exit code: 0 for quiet, noisy and disturbed, 65 for unusable.
    void survey_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QList<int>>("recommended");
        QTest::newRow("quiet garden") << "quiet-garden.csv" << QStringList{} << 0 << "quiet" << QList<int>{1, 0, 0};
        QTest::newRow("noisy flat, applied")
            << "noisy-flat.csv" << QStringList{"--apply"} << 0 << "noisy" << QList<int>{5, 0, 2};
        QTest::newRow("workshop, stored")
            << "workshop.csv" << QStringList{"--store"} << 0 << "disturbed" << QList<int>{3, 5, 0};
        QTest::newRow("unusable") << "unusable.csv" << QStringList{} << 65 << "unusable" << QList<int>{7, 15, 15};
    }

    void survey()
    {
        QFETCH(QString, site);
        QFETCH(QStringList, options);
        QFETCH(int, code);
        QFETCH(QString, verdict);
        QFETCH(QList<int>, recommended);
        const CtlResult result = ctl(QStringList{"survey", "--json"} + options, at(site));
        QCOMPARE(result.code, code);
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        const QJsonObject report = result.json().object();
        QCOMPARE(report["verdict"].toString(), verdict);
        const QJsonObject settings = report["recommended"].toObject();
        QCOMPARE(settings["noise_floor"].toInt(), recommended.at(0));
        QCOMPARE(settings["watchdog"].toInt(), recommended.at(1));
        QCOMPARE(settings["spike_rejection"].toInt(), recommended.at(2));
        QCOMPARE(settings["mask_disturbers"].toBool(), false);
        QVERIFY(!report["sentence"].toString().isEmpty());
        QVERIFY(!report["cost"].toString().isEmpty());
        QCOMPARE(report["applied"].toBool(), !options.isEmpty());
        QCOMPARE(report["stored"].toBool(), options.contains("--store"));
        const QJsonArray measurements = report["measurements"].toArray();
        QVERIFY(!measurements.isEmpty());
        for (const char *key : {"noise_floor", "watchdog", "spike_rejection", "minutes", "noise", "disturbers",
                                "lightning", "noise_per_minute", "disturbers_per_minute", "lightning_per_minute"})
            QVERIFY2(measurements.first().toObject().contains(key), key);
    }

    // Without --json: the table of what was measured, the verdict, the recommendation, its
    // reason and its cost; what is measured goes to the standard error as it comes.
    void table()
    {
        const CtlResult result = ctl({"survey", "--minutes", "5"}, at("workshop.csv"));
        QCOMPARE(result.code, 0);
        const QStringList lines = result.lines();
        QVERIFY(lines.first().startsWith("noise floor  watchdog"));
        // A quiet setting takes its minute and the board clock's second or so beyond, a noisy one
        // ends at its first event: the workshop's noisy settings make more than five fit in five,
        // and its search is not done in them.
        const int measured = result.err.count("yw3108ctl: measured");
        QVERIFY(measured > 5);
        QCOMPARE(lines.size(), 1 + measured + 4);
        QVERIFY(lines.contains("verdict: disturbed"));
        QCOMPARE(lines.filter("ran out").size(), 1);
    }

    // A board that stops answering ends the survey with 74.
    void boardGoes()
    {
        const CtlResult result = ctl({"survey", "--json"}, at("noisy-flat.csv") << "YW3108_EMULATED_MUTE_AFTER=40");
        verifyCtlFailure(result, 74);
        QVERIFY(result.err.contains("survey stopped"));
        QVERIFY(result.out.isEmpty());
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("an argument") << QStringList{"survey", "now"};
        QTest::newRow("no minutes") << QStringList{"survey", "--minutes=0"};
        QTest::newRow("too many minutes") << QStringList{"survey", "--minutes", "1441"};
        QTest::newRow("minutes no number") << QStringList{"survey", "--minutes", "half"};
        QTest::newRow("csv") << QStringList{"survey", "--csv"};
        QTest::newRow("store outside survey") << QStringList{"tune", "--store"};
        QTest::newRow("minutes outside survey") << QStringList{"watch", "--minutes=3"};
        QTest::newRow("repeats in survey") << QStringList{"survey", "--repeats=2"};
        QTest::newRow("auto settings outside watch") << QStringList{"survey", "--auto-settings"};
    }

    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        const CtlResult result = ctl(arguments, {});
        verifyCtlFailure(result, 64);
        QVERIFY(result.out.isEmpty());
    }

    void badSite()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("site.csv"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("from_s,to_s,kind\n");
        file.close();
        const CtlResult result = ctl({"survey"}, {"YW3108_EMULATED_SITE=" + file.fileName()});
        QVERIFY(result.code != 0);
        QVERIFY2(result.err.contains("site.csv"), result.err.constData());
    }

    // watch --auto-settings: noise raises the noise floor, each change a "settings" record of
    // the journal and of the JSON Lines, which a restart on the journal takes without a warning.
    void watchAutoSettings()
    {
        QTemporaryDir dir;
        const QString journal = dir.filePath("lightning.jsonl");
        const QStringList arguments{"watch", "--auto-settings", "--jsonl", "--interval", "0.2", "--for",
                                    "2",     "--journal",       journal,   "--no-config"};
        const CtlResult result = ctl(arguments, at("noise-comes-and-goes.csv"));
        QCOMPARE(result.code, 0);
        QVector<QJsonObject> changes;
        for (const QString &line : result.lines()) {
            const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
            if (record["kind"].toString() == "settings")
                changes << record;
        }
        QVERIFY(changes.size() >= 2);
        QCOMPARE(changes.at(0)["old"].toObject()["noise_floor"].toInt(), 2);
        QCOMPARE(changes.at(0)["new"].toObject()["noise_floor"].toInt(), 3);
        QVERIFY(changes.at(0)["reason"].toString().startsWith("noise"));
        QFile written(journal);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll().count("\"kind\":\"settings\""), changes.size());

        const CtlResult again = ctl({"watch", "--for", "0", "--journal", journal, "--no-config"}, {});
        QCOMPARE(again.code, 0);
        QVERIFY2(!again.err.contains("warning"), again.err.constData());
    }
};

QTEST_GUILESS_MAIN(tst_CtlSurvey)
#include "tst_ctlsurvey.moc"
