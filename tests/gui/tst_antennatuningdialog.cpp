#include "sensor/AntennaTuningDialog.h"
#include "sensor/MainWindowYW3108.h"
#include "sensor/YW3108GUI.h"
#include "support/BoardOnBus.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QHeaderView>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include "framework/KOVWindowGeometry.h"
#include <QHeaderView>
#include <QScopeGuard>
#include <QTableView>
#include <algorithm>
#include <QtTest>

#include <qwt_plot_curve.h>
#include <qwt_plot_intervalcurve.h>
#include <qwt_plot_marker.h>

#include <memory>

// The antenna tuning dialog end to end: the real main window on the emulated board, the dialog
// opened from the panel's button, the sweep run by its buttons.
class tst_AntennaTuningDialog : public QObject
{
    Q_OBJECT

    TemporarySettings userSettings;
    QTemporaryDir dir;
    std::unique_ptr<BoardOnBus> rig;
    std::unique_ptr<InstantPauses> pauses;
    std::unique_ptr<ScriptedPrompts> prompts;
    std::unique_ptr<MainWindowYW3108> window;
    AntennaTuningDialog *dialog = nullptr;

    YW3108GUI *panel() const { return window->wYW3108GUI; }

    void openDialog()
    {
        QVERIFY(panel()->ui.pbAntennaTuning->isEnabled());
        panel()->ui.pbAntennaTuning->click();
        dialog = panel()->findChild<AntennaTuningDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    }

    // Starts the sweep with the dialog's button and waits for its end.
    void sweep()
    {
        QSignalSpy finished(&dialog->sweep, &AntennaTuningSweep::finished);
        dialog->ui.pbStart->click();
        QVERIFY(!dialog->ui.pbStart->isEnabled());
        QVERIFY(dialog->ui.pbCancel->isEnabled());
        QVERIFY(finished.wait(5000));
    }

    template <typename Item>
    Item *plotItem(int rtti) const
    {
        for (QwtPlotItem *item : dialog->ui.plot->itemList(rtti))
            return static_cast<Item *>(item);
        return nullptr;
    }

    QString cellText(int row, int column) const
    {
        return dialog->ui.tvSteps->model()->index(row, column).data().toString();
    }

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data() { BoardForm::addRows(); }
    void initTestCase()
    {
        Q_INIT_RESOURCE(framework);
        Q_INIT_RESOURCE(application);
        QVERIFY(dir.isValid());
        // The window's register map, as the program finds it in its working directory.
        QDir::setCurrent(dir.path());
        QVERIFY(QFile::copy(YW3108_TEST_DATA "/../../resources/register_map.xml", dir.filePath("register_map.xml")));
    }

    void init()
    {
        pauses = std::make_unique<InstantPauses>();
        prompts = std::make_unique<ScriptedPrompts>();
        rig = std::make_unique<BoardOnBus>(BoardForm::current());
        rig->plugIn();
        window = std::make_unique<MainWindowYW3108>();
        BoardOnBus::settle();
        QVERIFY(panel()->ui.fBase->isEnabled());
        QVERIFY(prompts->messages.isEmpty());
    }

    void cleanup()
    {
        dialog = nullptr;
        window.reset();
        rig.reset();
        prompts.reset();
        pauses.reset();
    }

    // The button beside "Calibrate LCO" follows the chip's identification.
    void buttonNeedsIdentifiedChip()
    {
        QCOMPARE(panel()->ui.pbAntennaTuning->text(), QString("Antenna &Tuning..."));
        QCOMPARE(panel()->ui.pbAntennaTuning->parentWidget(), panel()->ui.pbCalLCO->parentWidget());
        openDialog();
        QVERIFY(dialog->ui.pbStart->isEnabled());
        dialog->close();
        rig->board.unplug();
        BoardOnBus::settle();
        QVERIFY(!panel()->ui.fBase->isEnabled());
        QVERIFY(!panel()->ui.pbAntennaTuning->isEnabled());
        QVERIFY(!dialog->ui.pbStart->isEnabled());
    }

    // Every column of the steps' table is in sight from the first show on, before and after a
    // sweep fills it.
    void tableInSight()
    {
        openDialog();
        QHeaderView *header = dialog->ui.tvSteps->horizontalHeader();
        QCOMPARE(header->count(), 5);
        QVERIFY2(header->length() <= dialog->ui.tvSteps->viewport()->width(),
                 qPrintable(
                     QStringLiteral("%1 > %2").arg(header->length()).arg(dialog->ui.tvSteps->viewport()->width())));
        sweep();
        QCoreApplication::processEvents();
        QVERIFY(header->length() <= dialog->ui.tvSteps->viewport()->width());
    }

