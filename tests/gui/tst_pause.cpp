/*
 * Checks that GUI tests can replace real waits and modal dialogs with recorded ones. A test first
 * constructs InstantPauses or ScriptedPrompts, then calls KOVPause or KOVPrompts through their
 * static functions, and afterwards reads the durations, file requests and messages the object has
 * collected. The data-driven test also checks which folder a save dialog is told to start in, by
 * making one choice and looking at the request that follows it.
 */
#include "base/KOVPause.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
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
        // Together the two waits ask for 1075 ms, so the limit of 500 ms below would be passed if
        // they really slept.
        KOVPause::wait(75);
        QCOMPARE(pauses.durations, (QList<int>{1000, 75}));
        QVERIFY(timer.elapsed() < 500);
    }
    void scriptedPromptsAnswerInOrder()
    {
        ScriptedPrompts prompts;
        prompts.fileAnswers << "a.csv";
        prompts.buttonAnswers << QMessageBox::No;
        QCOMPARE(KOVPrompts::getSaveFileName(nullptr, "Save", "", "", "History Files (*.csv)"), QString("a.csv"));
        // The one scripted file name went to the save dialog; with the list used up, the next
        // request returns an empty name, as a cancelled dialog does.
        QCOMPARE(KOVPrompts::getOpenFileName(nullptr, "Open", ""), QString());
        QCOMPARE(KOVPrompts::question(nullptr, "Q", "sure?"), QMessageBox::No);
        QCOMPARE(KOVPrompts::warning(nullptr, "W", "careful"), QMessageBox::Ok);
        QCOMPARE(prompts.fileRequests.size(), 2);
        QVERIFY(prompts.fileRequests[0].save);
        QCOMPARE(prompts.messages.size(), 2);
        QCOMPARE(prompts.messages[1].icon, QMessageBox::Warning);
    }

    // A file dialog starts where the user last chose a file of its kind, else in the documents
    // folder; never in the working directory, which the launcher sets to the program's folder.
    void fileDialogsStartInTheFolderOfTheirKind_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("start");
        QTest::newRow("nothing chosen yet") << ""
                                            << "history"
                                            << "documents";
        QTest::newRow("the folder chosen last") << "sub/a.csv"
                                                << "history"
                                                << "sub";
        QTest::newRow("another kind keeps its own") << "sub/a.csv"
                                                    << "firmware"
                                                    << "documents";
        QTest::newRow("a removed folder") << "gone/a.csv"
                                          << "history"
                                          << "documents";
        QTest::newRow("a typed pattern's folder") << "sub/*.csv"
                                                  << "history"
                                                  << "sub";
    }
    void fileDialogsStartInTheFolderOfTheirKind()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, kind);
        QFETCH(QString, start);
        // Made anew for each data row, so that a folder remembered in one row does not reach the
        // next.
        TemporarySettings settings;
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("sub") && QDir(dir.path()).mkdir("gone"));
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // A machine may have no documents folder; the home directory is then the expected start.
        const QString fallback = QFileInfo(documents).isDir() ? documents : QDir::homePath();
        ScriptedPrompts prompts;
        if (!chosen.isEmpty()) {
            prompts.fileAnswers << dir.filePath(chosen);
            KOVPrompts::getSaveFileName(nullptr, "Save", "history", "a.csv");
        }
        // Removed after the choice, so that the remembered folder exists when it is chosen and is
        // missing when the next dialog looks for it.
        QDir(dir.filePath("gone")).removeRecursively();
        prompts.fileAnswers << QString();
        KOVPrompts::getSaveFileName(nullptr, "Save", kind, "b.csv");
        QCOMPARE(prompts.fileRequests.last().dir,
                 QDir(start == "documents" ? fallback : dir.filePath(start)).filePath("b.csv"));
        QCOMPARE(prompts.fileRequests.last().kind, kind);
        QVERIFY(!prompts.fileRequests.last().dir.startsWith(QDir::currentPath() + "/b"));
    }
};

QTEST_MAIN(tst_Pause)
#include "tst_pause.moc"
