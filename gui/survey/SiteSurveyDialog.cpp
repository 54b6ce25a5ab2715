/*
 * Runs a survey of sensor settings from a modal dialog and shows its measurements as a table and
 * as a plot of events per minute. start() takes the communication's sequence before the survey
 * begins, and showOutcome() gives it back when the survey signals that it finished. In between,
 * the survey's signals refresh the progress bar, the table and the curves, which are drawn from
 * the survey's report. A recommendation has to be applied before it can be stored on the board.
 * Button states are worked out from chipIdentified and the survey in updateButtons(), so code that
 * changes either has to call it afterwards.
 */
#include "survey/SiteSurveyDialog.h"

#include "comm/KOVCommunication.h"
#include "framework/KOVReportFiles.h"
#include "sensor/YW3108Communication.h"

#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_marker.h>
#include <qwt_scale_draw.h>
#include <qwt_symbol.h>
#include <qwt_text.h>

#include <algorithm>

namespace {

// disturberColour also draws the threshold line and goodColour the recommendation marker, so that
// lines and what they refer to match in the plot.
const QColor noiseColour(120, 120, 120);
const QColor disturberColour(200, 120, 20);
const QColor lightningColour(190, 30, 30);
const QColor goodColour(20, 120, 20);
const QColor warnColour(180, 100, 0);
const QColor failedColour(180, 20, 20);

// The caller owns the item until it is appended to a model, which then deletes it with its row.
QStandardItem *cell(const QString &text)
{
    auto *item = new QStandardItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// The mask is mentioned only when set: 4, 2, 2 with it reads "noise floor 4, watchdog 2, spike
// rejection 2, disturbers masked".
QString settingsText(const SiteSurveyReport::Settings &settings)
{
    return SiteSurveyDialog::tr("noise floor %1, watchdog %2, spike rejection %3%4")
        .arg(settings.noiseFloor)
        .arg(settings.watchdog)
        .arg(settings.spikeRejection)
        .arg(settings.maskDisturbers ? SiteSurveyDialog::tr(", disturbers masked") : QString());
}

// The settings of each measurement under its number: "4/2/2" (noise floor, watchdog, spike rejection).
class SettingsScaleDraw : public QwtScaleDraw
{
public:
    explicit SettingsScaleDraw(const QVector<SiteSurveyReport::Measurement> &measurements)
        : measurements(measurements)
    {
    }
    QwtText label(double value) const override
    {
        // Positions count from 1 and the vector from 0, so position 3 names measurement 2.
        const int index = qRound(value) - 1;
        // Positions without a measurement stay blank: with two measurements, 5 has no label. So do
        // ticks between whole numbers: 0.5 rounds to 1 but lies 0.5 away from it, far over the
        // tolerance.
        if (index < 0 || index >= measurements.size() || std::abs(value - qRound(value)) > 1e-6)
            return QwtText();
        const SiteSurveyReport::Settings &s = measurements.at(index).settings;
        return QwtText(QStringLiteral("%1/%2/%3").arg(s.noiseFloor).arg(s.watchdog).arg(s.spikeRejection));
    }

private:
    // Held by value, so the labels don't depend on the report's vector staying unchanged;
    // showMeasurements() installs a new scale draw for new measurements.
    QVector<SiteSurveyReport::Measurement> measurements;
};

// Symbols are not joined by a line, since neighbouring positions are separate trials with nothing
// between them. The curve owns its symbol, and the plot deletes the curves attached to it, so the
// returned pointer is not to be deleted.
QwtPlotCurve *rateCurve(const QString &title, const QColor &colour, QwtSymbol::Style style, QwtPlot *plot)
{
    auto *curve = new QwtPlotCurve(title);
    curve->setStyle(QwtPlotCurve::NoCurve);
    curve->setSymbol(new QwtSymbol(style, QBrush(colour), QPen(colour.darker(130)), QSize(9, 9)));
    curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    curve->attach(plot);
    return curve;
}

} // namespace

// The widgets are created without a parent; installing the layouts on the dialog makes them its
// children, which it then deletes.
SiteSurveyDialog::SiteSurveyDialog(YW3108Communication *communication, QWidget *parent)
    : QDialog(parent)
    , survey(communication)
    , sbMinutes(new QSpinBox)
    , pbStart(new QPushButton(tr("Start")))
    , pbCancel(new QPushButton(tr("Cancel")))
    , pbApply(new QPushButton(tr("Apply")))
    , pbStore(new QPushButton(tr("Store on Board")))
    , pbExport(new QPushButton(tr("Export...")))
    , pbSavePicture(new QPushButton(tr("Save Picture...")))
    , pbClose(new QPushButton(tr("Close")))
    , pgSurvey(new QProgressBar)
    , lbVerdict(new QLabel)
    , lbRecommended(new QLabel)
    , lbCost(new QLabel)
    , lbStatus(new QLabel)
    , plot(new QwtPlot)
    , tvMeasurements(new QTableView)
    , communication(communication)
{
    setWindowTitle(tr("Site Survey"));
    // The sensor settings belong to the survey while it runs: no other window may write them.
    setWindowModality(Qt::ApplicationModal);
    sbMinutes->setRange(1, SiteSurvey::MaxMinutes);
    sbMinutes->setValue(SiteSurvey::DefaultMinutes);
    sbMinutes->setSuffix(tr(" min"));
    sbMinutes->setToolTip(tr("The board time the survey may take; each setting tried takes a minute"));
    // The bar counts seconds, 60 for each minute allowed, and its format shows that count instead
    // of a percentage.
    pgSurvey->setRange(0, SiteSurvey::DefaultMinutes * 60);
    pgSurvey->setFormat(tr("%v s of board time"));
    for (QLabel *label : {lbVerdict, lbRecommended, lbCost, lbStatus}) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    auto *intro = new QLabel(tr(
        "In fair weather, the survey tries settings one after another and counts what the board "
        "logs, until an event shows or the setting stood quiet long enough. Every lightning event counts as a false strike. The board's log "
        "is cleared for each measurement."));
    intro->setWordWrap(true);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Board time at most:")));
    top->addWidget(sbMinutes);
    top->addWidget(pbStart);
    top->addWidget(pbCancel);
    top->addWidget(pgSurvey, 1);

    // The column order here must match the order of the cells that showMeasurements() appends.
    model.setHorizontalHeaderLabels({tr("Noise\nfloor"), tr("Watch-\ndog"), tr("Spike\nrej."), tr("Minutes"),
                                     tr("Noise\n/min"), tr("Disturbers\n/min"), tr("Lightning\n/min")});
    tvMeasurements->setModel(&model);
    tvMeasurements->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tvMeasurements->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tvMeasurements->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    tvMeasurements->setEditTriggers(QAbstractItemView::NoEditTriggers);

    plot->setCanvasBackground(Qt::white);
    plot->setMinimumSize(480, 300);
    plot->setAxisTitle(QwtPlot::xBottom, tr("Setting tried (noise floor/watchdog/spike rejection)"));
    plot->setAxisTitle(QwtPlot::yLeft, tr("Events per minute"));
    plot->insertLegend(new QwtLegend, QwtPlot::TopLegend);
    auto *grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(215, 215, 215), 0, Qt::DotLine);
    grid->attach(plot);
    floodLine = new QwtPlotMarker;
    floodLine->setLineStyle(QwtPlotMarker::HLine);
    // The line's height comes from the constant, but its label spells the rate out, so a change of
    // one needs a change of the other.
    floodLine->setYValue(SiteSurveyReport::disturberRate);
    floodLine->setLinePen(disturberColour, 1, Qt::DashLine);
    QwtText floodLabel(tr("disturbers: 1 a minute"));
    floodLabel.setColor(disturberColour.darker(130));
    floodLine->setLabel(floodLabel);
    floodLine->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    floodLine->attach(plot);
    // Has no position yet: showMeasurements(), called at the end of the constructor, hides it, and
    // showOutcome() places it once there is a recommendation.
    recommendedMarker = new QwtPlotMarker;
    recommendedMarker->setLineStyle(QwtPlotMarker::VLine);
    recommendedMarker->setLinePen(goodColour, 2);
    recommendedMarker->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    recommendedMarker->setLabelOrientation(Qt::Vertical);
    recommendedMarker->attach(plot);
    noiseCurve = rateCurve(tr("Noise"), noiseColour, QwtSymbol::Rect, plot);
    disturberCurve = rateCurve(tr("Disturbers"), disturberColour, QwtSymbol::Triangle, plot);
    lightningCurve = rateCurve(tr("Lightning (false strikes)"), lightningColour, QwtSymbol::Diamond, plot);

