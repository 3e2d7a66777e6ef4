#include "AreaDialog.h"

#include <QPainter>
#include <QPen>
#include <QRegion>
#include <QWidget>

namespace {
const int kBorder = 3;
}

// A frameless window a few pixels larger than the area; only its border ring
// is part of the window's shape, so the area itself stays uncovered and
// clickable even without a compositor.
class AreaDialog::FrameWindow : public QWidget
{
public:
    FrameWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                               | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput
                               | Qt::X11BypassWindowManagerHint)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        resize(100, 100);
    }

    void place(const QRect &area)
    {
        QRect outer = area.adjusted(-kBorder, -kBorder, kBorder, kBorder);
        setGeometry(outer);
        QRegion ring(QRect(0, 0, outer.width(), outer.height()));
        ring -= QRegion(QRect(kBorder, kBorder, area.width(), area.height()));
        setMask(ring);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        QPen pen(QColor(40, 136, 255), kBorder, Qt::DashLine);
        p.setPen(pen);
        p.drawRect(QRectF(kBorder / 2.0, kBorder / 2.0, width() - kBorder, height() - kBorder));
    }
};

AreaDialog::AreaDialog()
    : QObject(nullptr)
    , m_window(new FrameWindow)
    , m_area(0, 0, 100, 100)
{
}

AreaDialog::~AreaDialog()
{
    delete m_window;
}

void AreaDialog::show()
{
    m_window->place(m_area);
    m_window->show();
}

void AreaDialog::hide()
{
    m_window->hide();
}

void AreaDialog::setShowFrame(int x, int y, int width, int height)
{
    m_area = QRect(x, y, width, height);
    m_window->place(m_area);
}

bool AreaDialog::isFrameVisible() const
{
    return m_window->isVisible();
}

QWidget *AreaDialog::frameWindow() const
{
    return m_window;
}
