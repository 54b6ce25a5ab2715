#include "sensor/AntennaTuningDialog.h"

#include "comm/KOVCommunication.h"
#include "framework/KOVReportFiles.h"
#include "framework/KOVWindowGeometry.h"
#include "sensor/YW3108Communication.h"

#include <QDate>
#include <QHeaderView>
#include <QJsonDocument>
#include <QPainter>
#include <QScrollBar>

#include <qwt_interval_symbol.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_intervalcurve.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_zoneitem.h>
#include <qwt_symbol.h>
#include <qwt_text.h>

#include <algorithm>

namespace {

const QColor meanColour(30, 80, 160);
const QColor spreadColour(200, 60, 40);
const QColor bandColour(60, 170, 60);
const QColor tunedColour(20, 120, 20);
const QColor edgeColour(180, 100, 0);
const QColor failedColour(180, 20, 20);

double kHz(double hz)
{
    return hz / 1000;
}

QString signedNumber(double value, int decimals)
{
    return QStringLiteral("%1%2").arg(value >= 0 ? QStringLiteral("+") : QString()).arg(value, 0, 'f', decimals);
}

QStandardItem *cell(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

AntennaTuningDialog::AntennaTuningDialog(YW3108Communication *communication, QWidget *parent)
    : QDialog(parent)
    , sweep(communication)
    , communication(communication)
{
    ui.setupUi(this);
    // The tuning register belongs to the sweep while it runs: no other window may write it.
    setWindowModality(Qt::ApplicationModal);
    ui.sbRepeats->setRange(1, AntennaTuningSweep::MaxRepeats);
    ui.sbRepeats->setValue(AntennaTuningSweep::DefaultRepeats);
    ui.sbSettle->setRange(0, AntennaTuningSweep::MaxSettleMs);
    ui.sbSettle->setValue(AntennaTuningSweep::DefaultSettleMs);
    ui.pgSweep->setRange(0, AntennaTuningReport::StepCount * AntennaTuningSweep::DefaultRepeats);

    model.setHorizontalHeaderLabels(
        {tr("Step"), tr("Capacitance\n(pF)"), tr("Frequency\n(kHz)"), tr("Spread\n(Hz)"), tr("Deviation\n(%)")});
    ui.tvSteps->setModel(&model);
    ui.tvSteps->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Rows of text height, so that the 16 steps fit beside the plot.
    ui.tvSteps->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui.tvSteps->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setupPlot();
    fitTableWidth();
    // 1000 x 640 by its form, which a small screen (1024 x 600) does not hold.
    KOVWindowGeometry::fit(this);

    connect(&sweep, &AntennaTuningSweep::progress, this, &AntennaTuningDialog::showProgress);
    connect(&sweep, &AntennaTuningSweep::finished, this, &AntennaTuningDialog::showOutcome);
    updateButtons();
}

AntennaTuningDialog::~AntennaTuningDialog() = default;

void AntennaTuningDialog::setupPlot()
{
    QwtPlot *plot = ui.plot;
    plot->setCanvasBackground(Qt::white);
    plot->setAxisTitle(QwtPlot::xBottom, tr("Tuning capacitance (pF)"));
    plot->setAxisTitle(QwtPlot::yLeft, tr("Frequency (kHz)"));
    const double lastPf = (AntennaTuningReport::StepCount - 1) * AntennaTuningReport::StepPf;
    plot->setAxisScale(QwtPlot::xBottom, -AntennaTuningReport::StepPf / 2, lastPf + AntennaTuningReport::StepPf / 2,
                       2 * AntennaTuningReport::StepPf);

    auto *grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(215, 215, 215), 0, Qt::DotLine);
    grid->attach(plot);

    const double target = kHz(AntennaTuningReport::TargetHz);
    const double tolerance = target * AntennaTuningReport::TolerancePercent / 100;
    auto *band = new QwtPlotZoneItem;
    band->setOrientation(Qt::Horizontal);
    band->setInterval(target - tolerance, target + tolerance);
    QColor fill = bandColour;
    fill.setAlpha(50);
    band->setBrush(fill);
    band->setPen(QPen(Qt::NoPen));
    band->attach(plot);

    auto *targetLine = new QwtPlotMarker;
    targetLine->setLineStyle(QwtPlotMarker::HLine);
    targetLine->setYValue(target);
    targetLine->setLinePen(bandColour.darker(130), 1, Qt::DashLine);
    QwtText targetLabel(tr("%1 kHz \u00b1 %2 %").arg(target).arg(AntennaTuningReport::TolerancePercent));
    targetLabel.setColor(bandColour.darker(150));
    targetLine->setLabel(targetLabel);
    targetLine->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    targetLine->attach(plot);

    spread = new QwtPlotIntervalCurve(tr("Spread"));
    spread->setStyle(QwtPlotIntervalCurve::NoCurve);
    auto *bar = new QwtIntervalSymbol(QwtIntervalSymbol::Bar);
    bar->setWidth(9);
    bar->setPen(QPen(spreadColour, 1.5));
    spread->setSymbol(bar);
    spread->attach(plot);

    curve = new QwtPlotCurve(tr("Mean frequency"));
    curve->setPen(meanColour, 1.5);
    curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    curve->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(meanColour), QPen(meanColour), QSize(6, 6)));
    curve->attach(plot);

    bestMarker = new QwtPlotMarker;
    bestMarker->setSymbol(new QwtSymbol(QwtSymbol::Diamond, QBrush(spreadColour), QPen(Qt::black), QSize(15, 15)));
    bestMarker->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    bestMarker->setSpacing(10);
    bestMarker->attach(plot);

    clearReport();
}

