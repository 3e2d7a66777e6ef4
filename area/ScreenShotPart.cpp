/*
 * Lets the user pick a rectangle on a frozen picture of the primary screen, then move it or drag
 * its edges and corners. m_state drives the mouse handlers: -1 waits for the first press, 1 draws,
 * 0 is idle with a selection, 2 moves it, and 3 resizes it by the handle hoverAt recorded. Every
 * change goes through paintWindow. It rebuilds m_selection from m_start and m_end, draws the
 * dimmed picture, outline, handles and size label into m_painted, and asks for a repaint. A right
 * click, Escape or the confirm button emits chooseConfirm with the current selection and closes
 * the widget.
 */
#include "ScreenShotPart.h"

#include "OCinterface.h"

#include <QDebug>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>

namespace {
const QColor kSelectionColor(83, 191, 254);

QPixmap primaryScreenPicture()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0) : QPixmap();
}

// The built-in pointer: a crosshair with a ring, drawn here.
QPixmap builtInCursorImage()
{
    // The 29 by 45 image puts the crosshair centre at (15, 23), which is the hot spot
    // cursorFromImage uses.
    QImage img(29, 45, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF hot(15, 23);
    // Every line and the ring are drawn twice, first with a wide dark pen and then with a thin
    // white one on top, so the pointer shows on both light and dark backgrounds.
    for (const auto &pen : {QPen(QColor(0, 0, 0, 200), 3), QPen(Qt::white, 1)}) {
        p.setPen(pen);
        p.drawLine(QPointF(hot.x(), hot.y() - 12), QPointF(hot.x(), hot.y() - 3));
        p.drawLine(QPointF(hot.x(), hot.y() + 3), QPointF(hot.x(), hot.y() + 12));
        p.drawLine(QPointF(hot.x() - 12, hot.y()), QPointF(hot.x() - 3, hot.y()));
        p.drawLine(QPointF(hot.x() + 3, hot.y()), QPointF(hot.x() + 12, hot.y()));
        p.drawEllipse(hot, 7, 7);
    }
    return QPixmap::fromImage(img);
}
}

ScreenShotPart::ScreenShotPart(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_MouseTracking);
    m_screenshot = primaryScreenPicture();
    m_painted = m_screenshot;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        setFixedSize(screen->size());
    OCinterface::instance()->showFloatingPanel(winId());

    // The confirm button is shown only while a drawn selection is idle; paintWindow places it.
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->hide();
    connect(m_ok, &QPushButton::clicked, this, &ScreenShotPart::comfirm);
    m_ok->setStyleSheet(QStringLiteral(
        "QPushButton{color:#fafafa;font-size:12px;border-radius:0px;border:1px solid #53bffe;background:#53bffe;}"
        "QPushButton:hover,QPushButton:pressed{color:#ffffff;}"));
    paintWindow();
}

ScreenShotPart::~ScreenShotPart()
{
    delete m_ok;
    qDebug() << "cut finished.";
}

QCursor ScreenShotPart::cursorFromImage(const QString &path)
{
    // An empty path and an image that fails to load both fall back to the built-in crosshair, with
    // the (15, 23) hot spot either way.
    QPixmap image = path.isEmpty() ? builtInCursorImage() : QPixmap(path);
    if (image.isNull())
        image = builtInCursorImage();
    return QCursor(image, 15, 23);
}

void ScreenShotPart::comfirm(bool checked)
{
    Q_UNUSED(checked);
    emit chooseConfirm(m_selection);
    close();
}

QRect ScreenShotPart::getSelectArea()
{
    return m_selection;
}

