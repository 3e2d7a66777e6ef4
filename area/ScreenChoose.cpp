/*
 * Grabs the primary screen once at construction, sizes itself to that screen and hands its native
 * window to a floating panel. Painting redraws that still picture, and a right-button release
 * closes the widget.
 */
#include "ScreenChoose.h"

#include "OCinterface.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

ScreenChoose::ScreenChoose(QWidget *parent) : QWidget(parent)
{
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        m_screenshot = screen->grabWindow(0);
        setFixedSize(screen->size());
    }
    OCinterface::instance()->showFloatingPanel(winId());
}

void ScreenChoose::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawPixmap(0, 0, m_screenshot);
}

void ScreenChoose::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton)
        close();
}
