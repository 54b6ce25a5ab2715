#pragma once

#include <qwt_scale_draw.h>

// Left axis of the history plot: kilometres up to 40; the far-away band is named at 50.
class TimeScaleDrawY : public QwtScaleDraw
{
public:
    QwtText label(double value) const override;
};
