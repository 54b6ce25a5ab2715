#pragma once

#include <QRect>
#include <QVector>

class QSettings;
class QWidget;

// Where a top-level window comes back after a restart: where the user left it, but always wholly
// on a screen that exists. Rectangles are frame rectangles (title bar and border included);
// screens are their available areas, the primary first.
class KOVWindowGeometry
{
public:
    // The saved rectangle on the screen that shows the largest part of it, shrunk to that
    // screen where it is larger and moved the least distance to lie wholly on it. One that no
    // screen shows any of (its screen was removed) is centred on the primary screen. Without
    // any screen it stays as saved.
    static QRect place(const QRect &saved, const QVector<QRect> &screens);
    // A rectangle of this size (shrunk to the screen where larger) centred on the primary screen.
    static QRect centred(const QSize &size, const QVector<QRect> &screens);

    // Stores the window's frame position under "pos", its size under "size" and, once the window
    // manager has framed it, its frame's size under "frameSize", in the settings' current group.
    static void save(QSettings &settings, const QWidget *window);
    // Places the window as save left it; without a stored position it keeps its size and is
    // centred on the primary screen. Call it before the window is first shown: once shown with
    // its frame (which the first start does not know), the window is fitted to its screen again.
    static void restore(const QSettings &settings, QWidget *window);

    // A window (a dialog) without a stored place, as restore() places one: its size, shrunk to
    // the primary screen where larger, centred on it, and fitted again once framed.
    static void fit(QWidget *window);

    // The available areas of the screens, primary first.
    static QVector<QRect> screenAreas();
    // Tests stand in screens of their own; an empty list brings back the real ones.
    static void setScreenAreas(const QVector<QRect> &areas);
};