void ScreenShotPart::paintWindow()
{
    m_painted = m_screenshot;
    // Without a screen picture, a blank pixmap the widget's size (at least 1 by 1) gives the
    // painter something to draw on.
    if (m_painted.isNull())
        m_painted = QPixmap(size().isEmpty() ? QSize(1, 1) : size());
    QPainter p(&m_painted);

    m_start.setX(std::max(0, m_start.x()));
    m_start.setY(std::max(0, m_start.y()));
    m_end.setX(std::max(0, m_end.x()));
    m_end.setY(std::max(0, m_end.y()));
    // The selection is built from the two corners in any order: start (300, 200) and end (100, 50)
    // give left 100, top 50 and a size of 200 by 150. Width and height are capped at the widget's.
    const int left = std::min(m_start.x(), m_end.x());
    const int top = std::min(m_start.y(), m_end.y());
    const int w = std::min(std::abs(m_end.x() - m_start.x()), width());
    const int h = std::min(std::abs(m_end.y() - m_start.y()), height());
    m_selection = QRect(left, top, w, h);
    // While idle, the corners are rewritten as top-left and bottom-right, so handle edits in state
    // 3 act on an ordered pair.
    if (m_state == 0) {
        m_start = m_selection.topLeft();
        m_end = m_selection.topLeft() + QPoint(w, h);
    }

    QPainterPath outside;
    outside.addRect(QRectF(m_painted.rect()));
    QPainterPath inside;
    inside.addRect(QRectF(m_selection));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 168));
    // Darkens everything outside the selection by filling the whole picture minus the selection
    // rectangle.
    p.drawPath(outside.subtracted(inside));

    const QRect s = m_selection;
    // An empty selection, such as the one before any drag, gets no outline, handles, label or
    // button.
    if (s.right() < s.left() || s.bottom() < s.top()) {
        m_ok->hide();
        // The picture changed all the same (a selection may have shrunk to
        // nothing): show it.
        update();
        return;
    }

    const int b = m_border;
    const int hs = 3 * b;
    p.setPen(kSelectionColor);
    p.setBrush(kSelectionColor);
    p.fillRect(QRect(s.left(), s.top(), s.width(), b), kSelectionColor);
    p.fillRect(QRect(s.left(), s.bottom() - b + 1, s.width(), b), kSelectionColor);
    p.fillRect(QRect(s.left(), s.top(), b, s.height()), kSelectionColor);
    p.fillRect(QRect(s.right() - b + 1, s.top(), b, s.height()), kSelectionColor);
    // Centres the side handles: a 200-wide selection at x 100 with handles 9 across puts the
    // middle ones at x 100 + (200 - 9) / 2 = 195.
    const int cx = s.left() + (s.width() - hs) / 2;
    const int cy = s.top() + (s.height() - hs) / 2;
    for (const QRect &handle : {QRect(s.left(), s.top(), hs, hs), QRect(s.right() - hs + 1, s.top(), hs, hs),
                                QRect(s.left(), s.bottom() - hs + 1, hs, hs),
                                QRect(s.right() - hs + 1, s.bottom() - hs + 1, hs, hs), QRect(cx, s.top(), hs, hs),
                                QRect(cx, s.bottom() - hs + 1, hs, hs), QRect(s.left(), cy, hs, hs),
                                QRect(s.right() - hs + 1, cy, hs, hs)})
        p.fillRect(handle, kSelectionColor);

    // The size label sits just above the selection, or inside its top when the selection starts
    // within 32 pixels of the screen's top.
    const QRect box(s.left(), s.top() < 32 ? s.top() : s.top() - 32, 80, 32);
    p.fillRect(box, QColor(0, 0, 0, 100));
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, QStringLiteral("%1*%2").arg(s.width()).arg(s.height()));

    if (m_state != 0) {
        m_ok->hide();
    } else {
        m_ok->resize(72, 32);
        int y = s.bottom() + 5;
        // The button goes 5 pixels below the selection unless fewer than 24 pixels remain beneath
        // it. In that case it goes above the selection, or inside its top when there is no room
        // above either.
        if (height() < s.bottom() + 24)
            y = s.top() > 36 ? s.top() - 35 : s.top() + 4;
        m_ok->move(s.right() - 75, y);
        m_ok->show();
    }
    update();
}

void ScreenShotPart::showEvent(QShowEvent *event)
{
    setCursor(cursorFromImage(QString()));
    QWidget::showEvent(event);
}

void ScreenShotPart::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.drawPixmap(0, 0, m_painted);
    p.end();
    QWidget::paintEvent(event);
}

void ScreenShotPart::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape, like a right click, still reports whatever selection exists before closing.
        emit chooseConfirm(m_selection);
        close();
    }
}

void ScreenShotPart::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->pos();
    if (event->button() == Qt::LeftButton) {
        if (m_state == -1) {
            m_state = 1;
            m_start = pos;
        } else if (m_state == 0 && m_selection.contains(pos)) {
            if (m_handle == -1) {
                m_state = 2;
                setCursor(Qt::SizeAllCursor);
            } else {
                m_state = 3;
            }
            m_last = pos;
        }
    } else if (event->button() == Qt::RightButton) {
        emit chooseConfirm(m_selection);
        close();
    }
}

