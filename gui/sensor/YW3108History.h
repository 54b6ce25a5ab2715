#pragma once

#include "sensor/LightningHistory.h"
#include "watch/StormTracker.h"
#include "ui_YW3108History.h"

#include <QDateTime>
#include <QModelIndex>
#include <QPointF>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <memory>

class CanvasPicker;
class MyZoomer;
class QItemSelectionModel;
class MqttPublisher;
class QLabel;
class QJsonObject;
class QStandardItemModel;
class QwtPlotCurve;
class ReferenceCheckWindow;
class StationFeed;
class StormJournal;
class AutoSettings;
class ServiceCommunication;
class StormWatcher;
class YW3108Communication;

// The board's lightning log: read with the board clock, drift-corrected onto the PC clock,
// listed, plotted over time and exported; also sets the board clock, which erases the log.
//
// Watch keeps the log coming: a StormWatcher journals every new event (the journal at
// StormJournal::defaultPath()), and the window adds it to the table and the plot, marked until
// the user comes back to the window or clicks the table; a line above the table shows the storm
// tracker, alerts go to the status bar and the desktop's notifications. The watch goes on while
// the window is closed (hidden). With "Publish to MQTT" the watch also feeds a broker, as
// yw3108ctl watch --mqtt does, and the status bar shows the connection.
class YW3108History : public QWidget
{
    Q_OBJECT

public:
    explicit YW3108History(QWidget *parent = nullptr);
    ~YW3108History() override;

    void setCommunication(YW3108Communication *communication);
    // Through a board service, Watch joins the service's watch of the board (or starts it)
    // instead of running one of its own; the service's events of that watch come to
    // showServiceWatchEvent.
    void watchThroughService(ServiceCommunication *service);
    void showServiceWatchEvent(const QString &name, const QJsonObject &event);
    // The window's own watch runs (the service's goes on without the window).
    bool isWatching() const;
    // Ends a running watch, as its button does.
    void endWatch();
    // The tracker's line above the table.
    static QString trackerText(const StormTracker::State &state);

signals:
    void setPermanentStatusMsg(QString message);
    void setTempStatusMsg(QString message);
    // Ctrl+Q here: the program is to end.
    void quitRequested();

protected:
    // The PC clock the board clock is corrected to.
    virtual QDateTime currentDateTime() const;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void on_pbSyncTime_pressed();
    void on_pbReadHistory_pressed();
    void on_pbExportHistory_pressed();
    void highlightDataPoint(QPointF point);
    void on_pbWatch_toggled(bool checked);
    void on_cbClearWhenFull_toggled(bool checked);
    void on_cbAutoSettings_toggled(bool checked);
    void on_sbAlertKm_valueChanged(int km);
    void on_sbAllClearMinutes_valueChanged(int minutes);
    void on_tvHistory_clicked(const QModelIndex &index);
    void on_cbPublishMqtt_toggled(bool checked);
    void on_pbMqttSettings_clicked();
    void on_pbCheckReference_clicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    // The constructor's steps.
    void setUpPlot();
    void setUpTable();
    void fitLayout();
    void setUpStatusBar();
    void restoreWatchSettings();
    void setUpShortcuts();
    void showMqttState(const QString &text);
    void fitMqttState();
    // The events on the plot: lightning on the storm line, disturbers and noise off it.
    void plotEvents();

    void clearDisplay();
    void resetTable();
    void showDayAhead();
    // Lists and plots one more event; its key keeps a watched event from being listed twice.
    void appendEvent(const LightningHistory::Event &event, const QString &key);
    // The time axis from the first event to past lastTime, as the zoom base.
    void fitTimeAxis(double lastTime);
    // The watcher with the settings shown, started; the journal must be open.
    void startWatcher();
    void stopWatch();
    // Watch through the service; refuse tells why it could not begin.
    void startServiceWatch(const std::function<void(const QString &)> &refuse);
    // The watch's auto settings on the current watcher, when asked for.
    void startAutoSettings();
    // A new watcher for changed settings, when watching.
    void restartWatcher();
    void showWatchedEvent(const LightningHistory::Event &event, const QJsonObject &record);
    void showAlert(const StormTracker::Alert &alert);
    // Another board came in use during the watch: the user says whether the watch goes on with it.
    void askAboutOtherBoard(const QString &watched, const QString &connected);
    void showTracker(const StormTracker::State &state);
    // Takes the marks off the events that came while the user was away.
    void markSeen();
    // Publishing to MQTT, while watching and asked for, with the settings shown.
    void startPublishing();
    void stopPublishing();

    Ui_YW3108History ui;
    MyZoomer *zoomer = nullptr;
    YW3108Communication *communication = nullptr;
    ServiceCommunication *service = nullptr;
    // Watch shows the service's watch.
    bool serviceWatching = false;
    QwtPlotCurve *curve = nullptr;
    QwtPlotCurve *otherCurve = nullptr;
    QVector<QPointF> points;
    CanvasPicker *picker = nullptr;
    std::unique_ptr<QStandardItemModel> model;
    QStringList headerLabels;
    QItemSelectionModel *selectionModel = nullptr;
    // The listed events, one per element of points: the export writes their recorded distance,
    // since a plotted 48 may stand for a far-away event or for a record that held 48.
    QVector<LightningHistory::Event> events;
    // The display shows a read of the log (which may have held no events).
    bool historyShown = false;
    QSet<QString> listedKeys;

    std::unique_ptr<StormJournal> journal;
    // The watcher's (its child): feeds the publisher, which outlives a watcher's restart.
    StationFeed *feed = nullptr;
    std::unique_ptr<MqttPublisher> publisher;
    // The MQTT connection, at the right of the status bar.
    QLabel *mqttState = nullptr;
    // Settings changed while watching take effect once the user has stopped changing them: a
    // new watcher reads the board at once.
    QTimer settingsSettled{this};
    QwtPlotCurve *unseenCurve = nullptr;
    QVector<QPointF> unseenPoints;
    QVector<int> unseenRows;
    ReferenceCheckWindow *referenceCheck = nullptr;
    // Declared last, so that it goes first: it uses the journal, its feed the publisher, and its
    // signals reach the members above. Also the window's child, which it leaves when it goes.
    std::unique_ptr<StormWatcher> watcher;
    // The watcher's (its child) while "Auto settings" is on.
    AutoSettings *autoSettings = nullptr;
};
