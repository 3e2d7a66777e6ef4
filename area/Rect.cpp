/*
 * Hands its native window to a mask panel and lets the user resize the frame by dragging its
 * edges. setArea places the native view kBorder points outside a given area, with y flipped to
 * bottom-left coordinates. A press records which edges lie under the pointer. Each move resizes
 * the view by the pointer's change in position, down to a minimum of kMinimum. A release after an
 * edge drag reports the area inside the border.
 */
#include "Rect.h"
#include "ui_Rect.h"

#include "OCinterface.h"

#include <QDebug>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

namespace {
const int kBorder = 10;
const int kMinimum = 30;

QSize screenSize()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize();
}
}

Rect::Rect(QWidget *parent) : QWidget(parent), ui(new Ui::Rect)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    OCinterface::instance()->showMaskPanel(winId());
}

Rect::~Rect()
{
    delete ui;
}

void Rect::setArea(int x, int y, int width, int height)
{
    const int H = screenSize().height();
    // Grows the area by kBorder on each side and flips y: the area (100, 50, 400, 300) on a
    // 1080-high screen gives (90, 720, 420, 320).
    OCinterface::instance()->setViewFrame(winId(), x - kBorder, H - y - height - kBorder, width + 2 * kBorder,
                                          height + 2 * kBorder);
}

void Rect::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton)
        return;
    const QPoint g = event->globalPos();
    m_last = g;
    m_left = m_right = m_top = m_bottom = false;
    const int X = x();
    const int Y = y();
    // An edge is picked when the press falls within kBorder of it. The right and bottom tests also
    // require the press to be past the first kBorder, so in a tiny frame left and top win.
    m_left = X <= g.x() && g.x() <= X + kBorder;
    m_right = g.x() > X + kBorder && g.x() >= X + width() - kBorder;
    m_top = Y <= g.y() && g.y() <= Y + kBorder;
    m_bottom = g.y() > Y + kBorder && g.y() >= Y + height() - kBorder;
}

void Rect::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::RightButton)
        return;
    const QPoint g = event->globalPos();
    const int dx = g.x() - m_last.x();
    const int dy = g.y() - m_last.y();
    const int H = screenSize().height();
    qDebug() << m_left << m_right << m_top << m_bottom << dx << dy;
    m_cocoaY = H - y() - height();
    qDebug() << "pt" << g << m_cocoaY;
    qDebug() << H << height() << y();

    OCinterface *oc = OCinterface::instance();
    if (m_left) {
        const int w = width() - dx;
        // A step that would go below kMinimum is dropped. So are any later edges in this event,
        // and m_last is not updated either.
        if (w < kMinimum)
            return;
        oc->setViewFrame(winId(), std::max(0, x() + dx), m_cocoaY, w, height());
    }
    if (m_right) {
        const int w = width() + dx;
        if (w < kMinimum || x() + w > screenSize().width())
            return;
        oc->setViewFrame(winId(), x(), m_cocoaY, w, height());
    }
    if (m_top) {
        const int h = height() - dy;
        if (h < kMinimum)
            return;
        oc->setViewFrame(winId(), x(), m_cocoaY, width(), h);
        setGeometry(x(), H - height() - m_cocoaY, width(), h);
    }
    if (m_bottom) {
        const int h = height() + dy;
        if (h < kMinimum)
            return;
        m_cocoaY -= dy;
        oc->setViewFrame(winId(), x(), m_cocoaY, width(), h);
    }
    m_last = g;
}

void Rect::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton)
        return;
    if (m_left || m_right || m_top || m_bottom) {
        // Removes the border again, the reverse of setArea: a widget at (90, 40, 420, 320) reports
        // (100, 50, 400, 300).
        emit areaChanged(x() + kBorder, y() + kBorder, width() - 2 * kBorder, height() - 2 * kBorder);
        m_left = m_right = m_top = m_bottom = false;
    }
}