    auto *middle = new QHBoxLayout;
    middle->addWidget(plot, 1);
    middle->addWidget(tvMeasurements);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {pbApply, pbStore, pbExport, pbSavePicture})
        buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(pbClose);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(top);
    layout->addLayout(middle, 1);
    layout->addWidget(lbVerdict);
    layout->addWidget(lbRecommended);
    layout->addWidget(lbCost);
    layout->addWidget(lbStatus);
    layout->addLayout(buttons);
    resize(1000, 640);

    connect(pbStart, &QPushButton::clicked, this, &SiteSurveyDialog::start);
    connect(pbCancel, &QPushButton::clicked, this, &SiteSurveyDialog::cancel);
    connect(pbApply, &QPushButton::clicked, this, &SiteSurveyDialog::apply);
    connect(pbStore, &QPushButton::clicked, this, &SiteSurveyDialog::store);
    connect(pbExport, &QPushButton::clicked, this, &SiteSurveyDialog::exportReport);
    connect(pbSavePicture, &QPushButton::clicked, this, &SiteSurveyDialog::savePicture);
    // Close goes the same way as the Escape key, so that either one also cancels the survey.
    connect(pbClose, &QPushButton::clicked, this, &SiteSurveyDialog::reject);
    connect(&survey, &SiteSurvey::progress, this, &SiteSurveyDialog::showProgress);
    connect(&survey, &SiteSurvey::measured, this, &SiteSurveyDialog::showMeasurements);
    connect(&survey, &SiteSurvey::finished, this, &SiteSurveyDialog::showOutcome);
    // Sets up the empty axes and the table's width; it uses the curves and the marker, so it has
    // to follow their creation.
    showMeasurements();
    updateButtons();
}

