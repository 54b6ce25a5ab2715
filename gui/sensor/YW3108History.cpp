#include "sensor/YW3108History.h"

#include "framework/KOVPrompts.h"
#include "base/KOVSaveFile.h"
#include "framework/KOVWindowGeometry.h"
#include "sensor/CanvasPicker.h"
#include "sensor/LightningHistory.h"
#include "sensor/MyZoomer.h"
#include "sensor/TimeScaleDraw.h"
#include "sensor/TimeScaleDrawY.h"
#include "sensor/TimeScaleEngine.h"
#include "sensor/YW3108Communication.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QSaveFile>
#include <QSettings>
#include <QStandardItemModel>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_layout.h>
#include <qwt_symbol.h>

#include <algorithm>

namespace {
// The window's geometry and export folder, beside the main window's settings.
class HistorySettings : public QSettings
{
public:
    HistorySettings()
        : QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kov"),
                    QCoreApplication::applicationName())
    {
        beginGroup(QStringLiteral("YW3108History"));
    }
};
}

YW3108History::YW3108History(QWidget *parent)
    : QWidget(parent)
{
    ui.setupUi(this);
    QwtPlot *plot = ui.qwtPlot;

    auto *grid = new QwtPlotGrid;
    grid->enableXMin(true);
    const QPen gridPen(QBrush(Qt::gray), 0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
    grid->setMajorPen(gridPen);
    grid->setMinorPen(gridPen);
    grid->attach(plot);

    plot->setAxisTitle(QwtPlot::yLeft, tr("Distance [km]"));
    plot->setAxisScale(QwtPlot::yLeft, 0, 50, 10);
    plot->setAxisScaleDraw(QwtPlot::yLeft, new TimeScaleDrawY);

    plot->setAxisScaleDraw(QwtPlot::xBottom, new TimeScaleDraw);
    plot->setAxisScaleEngine(QwtPlot::xBottom, new TimeScaleEngine);
    showDayAhead();

    plot->plotLayout()->setAlignCanvasToScales(true);

    zoomer = new MyZoomer(plot->canvas());
    zoomer->setRubberBandPen(QPen(Qt::gray));
    zoomer->setTrackerPen(QPen(Qt::black));
    zoomer->setMousePattern(QwtEventPattern::MouseSelect2, Qt::RightButton, Qt::ControlModifier);
    zoomer->setMousePattern(QwtEventPattern::MouseSelect3, Qt::RightButton);
    zoomer->setTrackerMode(QwtPicker::AlwaysOff);

    curve = new QwtPlotCurve(QString());
    curve->attach(plot);
    curve->setStyle(QwtPlotCurve::Steps);
    curve->setSymbol(new QwtSymbol(QwtSymbol::Rect, QBrush(Qt::yellow), QPen(Qt::blue), QSize(5, 5)));
    curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    curve->setSamples(points);

    picker = new CanvasPicker(plot);
    connect(picker, &CanvasPicker::highlightDataPoint, this, &YW3108History::highlightDataPoint);

    headerLabels << tr("Date") << tr("Distance");

    model = std::make_unique<QStandardItemModel>(0, 2);
    QTableView *view = ui.tvHistory;
    view->setModel(model.get());
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The style's minimum section size (from the font) would otherwise raise the row height.
    view->verticalHeader()->setMinimumSectionSize(20);
    view->verticalHeader()->setDefaultSectionSize(20);
    view->horizontalHeader()->setStretchLastSection(true);
    selectionModel = view->selectionModel();
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setFocusPolicy(Qt::NoFocus);
    resetTable();

    // QGridLayout spreads spanning widgets in the order they were added: the plot, added before
    // the table below it, would claim its width for the spacer column and squeeze the buttons.
    // Added again after the table, it keeps its cells without that.
    ui.gridLayout->removeWidget(ui.qwtPlot);
    ui.gridLayout->addWidget(ui.qwtPlot, 0, 1, 1, 4);
    // The form's minimum suits small system fonts; larger ones need more room for the buttons.
    setMinimumWidth(std::max(minimumWidth(), sizeHint().width()));
    resize(std::max(width(), minimumWidth()), height());

    setWindowFlags(windowFlags() ^ Qt::WindowMaximizeButtonHint);

    // The user acts here, so the outcome is shown here too; the main window shows it as well.
    const auto showHere = [this](const QString &message) { ui.statusBar->showMessage(message); };
    connect(this, &YW3108History::setTempStatusMsg, ui.statusBar, showHere);
    connect(this, &YW3108History::setPermanentStatusMsg, ui.statusBar, showHere);

    KOVWindowGeometry::restore(HistorySettings(), this);
}

YW3108History::~YW3108History() = default;

void YW3108History::setCommunication(YW3108Communication *c)
{
    communication = c;
}

QDateTime YW3108History::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

void YW3108History::closeEvent(QCloseEvent *event)
{
    HistorySettings stored;
    KOVWindowGeometry::save(stored, this);
    event->accept();
}

void YW3108History::resetTable()
{
    model->setHorizontalHeaderLabels(headerLabels);
    ui.tvHistory->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui.tvHistory->setColumnWidth(0, 200);
    ui.tvHistory->setColumnWidth(1, 40);
}

void YW3108History::showDayAhead()
{
    const qint64 now = currentDateTime().toSecsSinceEpoch();
    ui.qwtPlot->setAxisScale(QwtPlot::xBottom, double(now), double(now + 24 * 3600));
}

void YW3108History::clearDisplay()
{
    model->clear();
    resetTable();
    selectionModel->clearSelection();
    points.clear();
    events.clear();
    historyShown = false;
    curve->setSamples(QVector<QPointF>());
    // Nothing shown spans the day ahead, as at the start, not the time of events gone.
    showDayAhead();
    ui.qwtPlot->replot();
    zoomer->setZoomBase();
}

void YW3108History::on_pbReadHistory_pressed()
{
    ui.statusBar->clearMessage();
    if (!communication) {
        emit setTempStatusMsg(tr("could not read history!"));
        return;
    }
    LightningHistory history;
    if (!history.read(*communication, currentDateTime())) {
        emit setTempStatusMsg(tr("could not read history!"));
        return;
    }

    clearDisplay();
    historyShown = true;

    qint64 lastTime = 0;
    for (const LightningHistory::Event &event : history.events()) {
        points.append(QPointF(double(event.correctedTime), LightningHistory::plotDistance(event.distance)));
        events.append(event);
        model->appendRow({new QStandardItem(LightningHistory::timeText(event.correctedTime)),
                          new QStandardItem(LightningHistory::distanceText(event.distance))});
        lastTime = event.recordedTime + 10;
    }

    if (points.isEmpty()) {
        emit setTempStatusMsg(tr("Could not find any data ..."));
        return;
    }

    QwtPlot *plot = ui.qwtPlot;
    const auto byTime = [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); };
    const double first = std::min_element(points.begin(), points.end(), byTime)->x();
    const double last = std::max(std::max_element(points.begin(), points.end(), byTime)->x(), double(lastTime));
    plot->setAxisScale(QwtPlot::xBottom, first - 20, last + 300);
    plot->setAxisScaleDraw(QwtPlot::xBottom, new TimeScaleDraw);
    curve->setSamples(points);
    plot->replot();
    zoomer->setZoomBase();
    picker->active = true;
}

