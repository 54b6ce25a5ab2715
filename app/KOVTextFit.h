#pragma once

#include <QStringList>

class QWidget;

// Widths taken from the texts a widget shows, at the font it shows them in, so that no state or
// title is cut off at a large system font.

// A fixed width of at least least that holds each of the texts.
void setFixedWidthForTexts(QWidget *widget, const QStringList &texts, int least);
// The window manager draws the title beside its icon and buttons; the window is made wide enough
// for its title (or the application's name, which stands in for an empty one) and those.
void fitWidthToTitle(QWidget *window);
