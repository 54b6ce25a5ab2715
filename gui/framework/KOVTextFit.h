#pragma once

#include <QStringList>

class QWidget;

// Widths taken from the texts a widget shows, at the font it shows them in, so that no state or
// title is cut off at a large system font.

// A fixed width of at least least that holds each of the texts.
void setFixedWidthForTexts(QWidget *widget, const QStringList &texts, int least);
// The width a window needs for the window manager to draw its title (or the application's
// name, which stands in for an empty one) beside its icon and buttons.
int widthForTitle(const QWidget *window);