void AntennaTuningDialog::showEvent(QShowEvent *event)
{
    // The fonts of the screen it shows on decide the columns' widths.
    fitTableWidth();
    QDialog::showEvent(event);
}

void AntennaTuningDialog::setChipIdentified(bool identified)
{
    chipIdentified = identified;
    // A board that left ends the sweep by itself; another chip behind it must not be swept on.
    if (!identified)
        sweep.cancel();
    updateButtons();
}

void AntennaTuningDialog::reject()
{
    sweep.cancel();
    QDialog::reject();
}

void AntennaTuningDialog::on_pbStart_clicked()
{
    if (!chipIdentified || sweep.isRunning())
        return;
    // No other program's change comes between the sweep's steps.
    QString refused;
    if (!communication->beginSequence(refused)) {
        ui.lbStatus->setText(tr("The sweep cannot begin: %1").arg(refused));
        return;
    }
    sweep.setRepeats(ui.sbRepeats->value());
    sweep.setSettleMs(ui.sbSettle->value());
    clearReport();
    ui.pgSweep->setRange(0, AntennaTuningReport::StepCount * sweep.repeats());
    ui.pgSweep->setValue(0);
    ui.lbVerdict->setStyleSheet(QString());
    ui.lbVerdict->setText(tr("Sweeping the 16 tuning capacitor steps ..."));
    ui.lbStatus->clear();
    sweep.start();
    updateButtons();
}

void AntennaTuningDialog::on_pbCancel_clicked()
{
    sweep.cancel();
    ui.pbCancel->setEnabled(false);
    ui.lbStatus->setText(tr("Cancelling at the next measurement ..."));
}

void AntennaTuningDialog::on_pbApply_clicked()
{
    const int step = sweep.report().best().step;
    const int status = sweep.applyBestStep();
    ui.lbStatus->setText(
        status == 0 ? tr("Step %1 (%2 pF) is in the tuning register now. Store on Board keeps it "
                         "when the board powers up again.")
                          .arg(step)
                          .arg(sweep.report().best().capacitancePf())
                    : tr("Step %1 could not be written: %2.").arg(step).arg(KOVCommunication::statusText(status)));
    updateButtons();
}

void AntennaTuningDialog::on_pbStore_clicked()
{
    const int status = sweep.storeSettings();
    ui.lbStatus->setText(
        status == 0 ? tr("The board was asked to store its settings with step %1.").arg(sweep.report().best().step)
                    : tr("The settings could not be stored: %1.").arg(KOVCommunication::statusText(status)));
    updateButtons();
}

void AntennaTuningDialog::on_pbExport_clicked()
{
    KOVReportFiles::exportPair(
        this, ui.lbStatus, tr("Export Antenna Tuning"), QStringLiteral("tuning"),
        QStringLiteral("antenna-tuning-%1.csv").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))),
        sweep.report().csv(), QJsonDocument(sweep.report().json()).toJson(QJsonDocument::Indented),
        tr("Exported the steps to %1 and the report to %2."));
}

