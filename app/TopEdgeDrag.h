#pragma once

#include <QPoint>

class QMouseEvent;
class QWidget;

// Moves a frameless window by a left-button drag that starts in its top 34
// pixels, the height of its own title bar.
class TopEdgeDrag
{
public:
    explicit TopEdgeDrag(QWidget *window) : m_window(window) {}

    void press(QMouseEvent *event);
    void move(QMouseEvent *event);
    void release();

private:
    QWidget *m_window;
    bool m_dragging = false;
    QPoint m_offset;
};
