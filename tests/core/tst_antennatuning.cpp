#include "tuning/AntennaTuningReport.h"
#include "tuning/AntennaTuningSweep.h"
#include "sensor/YW3108Communication.h"
#include "support/BoardOnBus.h"
#include "support/TestSeams.h"

#include <QSignalSpy>
#include <QtTest>

#include <array>
#include <memory>

using Verdict = AntennaTuningReport::Verdict;
Q_DECLARE_METATYPE(AntennaTuningReport::Verdict)

namespace {

// The chip communication, counting the frequency measurements asked for.
class CountingCommunication : public YW3108Communication
{
public:
    int getFrequencyResult(quint8 oscillator, quint32 &frequency) override
    {
        ++measurements;
        return YW3108Communication::getFrequencyResult(oscillator, frequency);
    }
    int measurements = 0;
};

// A curve of one measurement per step, or of a lowest and a highest one.
QVector<AntennaTuningReport::Step> curve(const QVector<QVector<quint32>> &samples)
{
    QVector<AntennaTuningReport::Step> steps;
    for (int i = 0; i < samples.size(); ++i)
        steps.append(AntennaTuningReport::Step{i, samples.at(i)});
    return steps;
}

// Falls by 4 kHz a step from start.
QVector<QVector<quint32>> falling(quint32 start)
{
    QVector<QVector<quint32>> samples;
    for (int i = 0; i < AntennaTuningReport::StepCount; ++i)
        samples.append(QVector<quint32>{start - 4000 * quint32(i)});
    return samples;
}

} // namespace

class tst_AntennaTuning : public QObject
{
    Q_OBJECT

    std::unique_ptr<BoardOnBus> rig;
    std::unique_ptr<CountingCommunication> com;
    std::unique_ptr<AntennaTuningSweep> sweep;
    std::unique_ptr<InstantPauses> pauses;

