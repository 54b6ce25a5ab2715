#pragma once

#include <QStatusBar>

// A status bar whose message wraps onto further lines at the window's width instead of being
// cut off at its edge; the bar grows by those lines while the message shows.
class KOVWrappingStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit KOVWrappingStatusBar(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Where the message goes, left of the first permanent widget and of the size grip.
    QRect messageRect() const;
    // Makes the bar as tall as the message needs at its width (a main window lays it out by its
    // size hint and minimum height only).
    void fitHeight();
};
