#include "emulator/EmulatedSite.h"
#include "sensor/YW3108Communication.h"
#include "support/BoardOnBus.h"
#include "support/BoardTimeSteps.h"
#include "survey/SiteSurvey.h"
#include "survey/SiteSurveySearch.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using Verdict = SiteSurveyReport::Verdict;
Q_DECLARE_METATYPE(SiteSurveyReport::Verdict)

namespace {
const QString header = EmulatedSite::header() + QLatin1Char('\n');

QString siteText(const QString &name)
{
    QFile file(QStringLiteral(YW3108_TEST_DATA "/sites/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

class tst_SiteSurvey : public QObject
{
    Q_OBJECT

    std::unique_ptr<BoardOnBus> rig;
    std::unique_ptr<BoardTimeSteps> time;
    std::unique_ptr<YW3108Communication> com;
    std::unique_ptr<SiteSurvey> survey;

    void place(const QString &text)
    {
        EmulatedSite site;
        QString error;
        QVERIFY2(site.parse(text, error), qPrintable(error));
        rig->board.placeAt(site);
    }

    void run()
    {
        QSignalSpy finished(survey.get(), &SiteSurvey::finished);
        survey->start();
        QVERIFY(finished.wait(20000));
    }

    QByteArray settingRegisters()
    {
        QByteArray values;
        for (quint8 address = 1; address <= 3; ++address)
            values += char(rig->board.chip().readRegister(address));
        return values;
    }

private slots:
    void init()
    {
        rig = std::make_unique<BoardOnBus>();
        time = std::make_unique<BoardTimeSteps>(rig->board.clock());
        rig->plugIn();
        com = std::make_unique<YW3108Communication>();
        QCOMPARE(com->connectDevice(), 0);
        survey = std::make_unique<SiteSurvey>(com.get());
    }

    void cleanup()
    {
        survey.reset();
        com.reset();
        time.reset();
        rig.reset();
    }

    // Each site's best settings follow from the rules: the least quiet noise floor, the least
    // sum of watchdog and spike rejection that rejects every false strike and keeps disturbers
    // at most once a minute (ties to the lower watchdog), masking only when no pair quiets the
    // disturbers.
    void sites_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<int>("noiseFloor");
        QTest::addColumn<int>("watchdog");
        QTest::addColumn<int>("spikeRejection");
        QTest::addColumn<bool>("masked");
        QTest::addColumn<Verdict>("verdict");

        QTest::newRow("quiet garden") << siteText("quiet-garden.csv") << 1 << 0 << 0 << false << Verdict::Quiet;
        // The fridge needs watchdog 2 or spike rejection 2: ties go to the lower watchdog.
        QTest::newRow("noisy flat") << siteText("noisy-flat.csv") << 5 << 0 << 2 << false << Verdict::Noisy;
        // Watchdog 5 rejects the motors and the welder at once (spike rejection alone needs 9).
        QTest::newRow("workshop") << siteText("workshop.csv") << 3 << 5 << 0 << false << Verdict::Disturbed;
        QTest::newRow("unusable") << siteText("unusable.csv") << 7 << 15 << 15 << false << Verdict::Unusable;
        QTest::newRow("nothing") << header << 0 << 0 << 0 << false << Verdict::Quiet;
        QTest::newRow("noise needing level 7") << header + "0,,noise,5,,,,7\n"
                                               << 7 << 0 << 0 << false << Verdict::Noisy;
        QTest::newRow("noise at the default level") << header + "0,,noise,5,,,,2\n"
                                                    << 2 << 0 << 0 << false << Verdict::Quiet;
        QTest::newRow("disturber rejected by spike rejection only") << header + "0,,disturber,10,,,6,\n"
                                                                    << 0 << 0 << 6 << false << Verdict::Disturbed;
        QTest::newRow("false strike rejected by watchdog only") << header + "0,,false-strike,1,12,3,,\n"
                                                                << 0 << 3 << 0 << false << Verdict::Disturbed;
        // Twelve columns without a quiet pair still fit the default half hour.
        QTest::newRow("false strike needing watchdog 12") << header + "0,,false-strike,1,12,12,,\n"
                                                          << 0 << 12 << 0 << false << Verdict::Disturbed;
        // Either rejects the disturber; only both together reject the two sources.
        QTest::newRow("two sources, one pair") << header + "0,,disturber,10,,4,12,\n0,,false-strike,1,20,11,3,\n"
                                               << 0 << 4 << 3 << false << Verdict::Disturbed;
        // Sparks once every five minutes that watchdog 3 rejects, beside the fridge and the supplies:
        // one false strike settles a group of pairs at once, so the half hour suffices.
        QTest::newRow("flat with rare sparks")
            << header + "0,,noise,30,,,,5\n0,,disturber,6,,2,2,\n0,,false-strike,0.2,40,3,4,\n"
            << 5 << 3 << 0 << false << Verdict::Disturbed;
        QTest::newRow("disturbers once a minute are let be") << header + "0,,disturber,1,,9,9,\n"
                                                             << 0 << 0 << 0 << false << Verdict::Quiet;
        QTest::newRow("disturbers no pair rejects: masked")
            << header + "0,,disturber,30,,,,\n0,,false-strike,1,15,,4,\n"
            << 0 << 0 << 4 << true << Verdict::Disturbed;
        QTest::newRow("false strikes no pair rejects") << header + "0,,false-strike,3,15,,,\n"
                                                       << 0 << 15 << 15 << false << Verdict::Unusable;
        // A source that has stopped before the survey begins is not seen.
        QTest::newRow("source gone before") << header + "0,1,noise,60,,,,6\n" << 0 << 0 << 0 << false << Verdict::Quiet;
    }

    void sites()
    {
        QFETCH(QString, site);
        QFETCH(int, noiseFloor);
        QFETCH(int, watchdog);
        QFETCH(int, spikeRejection);
        QFETCH(bool, masked);
        QFETCH(Verdict, verdict);

        place(site);
        // A minute has passed since the board came to the place.
        time->hostMs += 61000;
        const QByteArray before = settingRegisters();
        run();
        QCOMPARE(survey->outcome(), SiteSurvey::Outcome::Done);
        const SiteSurveyReport &report = survey->report();
        QVERIFY(report.complete);
        QCOMPARE(report.recommended.noiseFloor, noiseFloor);
        QCOMPARE(report.recommended.watchdog, watchdog);
        QCOMPARE(report.recommended.spikeRejection, spikeRejection);
        QCOMPARE(report.recommended.maskDisturbers, masked);
        QCOMPARE(report.verdict, verdict);
        double minutes = 0;
        for (const SiteSurveyReport::Measurement &m : report.measurements)
            minutes += m.minutes;
        QVERIFY(minutes <= SiteSurvey::DefaultMinutes);
        // A place where some pair does takes the whole half hour, the rest of it measuring the
        // recommendation again.
        if (!report.noPairForFalseStrikes) {
            QVERIFY(minutes > SiteSurvey::DefaultMinutes - 2);
            SiteSurveyReport::Settings last = report.recommended;
            last.maskDisturbers = false;
            QCOMPARE(report.measurements.last().settings, last);
        }
        // Without apply the chip keeps what it had.
        QCOMPARE(settingRegisters(), before);
        QVERIFY(survey->restored());

        QCOMPARE(survey->applyRecommended(), 0);
        QCOMPARE((rig->board.chip().readRegister(1) >> 4) & 7, noiseFloor);
        QCOMPARE(rig->board.chip().readRegister(1) & 15, watchdog);
        QCOMPARE(rig->board.chip().readRegister(2) & 15, spikeRejection);
        QCOMPARE(bool(rig->board.chip().readRegister(3) & 0x20), masked);
        const QJsonObject json = report.json();
        QCOMPARE(json.value("verdict").toString(), SiteSurveyReport::verdictText(verdict));
        QCOMPARE(json.value("recommended").toObject().value("watchdog").toInt(), watchdog);
        QCOMPARE(json.value("measurements").toArray().size(), report.measurements.size());
    }

    // The cost of a setting: real strikes it would lose, by distance.
    void cost()
    {
        SiteSurveyReport::Measurement quietAt;
        quietAt.minutes = 1;
        quietAt.settings = {0, 10, 0, false};
        const SiteSurveyReport report = SiteSurveyReport::evaluate({quietAt});
        QCOMPARE(report.rejectedKm, (QVector<int>{20, 24, 27, 31, 34, 37, 40}));
        QVERIFY(report.costSentence().contains(QStringLiteral("20, 24")));
        quietAt.settings = {0, 2, 2, false};
        QVERIFY(SiteSurveyReport::evaluate({quietAt}).rejectedKm.isEmpty());
    }

    void timeRunsOut()
    {
        place(siteText("workshop.csv"));
        survey->setMinutes(4);
        run();
        QCOMPARE(survey->outcome(), SiteSurvey::Outcome::Done);
        QVERIFY(!survey->report().complete);
        // The noisy settings end at their first event, the quiet ones last their minute: all of
        // it fits in the four minutes, with less than a minute left over.
        double minutes = 0;
        for (const SiteSurveyReport::Measurement &m : survey->report().measurements)
            minutes += m.minutes;
        QVERIFY(minutes <= 4);
        QVERIFY(minutes > 3);
        QVERIFY(survey->report().measurements.size() > 3);
        QVERIFY(survey->report().sentence().contains(QStringLiteral("ran out")));
    }

    void cancelRestores()
    {
        place(siteText("workshop.csv"));
        QCOMPARE(com->writeRegister(1, 0x37), 0);
        QCOMPARE(com->writeRegister(2, 0xC9), 0);
        const QByteArray before = settingRegisters();
        QSignalSpy finished(survey.get(), &SiteSurvey::finished);
        connect(survey.get(), &SiteSurvey::measured, survey.get(), &SiteSurvey::cancel);
        survey->start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(survey->outcome(), SiteSurvey::Outcome::Cancelled);
        QCOMPARE(survey->report().measurements.size(), 1);
        QCOMPARE(settingRegisters(), before);
        QCOMPARE(survey->applyRecommended(), -1);
    }

    // A board that leaves stops the survey with nothing applied; the settings it powers up
    // with again are its stored ones, which the survey never touched.
    void boardLeaves_data()
    {
        QTest::addColumn<int>("reportsBefore");
        QTest::newRow("at once") << 0;
        QTest::newRow("during the first measurement") << 12;
        QTest::newRow("later") << 60;
    }

    void boardLeaves()
    {
        QFETCH(int, reportsBefore);
        place(siteText("noisy-flat.csv"));
        const QByteArray stored = rig->board.chip().storedSettings();
        rig->board.unplugAfterOutputReports(reportsBefore);
        run();
        QCOMPARE(survey->outcome(), SiteSurvey::Outcome::BoardLost);
        QVERIFY(!survey->message().isEmpty());
        QCOMPARE(survey->applyRecommended(), -1);
        com->disconnectDevice();
        rig->plugIn();
        QCOMPARE(rig->board.chip().storedSettings(), stored);
        QCOMPARE(settingRegisters(), stored.mid(1, 3));
    }

    // The search asks for nothing it can infer: a quiet setting makes the higher ones quiet.
    void searchInfers()
    {
        SiteSurveyReport::Measurement quiet;
        quiet.minutes = 1;
        quiet.settings = {0, 2, 2, false};
        // Noise floor 0 and the defaults were quiet: only pairs below them are left to try.
        QVector<SiteSurveyReport::Measurement> measured{quiet};
        int asked = 0;
        while (const auto next = SiteSurveySearch::next(measured)) {
            if (next->confirming) {
                QCOMPARE(next->settings, (SiteSurveyReport::Settings{0, 0, 0, false}));
                break;
            }
            QVERIFY(next->settings.watchdog + next->settings.spikeRejection < 4);
            quiet.settings = next->settings;
            measured.append(quiet);
            QVERIFY(++asked < 10);
        }
        QCOMPARE(SiteSurveyReport::evaluate(measured).recommended, (SiteSurveyReport::Settings{0, 0, 0, false}));
    }

    void badSites_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("no header") << "0,,noise,5,,,,2\n"
                                   << "header";
        QTest::newRow("columns") << header + "0,,noise,5,,,\n"
                                 << "8 columns";
        QTest::newRow("kind") << header + "0,,thunder,5,,,,2\n"
                              << "no kind";
        QTest::newRow("rate") << header + "0,,noise,0,,,,2\n"
                              << "per_minute";
        QTest::newRow("noise floor") << header + "0,,noise,5,,,,9\n"
                                     << "noise_floor";
        QTest::newRow("distance") << header + "0,,strike,5,70,,,\n"
                                  << "distance_km";
        QTest::newRow("no distance") << header + "0,,false-strike,5,,3,,\n"
                                     << "distance_km";
        QTest::newRow("ends before it begins") << header + "60,30,noise,5,,,,2\n"
                                               << "to_s";
        QTest::newRow("not a number") << header + "x,,noise,5,,,,2\n"
                                      << "from_s";
        QTest::newRow("fraction") << header + "0,,disturber,5,,2.5,,\n"
                                  << "whole";
    }

    void badSites()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        EmulatedSite site;
        QString message;
        QVERIFY(!site.parse(text, message));
        QVERIFY2(message.contains(error), qPrintable(message));
        QVERIFY(!site.load(QStringLiteral("/nonexistent/site.csv"), message));
        QVERIFY(message.contains(QStringLiteral("site.csv")));
    }
};

QTEST_GUILESS_MAIN(tst_SiteSurvey)
#include "tst_sitesurvey.moc"
