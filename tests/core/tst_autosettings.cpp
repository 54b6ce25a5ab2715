#include "emulator/EmulatedSite.h"
#include "watch/StormJournal.h"
#include "watch/StormWatcher.h"
#include "sensor/YW3108Communication.h"
#include "support/BoardOnBus.h"
#include "survey/AutoSettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

class Watcher : public StormWatcher
{
public:
    Watcher(YW3108Communication &communication, StormJournal &journal, const QDateTime &pc)
        : StormWatcher(communication, journal, Options{})
        , pc(pc)
    {
    }
    QDateTime pc;

protected:
    QDateTime currentDateTime() const override { return pc; }
};

const QString header = EmulatedSite::header() + QLatin1Char('\n');

} // namespace

// The watch's auto settings on emulated sites, polled every 30 s of board time.
class tst_AutoSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<BoardOnBus> board;
    YW3108Communication communication;
    std::unique_ptr<StormJournal> journal;
    std::unique_ptr<Watcher> watcher;
    std::unique_ptr<AutoSettings> autoSettings;
    qint64 hostMs = 0;
    QDateTime pc = QDateTime(QDate(2024, 6, 1), QTime(22, 0));
    qint64 ranSeconds = 0;

    void setUp(const QString &site)
    {
        board = std::make_unique<BoardOnBus>();
        board->board.clock().setHostClock([this] { return hostMs; });
        board->board.clock().setDriftPpm(0);
        board->board.setClock(pc);
        EmulatedSite emulated;
        QString error;
        QVERIFY2(emulated.parse(site, error), qPrintable(error));
        board->board.placeAt(emulated);
        board->board.setClock(pc);
        board->plugIn();
        QCOMPARE(communication.connectDevice(), 0);
        journal = std::make_unique<StormJournal>();
        QVERIFY2(journal->open(dir.filePath("lightning.jsonl"), error), qPrintable(error));
        watcher = std::make_unique<Watcher>(communication, *journal, pc);
        autoSettings = std::make_unique<AutoSettings>(communication, *watcher, AutoSettings::Rules{});
    }

    // Board time passes in polls of 30 s; the board's full log is cleared as a long watch would.
    void run(qint64 seconds)
    {
        for (qint64 end = ranSeconds + seconds; ranSeconds < end; ranSeconds += 30) {
            hostMs += 30000;
            pc = pc.addSecs(30);
            watcher->pc = pc;
            watcher->poll();
            if (board->board.log().eventCount() > 150)
                QCOMPARE(communication.setRTCTime(pc), 0);
        }
    }

    QVector<QJsonObject> settingsRecords() const
    {
        QFile file(dir.filePath("lightning.jsonl"));
        file.open(QIODevice::ReadOnly);
        QVector<QJsonObject> records;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (record.value("kind").toString() == "settings")
                records << record;
        }
        return records;
    }

    int noiseFloor() const { return (board->board.chip().readRegister(1) >> 4) & 7; }

