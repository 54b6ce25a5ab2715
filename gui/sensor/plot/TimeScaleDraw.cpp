/*
 * Turns an axis value into a two-line label in a fixed 10-pixel font, beside ticks of equal length
 * for each type.
 */
#include "sensor/plot/TimeScaleDraw.h"

#include <QApplication>
#include <QDateTime>

TimeScaleDraw::TimeScaleDraw()
{
    setTickLength(QwtScaleDiv::MinorTick, 6);
    setTickLength(QwtScaleDiv::MediumTick, 6);
    setTickLength(QwtScaleDiv::MajorTick, 6);
    setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSpacing(15);
}

QwtText TimeScaleDraw::label(double value) const
{
    // The cast drops the fraction, so 59.9 is labelled as second 59.
    const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(value));
    QwtText text(QString("%1\n%2").arg(time.toString("hh:mm:ss"), time.toString("dd.MM.yy")));
    QFont font = QApplication::font();
    font.setPixelSize(10);
    text.setFont(font);
    return text;
}