SiteSurveyDialog::~SiteSurveyDialog() = default;

// Losing the chip also asks a survey under way to stop. Export and Save Picture stay available
// after a finished survey, as they need only its results.
void SiteSurveyDialog::setChipIdentified(bool identified)
{
    chipIdentified = identified;
    if (!identified)
        survey.cancel();
    updateButtons();
}

// The sequence is not given back here: that happens in showOutcome(), when the survey signals its
// end, which the dialog must still be there to receive.
void SiteSurveyDialog::reject()
{
    survey.cancel();
    QDialog::reject();
}

void SiteSurveyDialog::start()
{
    // Tested before the sequence is taken, so that a second call during a survey cannot begin
    // another one.
    if (!chipIdentified || survey.isRunning())
        return;
    // No other program's change comes between the survey's steps.
    QString refused;
    // On a refusal only the status line changes; the results of an earlier survey stay on display.
    if (!communication->beginSequence(refused)) {
        lbStatus->setText(tr("The survey cannot begin: %1").arg(refused));
        return;
    }
    // Set before the bar is sized, because the bar uses the limit held by the survey: 5 minutes
    // give a range of 300.
    survey.setMinutes(sbMinutes->value());
    pgSurvey->setRange(0, survey.minutes() * 60);
    pgSurvey->setValue(0);
    // Removes the colour and weight that the verdict of an earlier survey left on the label.
    lbVerdict->setStyleSheet(QString());
    lbVerdict->setText(tr("Surveying the place ..."));
    lbRecommended->clear();
    lbCost->clear();
    lbStatus->clear();
    // Comes after the sequence was granted. The display and the buttons are refreshed afterwards,
    // when the report and isRunning() reflect the new survey.
    survey.start();
    showMeasurements();
    updateButtons();
}

// Only asks the survey to stop; the sequence and the other buttons are dealt with when it signals
// its end. Cancel is disabled at once to show that the request was taken.
void SiteSurveyDialog::cancel()
{
    survey.cancel();
    pbCancel->setEnabled(false);
    lbStatus->setText(tr("Cancelling at the next look at the board ..."));
}