    // Runs a whole sweep to its end.
    void runSweep()
    {
        QSignalSpy finished(sweep.get(), &AntennaTuningSweep::finished);
        sweep->start();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.count(), 1);
    }

    // The board powers up anew.
    void replug()
    {
        rig->board.unplug();
        com->disconnectDevice();
        rig->plugIn();
        QCOMPARE(com->connectDevice(), 0);
    }

    std::array<quint8, 256> registers()
    {
        std::array<quint8, 256> values{};
        for (int i = 0; i < 256; ++i)
            values[size_t(i)] = rig->board.chip().readRegister(quint8(i));
        return values;
    }

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data() { BoardForm::addRows(); }
    void init()
    {
        pauses = std::make_unique<InstantPauses>();
        rig = std::make_unique<BoardOnBus>(BoardForm::current());
        rig->plugIn();
        com = std::make_unique<CountingCommunication>();
        QCOMPARE(com->connectDevice(), 0);
        sweep = std::make_unique<AntennaTuningSweep>(com.get());
    }

    void cleanup()
    {
        sweep.reset();
        com.reset();
        rig.reset();
        pauses.reset();
    }

    // Antennas whose answer follows from f = 1 / (2 pi sqrt(L (C + 8 pF x step))): the verdict,
    // the best step and, for a clean curve, the inductance and capacitance estimated back.
    void antennas_data()
    {
        QTest::addColumn<double>("inductanceUh");
        QTest::addColumn<double>("capacitancePf");
        QTest::addColumn<double>("noisePercent");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<int>("bestStep");
        QTest::addColumn<bool>("atEdge");

        // 119.9 pF make 500 kHz with 845 uH: step 5 (119 pF in all) gives 501.9 kHz.
        QTest::newRow("the board's own, in the middle") << 845.0 << 79.0 << 0.0 << Verdict::Tuned << 5 << false;
        // Step 15 (130 pF) gives 499.8 kHz, step 14 515.9 kHz.
        QTest::newRow("best at step 15") << 780.0 << 10.0 << 0.0 << Verdict::Tuned << 15 << true;
        // Step 0 gives 499.8 kHz, step 1 484.0 kHz.
        QTest::newRow("best at step 0") << 845.0 << 120.0 << 0.0 << Verdict::Tuned << 0 << true;
        // 387 kHz at step 0, lower from there.
        QTest::newRow("capacitance too large") << 845.0 << 200.0 << 0.0 << Verdict::CapacitanceTooLarge << 0 << true;
        // 610 kHz even at step 15.
        QTest::newRow("capacitance too small") << 400.0 << 50.0 << 0.0 << Verdict::CapacitanceTooSmall << 15 << true;
        // Steps 3 (26 pF in all) and 4 (34 pF) give 534.7 and 467.6 kHz: 500 kHz lies between,
        // 6.9 and 6.5 % from either.
        QTest::newRow("steps too coarse") << 3407.0 << 2.0 << 0.0 << Verdict::OutOfTolerance << 4 << false;
        // Up to 0.4 % between the measurements of a step stays a curve to go by.
        QTest::newRow("slightly noisy") << 845.0 << 79.0 << 0.2 << Verdict::Tuned << 5 << false;
        QTest::newRow("noisy") << 845.0 << 79.0 << 5.0 << Verdict::Erratic << -1 << false;
    }

    void antennas()
    {
        QFETCH(double, inductanceUh);
        QFETCH(double, capacitancePf);
        QFETCH(double, noisePercent);
        QFETCH(Verdict, verdict);
        QFETCH(int, bestStep);
        QFETCH(bool, atEdge);

        rig->board.chip().setAntenna({inductanceUh, capacitancePf, noisePercent});
        // The oscillator display bits are no part of the tuning and stay as they were.
        rig->board.chip().setRegister(AntennaTuningSweep::TuningRegister, 0x83);
        runSweep();

        QCOMPARE(sweep->outcome(), AntennaTuningSweep::Outcome::Done);
        const AntennaTuningReport &report = sweep->report();
        QCOMPARE(report.verdict, verdict);
        QCOMPARE(report.steps.size(), 16);
        for (int step = 0; step < 16; ++step) {
            QCOMPARE(report.steps.at(step).step, step);
            QCOMPARE(report.steps.at(step).samplesHz.size(), 3);
        }
        QVERIFY(sweep->restored());
        QCOMPARE(rig->board.chip().readRegister(AntennaTuningSweep::TuningRegister), quint8(0x83));
        QVERIFY(!report.sentence().isEmpty());
        QVERIFY2(report.sentence().startsWith(report.verdictText() + ':'), qPrintable(report.sentence()));
        if (verdict == Verdict::Erratic)
            return;
        QCOMPARE(report.best().step, bestStep);
        QCOMPARE(report.atEdge, atEdge);
        QCOMPARE(report.sentence().contains("At the edge"), atEdge && verdict == Verdict::Tuned);
        QVERIFY(report.estimated);
        QVERIFY2(qAbs(report.inductanceUh / inductanceUh - 1) < 0.01, qPrintable(QString::number(report.inductanceUh)));
        QVERIFY2(qAbs(report.antennaCapacitancePf - capacitancePf) < 0.01 * capacitancePf + 0.2,
                 qPrintable(QString::number(report.antennaCapacitancePf)));
    }

    // Each step is written, then the oscillator is given the settle time before it is measured.
    void settleTimeAndRepeats_data()
    {
        QTest::addColumn<int>("repeats");
        QTest::addColumn<int>("settleMs");
        QTest::newRow("defaults") << AntennaTuningSweep::DefaultRepeats << AntennaTuningSweep::DefaultSettleMs;
        QTest::newRow("one measurement, no settling") << 1 << 0;
        QTest::newRow("five, 50 ms") << 5 << 50;
    }

    void settleTimeAndRepeats()
    {
        QFETCH(int, repeats);
        QFETCH(int, settleMs);
        sweep->setRepeats(repeats);
        sweep->setSettleMs(settleMs);
        QSignalSpy progress(sweep.get(), &AntennaTuningSweep::progress);
        runSweep();
        QCOMPARE(sweep->outcome(), AntennaTuningSweep::Outcome::Done);
        QCOMPARE(com->measurements, 16 * repeats);
        QCOMPARE(pauses->durations, QVector<int>(16, settleMs).toList());
        QCOMPARE(progress.count(), 16 * repeats);
        QCOMPARE(progress.last().at(0).toInt(), 16 * repeats);
        QCOMPARE(progress.last().at(1).toInt(), 16 * repeats);
        QCOMPARE(sweep->report().settleMs, settleMs);
        for (const AntennaTuningReport::Step &step : sweep->report().steps)
            QCOMPARE(step.samplesHz.size(), repeats);
    }

    // Cancel stops before the next measurement and puts the register back.
    void cancelRestoresRegister()
    {
        rig->board.chip().setRegister(AntennaTuningSweep::TuningRegister, 0x29);
        connect(sweep.get(), &AntennaTuningSweep::progress, sweep.get(), [this](int measured) {
            if (measured == 7)
                sweep->cancel();
        });
        runSweep();
        QCOMPARE(sweep->outcome(), AntennaTuningSweep::Outcome::Cancelled);
        QCOMPARE(com->measurements, 7);
        QVERIFY(sweep->restored());
        QCOMPARE(rig->board.chip().readRegister(AntennaTuningSweep::TuningRegister), quint8(0x29));
        QCOMPARE(sweep->applyBestStep(), -1);
        QCOMPARE(rig->board.chip().readRegister(AntennaTuningSweep::TuningRegister), quint8(0x29));
    }

    // A board that goes mid-sweep ends it, with the reason, and nothing is applied; a board
    // its owner disconnected (the window saw it leave) is not reconnected.
    void boardLeaves_data()
    {
        QTest::addColumn<bool>("byOwner");
        QTest::newRow("unplugged") << false;
        QTest::newRow("disconnected by its owner") << true;
    }

    void boardLeaves()
    {
        QFETCH(bool, byOwner);
        connect(sweep.get(), &AntennaTuningSweep::progress, sweep.get(), [this, byOwner](int measured) {
            if (measured != 20)
                return;
            if (byOwner)
                com->disconnectDevice();
            rig->board.unplug();
        });
        runSweep();
        QCOMPARE(sweep->outcome(), AntennaTuningSweep::Outcome::BoardLost);
        QVERIFY2(sweep->message().contains("left"), qPrintable(sweep->message()));
        QVERIFY(sweep->message().contains("nothing was applied"));
        QVERIFY(!sweep->restored());
        QCOMPARE(com->measurements, byOwner ? 20 : 21);
        QCOMPARE(com->isConnected(), !byOwner);
        QCOMPARE(sweep->applyBestStep(), -1);
        QVERIFY(!sweep->applied());
        QCOMPARE(sweep->storeSettings(), -1);
    }

    // A board that leaves in the middle of the telegrams: every cut ends the sweep as lost and
    // never as measured.
    void boardLeavesAtAnyReport()
    {
        // A sweep takes 66 output reports: the read, 16 times a write and three measurements,
        // and the restoring write.
        for (int reports = 1; reports < 66; reports += 4) {
            cleanup();
            init();
            rig->board.unplugAfterOutputReports(reports);
            runSweep();
            QCOMPARE(sweep->outcome(), AntennaTuningSweep::Outcome::BoardLost);
            QCOMPARE(sweep->applyBestStep(), -1);
        }
    }

    // Applying writes the best step into the tuning bits and changes nothing else, stores
    // nothing; only the second choice stores it on the board, which keeps it over a power-up.
    void applyThenStore()
    {
        rig->board.chip().setRegister(AntennaTuningSweep::TuningRegister, 0x40);
        runSweep();
        QCOMPARE(sweep->outcome(), AntennaTuningSweep::Outcome::Done);
        QCOMPARE(sweep->storeSettings(), -1);
        std::array<quint8, 256> expected = registers();
        const QByteArray stored = rig->board.chip().storedSettings();

        QCOMPARE(sweep->applyBestStep(), 0);
        QVERIFY(sweep->applied());
        expected[AntennaTuningSweep::TuningRegister] = 0x45;
        QCOMPARE(registers(), expected);
        QCOMPARE(rig->board.chip().storedSettings(), stored);
        replug();
        QCOMPARE(rig->board.chip().tuningCapacitor(), quint8(0));

        QCOMPARE(sweep->applyBestStep(), 0);
        QCOMPARE(sweep->storeSettings(), 0);
        replug();
        QCOMPARE(rig->board.chip().tuningCapacitor(), quint8(5));
    }

    // A powered-down chip's oscillator gives 0 Hz: no curve, the register back as it was.
    void poweredDownChip()
    {
        rig->board.chip().setRegister(0x00, rig->board.chip().readRegister(0x00) | 0x01);
        rig->board.chip().setRegister(AntennaTuningSweep::TuningRegister, 0x07);
        runSweep();
        QCOMPARE(sweep->outcome(), AntennaTuningSweep::Outcome::NoOscillation);
        QVERIFY(sweep->message().contains("powered down"));
        QCOMPARE(com->measurements, 1);
        QCOMPARE(rig->board.chip().readRegister(AntennaTuningSweep::TuningRegister), quint8(0x07));
        QCOMPARE(sweep->applyBestStep(), -1);
    }

    // The curve's judgement where the emulated antenna cannot go: a rise is erratic only beyond
    // the spread of the measurements.
    void evaluate_data()
    {
        QTest::addColumn<QVector<QVector<quint32>>>("samples");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<int>("erraticStep");
        QTest::addColumn<bool>("erraticRise");

        QVector<QVector<quint32>> rise = falling(530000);
        rise[8] = {rise[7][0] + 500};
        QTest::newRow("rises between single measurements") << rise << Verdict::Erratic << 7 << true;
        QVector<QVector<quint32>> within = falling(530000);
        within[7] = {within[7][0] - 200, within[7][0] + 2500};
        within[8] = {within[7][1] - 100, within[7][1] + 100};
        QTest::newRow("rises within the spread") << within << Verdict::Tuned << 0 << false;
        QVector<QVector<quint32>> beyond = within;
        beyond[8] = {within[7][1] + 100, within[7][1] + 300};
        QTest::newRow("rises beyond the spread") << beyond << Verdict::Erratic << 7 << true;
        QVector<QVector<quint32>> flat(16, {500000});
        QTest::newRow("flat at the target") << flat << Verdict::Tuned << 0 << false;
        QVector<QVector<quint32>> spread = falling(530000);
        spread[3] = {spread[3][0] - 2600, spread[3][0] + 2600};
        QTest::newRow("spread over 1 %") << spread << Verdict::Erratic << 3 << false;
        QVector<QVector<quint32>> justWithin = falling(530000);
        justWithin[3] = {justWithin[3][0] - 2500, justWithin[3][0] + 2500};
        QTest::newRow("spread just under 1 %") << justWithin << Verdict::Tuned << 0 << false;
    }

    void evaluate()
    {
        QFETCH(QVector<QVector<quint32>>, samples);
        QFETCH(Verdict, verdict);
        QFETCH(int, erraticStep);
        QFETCH(bool, erraticRise);
        const AntennaTuningReport report = AntennaTuningReport::evaluate(curve(samples), 2);
        QCOMPARE(report.verdict, verdict);
        if (verdict != Verdict::Erratic)
            return;
        QCOMPARE(report.erraticStep, erraticStep);
        QCOMPARE(report.erraticRise, erraticRise);
    }

    // The exports: one CSV row per step under its header, and the JSON report naming the best
    // step as best_step.
    void exports()
    {
        runSweep();
        const AntennaTuningReport &report = sweep->report();
        const QList<QByteArray> lines = report.csv().trimmed().split('\n');
        QCOMPARE(lines.size(), 17);
        QCOMPARE(lines.first(), QByteArray("step,capacitance_pf,mean_hz,lowest_hz,highest_hz,spread_hz,"
                                           "deviation_percent,sample_1_hz,sample_2_hz,sample_3_hz"));
        const QList<QByteArray> best = lines.at(6).split(',');
        QCOMPARE(best.size(), 10);
        QCOMPARE(best.at(0), QByteArray("5"));
        QCOMPARE(best.at(1), QByteArray("40"));
        QCOMPARE(best.at(7).toUInt(), report.steps.at(5).samplesHz.at(0));
        QCOMPARE(best.at(2).toDouble(), report.steps.at(5).meanHz());

        const QJsonObject json = report.json();
        QCOMPARE(json["best_step"].toInt(), 5);
        QCOMPARE(json["verdict"].toString(), QString("tuned"));
        QCOMPARE(json["tuned"].toBool(), true);
        QCOMPARE(json["at_edge"].toBool(), false);
        QCOMPARE(json["target_hz"].toDouble(), 500000.0);
        QCOMPARE(json["tolerance_percent"].toDouble(), 3.5);
        QCOMPARE(json["settle_ms"].toInt(), AntennaTuningSweep::DefaultSettleMs);
        QCOMPARE(json["steps"].toArray().size(), 16);
        QCOMPARE(json["steps"].toArray().at(5)["samples_hz"].toArray().size(), 3);
        QCOMPARE(json["sentence"].toString(), report.sentence());
        QVERIFY(qAbs(json["inductance_uh"].toDouble() - 845) < 8);
        QVERIFY(qAbs(json["antenna_capacitance_pf"].toDouble() - 79) < 1);
    }
};

QTEST_GUILESS_MAIN(tst_AntennaTuning)
#include "tst_antennatuning.moc"
