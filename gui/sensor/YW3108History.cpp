#include "sensor/YW3108History.h"

#include "base/KOVUserSettings.h"
#include "base/OperationScope.h"
#include "framework/KOVDesktopNotification.h"
#include "framework/KOVPrompts.h"
#include "base/KOVSaveFile.h"
#include "comm/hid/DemoBoardList.h"
#include "framework/KOVWindowGeometry.h"
#include "publish/MqttPublisher.h"
#include "publish/StationFeed.h"
#include "sensor/plot/CanvasPicker.h"
#include "sensor/LightningHistory.h"
#include "sensor/MqttSettingsDialog.h"
#include "sensor/plot/MyZoomer.h"
#include "watch/StormJournal.h"
#include "watch/StormWatcher.h"
#include "sensor/plot/TimeScaleDraw.h"
#include "sensor/plot/TimeScaleDrawY.h"
#include "sensor/plot/TimeScaleEngine.h"
#include "sensor/YW3108Communication.h"
#include "service/ServiceCommunication.h"
#include "survey/AutoSettings.h"
#include "verify/ReferenceCheckWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QSaveFile>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_layout.h>
#include <qwt_symbol.h>

#include <algorithm>
#include <memory>

namespace {
// The window's geometry and export folder, beside the main window's settings.
class HistorySettings : public KOVUserSettings
{
public:
    HistorySettings()
        : KOVUserSettings(QCoreApplication::applicationName())
    {
        beginGroup(QStringLiteral("YW3108History"));
    }
};

const QString alertKmKey = QStringLiteral("watchAlertKm");
const QString allClearKey = QStringLiteral("watchAllClearMinutes");
const QString clearWhenFullKey = QStringLiteral("watchClearWhenFull");
const QString autoSettingsKey = QStringLiteral("watchAutoSettings");
const QString publishMqttKey = QStringLiteral("watchPublishMqtt");
const QString mqttUrlKey = QStringLiteral("watchMqttUrl");
const QString mqttCredentialsKey = QStringLiteral("watchMqttCredentials");
const QString mqttBaseKey = QStringLiteral("watchMqttBase");
const QString mqttStationKey = QStringLiteral("watchMqttStation");

// Events that came while the user was away stand out until seen.
void markRow(QStandardItemModel &model, int row, bool unseen)
{
    for (int column = 0; column < model.columnCount(); ++column) {
        QStandardItem *item = model.item(row, column);
        if (!item)
            continue;
        QFont font = item->font();
        font.setBold(unseen);
        item->setFont(font);
        item->setData(unseen ? QVariant(QBrush(QColor(255, 236, 150))) : QVariant(), Qt::BackgroundRole);
    }
}

// Disturbers and noise carry no distance of a storm: they lie along the time axis, off its line.
QPointF plotPoint(const LightningHistory::Event &event)
{
    return QPointF(double(event.correctedTime), event.kind == LightningHistory::Kind::Lightning
                                                    ? LightningHistory::plotDistance(event.distance)
                                                    : 0.0);
}

QString kindName(LightningHistory::Kind kind)
{
    switch (kind) {
    case LightningHistory::Kind::Disturber:
        return YW3108History::tr("Disturber");
    case LightningHistory::Kind::Noise:
        return YW3108History::tr("Noise");
    case LightningHistory::Kind::Lightning:
        break;
    }
    return YW3108History::tr("Lightning");
}

QString clockTime(qint64 secondsSince1970)
{
    return QDateTime::fromSecsSinceEpoch(secondsSince1970).toString(QStringLiteral("hh:mm"));
}
}