void SiteSurveyDialog::apply()
{
    // Zero means success; other values are turned into words by statusText().
    const int status = survey.applyRecommended();
    lbStatus->setText(status == 0
                          ? tr("The chip runs at %1 now. Store on Board keeps it when the board powers up again.")
                                .arg(settingsText(survey.report().recommended))
                          : tr("The settings could not be written: %1.").arg(KOVCommunication::statusText(status)));
    // Once applied() holds, this disables Apply and enables Store on Board.
    updateButtons();
}

void SiteSurveyDialog::store()
{
    // A zero status is reported as a request made, not as proof that the board has kept the
    // settings.
    const int status = survey.storeSettings();
    lbStatus->setText(
        status == 0
            ? tr("The board was asked to store its settings with %1.").arg(settingsText(survey.report().recommended))
            : tr("The settings could not be stored: %1.").arg(KOVCommunication::statusText(status)));
    updateButtons();
}

void SiteSurveyDialog::exportReport()
{
    // Name, CSV and JSON are all made before the call, so both texts describe the same state of
    // the report.
    KOVReportFiles::exportPair(
        this, lbStatus, tr("Export Site Survey"), QStringLiteral("survey"),
        QStringLiteral("site-survey-%1.csv").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))),
        survey.report().csv(), QJsonDocument(survey.report().json()).toJson(QJsonDocument::Indented),
        tr("Exported the measurements to %1 and the report to %2."));
}

void SiteSurveyDialog::savePicture()
{
    // Grabs the plot widget as it is shown, legend and markers included, so a larger window gives
    // a larger picture.
    KOVReportFiles::savePicture(
        this, lbStatus,
        QStringLiteral("site-survey-%1.png").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))),
        plot->grab().toImage());
}

void SiteSurveyDialog::showProgress(double minutesDone, int minutesAllowed, const SiteSurveyReport::Settings &settings)
{
    pgSurvey->setMaximum(minutesAllowed * 60);
    // QProgressBar ignores a value above its maximum, so the time is capped: with 10 minutes
    // allowed, 2.5 gives 150 and 10.5 gives 600 instead of 630.
    pgSurvey->setValue(std::min(int(minutesDone * 60), minutesAllowed * 60));
    lbStatus->setText(tr("Measuring at %1 ...").arg(settingsText(settings)));
}

// Rebuilds table and curves from the whole report each time, so it can be called at any moment and
// repeated without doubling rows.
void SiteSurveyDialog::showMeasurements()
{
    const QVector<SiteSurveyReport::Measurement> &measurements = survey.report().measurements;
    QVector<QPointF> noise, disturbers, lightning;
    // Starting at 2 keeps the vertical axis reaching at least 2.2, even with no measurements or
    // with rates of zero.
    double highest = 2;
    // Removing the rows keeps the column headers, which clear() would drop too.
    model.removeRows(0, model.rowCount());
    for (int i = 0; i < measurements.size(); ++i) {
        const SiteSurveyReport::Measurement &m = measurements.at(i);
        // The first measurement sits at 1, the numbering that SettingsScaleDraw turns back into an
        // index.
        noise.append({i + 1.0, m.perMinute(m.noise)});
        disturbers.append({i + 1.0, m.perMinute(m.disturbers)});
        lightning.append({i + 1.0, m.perMinute(m.lightning)});
        highest = std::max({highest, m.perMinute(m.noise), m.perMinute(m.disturbers), m.perMinute(m.lightning)});
        model.appendRow({cell(QString::number(m.settings.noiseFloor)), cell(QString::number(m.settings.watchdog)),
                         cell(QString::number(m.settings.spikeRejection)), cell(QString::number(m.minutes, 'f', 1)),
                         cell(QString::number(m.perMinute(m.noise), 'f', 1)),
                         cell(QString::number(m.perMinute(m.disturbers), 'f', 1)),
                         cell(QString::number(m.perMinute(m.lightning), 'f', 1))});
    }
    noiseCurve->setSamples(noise);
    disturberCurve->setSamples(disturbers);
    lightningCurve->setSamples(lightning);
    // The axis takes ownership of the new scale draw and deletes the one before it.
    plot->setAxisScaleDraw(QwtPlot::xBottom, new SettingsScaleDraw(measurements));
    // Leaves half a step free at both ends and room for at least five positions: two measurements
    // give 0.5 to 5.5, eight give 0.5 to 8.5. The step of 1 puts the major ticks on the
    // measurements.
    plot->setAxisScale(QwtPlot::xBottom, 0.5, std::max(5, int(measurements.size())) + 0.5, 1);
    // Rotation and alignment belong to the scale draw, so they must be set again after each
    // replacement.
    plot->setAxisLabelRotation(QwtPlot::xBottom, -50);
    plot->setAxisLabelAlignment(QwtPlot::xBottom, Qt::AlignLeft | Qt::AlignBottom);
    // Leaves a tenth free above the highest symbol: a top rate of 4 gives an axis up to 4.4.
    plot->setAxisScale(QwtPlot::yLeft, 0, highest * 1.1);
    // A mark from an earlier outcome might point at the wrong measurement; showOutcome() shows it
    // again after calling this method.
    recommendedMarker->setVisible(false);
    plot->replot();
    if (!measurements.isEmpty())
        tvMeasurements->scrollToBottom();
    // The whole row in sight beside the plot.
    tvMeasurements->setMinimumWidth(
        tvMeasurements->horizontalHeader()->length() + tvMeasurements->verticalHeader()->width()
        + tvMeasurements->verticalScrollBar()->sizeHint().width() + 2 * tvMeasurements->frameWidth());
}

