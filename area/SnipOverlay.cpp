/*
 * Shows a frozen grab of the primary screen in a frameless top window on which the user drags a
 * rectangle. Press, move and release track two corners in widget coordinates, and paintEvent
 * darkens everything outside the drag and labels its size. A large enough release emits selected,
 * shifted by the screen's origin, while Escape or the right button emits cancelled. Each of these
 * sets m_done, releases the keyboard and closes the widget, which deletes it.
 */
#include "SnipOverlay.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

SnipOverlay::SnipOverlay(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
}

void SnipOverlay::open()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen, an 800 by 600 window is used and nothing is grabbed, so paintEvent
    // fills it with gray.
    QRect geometry = screen ? screen->geometry() : QRect(0, 0, 800, 600);
    if (screen)
        m_background = screen->grabWindow(0);
    m_origin = geometry.topLeft();
    setGeometry(geometry);
    show();
    raise();
    activateWindow();
    // Grabbed so Escape reaches the overlay; every path that closes it releases the grab first.
    grabKeyboard();
}

QRect SnipOverlay::selection() const
{
    return QRect(m_start, m_end).normalized().translated(m_origin);
}

void SnipOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!m_background.isNull())
        p.drawPixmap(rect(), m_background);
    else
        p.fillRect(rect(), Qt::darkGray);
    QRect sel = QRect(m_start, m_end).normalized();
    QRegion shade(rect());
    if (m_dragging)
        shade -= QRegion(sel);
    p.setClipRegion(shade);
    p.fillRect(rect(), QColor(0, 0, 0, 168));
    p.setClipping(false);
    if (m_dragging && sel.width() > 1 && sel.height() > 1) {
        p.setPen(QPen(QColor(83, 191, 254), 2));
        p.drawRect(sel.adjusted(0, 0, -1, -1));
        QString tip = QStringLiteral("%1*%2").arg(sel.width()).arg(sel.height());
        // The size label sits 32 pixels above the selection, pinned to y 0 when the selection
        // starts fewer than 32 pixels from the top.
        QRect box(sel.left(), qMax(0, sel.top() - 32), 80, 32);
        p.fillRect(box, QColor(0, 0, 0, 100));
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, tip);
    }
}

void SnipOverlay::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        m_done = true;
        releaseKeyboard();
        emit cancelled();
        close();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_start = m_end = event->pos();
    update();
}

void SnipOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    m_end = event->pos();
    update();
}

void SnipOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_end = event->pos();
    m_dragging = false;
    QRect local = QRect(m_start, m_end).normalized();
    // A click without a drag chooses nothing; the user can drag again.
    if (local.width() < 2 || local.height() < 2) {
        update();
        return;
    }
    m_done = true;
    releaseKeyboard();
    emit selected(local.translated(m_origin));
    close();
}

void SnipOverlay::keyPressEvent(QKeyEvent *event)
{
    // m_done keeps Escape from reporting a cancel once a selection or cancel has already been
    // emitted.
    if (event->key() == Qt::Key_Escape && !m_done) {
        m_done = true;
        releaseKeyboard();
        emit cancelled();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