void YW3108History::highlightDataPoint(QPointF point)
{
    const QList<QStandardItem *> found =
        model->findItems(LightningHistory::timeText(qint64(point.x())),
                         Qt::MatchContains | Qt::MatchCaseSensitive, 0);
    if (found.isEmpty())
        return;
    selectionModel->setCurrentIndex(found.first()->index(),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void YW3108History::on_pbSyncTime_pressed()
{
    ui.statusBar->clearMessage();
    KOVPrompts::Message question;
    question.icon = QMessageBox::Warning;
    question.title = tr("YW3108 Synchronize Time");
    question.text = tr("Synchronizing the time on the device will implicitly delete your history!\n"
                       "Do you want to continue?");
    question.buttons = QMessageBox::Yes | QMessageBox::Cancel;
    // The board's history is gone after a Yes, so Enter must not give it.
    question.defaultButton = QMessageBox::Cancel;
    if (KOVPrompts::message(this, question) != QMessageBox::Yes || !communication)
        return;

    // A clock that was not set leaves the board's log, so the display keeps showing it.
    if (communication->setRTCTime() != 0) {
        emit setTempStatusMsg(tr("could not synchronize clock!"));
        return;
    }
    emit setTempStatusMsg(tr("Synchronized Clock on Device ..."));
    clearDisplay();
    close();
}

void YW3108History::on_pbExportHistory_pressed()
{
    ui.statusBar->clearMessage();
    if (points.isEmpty()) {
        emit setTempStatusMsg(historyShown ? tr("The history read holds no events to export")
                                           : tr("Read the history first"));
        return;
    }
    const QString caption = tr("Save Lightning History");
    HistorySettings stored;
    const QString folder = stored.value(QStringLiteral("exportFolder"), QDir::currentPath()).toString();
    const QString proposed = QDir(folder).filePath(
        QStringLiteral("history-%1.csv").arg(currentDateTime().date().toString(QStringLiteral("yyyy-MM-dd"))));
    // The dialog's own question would cover only the name typed, not one with the suffix added.
    QString fileName = KOVPrompts::getSaveFileName(this, caption, proposed, tr("History Files (*.csv)"), false);
    if (fileName.isEmpty())
        return;

    // A pattern typed into the dialog filters its list; it never names the file to write.
    const QString name = QFileInfo(fileName).fileName();
    if (name.isEmpty() || name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'))) {
        emit setTempStatusMsg(tr("Not a file name: %1").arg(QDir::toNativeSeparators(fileName)));
        return;
    }
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".csv");
    if (QFileInfo::exists(fileName)
        && KOVPrompts::question(this, caption,
                                tr("%1 already exists.\nDo you want to replace it?")
                                    .arg(QDir::toNativeSeparators(fileName)),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes)
        return;

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        emit setTempStatusMsg(tr("Could not open history file ..."));
        return;
    }
    const QByteArray bytes = LightningHistory::exportText(events).toLocal8Bit();
    if (file.write(bytes) != bytes.size() || !commitSaveFile(file)) {
        emit setTempStatusMsg(tr("Could not write history file ..."));
        return;
    }
    stored.setValue(QStringLiteral("exportFolder"), QFileInfo(fileName).absolutePath());
    emit setTempStatusMsg(tr("History exported to %1").arg(QDir::toNativeSeparators(fileName)));
}
