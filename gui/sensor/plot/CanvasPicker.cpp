#include "sensor/plot/CanvasPicker.h"

#include <QMouseEvent>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>

namespace {
// closestPoint() leaves its distance near 1e10 when it finds nothing.
constexpr double noPoint = 1e11;
constexpr double pickRadius = 15;
constexpr double hoverRadius = 5;
}

CanvasPicker::CanvasPicker(QwtPlot *plot)
    : QObject(plot)
    , plot(plot)
{
    canvas = plot->canvas();
    canvas->installEventFilter(this);
    if (auto *plotCanvas = qobject_cast<QwtPlotCanvas *>(canvas))
        plotCanvas->setFocusIndicator(QwtPlotCanvas::ItemFocusIndicator);
    canvas->setFocus();
    canvas->setMouseTracking(true);
}

bool CanvasPicker::eventFilter(QObject *object, QEvent *event)
{
    // The plot is not asked for its canvas here: the filter also sees the events sent while the
    // plot is being destroyed, when it is no longer a QwtPlot.
    if (active && object == canvas) {
        if (event->type() == QEvent::MouseButtonPress)
            select(static_cast<QMouseEvent *>(event)->pos());
        else if (event->type() == QEvent::MouseMove)
            updateCursor(static_cast<QMouseEvent *>(event)->pos());
    }
    return QObject::eventFilter(object, event);
}

void CanvasPicker::select(const QPoint &pos)
{
    for (QwtPlotItem *item : plot->itemList(QwtPlotItem::Rtti_PlotCurve)) {
        auto *curve = static_cast<QwtPlotCurve *>(item);
        double distance = noPoint;
        const int index = curve->closestPoint(pos, &distance);
        if (index < 0 || distance >= noPoint)
            continue;
        if (distance < pickRadius) {
            selectedCurve = curve;
            selectedIndex = index;
            emit highlightDataPoint(curve->sample(index));
        }
        return;
    }
}

void CanvasPicker::updateCursor(const QPoint &pos)
{
    for (QwtPlotItem *item : plot->itemList(QwtPlotItem::Rtti_PlotCurve)) {
        double distance = noPoint;
        const int index = static_cast<QwtPlotCurve *>(item)->closestPoint(pos, &distance);
        const bool near = index >= 0 && distance < hoverRadius;
        plot->canvas()->setCursor(near ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}
