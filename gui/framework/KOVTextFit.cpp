#include "framework/KOVTextFit.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>

void setFixedWidthForTexts(QWidget *widget, const QStringList &texts, int least)
{
    const QFontMetrics metrics(widget->font());
    int width = 0;
    for (const QString &text : texts)
        width = std::max(width, metrics.horizontalAdvance(text));
    // Room for the frame and a little air on both sides.
    width += 2 * metrics.horizontalAdvance(QLatin1Char(' ')) + 4;
    widget->setFixedWidth(std::max(least, width));
}

int widthForTitle(const QWidget *window)
{
    const QString title = window->windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName()
                                                          : window->windowTitle();
    // Title bars usually draw in a bold face of the system font.
    QFont font = window->font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    // The window icon and up to three buttons, each about a text line high and square.
    const int controls = 4 * (metrics.height() + 8);
    return metrics.horizontalAdvance(title) + controls;
}
