/*
 * Drives the site survey through the widgets a user would click and checks the result on three
 * sides: what the dialog shows, what the emulated chip's registers hold and what lands on disk.
 * Before each test a fresh board is placed at the recorded workshop site and plugged in, and a new
 * main window is built on it. The helpers then open the dialog from the panel and run the survey,
 * leaving the dialog pointer for the test to use. Register snapshots taken before a survey are
 * compared with later ones to show that measuring leaves the settings unchanged.
 */
#include "sensor/MainWindowYW3108.h"
#include "sensor/YW3108GUI.h"
#include "support/BoardOnBus.h"
#include "support/BoardTimeSteps.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"
#include "survey/SiteSurveyDialog.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>

#include <memory>

// The site survey dialog end to end: the real main window on the emulated board standing in a
// workshop, the dialog opened from the panel's button, the survey run by its buttons.
class tst_SiteSurveyDialog : public QObject
{
    Q_OBJECT

    TemporarySettings userSettings;
    QTemporaryDir dir;
    std::unique_ptr<BoardOnBus> rig;
    std::unique_ptr<BoardTimeSteps> time;
    std::unique_ptr<InstantPauses> pauses;
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<MainWindowYW3108> window;
    // Not owned: it is found among the panel's children, so it is valid only while the window
    // lives.
    SiteSurveyDialog *dialog = nullptr;

    YW3108GUI *panel() const { return window->wYW3108GUI; }

    void openDialog()
    {
        // A click on a disabled button does nothing, so the enabled state is checked first.
        QVERIFY(panel()->ui.pbSiteSurvey->isEnabled());
        panel()->ui.pbSiteSurvey->click();
        dialog = panel()->findChild<SiteSurveyDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    }

    void survey()
    {
        // The spy is connected before the click so that it sees the whole run. The wait needs the
        // signal to arrive after the click has returned, which the button checks in between rely
        // on too.
        QSignalSpy finished(&dialog->survey, &SiteSurvey::finished);
        dialog->pbStart->click();
        QVERIFY(!dialog->pbStart->isEnabled());
        QVERIFY(dialog->pbCancel->isEnabled());
        QVERIFY(finished.wait(20000));
    }

    // Reads the emulated chip directly, not through the window. Byte 0 of the result is register
    // 1, so left(2) gives registers 1 and 2.
    QByteArray settingRegisters()
    {
        QByteArray values;
        for (quint8 address = 1; address <= 3; ++address)
            values += char(rig->board.chip().readRegister(address));
        return values;
    }

private slots:
    void initTestCase()
    {
        // Resources linked in from a static library have to be registered explicitly, and before
        // anything looks them up.
        Q_INIT_RESOURCE(framework);
        Q_INIT_RESOURCE(application);
        QVERIFY(dir.isValid());
        // Relative paths now resolve inside the temporary directory, where the register map is
        // copied next.
        QDir::setCurrent(dir.path());
        QVERIFY(QFile::copy(YW3108_TEST_DATA "/../../resources/register_map.xml", dir.filePath("register_map.xml")));
    }

    void init()
    {
        // The order matters: the time steps need the rig's clock, and the board is placed and
        // plugged in before the window is built, so that the window starts with a board present.
        pauses = std::make_unique<InstantPauses>();
        prompts = std::make_unique<ScriptedPrompts>();
        rig = std::make_unique<BoardOnBus>();
        time = std::make_unique<BoardTimeSteps>(rig->board.clock());
        EmulatedSite site;
        QString error;
        QVERIFY2(site.load(YW3108_TEST_DATA "/sites/workshop.csv", error), qPrintable(error));
        rig->board.placeAt(site);
        rig->plugIn();
        window = std::make_unique<MainWindowYW3108>();
        BoardOnBus::settle();
        QVERIFY(panel()->ui.fBase->isEnabled());
    }

    void cleanup()
    {
        // Takes things down in the reverse order of init(), so the window goes while its board
        // still exists and the time steps go before the clock they were given.
        dialog = nullptr;
        window.reset();
        time.reset();
        rig.reset();
        prompts.reset();
        pauses.reset();
    }

    void buttonNeedsIdentifiedChip()
    {
        QCOMPARE(panel()->ui.pbSiteSurvey->text(), QString("S&ite Survey..."));
        QCOMPARE(panel()->ui.pbSiteSurvey->parentWidget(), panel()->ui.pbAntennaTuning->parentWidget());
        openDialog();
        QVERIFY(dialog->pbStart->isEnabled());
        QVERIFY(!dialog->pbApply->isEnabled());
        // The dialog is still read after the unplug below, so closing must hide it without
        // deleting it.
        dialog->close();
        rig->board.unplug();
        BoardOnBus::settle();
        QVERIFY(!panel()->ui.pbSiteSurvey->isEnabled());
        QVERIFY(!dialog->pbStart->isEnabled());
    }

