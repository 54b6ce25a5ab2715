#include "base/KOVPause.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QElapsedTimer>
#include <QtTest>

class tst_Pause : public QObject
{
    Q_OBJECT
private slots:
    void instantPausesRecordDurations()
    {
        InstantPauses pauses;
        QElapsedTimer timer;
        timer.start();
        KOVPause::wait(1000);
        KOVPause::wait(75);
        QCOMPARE(pauses.durations, (QList<int>{1000, 75}));
        QVERIFY(timer.elapsed() < 500);
    }
    void scriptedPromptsAnswerInOrder()
    {
        ScriptedPrompts prompts;
        prompts.fileAnswers << "a.csv";
        prompts.buttonAnswers << QMessageBox::No;
        QCOMPARE(KOVPrompts::getSaveFileName(nullptr, "Save", "", "History Files (*.csv)"), QString("a.csv"));
        QCOMPARE(KOVPrompts::getOpenFileName(nullptr, "Open"), QString());
        QCOMPARE(KOVPrompts::question(nullptr, "Q", "sure?"), QMessageBox::No);
        QCOMPARE(KOVPrompts::warning(nullptr, "W", "careful"), QMessageBox::Ok);
        QCOMPARE(prompts.fileRequests.size(), 2);
        QVERIFY(prompts.fileRequests[0].save);
        QCOMPARE(prompts.messages.size(), 2);
        QCOMPARE(prompts.messages[1].icon, QMessageBox::Warning);
    }
};

QTEST_MAIN(tst_Pause)
#include "tst_pause.moc"
