#include "framework/KOVWrappingStatusBar.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace {
// The margins QStatusBar leaves around its one-line message.
constexpr int leftMargin = 6;
constexpr int rightMargin = 12;
constexpr int verticalMargin = 5;
constexpr int textFlags = Qt::AlignLeading | Qt::AlignVCenter | Qt::TextWordWrap;
}

KOVWrappingStatusBar::KOVWrappingStatusBar(QWidget *parent)
    : QStatusBar(parent)
{
    connect(this, &QStatusBar::messageChanged, this, &KOVWrappingStatusBar::fitHeight);
}

QRect KOVWrappingStatusBar::messageRect() const
{
    int left = leftMargin;
    int right = width() - rightMargin;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        if (layoutDirection() == Qt::RightToLeft)
            left = std::max(left, child->geometry().right() + 2);
        else
            right = std::min(right, child->x() - 2);
    }
    return QRect(left, 0, std::max(right - left, 1), height());
}

void KOVWrappingStatusBar::fitHeight()
{
    const QString message = currentMessage();
    int height = 0;
    if (!message.isEmpty())
        height = fontMetrics().boundingRect(QRect(0, 0, messageRect().width(), 1 << 20), textFlags, message).height()
                 + verticalMargin;
    // Without a message the bar's own layout decides, as for one line.
    setMinimumHeight(height > sizeHint().height() ? height : 0);
}

void KOVWrappingStatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        fitHeight();
}

void KOVWrappingStatusBar::paintEvent(QPaintEvent *event)
{
    const QString message = currentMessage();
    if (message.isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().windowText().color());
    painter.drawText(messageRect(), textFlags, message);
}