// The storm, then every count and the nearest strike: the line is what the user reads at a
// glance, so nothing of it hides in the tooltip.
QString YW3108History::trackerText(const StormTracker::State &state)
{
    QString text;
    if (state.storm)
        text = state.stormText();
    else if (state.allClearSince && state.lastStrikeTime)
        text = tr("All clear, last strike within range at %1").arg(clockTime(state.lastStrikeTime));
    else
        text = state.weather();
    if (state.storm || state.allClearSince || state.strikes60)
        text += QStringLiteral(" \u00b7 ")
                + tr("strikes: %1 in 5 min, %2 in 15 min, %3 in 60 min")
                      .arg(state.strikes5)
                      .arg(state.strikes15)
                      .arg(state.strikes60);
    if (state.storm && state.nearestKm)
        text += QStringLiteral(" \u00b7 ")
                + tr("nearest: %1 at %2")
                      .arg(LightningHistory::distanceText(state.nearestKm), clockTime(state.nearestTime));
    // The summary's note of a recent change of the sensor settings follows its weather part.
    return text + state.summary().mid(state.weather().size());
}

YW3108History::YW3108History(QWidget *parent)
    : QWidget(parent)
{
    ui.setupUi(this);
    setUpPlot();
    setUpTable();
    fitLayout();
    setUpStatusBar();
    restoreWatchSettings();
    setUpShortcuts();
}

YW3108History::~YW3108History() = default;

void YW3108History::setUpShortcuts()
{
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(tr("Ctrl+W"))})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    // Quitting is the main window's: it asks first while a watch runs.
    connect(new QShortcut(QKeySequence(tr("Ctrl+Q")), this), &QShortcut::activated, this,
            &YW3108History::quitRequested);
}

bool YW3108History::isWatching() const
{
    return watcher != nullptr;
}

void YW3108History::endWatch()
{
    ui.pbWatch->setChecked(false);
}

void YW3108History::setUpPlot()
{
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

    unseenCurve = new QwtPlotCurve(QString());
    unseenCurve->attach(plot);
    unseenCurve->setStyle(QwtPlotCurve::NoCurve);
    unseenCurve->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(Qt::red), QPen(Qt::darkRed), QSize(9, 9)));
    unseenCurve->setRenderHint(QwtPlotItem::RenderAntialiased);

    otherCurve = new QwtPlotCurve(tr("Disturbers and noise"));
    otherCurve->attach(plot);
    otherCurve->setStyle(QwtPlotCurve::NoCurve);
    otherCurve->setSymbol(new QwtSymbol(QwtSymbol::XCross, QBrush(), QPen(Qt::darkGray), QSize(7, 7)));

    picker = new CanvasPicker(plot);
    connect(picker, &CanvasPicker::highlightDataPoint, this, &YW3108History::highlightDataPoint);
}

void YW3108History::setUpTable()
{
    headerLabels << tr("Date") << tr("Distance") << tr("Kind");

    model = std::make_unique<QStandardItemModel>(0, headerLabels.size());
    QTableView *view = ui.tvHistory;
    view->setModel(model.get());
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The style's minimum section size (from the font) would otherwise raise the row height.
    view->verticalHeader()->setMinimumSectionSize(20);
    view->verticalHeader()->setDefaultSectionSize(20);
    view->horizontalHeader()->setStretchLastSection(true);
    // The tracker's line carries every figure: on a narrow window it takes a second line.
    ui.lbTracker->setWordWrap(true);
    selectionModel = view->selectionModel();
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setFocusPolicy(Qt::NoFocus);
    resetTable();
}

void YW3108History::fitLayout()
{
    // QGridLayout spreads spanning widgets in the order they were added: the plot, added before
    // the table below it, would claim its width for the spacer column and squeeze the buttons.
    // Added again after the table, it keeps its cells without that.
    ui.gridLayout->removeWidget(ui.qwtPlot);
    ui.gridLayout->addWidget(ui.qwtPlot, 0, 1, 1, 4);
    // The form's minimum suits small system fonts; larger ones need more room for the buttons.
    setMinimumWidth(std::max(minimumWidth(), sizeHint().width()));
    resize(std::max(width(), minimumWidth()), height());

    setWindowFlags(windowFlags() ^ Qt::WindowMaximizeButtonHint);
}

