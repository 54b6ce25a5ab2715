// yw3108ctl watch on the real bus against the virtual demo board playing a scripted storm: each
// event once across restarts of the watch and a SIGKILL of it, the full log journaled and
// cleared, the first alert of a storm run fast by the board's time scale.

#include "watch/StormJournal.h"
#include "support/CtlProcess.h"
#include "support/VirtualBoardProcess.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Only a hung tool takes this long, also under an emulated CPU.
constexpr int hungMs = 60000;

QString strikes(double from, int count, double spacing, int km)
{
    QString lines;
    for (int i = 0; i < count; ++i)
        lines += QStringLiteral("%1,%2\n").arg(from + i * spacing).arg(km + i % 5);
    return lines;
}

} // namespace

class tst_KernelWatch : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<VirtualBoardProcess> board;

    QStringList environment() const { return {"XDG_DATA_HOME=" + dir.path()}; }
    QString journalPath() const { return dir.filePath("yw3108/lightning.jsonl"); }
    QList<QByteArray> journal() const
    {
        QFile file(journalPath());
        file.open(QIODevice::ReadOnly);
        QList<QByteArray> lines = file.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    int distinctRecords() const
    {
        QSet<QString> keys;
        for (const QByteArray &line : journal())
            keys.insert(StormJournal::key(QJsonDocument::fromJson(line).object()));
        return keys.size();
    }
    bool startBoard(const QString &storm, const QStringList &options = {})
    {
        QFile file(dir.filePath("storm.csv"));
        if (!file.open(QIODevice::WriteOnly) || file.write(storm.toUtf8()) != storm.toUtf8().size())
            return false;
        file.close();
        if (board->start(QStringList{"--storm", file.fileName()} + options))
            return true;
        qWarning("the virtual board did not come up: %s", board->errors().constData());
        return false;
    }

private slots:
    void initTestCase()
    {
        const QString reason = VirtualBoardProcess::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        QVERIFY(dir.isValid());
    }

    void init()
    {
        board = std::make_unique<VirtualBoardProcess>();
        QFile::remove(journalPath());
    }
    void cleanup() { board.reset(); }

    // Three watches one after the other on one journal and one board: together they tell each
    // event once, and the last, started after the storm, tells none.
    void eachEventOnceAcrossRestarts()
    {
        QVERIFY(startBoard(strikes(0, 5, 0.01, 20) + strikes(0.5, 5, 0.01, 10)));
        const CtlResult first = runCtl({"watch", "--jsonl", "--for", "0"}, environment());
        QCOMPARE(first.code, 0);
        const CtlResult second = runCtl({"watch", "--jsonl", "--interval", "0.2", "--for", "1"}, environment());
        QCOMPARE(second.code, 0);
        const CtlResult third = runCtl({"watch", "--jsonl", "--for", "0"}, environment());
        QCOMPARE(third.code, 0);
        QCOMPARE(first.lines().size() + second.lines().size(), 10);
        QVERIFY(third.lines().isEmpty());
        QCOMPARE(journal().size(), 10);
        QCOMPARE(distinctRecords(), 10);
    }

    // A watch killed in the middle of a storm leaves every event it told in the journal, whole;
    // the next watch tells the rest, each once.
    void killedWatchLosesNothing()
    {
        QVERIFY(startBoard(strikes(0, 150, 0.01, 5)));
        QProcess watch;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dir.path());
        env.remove("YW3108_BOARD");
        watch.setProcessEnvironment(env);
        watch.start(QStringLiteral(YW3108CTL_PATH), {"watch", "--jsonl", "--interval", "0.2"});
        QList<QByteArray> told;
        while (told.size() < 20 && (watch.canReadLine() || watch.waitForReadyRead(hungMs)))
            while (watch.canReadLine())
                told << watch.readLine().trimmed();
        QVERIFY(told.size() >= 20);
        watch.kill();
        QVERIFY(watch.waitForFinished(hungMs));
        QCOMPARE(journal().mid(0, told.size()), told);
        const int kept = journal().size();

        const CtlResult rest = runCtl({"watch", "--jsonl", "--interval", "0.2", "--for", "2"}, environment());
        QCOMPARE(rest.code, 0);
        QCOMPARE(rest.lines().size(), 150 - kept);
        QCOMPARE(journal().size(), 150);
        QCOMPARE(distinctRecords(), 150);
    }

    // The later strikes come well after the clear: a strike that comes between the last read and
    // the clear is lost, as it is with a real board.
    void fullLogIsJournaledThenCleared()
    {
        QVERIFY(startBoard(strikes(0, 185, 0, 20) + strikes(2, 10, 0.01, 12)));
        const CtlResult result = runCtl({"watch", "--jsonl", "--clear-when-full", "--interval", "0.2", "--for", "3"},
                                        environment());
        QCOMPARE(result.code, 0);
        QVERIFY2(result.err.contains("is in the journal and was cleared"), result.err.constData());
        QCOMPARE(result.lines().size(), 195);
        QCOMPARE(distinctRecords(), 195);
    }

    // The approaching storm at 600 times the PC's pace: 10 km is reached 13 board minutes in.
    void firstAlertOfAFastStorm()
    {
        QFile storm(QStringLiteral(YW3108_TEST_DATA "/storms/approaching-leaving.csv"));
        QVERIFY(storm.open(QIODevice::ReadOnly));
        QVERIFY(startBoard(QString::fromUtf8(storm.readAll()), {"--time-scale", "600"}));
        const CtlResult result = runCtl({"watch", "--jsonl", "--until-alert", "--alert-km", "10", "--interval", "0.2",
                                         "--for", "20"},
                                        environment());
        QCOMPARE(result.code, 0);
        QVERIFY2(result.err.contains("alert: Lightning 10 km away at "), result.err.constData());
        QVERIFY(result.lines().size() >= 14);
    }
};

QTEST_GUILESS_MAIN(tst_KernelWatch)
#include "tst_kernelwatch.moc"
