/*
 * Takes left and width from the requested rectangle; top and height come from zoomBase().
 */
#include "sensor/plot/MyZoomer.h"

MyZoomer::MyZoomer(QWidget *canvas)
    : QwtPlotZoomer(canvas, true)
{
}

void MyZoomer::zoom(const QRectF &rect)
{
    const QRectF base = zoomBase();
    QwtPlotZoomer::zoom(QRectF(rect.left(), base.top(), rect.width(), base.height()));
}