void YW3108History::setUpStatusBar()
{
    // The user acts here, so the outcome is shown here too; the main window shows it as well.
    const auto showHere = [this](const QString &message) { ui.statusBar->showMessage(message); };
    connect(this, &YW3108History::setTempStatusMsg, ui.statusBar, showHere);
    connect(this, &YW3108History::setPermanentStatusMsg, ui.statusBar, showHere);

    // Beside the messages, as wide as its text up to half the bar, so that the messages keep
    // their room; a longer state wraps, and shows whole on hover.
    mqttState = new QLabel(this);
    mqttState->setObjectName(QStringLiteral("lbMqttState"));
    mqttState->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    ui.statusBar->addPermanentWidget(mqttState);
    showMqttState(tr("MQTT: not publishing"));
}

void YW3108History::showMqttState(const QString &text)
{
    mqttState->setText(text);
    mqttState->setToolTip(text);
    fitMqttState();
}

void YW3108History::fitMqttState()
{
    const int room = std::max(width() / 2, 150);
    mqttState->setMaximumWidth(room);
    // A label that may wrap asks for less than its one line: it wraps only what does not fit.
    mqttState->setWordWrap(mqttState->fontMetrics().horizontalAdvance(mqttState->text()) > room);
}

void YW3108History::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitMqttState();
}

void YW3108History::restoreWatchSettings()
{
    settingsSettled.setObjectName(QStringLiteral("watchSettingsSettled"));
    settingsSettled.setSingleShot(true);
    settingsSettled.setInterval(500);
    connect(&settingsSettled, &QTimer::timeout, this, &YW3108History::restartWatcher);

    const HistorySettings stored;
    {
        const QSignalBlocker alertKm(ui.sbAlertKm);
        const QSignalBlocker allClear(ui.sbAllClearMinutes);
        const QSignalBlocker clearWhenFull(ui.cbClearWhenFull);
        ui.sbAlertKm->setValue(stored.value(alertKmKey, 0).toInt());
        ui.sbAllClearMinutes->setValue(stored.value(allClearKey, 30).toInt());
        ui.cbClearWhenFull->setChecked(stored.value(clearWhenFullKey, false).toBool());
        const QSignalBlocker autoSettingsBlocker(ui.cbAutoSettings);
        ui.cbAutoSettings->setChecked(stored.value(autoSettingsKey, false).toBool());
        const QSignalBlocker publish(ui.cbPublishMqtt);
        ui.cbPublishMqtt->setChecked(stored.value(publishMqttKey, false).toBool());
    }

    KOVWindowGeometry::restore(stored, this);
}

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
    ui.tvHistory->setColumnWidth(1, 120);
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
    otherCurve->setSamples(QVector<QPointF>());
    historyShown = false;
    listedKeys.clear();
    unseenPoints.clear();
    unseenRows.clear();
    curve->setSamples(QVector<QPointF>());
    unseenCurve->setSamples(QVector<QPointF>());
    // Nothing shown spans the day ahead, as at the start, not the time of events gone.
    showDayAhead();
    ui.qwtPlot->replot();
    zoomer->setZoomBase();
}

void YW3108History::appendEvent(const LightningHistory::Event &event, const QString &key)
{
    points.append(plotPoint(event));
    events.append(event);
    model->appendRow({new QStandardItem(LightningHistory::timeText(event.correctedTime)),
                      new QStandardItem(LightningHistory::distanceText(event.distance)),
                      new QStandardItem(kindName(event.kind))});
    listedKeys.insert(key);
}

void YW3108History::plotEvents()
{
    QVector<QPointF> storm;
    QVector<QPointF> others;
    for (int i = 0; i < events.size(); ++i)
        (events.at(i).kind == LightningHistory::Kind::Lightning ? storm : others).append(points.at(i));
    curve->setSamples(storm);
    otherCurve->setSamples(others);
}

