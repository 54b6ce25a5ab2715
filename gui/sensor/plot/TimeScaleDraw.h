#pragma once

#include <qwt_scale_draw.h>

// Bottom axis of the history plot: values are seconds since 1970, labelled as local time over date.
class TimeScaleDraw : public QwtScaleDraw
{
public:
    TimeScaleDraw();
    QwtText label(double value) const override;
};