    // A sweep of a tuned antenna: progress over 16 x 3 measurements, the curve, the spread
    // bars, the best step marked, the verdict, the table; the register back as it was.
    void sweepShowsTheCurve()
    {
        rig->board.chip().setRegister(0x08, 0x82);
        openDialog();
        QSignalSpy progress(&dialog->sweep, &AntennaTuningSweep::progress);
        sweep();
        QCOMPARE(progress.count(), 48);
        QCOMPARE(dialog->ui.pgSweep->maximum(), 48);
        QCOMPARE(dialog->ui.pgSweep->value(), 48);
        QCOMPARE(rig->board.chip().readRegister(0x08), quint8(0x82));

        auto *curve = plotItem<QwtPlotCurve>(QwtPlotItem::Rtti_PlotCurve);
        QVERIFY(curve);
        QCOMPARE(int(curve->dataSize()), 16);
        QCOMPARE(curve->sample(5).x(), 40.0);
        QCOMPARE(curve->sample(5).y(), dialog->sweep.report().steps.at(5).meanHz() / 1000);
        auto *spread = plotItem<QwtPlotIntervalCurve>(QwtPlotItem::Rtti_PlotIntervalCurve);
        QVERIFY(spread);
        QCOMPARE(int(spread->dataSize()), 16);
        QCOMPARE(int(dialog->ui.plot->itemList(QwtPlotItem::Rtti_PlotZone).size()), 1);
        bool bestMarked = false;
        for (QwtPlotItem *item : dialog->ui.plot->itemList(QwtPlotItem::Rtti_PlotMarker)) {
            auto *marker = static_cast<QwtPlotMarker *>(item);
            if (marker->isVisible() && marker->xValue() == 40.0 && marker->label().text().contains("step 5"))
                bestMarked = true;
        }
        QVERIFY(bestMarked);

        QCOMPARE(dialog->ui.lbVerdict->text(), dialog->sweep.report().sentence());
        QVERIFY(dialog->ui.lbVerdict->text().startsWith("tuned: step 5 (40 pF)"));
        QVERIFY(dialog->ui.lbEstimate->text().contains("845.0"));
        QCOMPARE(dialog->ui.tvSteps->model()->rowCount(), 16);
        QCOMPARE(cellText(5, 0), QString("5"));
        QCOMPARE(cellText(5, 1), QString("40"));
        QCOMPARE(cellText(5, 4), QString("+0.38"));
        QVERIFY(dialog->ui.tvSteps->model()->index(5, 0).data(Qt::FontRole).value<QFont>().bold());
        QVERIFY(dialog->ui.pbApply->isEnabled());
        QVERIFY(!dialog->ui.pbStore->isEnabled());
        QVERIFY(dialog->ui.pbExport->isEnabled());
        QVERIFY(dialog->ui.pbSavePicture->isEnabled());
    }

    // An antenna that cannot reach 500 kHz says why, in the words of the verdict.
    void unreachableAntenna()
    {
        rig->board.chip().setAntenna({845, 200, 0});
        openDialog();
        sweep();
        QVERIFY2(dialog->ui.lbVerdict->text().startsWith("cannot reach: the antenna's capacitance is too large"),
                 qPrintable(dialog->ui.lbVerdict->text()));
        QVERIFY(dialog->ui.lbVerdict->text().contains("306.1 kHz to 387.1 kHz"));
    }

    // Each verdict, with what the estimate tells to do, whether Apply is offered, and where the
    // best step's label sits (inside the plot).
    void verdictsSayWhatToDo_data()
    {
        QTest::addColumn<double>("inductance");
        QTest::addColumn<double>("capacitance");
        QTest::addColumn<bool>("applicable");
        QTest::addColumn<QString>("advice");
        QTest::newRow("tuned") << 845.0 << 79.0 << true << "500 kHz needs ";
        QTest::newRow("tuned at the edge") << 780.0 << 10.0 << true << "500 kHz needs ";
        QTest::newRow("own capacitance too large")
            << 845.0 << 200.0 << false << "less than the antenna has of its own, which no tuning step can take away";
        QTest::newRow("own capacitance too small") << 600.0 << 0.0 << false << "add a capacitor of about ";
    }
    void verdictsSayWhatToDo()
    {
        QFETCH(double, inductance);
        QFETCH(double, capacitance);
        QFETCH(bool, applicable);
        QFETCH(QString, advice);
        rig->board.chip().setAntenna({inductance, capacitance, 0});
        openDialog();
        sweep();
        QCOMPARE(dialog->sweep.report().isTuned(), applicable);
        QCOMPARE(dialog->ui.pbApply->isEnabled(), applicable);
        QVERIFY2(dialog->ui.lbEstimate->text().contains(advice), qPrintable(dialog->ui.lbEstimate->text()));
        QVERIFY(!dialog->ui.lbEstimate->text().contains(" -"));
        const auto *best = static_cast<QwtPlotMarker *>(dialog->ui.plot->itemList(QwtPlotItem::Rtti_PlotMarker).last());
        QVERIFY(best->isVisible());
        const int step = dialog->sweep.report().best().step;
        QCOMPARE(bool(best->labelAlignment() & Qt::AlignLeft), step >= AntennaTuningReport::StepCount / 2);
    }