void SiteSurveyDialog::showOutcome()
{
    // Done before the outcome is looked at, so that a cancelled or failed survey gives back the
    // sequence too.
    communication->endSequence();
    showMeasurements();
    lbStatus->clear();
    // Without a completed survey there is nothing to recommend: the message takes the verdict's
    // place, and the recommendation and cost lines stay empty as start() left them.
    if (survey.outcome() != SiteSurvey::Outcome::Done) {
        lbVerdict->setStyleSheet(QStringLiteral("color: %1").arg(failedColour.name()));
        lbVerdict->setText(survey.message());
        updateButtons();
        return;
    }
    const SiteSurveyReport &report = survey.report();
    // A survey can be done before its time is used up, so the bar is filled regardless.
    pgSurvey->setValue(pgSurvey->maximum());
    const QColor colour = report.verdict == SiteSurveyReport::Verdict::Unusable ? failedColour
                          : report.verdict == SiteSurveyReport::Verdict::Quiet  ? goodColour
                                                                                : warnColour;
    lbVerdict->setStyleSheet(QStringLiteral("color: %1; font-weight: bold").arg(colour.name()));
    lbVerdict->setText(report.sentence());
    lbRecommended->setText(tr("Recommended: %1.").arg(settingsText(report.recommended)));
    lbCost->setText(report.costSentence());
    // The recommendation as measured, marked in the plot.
    SiteSurveyReport::Settings measured = report.recommended;
    // The mask is taken out so that a recommendation of 4/2/2 with disturbers masked can match the
    // measurement made at 4/2/2 without it.
    measured.maskDisturbers = false;
    // Searches from the end, so that of several equal settings the latest is marked: matches at
    // indexes 2 and 5 put the line at 6. Without a match the marker stays hidden.
    for (int i = report.measurements.size() - 1; i >= 0; --i) {
        if (report.measurements.at(i).settings == measured) {
            recommendedMarker->setXValue(i + 1);
            QwtText label(tr("recommended"));
            label.setColor(goodColour);
            recommendedMarker->setLabel(label);
            recommendedMarker->setVisible(true);
            break;
        }
    }
    // The marker changed after showMeasurements() had drawn the plot, so it needs drawing again.
    plot->replot();
    updateButtons();
}

void SiteSurveyDialog::updateButtons()
{
    const bool running = survey.isRunning();
    const bool done = survey.outcome() == SiteSurvey::Outcome::Done;
    pbStart->setEnabled(chipIdentified && !running);
    sbMinutes->setEnabled(!running);
    pbCancel->setEnabled(running);
    // Apply is offered once for a completed survey; Store takes over when the recommendation has
    // been applied.
    pbApply->setEnabled(chipIdentified && done && !survey.applied());
    pbStore->setEnabled(chipIdentified && survey.applied());
    pbExport->setEnabled(done);
    pbSavePicture->setEnabled(done);
}
