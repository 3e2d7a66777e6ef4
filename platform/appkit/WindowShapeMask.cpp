#include "WindowShapeMask.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>
#include <QVector>
#include <QWindow>
#include <QX11Info>

#include <xcb/shape.h>
#include <xcb/xcb.h>

WindowShapeMask::WindowShapeMask(QWidget *window) : QObject(window), m_window(window)
{
    watch(window);
    schedule();
}

WindowShapeMask::~WindowShapeMask()
{
    // A window that stops being shaped (made opaque, or left by its panel)
    // shows and takes input over its whole rectangle again.
    if (!m_appliedWindow || !m_window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QWindow *handle = m_window->windowHandle();
    xcb_connection_t *conn = QX11Info::connection();
    // winId() would create a platform window that is already gone.
    if (!conn || !handle || !handle->handle() || xcb_window_t(handle->winId()) != m_appliedWindow)
        return;
    xcb_shape_mask(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, m_appliedWindow, 0, 0, XCB_NONE);
    xcb_shape_mask(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, m_appliedWindow, 0, 0, XCB_NONE);
    xcb_flush(conn);
}

void WindowShapeMask::watch(QObject *object)
{
    object->installEventFilter(this);
    for (QObject *child : object->children()) {
        if (child->isWidgetType())
            watch(child);
    }
}

void WindowShapeMask::setIgnoresInput(bool ignore)
{
    m_ignoresInput = ignore;
    schedule();
}

bool WindowShapeMask::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded: {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType())
            watch(child);
        schedule();
        break;
    }
    case QEvent::Paint:
        // render() below paints too; those paints change nothing. Nor do the
        // paints of a window that covers its whole rectangle.
        if (!m_rendering && isTranslucent())
            schedule();
        break;
    case QEvent::ChildRemoved:
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WinIdChange:
        schedule();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool WindowShapeMask::isTranslucent() const
{
    return m_window && m_window->testAttribute(Qt::WA_TranslucentBackground);
}

void WindowShapeMask::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    // A drawing overlay repaints on every mouse move: measure it at most once
    // per interval, and once more after the last change.
    int delay = 0;
    if (isTranslucent() && m_sinceUpdate.isValid())
        delay = qMax(0, kMinInterval - int(m_sinceUpdate.elapsed()));
    QTimer::singleShot(delay, this, [this] {
        m_scheduled = false;
        update();
    });
}

QRegion WindowShapeMask::regionFromAlpha(const QImage &source)
{
    const QImage img = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVector<QRect> rects;
    QVector<QPair<int, int>> band, runs;
    int bandTop = 0;
    auto flush = [&](int bottom) {
        for (const auto &r : band)
            rects << QRect(r.first, bandTop, r.second - r.first, bottom - bandTop);
    };
    for (int y = 0; y < img.height(); ++y) {
        runs.clear();
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        int x = 0;
        while (x < img.width()) {
            while (x < img.width() && qAlpha(line[x]) == 0)
                ++x;
            if (x >= img.width())
                break;
            const int start = x;
            while (x < img.width() && qAlpha(line[x]) != 0)
                ++x;
            runs << qMakePair(start, x);
        }
        // Rows with the same runs make one band of rectangles.
        if (runs != band) {
            flush(y);
            band = runs;
            bandTop = y;
        }
    }
    flush(img.height());
    QRegion region;
    region.setRects(rects.constData(), rects.size());
    return region;
}

void WindowShapeMask::update()
{
    if (!m_window || !m_window->isWindow() || !m_window->testAttribute(Qt::WA_WState_Created))
        return;
    m_sinceUpdate.start();
    // The X shape is in the window's own pixels, which a scale factor makes
    // more than the widget's logical ones.
    const qreal dpr = m_window->devicePixelRatioF();
    const QSize pixels(qRound(m_window->width() * dpr), qRound(m_window->height() * dpr));
    if (!isTranslucent()) {
        m_region = QRegion(QRect(QPoint(), pixels));
    } else {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        m_rendering = true;
        m_window->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        m_rendering = false;
        m_region = regionFromAlpha(image);
    }
    apply();
}

void WindowShapeMask::apply()
{
    if (!m_window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    xcb_connection_t *conn = QX11Info::connection();
    if (!conn)
        return;
    // A change of window flags recreates the X window; the widget's own id can
    // still name the destroyed one, while the window handle always has the live one.
    QWindow *handle = m_window->windowHandle();
    const xcb_window_t win = xcb_window_t(handle ? handle->winId() : m_window->winId());
    if (win == m_appliedWindow && m_region == m_sentRegion && m_ignoresInput == m_appliedIgnoresInput)
        return;
    QVector<xcb_rectangle_t> rects;
    for (const QRect &r : m_region) {
        xcb_rectangle_t x;
        x.x = int16_t(r.x());
        x.y = int16_t(r.y());
        x.width = uint16_t(r.width());
        x.height = uint16_t(r.height());
        rects << x;
    }
    xcb_shape_rectangles(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, win, 0, 0,
                         uint32_t(rects.size()), rects.constData());
    xcb_shape_rectangles(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, win, 0, 0,
                         m_ignoresInput ? 0u : uint32_t(rects.size()), rects.constData());
    xcb_flush(conn);
    m_appliedWindow = win;
    m_sentRegion = m_region;
    m_appliedIgnoresInput = m_ignoresInput;
}