    // The plot draws the steps as they are measured, not only at the end.
    void plotGrowsDuringTheSweep()
    {
        openDialog();
        QVector<size_t> drawn;
        const QwtPlotCurve *curve = nullptr;
        for (QwtPlotItem *item : dialog->ui.plot->itemList(QwtPlotItem::Rtti_PlotCurve))
            curve = static_cast<QwtPlotCurve *>(item);
        QVERIFY(curve);
        connect(&dialog->sweep, &AntennaTuningSweep::progress, this, [&] { drawn << curve->dataSize(); });
        sweep();
        QVERIFY(drawn.size() > 16);
        QCOMPARE(drawn.first(), size_t(1));
        QVERIFY(std::is_sorted(drawn.begin(), drawn.end()));
        QCOMPARE(drawn.last(), size_t(AntennaTuningReport::StepCount));
    }

    // The dialog lies wholly on a small screen, every button and the table's last column in
    // view, before and after a sweep.
    void fitsTheScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("swept");
        QTest::newRow("1024 x 600, before a sweep") << QSize(1024, 600) << false;
        QTest::newRow("1024 x 600, after a sweep") << QSize(1024, 600) << true;
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << true;
    }
    void fitsTheScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, swept);
        KOVWindowGeometry::setScreenAreas({QRect(QPoint(0, 0), screen)});
        const auto restore = qScopeGuard([] { KOVWindowGeometry::setScreenAreas({}); });
        openDialog();
        if (swept)
            sweep();
        QCoreApplication::processEvents();
        QVERIFY2(
            QRect(QPoint(0, 0), screen).contains(dialog->geometry()),
            qPrintable(
                QString("%1,%2 %3x%4").arg(dialog->x()).arg(dialog->y()).arg(dialog->width()).arg(dialog->height())));
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            const QRect shown(button->mapTo(dialog, QPoint(0, 0)), button->size());
            QVERIFY2(dialog->rect().contains(shown), qPrintable(button->text()));
        }
        QTableView *table = dialog->ui.tvSteps;
        const int lastColumn = table->model()->columnCount() - 1;
        const int right = table->horizontalHeader()->sectionViewportPosition(lastColumn)
                          + table->horizontalHeader()->sectionSize(lastColumn);
        QVERIFY2(right <= table->viewport()->width(),
                 qPrintable(QString("%1 > %2").arg(right).arg(table->viewport()->width())));
    }

    // Apply writes the best step; only Store, a second choice, has the board keep it.
    void applyThenStore()
    {
        openDialog();
        dialog->ui.sbRepeats->setValue(1);
        sweep();
        QCOMPARE(dialog->sweep.report().steps.at(0).samplesHz.size(), 1);
        QCOMPARE(rig->board.chip().tuningCapacitor(), quint8(0));
        dialog->ui.pbApply->click();
        QCOMPARE(rig->board.chip().tuningCapacitor(), quint8(5));
        QVERIFY(!dialog->ui.pbApply->isEnabled());
        QVERIFY(dialog->ui.pbStore->isEnabled());
        QVERIFY(dialog->ui.lbStatus->text().contains("Store on Board"));
        // What the board would power up with: a copy of its chip, powered up.
        EmulatedChip poweredUp = rig->board.chip();
        poweredUp.powerOnReset();
        QCOMPARE(poweredUp.tuningCapacitor(), quint8(0));

        dialog->ui.pbStore->click();
        poweredUp = rig->board.chip();
        poweredUp.powerOnReset();
        QCOMPARE(poweredUp.tuningCapacitor(), quint8(5));
        QVERIFY(dialog->ui.lbStatus->text().contains("store its settings"));
    }

    // Cancel stops at the next measurement and puts the register back; nothing can be applied.
    void cancelRestores()
    {
        rig->board.chip().setRegister(0x08, 0x0B);
        openDialog();
        connect(&dialog->sweep, &AntennaTuningSweep::progress, dialog, [this](int measured) {
            if (measured == 10)
                dialog->ui.pbCancel->click();
        });
        sweep();
        QCOMPARE(dialog->sweep.outcome(), AntennaTuningSweep::Outcome::Cancelled);
        QCOMPARE(dialog->ui.pgSweep->value(), 10);
        QCOMPARE(rig->board.chip().readRegister(0x08), quint8(0x0B));
        QVERIFY(dialog->ui.lbVerdict->text().contains("cancelled"));
        QVERIFY(!dialog->ui.pbApply->isEnabled());
        QVERIFY(!dialog->ui.pbExport->isEnabled());
        QVERIFY(dialog->ui.pbStart->isEnabled());
        QCOMPARE(dialog->ui.tvSteps->model()->rowCount(), 0);
    }

    // Closing the dialog mid-sweep cancels it as Cancel does.
    void closingCancels()
    {
        rig->board.chip().setRegister(0x08, 0x03);
        openDialog();
        connect(&dialog->sweep, &AntennaTuningSweep::progress, dialog, [this](int measured) {
            if (measured == 4)
                dialog->close();
        });
        sweep();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->sweep.outcome(), AntennaTuningSweep::Outcome::Cancelled);
        QCOMPARE(rig->board.chip().readRegister(0x08), quint8(0x03));
    }

    // The board pulled out mid-sweep: the window sees it leave, the sweep stops and says so,
    // nothing can be applied.
    void boardLeaves()
    {
        openDialog();
        connect(&dialog->sweep, &AntennaTuningSweep::progress, dialog, [this](int measured) {
            if (measured == 12)
                rig->board.unplug();
        });
        sweep();
        QCOMPARE(dialog->sweep.outcome(), AntennaTuningSweep::Outcome::BoardLost);
        QVERIFY2(dialog->ui.lbVerdict->text().contains("left"), qPrintable(dialog->ui.lbVerdict->text()));
        QVERIFY(dialog->ui.lbVerdict->text().contains("nothing was applied"));
        BoardOnBus::settle();
        QVERIFY(!dialog->ui.pbApply->isEnabled());
        QVERIFY(!dialog->ui.pbStart->isEnabled());
        QVERIFY(!panel()->ui.fBase->isEnabled());
    }

    // Export writes the steps as CSV and the report beside them as JSON; Save Picture the plot as PNG.
    void exportAndPicture()
    {
        QTemporaryDir exports;
        QVERIFY(exports.isValid());
        openDialog();
        sweep();
        prompts->fileAnswers << exports.filePath("tuning");
        dialog->ui.pbExport->click();
        QFile csv(exports.filePath("tuning.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll(), dialog->sweep.report().csv());
        QFile json(exports.filePath("tuning.json"));
        QVERIFY(json.open(QIODevice::ReadOnly));
        const QJsonObject report = QJsonDocument::fromJson(json.readAll()).object();
        QCOMPARE(report["best_step"].toInt(), 5);
        QCOMPARE(report["verdict"].toString(), QString("tuned"));
        QVERIFY(dialog->ui.lbStatus->text().contains("tuning.json"));
        QCOMPARE(prompts->fileRequests.size(), 1);
        QVERIFY(prompts->fileRequests.first().save);

        // A second export over both asks before each is replaced; declining keeps them.
        const QString before = report["sentence"].toString();
        prompts->fileAnswers << exports.filePath("tuning");
        prompts->buttonAnswers << QMessageBox::Yes << QMessageBox::No;
        rig->board.chip().setAntenna({845, 200, 0});
        dialog->ui.pbStart->click();
        QSignalSpy finished(&dialog->sweep, &AntennaTuningSweep::finished);
        QVERIFY(finished.wait(5000));
        dialog->ui.pbExport->click();
        QCOMPARE(prompts->messages.size(), 2);
        QFile kept(exports.filePath("tuning.json"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(kept.readAll()).object()["sentence"].toString(), before);

        prompts->fileAnswers << exports.filePath("plot.png");
        dialog->ui.pbSavePicture->click();
        const QImage picture(exports.filePath("plot.png"));
        QVERIFY(!picture.isNull());
        // The plot, and under it the verdict in its colour: a picture alone says what it means.
        const QImage plot = dialog->ui.plot->grab().toImage().convertToFormat(picture.format());
        QCOMPARE(picture.width(), plot.width());
        QVERIFY(picture.height() > plot.height() + 2 * dialog->fontMetrics().height());
        QCOMPARE(picture.copy(0, 0, plot.width(), plot.height()), plot);
        const QColor verdictColour = dialog->sweep.report().isTuned() ? QColor(20, 120, 20) : QColor(180, 20, 20);
        bool verdictDrawn = false;
        for (int y = plot.height(); y < picture.height() && !verdictDrawn; ++y)
            for (int x = 0; x < picture.width() && !verdictDrawn; ++x)
                verdictDrawn = picture.pixelColor(x, y) == verdictColour
                               || (dialog->sweep.report().atEdge && picture.pixelColor(x, y) == QColor(180, 100, 0));
        QVERIFY(verdictDrawn);
    }
};

QTEST_MAIN(tst_AntennaTuningDialog)
#include "tst_antennatuningdialog.moc"