    // The workshop: the plot and the table hold every measurement, the verdict and the
    // recommendation are said, the settings are back; Apply, then Store on Board, then Export
    // and Save Picture.
    void surveyApplyStoreExport()
    {
        const QByteArray before = settingRegisters();
        openDialog();
        survey();
        const SiteSurveyReport &report = dialog->survey.report();
        QCOMPARE(dialog->survey.outcome(), SiteSurvey::Outcome::Done);
        QCOMPARE(report.verdict, SiteSurveyReport::Verdict::Disturbed);
        QCOMPARE(settingRegisters(), before);
        QCOMPARE(dialog->tvMeasurements->model()->rowCount(), report.measurements.size());
        int curves = 0;
        for (QwtPlotItem *item : dialog->plot->itemList(QwtPlotItem::Rtti_PlotCurve)) {
            QCOMPARE(int(static_cast<QwtPlotCurve *>(item)->dataSize()), report.measurements.size());
            ++curves;
        }
        QCOMPARE(curves, 3);
        QCOMPARE(dialog->lbVerdict->text(), report.sentence());
        QVERIFY(dialog->lbRecommended->text().contains("watchdog 5, spike rejection 0"));
        QCOMPARE(dialog->lbCost->text(), report.costSentence());
        QCOMPARE(dialog->pgSurvey->value(), dialog->pgSurvey->maximum());
        QVERIFY(dialog->pbApply->isEnabled());
        QVERIFY(!dialog->pbStore->isEnabled());

        dialog->pbApply->click();
        // The low four bits of 0x35 are the recommended watchdog value 5. The mask leaves the top
        // bit out of the comparison.
        QCOMPARE(rig->board.chip().readRegister(1) & 0x7F, 0x35);
        QCOMPARE(rig->board.chip().readRegister(2) & 0x0F, 0);
        QVERIFY(!dialog->pbApply->isEnabled());
        QVERIFY(dialog->pbStore->isEnabled());
        // Apply changes the live register only, so the stored byte must still differ here. Stored
        // settings are indexed by register address, hence mid(1, 2) below against left(2) of a
        // snapshot that starts at register 1.
        QVERIFY(rig->board.chip().storedSettings().mid(1, 1) != QByteArray(1, char(rig->board.chip().readRegister(1))));
        dialog->pbStore->click();
        QCOMPARE(rig->board.chip().storedSettings().mid(1, 2), settingRegisters().left(2));

        // The answer is queued before the click that asks for it. One name without an extension
        // yields both survey.csv and survey.json.
        prompts->fileAnswers << dir.filePath("survey");
        dialog->pbExport->click();
        QFile csv(dir.filePath("survey.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll(), report.csv());
        QFile json(dir.filePath("survey.json"));
        QVERIFY(json.open(QIODevice::ReadOnly));
        const QJsonObject saved = QJsonDocument::fromJson(json.readAll()).object();
        QCOMPARE(saved.value("verdict").toString(), QString("disturbed"));
        QCOMPARE(saved.value("recommended").toObject().value("watchdog").toInt(), 5);

        prompts->fileAnswers << dir.filePath("plot.png");
        dialog->pbSavePicture->click();
        const QImage picture(dir.filePath("plot.png"));
        QVERIFY(!picture.isNull());
        QCOMPARE(picture.size(), dialog->plot->grab().size());
    }

    // Cancel and a board that leaves: nothing applied, the settings as before (the board's
    // stored ones, for a board that comes back).
    void interrupted_data()
    {
        QTest::addColumn<bool>("leaves");
        QTest::newRow("cancel") << false;
        QTest::newRow("board leaves") << true;
    }

    void interrupted()
    {
        QFETCH(bool, leaves);
        const QByteArray before = settingRegisters();
        openDialog();
        QSignalSpy finished(&dialog->survey, &SiteSurvey::finished);
        // Interrupting from the measured signal makes sure the survey is already under way when it
        // is cancelled or loses its board. The connection is made before the start so that the
        // first measurement can trigger it.
        connect(&dialog->survey, &SiteSurvey::measured, this, [this, leaves] {
            if (leaves)
                rig->board.unplug();
            else
                dialog->pbCancel->click();
        });
        dialog->pbStart->click();
        QVERIFY(finished.wait(20000));
        QCOMPARE(dialog->survey.outcome(), leaves ? SiteSurvey::Outcome::BoardLost : SiteSurvey::Outcome::Cancelled);
        QCOMPARE(dialog->lbVerdict->text(), dialog->survey.message());
        QVERIFY(!dialog->pbApply->isEnabled());
        QVERIFY(!dialog->pbExport->isEnabled());
        // The board that left is plugged in again and given time to settle before its registers
        // are compared with the earlier snapshot.
        if (leaves) {
            rig->plugIn();
            BoardOnBus::settle();
        }
        QCOMPARE(settingRegisters(), before);
    }
};

// Supplies a main() with the QApplication that widgets need. The moc include follows because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_SiteSurveyDialog)
#include "tst_sitesurveydialog.moc"
