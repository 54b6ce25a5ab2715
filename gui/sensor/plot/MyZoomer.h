#pragma once

#include <qwt_plot_zoomer.h>

// Zooms the time axis only: the distance axis always keeps the range of the zoom base.
class MyZoomer : public QwtPlotZoomer
{
    Q_OBJECT

public:
    explicit MyZoomer(QWidget *canvas);

    using QwtPlotZoomer::zoom;
    void zoom(const QRectF &rect) override;
};