void YW3108History::fitTimeAxis(double lastTime)
{
    QwtPlot *plot = ui.qwtPlot;
    const auto byTime = [](const QPointF &a, const QPointF &b) { return a.x() < b.x(); };
    const double first = std::min_element(points.begin(), points.end(), byTime)->x();
    const double last = std::max(std::max_element(points.begin(), points.end(), byTime)->x(), lastTime);
    plot->setAxisScale(QwtPlot::xBottom, first - 20, last + 300);
    plot->setAxisScaleDraw(QwtPlot::xBottom, new TimeScaleDraw);
    plotEvents();
    plot->replot();
    zoomer->setZoomBase();
    picker->active = true;
}

void YW3108History::on_pbReadHistory_pressed()
{
    ui.statusBar->clearMessage();
    if (!communication) {
        emit setTempStatusMsg(tr("could not read history!"));
        return;
    }
    // The clock and the log blocks are one operation: a silent board costs one time-out.
    const OperationScope operation;
    LightningHistory history;
    if (!history.read(*communication, currentDateTime())) {
        emit setTempStatusMsg(tr("could not read history!"));
        return;
    }

    clearDisplay();
    historyShown = true;

    const qint64 logStarted = history.referenceTime().isValid() ? history.referenceTime().toSecsSinceEpoch() : 0;
    qint64 lastTime = 0;
    for (const LightningHistory::Event &event : history.events()) {
        appendEvent(event, StormJournal::key(event, logStarted));
        lastTime = history.boardMoment(event.recordedTime).toSecsSinceEpoch() + 10;
    }

    if (points.isEmpty()) {
        emit setTempStatusMsg(tr("Could not find any data ..."));
        return;
    }
    fitTimeAxis(double(lastTime));
}

