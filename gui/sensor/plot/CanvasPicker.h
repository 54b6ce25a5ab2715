#pragma once

#include <QObject>
#include <QPointF>

class QWidget;
class QwtPlot;
class QwtPlotCurve;

// Lets the user pick a plotted sample with the mouse; stays inert until the plot has data.
class CanvasPicker : public QObject
{
    Q_OBJECT

public:
    explicit CanvasPicker(QwtPlot *plot);

    bool eventFilter(QObject *object, QEvent *event) override;

    QwtPlotCurve *selectedCurve = nullptr;
    int selectedIndex = -1;
    bool active = false;

signals:
    void highlightDataPoint(QPointF point);

private:
    void select(const QPoint &pos);
    void updateCursor(const QPoint &pos);

    QwtPlot *plot;
    QWidget *canvas;
};