void AntennaTuningDialog::on_pbSavePicture_clicked()
{
    KOVReportFiles::savePicture(
        this, ui.lbStatus,
        QStringLiteral("antenna-tuning-%1.png").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))),
        picture());
}

void AntennaTuningDialog::on_pbClose_clicked()
{
    reject();
}

QImage AntennaTuningDialog::picture() const
{
    // The plot with the verdict and the estimate under it, as the dialog shows them: a picture
    // passed on alone still says what the curve means.
    const QPixmap plot = ui.plot->grab();
    const int margin = 8;
    const QRect textArea(margin, plot.height() + margin, plot.width() - 2 * margin, 1 << 16);
    QFont bold = font();
    bold.setBold(true);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    const QRect verdict = QFontMetrics(bold).boundingRect(textArea, flags, ui.lbVerdict->text());
    const QRect estimate = fontMetrics().boundingRect(textArea.adjusted(0, verdict.height() + margin / 2, 0, 0), flags,
                                                      ui.lbEstimate->text());
    QImage image(plot.width(), estimate.bottom() + margin, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, plot);
    painter.setFont(bold);
    painter.setPen(sweep.report().isTuned() ? (sweep.report().atEdge ? edgeColour : tunedColour) : failedColour);
    painter.drawText(verdict, flags, ui.lbVerdict->text());
    painter.setFont(font());
    painter.setPen(Qt::black);
    painter.drawText(estimate, flags, ui.lbEstimate->text());
    return image;
}

void AntennaTuningDialog::showProgress(int measured, int total)
{
    ui.pgSweep->setMaximum(total);
    ui.pgSweep->setValue(measured);
    // The curve grows as the steps are measured.
    QVector<QPointF> means;
    double low = kHz(AntennaTuningReport::TargetHz) * 0.8;
    double high = kHz(AntennaTuningReport::TargetHz) * 1.2;
    for (const AntennaTuningReport::Step &step : sweep.steps()) {
        if (step.samplesHz.isEmpty())
            continue;
        means.append({step.capacitancePf(), kHz(step.meanHz())});
        low = std::min(low, kHz(step.lowestHz()) * 0.98);
        high = std::max(high, kHz(step.highestHz()) * 1.02);
    }
    curve->setSamples(means);
    ui.plot->setAxisScale(QwtPlot::yLeft, low, high);
    ui.plot->replot();
}

void AntennaTuningDialog::fitTableWidth()
{
    // The whole table in sight beside the plot, its last column too, before and after a sweep.
    ui.tvSteps->resizeColumnsToContents();
    ui.tvSteps->setMinimumWidth(ui.tvSteps->horizontalHeader()->length() + ui.tvSteps->verticalHeader()->width()
                                + ui.tvSteps->verticalScrollBar()->sizeHint().width() + 2 * ui.tvSteps->frameWidth());
}

QString AntennaTuningDialog::estimateText(const AntennaTuningReport &report)
{
    if (!report.estimated)
        return tr("The curve gives no estimate of the antenna's inductance and capacitance.");
    const QString found = tr("Estimated from the curve: inductance %1 \u00b5H, the antenna's own capacitance %2 pF. ")
                              .arg(report.inductanceUh, 0, 'f', 1)
                              .arg(report.antennaCapacitancePf, 0, 'f', 1);
    const double range = (AntennaTuningReport::StepCount - 1) * AntennaTuningReport::StepPf;
    if (report.neededTuningPf < 0)
        return found
               + tr("500 kHz needs %1 pF less than the antenna has of its own, which no tuning step can take away: "
                    "lower the antenna's capacitance (a shorter cable, another antenna) or its inductance.")
                     .arg(-report.neededTuningPf, 0, 'f', 1);
    if (report.neededTuningPf > range)
        return found
               + tr("500 kHz needs %1 pF of tuning capacitance, more than the %2 pF of the steps: add a capacitor "
                    "of about %3 pF across the antenna.")
                     .arg(report.neededTuningPf, 0, 'f', 1)
                     .arg(range)
                     .arg(report.neededTuningPf - range / 2, 0, 'f', 0);
    return found + tr("500 kHz needs %1 pF of tuning capacitance.").arg(report.neededTuningPf, 0, 'f', 1);
}

