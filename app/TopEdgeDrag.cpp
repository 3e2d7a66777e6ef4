/*
 * Moves the owner window along with a left-button drag, keeping the pointer at the same offset
 * inside the window.
 */
#include "TopEdgeDrag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

void TopEdgeDrag::press(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // The offset is the pointer's place inside the window; for example, a press 20 pixels
        // below the window's top gives an offset y of 20.
        m_offset = event->screenPos().toPoint() - m_window->pos();
    }
}

void TopEdgeDrag::move(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint target = event->screenPos().toPoint() - m_offset;
    // A drag that began more than 33 pixels below the window's top never moves it.
    if (target.manhattanLength() > QApplication::startDragDistance() && m_offset.y() <= 33) {
        m_window->move(target);
        m_offset = event->screenPos().toPoint() - m_window->pos();
    }
}

void TopEdgeDrag::release()
{
    m_dragging = false;
}
