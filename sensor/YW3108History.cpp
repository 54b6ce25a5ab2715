#include "sensor/YW3108History.h"

#include "app/KOVPrompts.h"
#include "app/KOVSaveFile.h"
#include "app/KOVWindowGeometry.h"
#include "sensor/CanvasPicker.h"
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
constexpr int logBlocks = 8;
constexpr int logBlockSize = 250;
constexpr int recordSize = 8;
constexpr int lastEventRecord = 198;
constexpr int farAwayKm = 63;
constexpr int overheadKm = 1;
// Far-away events are drawn inside the axis range, just below the "Storm Far Away" label.
constexpr int farAwayPlotKm = 48;
const char *const dateTimeFormat = "dd.MM.yyyy hh:mm:ss";

// Bytes 2 to 7 of a record: day, month, year - 2000, hour, minute, second. Erased or empty slots
// give an invalid date-time.
QDateTime recordTime(const QByteArray &image, int offset)
{
    const auto byte = [&](int i) { return int(quint8(image.at(offset + i))); };
    const QDate date(2000 + byte(4), byte(3), byte(2));
    const QTime time(byte(5), byte(6), byte(7));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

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

QString localText(double secondsSince1970)
{
    return QDateTime::fromSecsSinceEpoch(qint64(secondsSince1970)).toString(dateTimeFormat);
}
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
    const qint64 now = currentDateTime().toSecsSinceEpoch();
    plot->setAxisScale(QwtPlot::xBottom, double(now), double(now + 24 * 3600));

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

void YW3108History::clearDisplay()
{
    model->clear();
    resetTable();
    selectionModel->clearSelection();
    points.clear();
    recordDistances.clear();
    curve->setSamples(QVector<QPointF>());
    ui.qwtPlot->replot();
}

void YW3108History::on_pbReadHistory_pressed()
{
    ui.statusBar->clearMessage();
    if (!communication) {
        emit setTempStatusMsg(tr("could not read history!"));
        return;
    }
    const qint64 pcNow = currentDateTime().toSecsSinceEpoch();
    QDateTime board;
    const bool boardKnown = communication->getRTCTime(board) == 0 && board.isValid();
    const QDateTime boardTime(board.date().addYears(2000), board.time());
    const qint64 boardNow = boardTime.toSecsSinceEpoch();

    QByteArray image;
    for (int block = 0; block < logBlocks; ++block) {
        if (communication->readLogMemory(image, quint8(block), logBlockSize) != 0) {
            emit setTempStatusMsg(tr("could not read history!"));
            return;
        }
    }

    clearDisplay();

    // The board clock drifts linearly since the reference record was written: stretch every
    // event's distance from the reference so that the board's "now" lands on the PC's "now".
    // A board clock ahead of the PC, or one that stands before the reference, is not corrected.
    const QDateTime reference = image.size() >= recordSize ? recordTime(image, 0) : QDateTime();
    const qint64 t0 = reference.isValid() ? reference.toSecsSinceEpoch() : 0;
    double factor = 0;
    if (boardKnown && reference.isValid() && boardTime.isValid()) {
        const qint64 drift = pcNow - boardNow;
        const qint64 elapsed = boardNow - t0;
        if (elapsed > 0 && drift >= 0 && drift <= elapsed)
            factor = double(drift) / double(elapsed);
    }

    qint64 lastTime = 0;
    for (int k = 1; k <= lastEventRecord && (k + 1) * recordSize <= image.size(); ++k) {
        const int offset = k * recordSize;
        const QDateTime time = recordTime(image, offset);
        if (!time.isValid())
            continue;
        const int recorded = quint8(image.at(offset));
        int distance = recorded;
        QString text;
        if (recorded == farAwayKm) {
            text = tr("Storm Far Away");
            distance = farAwayPlotKm;
        } else if (recorded == overheadKm) {
            text = tr("Storm Overhead");
        } else {
            text = QString::number(recorded) + "km";
        }
        // The correction is added to the whole-second offset so that rounding of the factor
        // cannot cost a second; records before the reference keep their sign.
        const qint64 t = time.toSecsSinceEpoch();
        const qint64 offsetSeconds = t - t0;
        const qint64 corrected = t0 + offsetSeconds + qint64(double(offsetSeconds) * factor);
        points.append(QPointF(double(corrected), double(distance)));
        recordDistances.append(recorded);
        model->appendRow({new QStandardItem(localText(double(corrected))), new QStandardItem(text)});
        lastTime = t + 10;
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
        model->findItems(localText(point.x()), Qt::MatchContains | Qt::MatchCaseSensitive, 0);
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
    if (points.isEmpty())
        return;
    const QString caption = tr("Save Lightning History");
    HistorySettings stored;
    const QString folder = stored.value(QStringLiteral("exportFolder"), QDir::currentPath()).toString();
    const QString proposed = QDir(folder).filePath(
        QStringLiteral("history-%1.csv").arg(currentDateTime().date().toString(QStringLiteral("yyyy-MM-dd"))));
    QString fileName = KOVPrompts::getSaveFileName(this, caption, proposed, tr("History Files (*.csv)"));
    if (fileName.isEmpty())
        return;

    // A pattern typed into the dialog filters its list; it never names the file to write.
    const QString name = QFileInfo(fileName).fileName();
    if (name.isEmpty() || name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'))) {
        emit setTempStatusMsg(tr("Not a file name: %1").arg(QDir::toNativeSeparators(fileName)));
        return;
    }
    // The dialog asked before replacing the name it returned, not the one with the suffix added.
    if (QFileInfo(fileName).suffix().isEmpty()) {
        fileName += QStringLiteral(".csv");
        if (QFileInfo::exists(fileName)
            && KOVPrompts::question(this, caption,
                                    tr("%1 already exists.\nDo you want to replace it?")
                                        .arg(QDir::toNativeSeparators(fileName)),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                   != QMessageBox::Yes)
            return;
    }

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        emit setTempStatusMsg(tr("Could not open history file ..."));
        return;
    }
    QString text = "YW3108 Lightning Sensor History\n";
    text += "Date Time [dd.mm.yyyy hh:mm:ss];distance [km]\n";
    for (int i = 0; i < points.size(); ++i)
        text += localText(points.at(i).x()) + ';' + QString::number(recordDistances.at(i)) + '\n';
    const QByteArray bytes = text.toLocal8Bit();
    if (file.write(bytes) != bytes.size() || !commitSaveFile(file)) {
        emit setTempStatusMsg(tr("Could not write history file ..."));
        return;
    }
    stored.setValue(QStringLiteral("exportFolder"), QFileInfo(fileName).absolutePath());
    emit setTempStatusMsg(tr("History exported to %1").arg(QDir::toNativeSeparators(fileName)));
}