private slots:
    void init() { QVERIFY(dir.isValid()); }

    void cleanup()
    {
        autoSettings.reset();
        watcher.reset();
        journal.reset();
        communication.disconnectDevice();
        board.reset();
        QFile::remove(dir.filePath("lightning.jsonl"));
        ranSeconds = 0;
    }

    // Noise up to noise floor 3 for ten minutes of each hour: the noise floor rises to 4 while
    // it lasts and comes back to 2 in the quiet, twice a step each way an hour, every change
    // journaled with its old and new values and its reason.
    void noiseComesAndGoes()
    {
        QFile site(YW3108_TEST_DATA "/sites/noise-comes-and-goes.csv");
        QVERIFY(site.open(QIODevice::ReadOnly));
        setUp(QString::fromUtf8(site.readAll()));
        QCOMPARE(noiseFloor(), 2);
        run(9 * 60);
        QCOMPARE(noiseFloor(), 4);
        run(50 * 60);
        QCOMPARE(noiseFloor(), 2);
        run(2 * 3600);
        const QVector<QJsonObject> records = settingsRecords();
        QCOMPARE(records.size(), 12);
        int level = 2;
        for (int i = 0; i < records.size(); ++i) {
            const int before = records.at(i).value("old").toObject().value("noise_floor").toInt();
            const int after = records.at(i).value("new").toObject().value("noise_floor").toInt();
            QCOMPARE(before, level);
            QCOMPARE(after, i % 4 < 2 ? level + 1 : level - 1);
            QVERIFY(!records.at(i).value("reason").toString().isEmpty());
            QVERIFY(QDateTime::fromString(records.at(i).value("time").toString(), Qt::ISODate).isValid());
            level = after;
        }
        QVERIFY(records.at(0).value("reason").toString().startsWith("noise"));
        QVERIFY(records.at(2).value("reason").toString().startsWith("quiet"));
        QCOMPARE(noiseFloor(), 2);
        // The tracker line tells the latest change.
        QVERIFY(watcher->trackerState().summary().contains("settings"));

        // The journal with its settings records opens again without a warning.
        autoSettings.reset();
        watcher.reset();
        journal = std::make_unique<StormJournal>();
        QString error;
        QVERIFY(journal->open(dir.filePath("lightning.jsonl"), error));
        QVERIFY(journal->warnings().isEmpty());
    }

    // Noise that comes back soon after each lowering: every lowering that does not hold
    // doubles the next quiet spell, so the changes grow rarer instead of flapping.
    void flappingBacksOff()
    {
        QString site = header;
        for (int start = 0; start < 12 * 3600; start += 1200)
            site += QStringLiteral("%1,%2,noise,6,,,,3\n").arg(start).arg(start + 120);
        setUp(site);
        run(12 * 3600);
        QVector<qint64> lowerings;
        for (const QJsonObject &record : settingsRecords())
            if (record.value("reason").toString().startsWith("quiet"))
                lowerings << QDateTime::fromString(record.value("time").toString(), Qt::ISODate).toSecsSinceEpoch();
        QVERIFY(lowerings.size() >= 3);
        QVERIFY(lowerings.size() <= 6);
        for (int i = 2; i < lowerings.size(); ++i)
            QVERIFY(lowerings.at(i) - lowerings.at(i - 1) > lowerings.at(i - 1) - lowerings.at(i - 2));
    }

    // A disturber flood raises spike rejection and watchdog in turn until the disturbers stop;
    // one that no setting below the 20 km strikes' limit stops is masked.
    void disturberFlood_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<int>("watchdog");
        QTest::addColumn<int>("spikeRejection");
        QTest::addColumn<bool>("masked");
        QTest::newRow("stopped by spike rejection 4") << header + "0,,disturber,10,,,4,\n" << 3 << 4 << false;
        QTest::newRow("stopped by watchdog 4") << header + "0,,disturber,10,,4,,\n" << 4 << 4 << false;
        QTest::newRow("no setting stops it") << header + "0,,disturber,10,,,,\n" << 9 << 10 << true;
    }

    void disturberFlood()
    {
        QFETCH(QString, site);
        QFETCH(int, watchdog);
        QFETCH(int, spikeRejection);
        QFETCH(bool, masked);
        setUp(site);
        run(3 * 3600);
        QCOMPARE(board->board.chip().readRegister(1) & 15, watchdog);
        QCOMPARE(board->board.chip().readRegister(2) & 15, spikeRejection);
        QCOMPARE(bool(board->board.chip().readRegister(3) & 0x20), masked);
        QVERIFY(settingsRecords().first().value("reason").toString().contains("disturbers in 5 min"));
    }

    // Strikes in the two minutes after a change do not count: the chip's statistics restart.
    void trackerPausesAfterAChange()
    {
        setUp(header + "0,120,noise,6,,,,3\n60,600,strike,2,12,,,\n");
        run(10 * 60);
        const QVector<QJsonObject> records = settingsRecords();
        QCOMPARE(records.size(), 1);
        const qint64 changed = QDateTime::fromString(records.first().value("time").toString(), Qt::ISODate)
                                   .toSecsSinceEpoch();
        const StormTracker::State state = watcher->trackerState();
        QCOMPARE(state.settingsChangedAt, changed);
        // 2 strikes a minute from 60 s on, those of the pause left out.
        int expected = 0;
        for (int second = 60; second < 600; second += 30) {
            const qint64 at = pc.addSecs(second - 600).toSecsSinceEpoch();
            expected += !(at >= changed && at < changed + StormTracker::statisticsRestartSeconds);
        }
        QCOMPARE(state.strikes15, expected);
    }
};

QTEST_GUILESS_MAIN(tst_AutoSettings)
#include "tst_autosettings.moc"
