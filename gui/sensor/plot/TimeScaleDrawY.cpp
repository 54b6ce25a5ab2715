/*
 * Chooses the label by value: 40 shows its number, 45 nothing.
 */
#include "sensor/plot/TimeScaleDrawY.h"

QwtText TimeScaleDrawY::label(double value) const
{
    if (value == 50)
        return QwtText("Storm\nFar Away");
    if (value > 40)
        return QwtText();
    return QwtScaleDraw::label(value);
}