void AntennaTuningDialog::showOutcome()
{
    communication->endSequence();
    ui.lbStatus->clear();
    if (sweep.outcome() == AntennaTuningSweep::Outcome::Done) {
        showReport();
    } else {
        ui.lbVerdict->setStyleSheet(QStringLiteral("color: %1").arg(failedColour.name()));
        ui.lbVerdict->setText(sweep.message());
    }
    updateButtons();
}

void AntennaTuningDialog::showReport()
{
    const AntennaTuningReport &report = sweep.report();
    QVector<QPointF> means;
    QVector<QwtIntervalSample> spreads;
    double low = kHz(AntennaTuningReport::TargetHz) * (1 - AntennaTuningReport::TolerancePercent / 100);
    double high = kHz(AntennaTuningReport::TargetHz) * (1 + AntennaTuningReport::TolerancePercent / 100);
    model.removeRows(0, model.rowCount());
    for (const AntennaTuningReport::Step &step : report.steps) {
        means.append({step.capacitancePf(), kHz(step.meanHz())});
        spreads.append(QwtIntervalSample(step.capacitancePf(), kHz(step.lowestHz()), kHz(step.highestHz())));
        low = std::min(low, kHz(step.lowestHz()));
        high = std::max(high, kHz(step.highestHz()));

        QList<QStandardItem *> row{cell(QString::number(step.step)), cell(QString::number(step.capacitancePf())),
                                   cell(QString::number(kHz(step.meanHz()), 'f', 3)),
                                   cell(QString::number(step.spreadHz())),
                                   cell(signedNumber(step.deviationPercent(), 2))};
        if (step.step == report.best().step) {
            for (QStandardItem *item : row) {
                QFont font = item->font();
                font.setBold(true);
                item->setFont(font);
            }
        }
        model.appendRow(row);
    }
    curve->setSamples(means);
    spread->setSamples(spreads);
    const AntennaTuningReport::Step &best = report.best();
    bestMarker->setValue(best.capacitancePf(), kHz(best.meanHz()));
    bestMarker->setLabel(QwtText(tr("best: step %1, %2 kHz").arg(best.step).arg(kHz(best.meanHz()), 0, 'f', 1)));
    // The label on the side with room, not past the plot's edge.
    bestMarker->setLabelAlignment((best.step < AntennaTuningReport::StepCount / 2 ? Qt::AlignRight : Qt::AlignLeft)
                                  | Qt::AlignTop);
    bestMarker->setVisible(true);
    // The band stays in sight also for a curve far from it.
    const double margin = (high - low) * 0.08;
    ui.plot->setAxisScale(QwtPlot::yLeft, low - margin, high + margin);
    ui.plot->replot();
    ui.tvSteps->scrollTo(model.index(best.step, 0));
    fitTableWidth();

    const QColor colour = !report.isTuned() ? failedColour : report.atEdge ? edgeColour : tunedColour;
    ui.lbVerdict->setStyleSheet(QStringLiteral("color: %1; font-weight: bold").arg(colour.name()));
    ui.lbVerdict->setText(report.sentence());
    ui.lbEstimate->setText(estimateText(report));
}

void AntennaTuningDialog::clearReport()
{
    model.removeRows(0, model.rowCount());
    curve->setSamples(QVector<QPointF>());
    spread->setSamples(QVector<QwtIntervalSample>());
    bestMarker->setVisible(false);
    const double target = kHz(AntennaTuningReport::TargetHz);
    ui.plot->setAxisScale(QwtPlot::yLeft, target * 0.8, target * 1.2);
    ui.plot->replot();
    ui.lbEstimate->clear();
}

void AntennaTuningDialog::updateButtons()
{
    const bool running = sweep.isRunning();
    const bool done = sweep.outcome() == AntennaTuningSweep::Outcome::Done;
    ui.pbStart->setEnabled(chipIdentified && !running);
    ui.sbRepeats->setEnabled(!running);
    ui.sbSettle->setEnabled(!running);
    ui.pbCancel->setEnabled(running);
    // A step that does not tune the antenna is nothing to apply.
    ui.pbApply->setEnabled(chipIdentified && done && sweep.report().isTuned() && !sweep.applied());
    ui.pbStore->setEnabled(chipIdentified && sweep.applied());
    ui.pbExport->setEnabled(done);
    ui.pbSavePicture->setEnabled(done);
}