void YW3108History::highlightDataPoint(QPointF point)
{
    const QList<QStandardItem *> found = model->findItems(LightningHistory::timeText(qint64(point.x())),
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
    const OperationScope operation;

    // What the board logged since the watch last looked goes into the journal before it is gone.
    if (watcher)
        watcher->poll();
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
    const QString proposed = QStringLiteral("history-%1.csv")
                                 .arg(currentDateTime().date().toString(QStringLiteral("yyyy-MM-dd")));
    QString pattern;
    const QString fileName = KOVPrompts::getSaveFileNameWithSuffix(this, caption, QStringLiteral("history"), proposed,
                                                                   tr("History Files (*.csv)"), QStringLiteral("csv"),
                                                                   &pattern);
    if (!pattern.isEmpty())
        emit setTempStatusMsg(tr("Not a file name: %1").arg(QDir::toNativeSeparators(pattern)));
    if (fileName.isEmpty())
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
    emit setTempStatusMsg(tr("History exported to %1").arg(QDir::toNativeSeparators(fileName)));
}

void YW3108History::on_pbCheckReference_clicked()
{
    if (!referenceCheck)
        referenceCheck = new ReferenceCheckWindow(this);
    referenceCheck->show();
    referenceCheck->raise();
    referenceCheck->activateWindow();
}

void YW3108History::on_pbWatch_toggled(bool checked)
{
    ui.pbWatch->setText(checked ? tr("Stop &Watch") : tr("&Watch"));
    if (!checked && serviceWatching) {
        serviceWatching = false;
        ui.lbTracker->setText(tr("Storm watch is off"));
        ui.lbTracker->setToolTip(QString());
        if (service->isOpen())
            emit setTempStatusMsg(tr("The board service goes on watching the board: the window no longer shows it"));
        return;
    }
    if (!checked) {
        stopWatch();
        return;
    }
    ui.statusBar->clearMessage();
    const auto refuse = [this](const QString &message) {
        const QSignalBlocker blocker(ui.pbWatch);
        ui.pbWatch->setChecked(false);
        ui.pbWatch->setText(tr("&Watch"));
        emit setTempStatusMsg(message);
    };
    if (!communication) {
        refuse(tr("No board to watch"));
        return;
    }
    if (service) {
        startServiceWatch(refuse);
        return;
    }
    auto opened = std::make_unique<StormJournal>();
    QString error;
    if (!opened->open(StormJournal::defaultPath(), error)) {
        refuse(tr("Could not start the watch: %1").arg(error));
        return;
    }
    journal = std::move(opened);
    // The log as it stands is listed first; the watch adds what comes after it.
    on_pbReadHistory_pressed();
    for (const QString &warning : journal->warnings())
        emit setTempStatusMsg(warning);
    startWatcher();
    emit setTempStatusMsg(
        tr("Watching the board's log: every event goes to %1").arg(QDir::toNativeSeparators(journal->path())));
    startPublishing();
}

void YW3108History::watchThroughService(ServiceCommunication *serviceCommunication)
{
    service = serviceCommunication;
}

void YW3108History::startServiceWatch(const std::function<void(const QString &)> &refuse)
{
    QJsonValue answer;
    if (!service->request(QStringLiteral("watch"),
                          {{QStringLiteral("clear"), ui.cbClearWhenFull->isChecked()},
                           {QStringLiteral("alert_km"), ui.sbAlertKm->value()}},
                          answer)) {
        refuse(tr("Could not start the board service's watch: %1").arg(service->errorMessage()));
        return;
    }
    const QJsonObject result = answer.toObject();
    serviceWatching = true;
    // The log as it stands is listed first; the service's watch adds what comes after it.
    on_pbReadHistory_pressed();
    ui.lbTracker->setText(tr("Watching through the board service"));
    const QString journalPath = QDir::toNativeSeparators(result.value(QLatin1String("journal")).toString());
    const bool started = result.value(QLatin1String("started")).toBool();
    if (result.value(QLatin1String("differs")).toArray().isEmpty()) {
        emit setTempStatusMsg(started
                                  ? tr("The board service watches the board: every event goes to %1").arg(journalPath)
                                  : tr("Joined the board service's watch: every event goes to %1").arg(journalPath));
        return;
    }
    // The watch is the service's, one for every client: its settings stand, and the user is told.
    const QJsonObject publish = result.value(QLatin1String("publish")).toObject();
    emit setPermanentStatusMsg(
        tr("Joined the board service's watch, which runs with its own settings: journal %1, full log %2, alert "
           "distance %3, %4")
            .arg(journalPath, result.value(QLatin1String("clear")).toBool() ? tr("cleared") : tr("kept"),
                 result.value(QLatin1String("alert_km")).toInt()
                     ? tr("%1 km").arg(result.value(QLatin1String("alert_km")).toInt())
                     : tr("none"),
                 publish.isEmpty()
                     ? tr("publishing nothing")
                     : tr("publishing to %1")
                           .arg(publish.value(QLatin1String("mqtt"))
                                    .toString(publish.value(QLatin1String("prometheus_textfile")).toString()))));
}

void YW3108History::showServiceWatchEvent(const QString &name, const QJsonObject &event)
{
    if (!serviceWatching)
        return;
    if (name == QLatin1String("journaled")) {
        const QJsonObject record = event.value(QLatin1String("entry")).toObject();
        if (const std::optional<LightningHistory::Event> taken = StormJournal::event(record))
            showWatchedEvent(*taken, record);
    } else if (name == QLatin1String("tracker")) {
        const QJsonObject tracker = event.value(QLatin1String("tracker")).toObject();
        const QString summary = tracker.value(QLatin1String("summary")).toString();
        const QString warning = tracker.value(QLatin1String("warning")).toString();
        ui.lbTracker->setText(warning.isEmpty() ? summary : summary + QStringLiteral(" \u2014 ") + warning);
        ui.lbTracker->setToolTip(tr("Strikes: %1 in 5 min, %2 in 15 min, %3 in 60 min")
                                     .arg(tracker.value(QLatin1String("strikes_5_min")).toInt())
                                     .arg(tracker.value(QLatin1String("strikes_15_min")).toInt())
                                     .arg(tracker.value(QLatin1String("strikes_60_min")).toInt()));
    } else if (name == QLatin1String("alert")) {
        StormTracker::Alert alert;
        alert.text = event.value(QLatin1String("alert")).toObject().value(QLatin1String("text")).toString();
        if (!alert.text.isEmpty())
            showAlert(alert);
    } else if (name == QLatin1String("notice")) {
        emit setPermanentStatusMsg(event.value(QLatin1String("text")).toString());
    }
}

void YW3108History::startWatcher()
{
    StormWatcher::Options options;
    options.clearWhenFull = ui.cbClearWhenFull->isChecked();
    options.tracker.alertKm = ui.sbAlertKm->value();
    options.tracker.allClearMinutes = ui.sbAllClearMinutes->value();
    watcher = std::make_unique<StormWatcher>(*communication, *journal, options, this);
    connect(watcher.get(), &StormWatcher::eventJournaled, this, &YW3108History::showWatchedEvent);
    connect(watcher.get(), &StormWatcher::alertRaised, this, &YW3108History::showAlert);
    connect(watcher.get(), &StormWatcher::trackerChanged, this, &YW3108History::showTracker);
    // What the watch has to tell stays until the user has seen it, as the alerts do.
    connect(watcher.get(), &StormWatcher::notice, this, &YW3108History::setPermanentStatusMsg);
    // Queued: the watcher that tells it is deleted with the watch.
    connect(
        watcher.get(), &StormWatcher::journalLost, this,
        [this](const QString &text) {
            ui.pbWatch->setChecked(false);
            ui.lbTracker->setText(text);
            emit setTempStatusMsg(text);
        },
        Qt::QueuedConnection);
    connect(watcher.get(), &StormWatcher::logCleared, this, [this](int count) {
        emit setPermanentStatusMsg(tr("The board's full log (%1 events) is in the journal and was cleared").arg(count));
    });
    // Asked from the event loop, not inside the watcher's poll.
    connect(watcher.get(), &StormWatcher::boardChanged, this, &YW3108History::askAboutOtherBoard, Qt::QueuedConnection);
    feed = new StationFeed(*watcher, *communication, watcher.get());
    feed->setPublisher(publisher.get());
    startAutoSettings();
    watcher->start();
}

void YW3108History::askAboutOtherBoard(const QString &watched, const QString &connected)
{
    if (!watcher || watcher->board() != watched)
        return;
    KOVPrompts::Message question;
    question.icon = QMessageBox::Question;
    question.title = tr("YW3108 Storm Watch");
    question.text = tr("The watch began on board %1, and board %2 is in use now.\n"
                       "Go on watching board %2 into the same journal?")
                        .arg(watched, connected);
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = QMessageBox::No;
    if (KOVPrompts::message(this, question) == QMessageBox::Yes && watcher) {
        watcher->acceptBoard();
        watcher->poll();
        return;
    }
    ui.pbWatch->setChecked(false);
    emit setPermanentStatusMsg(tr("The watch of board %1 ended: board %2 is in use now").arg(watched, connected));
}

void YW3108History::startAutoSettings()
{
    delete autoSettings;
    autoSettings = nullptr;
    if (!watcher || !ui.cbAutoSettings->isChecked())
        return;
    autoSettings = new AutoSettings(*communication, *watcher, AutoSettings::Rules{}, watcher.get());
    connect(autoSettings, &AutoSettings::problem, this, &YW3108History::setTempStatusMsg);
    connect(autoSettings, &AutoSettings::changed, this, [this](const QJsonObject &record) {
        const QJsonObject after = record.value(QLatin1String("new")).toObject();
        emit setTempStatusMsg(
            tr("Settings changed: noise floor %1, watchdog %2, spike rejection %3%4 (%5)")
                .arg(after.value(QLatin1String("noise_floor")).toInt())
                .arg(after.value(QLatin1String("watchdog")).toInt())
                .arg(after.value(QLatin1String("spike_rejection")).toInt())
                .arg(after.value(QLatin1String("mask_disturbers")).toBool() ? tr(", disturbers masked") : QString(),
                     record.value(QLatin1String("reason")).toString()));
    });
}

void YW3108History::on_cbAutoSettings_toggled(bool checked)
{
    HistorySettings().setValue(autoSettingsKey, checked);
    startAutoSettings();
}

void YW3108History::stopWatch()
{
    watcher.reset();
    autoSettings = nullptr;
    feed = nullptr;
    stopPublishing();
    journal.reset();
    ui.lbTracker->setText(tr("Storm watch is off"));
    ui.lbTracker->setToolTip(QString());
}

void YW3108History::restartWatcher()
{
    if (!watcher)
        return;
    watcher.reset();
    autoSettings = nullptr;
    feed = nullptr;
    startWatcher();
}

void YW3108History::on_cbPublishMqtt_toggled(bool checked)
{
    HistorySettings().setValue(publishMqttKey, checked);
    if (checked)
        startPublishing();
    else
        stopPublishing();
}

void YW3108History::on_pbMqttSettings_clicked()
{
    auto *const dialog = new MqttSettingsDialog(this);
    Ui_MqttSettingsDialog *const form = &dialog->ui;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const HistorySettings stored;
    form->leMqttUrl->setText(stored.value(mqttUrlKey).toString());
    form->leMqttCredentials->setText(stored.value(mqttCredentialsKey).toString());
    form->leMqttBase->setText(stored.value(mqttBaseKey).toString());
    form->leMqttStation->setText(stored.value(mqttStationKey).toString());
    connect(dialog, &QDialog::accepted, this, [this, form] {
        HistorySettings changed;
        changed.setValue(mqttUrlKey, form->leMqttUrl->text().trimmed());
        changed.setValue(mqttCredentialsKey, form->leMqttCredentials->text().trimmed());
        changed.setValue(mqttBaseKey, form->leMqttBase->text().trimmed());
        changed.setValue(mqttStationKey, form->leMqttStation->text().trimmed());
        if (ui.cbPublishMqtt->isChecked()) {
            stopPublishing();
            startPublishing();
        }
    });
    // Not exec(): the watch and the window go on while the settings are edited.
    dialog->open();
}

void YW3108History::startPublishing()
{
    if (publisher || !ui.cbPublishMqtt->isChecked())
        return;
    if (!watcher) {
        showMqttState(tr("MQTT: publishes while watching"));
        return;
    }
    const HistorySettings stored;
    MqttSettings::Choice choice;
    choice.url = stored.value(mqttUrlKey).toString();
    choice.credentialsFile = stored.value(mqttCredentialsKey).toString();
    choice.baseTopic = stored.value(mqttBaseKey).toString();
    choice.station = stored.value(mqttStationKey).toString();
    if (choice.station.isEmpty())
        choice.station = demoBoardSerial(communication->connectedPath());
    MqttSettings settings;
    QString error;
    if (MqttSettings::fromChoice(choice, settings, error) != MqttSettings::Fault::None) {
        showMqttState(tr("MQTT: not publishing: %1").arg(error));
        return;
    }
    auto started = std::make_unique<MqttPublisher>(settings, journal->path());
    connect(started.get(), &MqttPublisher::linkChanged, mqttState,
            [this](MqttPublisher::Link, const QString &text) { showMqttState(tr("MQTT: %1").arg(text)); });
    if (!started->start(error)) {
        showMqttState(tr("MQTT: not publishing: %1").arg(error));
        return;
    }
    showMqttState(tr("MQTT: %1").arg(started->linkText()));
    publisher = std::move(started);
    feed->setPublisher(publisher.get());
}

void YW3108History::stopPublishing()
{
    if (feed)
        feed->setPublisher(nullptr);
    publisher.reset();
    showMqttState(ui.cbPublishMqtt->isChecked() && !watcher ? tr("MQTT: publishes while watching")
                                                            : tr("MQTT: not publishing"));
}

void YW3108History::on_cbClearWhenFull_toggled(bool checked)
{
    if (checked) {
        KOVPrompts::Message question;
        question.icon = QMessageBox::Warning;
        question.title = tr("YW3108 Storm Watch");
        question.text = tr("Clearing the full log deletes the board's lightning history each time it holds %1 events, "
                           "once they are all in the journal.\nDo you want the watch to clear it?")
                            .arg(StormWatcher::clearAtEvents);
        question.buttons = QMessageBox::Yes | QMessageBox::Cancel;
        question.defaultButton = QMessageBox::Cancel;
        if (KOVPrompts::message(this, question) != QMessageBox::Yes) {
            const QSignalBlocker blocker(ui.cbClearWhenFull);
            ui.cbClearWhenFull->setChecked(false);
            return;
        }
    }
    HistorySettings().setValue(clearWhenFullKey, checked);
    settingsSettled.start();
}

void YW3108History::on_sbAlertKm_valueChanged(int km)
{
    HistorySettings().setValue(alertKmKey, km);
    settingsSettled.start();
}

void YW3108History::on_sbAllClearMinutes_valueChanged(int minutes)
{
    HistorySettings().setValue(allClearKey, minutes);
    settingsSettled.start();
}

void YW3108History::showWatchedEvent(const LightningHistory::Event &event, const QJsonObject &record)
{
    const QString key = StormJournal::key(record);
    if (listedKeys.contains(key))
        return;
    // The table follows the newest rows unless the user scrolled up to older ones.
    const QScrollBar *scrollBar = ui.tvHistory->verticalScrollBar();
    const bool following = scrollBar->value() == scrollBar->maximum();
    appendEvent(event, key);
    if (following)
        ui.tvHistory->scrollToBottom();
    const int row = model->rowCount() - 1;
    markRow(*model, row, true);
    unseenRows.append(row);
    unseenPoints.append(points.last());
    unseenCurve->setSamples(unseenPoints);
    // The plot follows the newest events unless the user zoomed in.
    if (zoomer->zoomRectIndex() == 0) {
        fitTimeAxis(0);
    } else {
        plotEvents();
        ui.qwtPlot->replot();
    }
}

void YW3108History::showAlert(const StormTracker::Alert &alert)
{
    emit setPermanentStatusMsg(alert.text);
    KOVDesktopNotification::show(tr("YW3108 Storm Watch"), alert.text);
}

void YW3108History::showTracker(const StormTracker::State &state)
{
    // A full log is told where the user looks, beside the figures it makes incomplete.
    const QString warning = watcher ? watcher->logWarning() : QString();
    ui.lbTracker->setText(warning.isEmpty() ? trackerText(state)
                                            : trackerText(state) + QStringLiteral(" \u2014 ") + warning);
    QString details = tr("Strikes: %1 in 5 min, %2 in 15 min, %3 in 60 min")
                          .arg(state.strikes5)
                          .arg(state.strikes15)
                          .arg(state.strikes60);
    if (state.storm && state.nearestKm)
        details += QLatin1Char('\n')
                   + tr("Nearest: %1 at %2")
                         .arg(LightningHistory::distanceText(state.nearestKm),
                              LightningHistory::timeText(state.nearestTime));
    ui.lbTracker->setToolTip(details);
}

void YW3108History::markSeen()
{
    if (unseenRows.isEmpty())
        return;
    for (const int row : qAsConst(unseenRows))
        markRow(*model, row, false);
    unseenRows.clear();
    unseenPoints.clear();
    unseenCurve->setSamples(unseenPoints);
    ui.qwtPlot->replot();
}

void YW3108History::on_tvHistory_clicked(const QModelIndex &)
{
    markSeen();
}

void YW3108History::changeEvent(QEvent *event)
{
    // Coming back to the window is seeing what came meanwhile.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        markSeen();
    QWidget::changeEvent(event);
}
