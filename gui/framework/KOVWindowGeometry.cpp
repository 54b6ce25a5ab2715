#include "framework/KOVWindowGeometry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>

namespace {
QVector<QRect> &standInScreens()
{
    static QVector<QRect> areas;
    return areas;
}

qint64 area(const QRect &rect)
{
    return rect.isValid() ? qint64(rect.width()) * rect.height() : 0;
}

// Gives the window the placed frame rectangle, its borders (title bar included) being border. A
// form's fixed minimum height can be more than a small screen has; it gives way down to what the
// layout's contents need, so that the window (and its status bar) stays wholly on the screen, or
// starts at its top where even the contents need more. Widths stay: they keep button texts whole.
void fitFrame(QWidget *window, const QRect &placed, const QSize &border)
{
    const QSize room = placed.size() - border;
    const QLayout *layout = window->layout();
    if (layout && room.height() < window->minimumHeight())
        window->setMinimumHeight(std::max(room.height(), layout->totalMinimumSize().height()));
    window->resize(room);
    // A top-level's position is that of its frame.
    window->move(placed.topLeft());
}

// The frame that the window manager adds is known only once the window is shown: on the first
// start nothing tells its size beforehand, and a window placed without it would run off the
// screen by its title bar. So the window is fitted once more, with its frame, when it has one.
class FrameFit : public QObject
{
public:
    explicit FrameFit(QWidget *window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize)
            return false;
        auto *window = static_cast<QWidget *>(watched);
        const QRect frame = window->frameGeometry();
        if (!window->isVisible() || frame.size() == window->size())
            return false;
        window->removeEventFilter(this);
        deleteLater();
        const QRect placed = KOVWindowGeometry::place(frame, KOVWindowGeometry::screenAreas());
        if (placed != frame)
            fitFrame(window, placed, frame.size() - window->size());
        return false;
    }
};
}

QRect KOVWindowGeometry::centred(const QSize &size, const QVector<QRect> &screens)
{
    if (screens.isEmpty())
        return QRect(QPoint(0, 0), size);
    const QRect &primary = screens.first();
    const QSize fitted = size.boundedTo(primary.size());
    QRect rect(primary.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);
    // QRect::center() rounds down: a window as large as the screen would start 1 px off it.
    rect.moveTopLeft(QPoint(std::max(rect.left(), primary.left()), std::max(rect.top(), primary.top())));
    return rect;
}

QRect KOVWindowGeometry::place(const QRect &saved, const QVector<QRect> &screens)
{
    if (screens.isEmpty())
        return saved;
    const QRect *best = nullptr;
    for (const QRect &screen : screens) {
        if (area(saved & screen) > (best ? area(saved & *best) : 0))
            best = &screen;
    }
    if (!best)
        return centred(saved.size(), screens);
    QRect placed(saved.topLeft(), saved.size().boundedTo(best->size()));
    if (placed.right() > best->right())
        placed.moveRight(best->right());
    if (placed.bottom() > best->bottom())
        placed.moveBottom(best->bottom());
    if (placed.left() < best->left())
        placed.moveLeft(best->left());
    if (placed.top() < best->top())
        placed.moveTop(best->top());
    return placed;
}

void KOVWindowGeometry::save(QSettings &settings, const QWidget *window)
{
    settings.setValue(QStringLiteral("pos"), window->pos());
    settings.setValue(QStringLiteral("size"), window->size());
    // A window never shown in this run has no frame yet; the one stored before stays.
    if (window->frameGeometry().size() != window->size())
        settings.setValue(QStringLiteral("frameSize"), window->frameGeometry().size());
}

void KOVWindowGeometry::restore(const QSettings &settings, QWidget *window)
{
    const QSize saved = settings.value(QStringLiteral("size"), window->size()).toSize();
    // Title bar and borders as the window manager drew them, kept when the size below grows to
    // the minimum (a window that gave way to a small screen last time is smaller than that).
    const QSize border = (settings.value(QStringLiteral("frameSize"), saved).toSize() - saved).expandedTo(QSize(0, 0));
    const QSize size = saved.expandedTo(window->minimumSize());
    const QSize frame = size + border;
    const QVariant pos = settings.value(QStringLiteral("pos"));
    fitFrame(window, pos.isValid() ? place(QRect(pos.toPoint(), frame), screenAreas()) : centred(frame, screenAreas()),
             border);
    new FrameFit(window);
}

void KOVWindowGeometry::fit(QWidget *window)
{
    fitFrame(window, centred(window->size().expandedTo(window->minimumSize()), screenAreas()), QSize());
    new FrameFit(window);
}

QVector<QRect> KOVWindowGeometry::screenAreas()
{
    if (!standInScreens().isEmpty())
        return standInScreens();
    QVector<QRect> areas;
    if (QScreen *primary = QGuiApplication::primaryScreen())
        areas.append(primary->availableGeometry());
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            areas.append(screen->availableGeometry());
    }
    return areas;
}

void KOVWindowGeometry::setScreenAreas(const QVector<QRect> &areas)
{
    standInScreens() = areas;
}