void ScreenShotPart::hoverAt(const QPoint &pos)
{
    // Corner squares are tested before the edge strips, so where they overlap the corner wins. The
    // handle number decides which corner coordinates mouseMoveEvent changes.
    m_handle = -1;
    const QRect s = m_selection;
    if (s.contains(pos)) {
        const int b = m_border;
        const int hs = 3 * b;
        const struct {
            QRect area;
            int handle;
            Qt::CursorShape cursor;
        } zones[] = {
            {QRect(s.left(), s.top(), hs, hs), 4, Qt::SizeFDiagCursor},
            {QRect(s.right() - hs + 1, s.top(), hs, hs), 5, Qt::SizeBDiagCursor},
            {QRect(s.left(), s.bottom() - hs + 1, hs, hs), 6, Qt::SizeBDiagCursor},
            {QRect(s.right() - hs + 1, s.bottom() - hs + 1, hs, hs), 7, Qt::SizeFDiagCursor},
            {QRect(s.left(), s.top(), s.width(), b), 0, Qt::SizeVerCursor},
            {QRect(s.left(), s.bottom() - b + 1, s.width(), b), 1, Qt::SizeVerCursor},
            {QRect(s.left(), s.top(), b, s.height()), 2, Qt::SizeHorCursor},
            {QRect(s.right() - b + 1, s.top(), b, s.height()), 3, Qt::SizeHorCursor},
        };
        for (const auto &z : zones) {
            if (z.area.contains(pos)) {
                m_handle = z.handle;
                setCursor(z.cursor);
                return;
            }
        }
    }
    setCursor(Qt::ArrowCursor);
}

void ScreenShotPart::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->pos();
    // While idle, a move only updates the cursor and the handle a press would grab.
    if (m_state == 0) {
        hoverAt(pos);
        return;
    }
    if (m_state == 1) {
        m_end = pos;
    } else if (m_state == 2) {
        QPoint d = pos - m_last;
        QRect moved = m_selection.translated(d);
        // Shortens the step so the moved selection stays on the widget: at left 10, a step of -25
        // becomes -10.
        if (moved.left() < 0)
            d.rx() -= moved.left();
        if (moved.top() < 0)
            d.ry() -= moved.top();
        if (moved.left() + moved.width() > width())
            d.rx() -= moved.left() + moved.width() - width();
        if (moved.top() + moved.height() > height())
            d.ry() -= moved.top() + moved.height() - height();
        m_start += d;
        m_end += d;
    } else if (m_state == 3) {
        const QPoint d = pos - m_last;
        switch (m_handle) {
        // Edges 0 and 2 and corner 4 move m_start, edges 1 and 3 and corner 7 move m_end, and
        // corners 5 and 6 take one coordinate from each. This relies on paintWindow having ordered
        // the pair while idle.
        case 0: m_start.ry() += d.y(); break;
        case 1: m_end.ry() += d.y(); break;
        case 2: m_start.rx() += d.x(); break;
        case 3: m_end.rx() += d.x(); break;
        case 4: m_start += d; break;
        case 5: m_start.ry() += d.y(); m_end.rx() += d.x(); break;
        case 6: m_start.rx() += d.x(); m_end.ry() += d.y(); break;
        case 7: m_end += d; break;
        default: break;
        }
    } else {
        return;
    }
    m_last = pos;
    paintWindow();
}

void ScreenShotPart::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_state == 2 || m_state == 3) {
        m_state = 0;
        setCursor(Qt::ArrowCursor);
        paintWindow();
        qDebug() << "移动收缩完成";
    } else if (m_state == 1) {
        qDebug() << "绘制完成";
        m_state = 0;
        setCursor(Qt::ArrowCursor);
        m_end = event->pos();
        // When the release lands on the press point, the corners are rebuilt from m_selection as
        // last painted instead of being left equal.
        if (m_end == m_start) {
            m_start = m_selection.topLeft();
            m_end = m_selection.topLeft() + QPoint(m_selection.width(), m_selection.height());
        }
        paintWindow();
    }
}
