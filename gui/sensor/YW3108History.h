#pragma once

#include "sensor/LightningHistory.h"
#include "ui_YW3108History.h"

#include <QDateTime>
#include <QPointF>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <memory>

class CanvasPicker;
class MyZoomer;
class QItemSelectionModel;
class QStandardItemModel;
class QwtPlotCurve;
class YW3108Communication;

// The board's lightning log: read with the board clock, drift-corrected onto the PC clock,
// listed, plotted over time and exported; also sets the board clock, which erases the log.
class YW3108History : public QWidget
{
    Q_OBJECT

public:
    explicit YW3108History(QWidget *parent = nullptr);
    ~YW3108History() override;

    void setCommunication(YW3108Communication *communication);

signals:
    void setPermanentStatusMsg(QString message);
    void setTempStatusMsg(QString message);

protected:
    // The PC clock the board clock is corrected to.
    virtual QDateTime currentDateTime() const;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pbSyncTime_pressed();
    void on_pbReadHistory_pressed();
    void on_pbExportHistory_pressed();
    void highlightDataPoint(QPointF point);

private:
    void clearDisplay();
    void resetTable();
    void showDayAhead();

    Ui_YW3108History ui;
    MyZoomer *zoomer = nullptr;
    YW3108Communication *communication = nullptr;
    QwtPlotCurve *curve = nullptr;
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
};
