/*
 * Derives each screen's place both in points and in X root pixels from Qt's screen list, then
 * converts rectangles and points between the two by scaling within the screen that holds them.
 * Each conversion calls displays() afresh, so it follows screens that are added or rescaled. With
 * no primary screen the list is empty, and the conversions return their input as given (as a
 * rounded rectangle for pixels).
 */
#include "ScreenGeometry.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

// Qt keeps a screen's top left at its X position and divides only its size
// by the scale factor, so within a screen a logical offset times the factor
// is the pixel offset.
QRect pixelsOf(QScreen *s)
{
    const QRect g = s->geometry();
    const qreal f = s->devicePixelRatio();
    // Example: a screen at (1920, 0) with a logical size of 1280x720 at factor 1.5 covers root
    // pixels (1920, 0) 1920x1080.
    return QRect(g.topLeft(), QSize(qRound(g.width() * f), qRound(g.height() * f)));
}

// Halves always round up, also below zero (-2.5 gives -2), so an edge lands on the same pixel
// whatever its sign.
int roundEdge(qreal v) { return int(std::floor(v + 0.5)); }

} // namespace

QList<ScreenGeometry::Display> ScreenGeometry::displays()
{
    QList<Display> list;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return list;
    const QPointF origin = primary->geometry().topLeft();
    // The primary screen goes first, so all.first() is the fallback screen in the conversions
    // below.
    QList<QScreen *> screens{primary};
    for (QScreen *s : QGuiApplication::screens())
        if (s != primary)
            screens << s;
    for (QScreen *s : screens) {
        Display d;
        d.screen = s;
        // Points are Qt's geometry shifted so that the primary screen's top left is (0, 0).
        d.points = QRectF(s->geometry()).translated(-origin);
        d.pixels = pixelsOf(s);
        list << d;
    }
    return list;
}

QPointF ScreenGeometry::primaryOrigin()
{
    QScreen *p = QGuiApplication::primaryScreen();
    return p ? QPointF(p->geometry().topLeft()) : QPointF();
}

qreal ScreenGeometry::primaryHeight()
{
    QScreen *p = QGuiApplication::primaryScreen();
    return p ? p->geometry().height() : 0;
}

QPointF ScreenGeometry::pointsFromQt(const QPointF &global) { return global - primaryOrigin(); }
QRectF ScreenGeometry::pointsFromQt(const QRectF &global) { return global.translated(-primaryOrigin()); }
QPointF ScreenGeometry::qtFromPoints(const QPointF &points) { return points + primaryOrigin(); }
QRectF ScreenGeometry::qtFromPoints(const QRectF &points) { return points.translated(primaryOrigin()); }

QRect ScreenGeometry::pixelsFromPoints(const QRectF &points)
{
    const QList<Display> all = displays();
    if (all.isEmpty())
        return points.toRect();
    Display d = all.first();
    for (const Display &c : all) {
        // The centre picks one screen for the whole rectangle, even when it straddles two;
        // QRectF::contains counts edges, so a centre on a shared edge goes to the screen listed
        // first.
        if (c.points.contains(points.center())) {
            d = c;
            break;
        }
    }
    // One factor per axis: 1920 pixels over 1280 points gives 1.5.
    const qreal fx = d.pixels.width() / d.points.width();
    const qreal fy = d.pixels.height() / d.points.height();
    // Each edge is converted on its own, not the origin and the size, so rectangles that share an
    // edge in points share it in pixels. Example at 1.5 on a screen at the origin: points x 10.5
    // to 20.5 give roundEdge(15.75) = 16 and roundEdge(30.75) = 31, so x 16 with width 15.
    const int x0 = d.pixels.x() + roundEdge((points.left() - d.points.left()) * fx);
    const int y0 = d.pixels.y() + roundEdge((points.top() - d.points.top()) * fy);
    const int x1 = d.pixels.x() + roundEdge((points.right() - d.points.left()) * fx);
    const int y1 = d.pixels.y() + roundEdge((points.bottom() - d.points.top()) * fy);
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

QRectF ScreenGeometry::pointsFromPixels(const QRect &pixels)
{
    const QList<Display> all = displays();
    if (all.isEmpty())
        return QRectF(pixels);
    Display d = all.first();
    const QPointF centre = QRectF(pixels).center();
    for (const Display &c : all) {
        if (QRectF(c.pixels).contains(centre)) {
            d = c;
            break;
        }
    }
    // The inverse factors, unrounded: pixels x 16, width 15 at 1.5 give points x 10.667, width 10,
    // which pixelsFromPoints turns back into 16 and 15.
    const qreal fx = d.points.width() / d.pixels.width();
    const qreal fy = d.points.height() / d.pixels.height();
    return QRectF(d.points.left() + (pixels.x() - d.pixels.x()) * fx,
                  d.points.top() + (pixels.y() - d.pixels.y()) * fy, pixels.width() * fx,
                  pixels.height() * fy);
}

QPointF ScreenGeometry::pointOfPixel(const QPoint &pixel)
{
    const QList<Display> all = displays();
    if (all.isEmpty())
        return QPointF(pixel);
    Display d = all.first();
    for (const Display &c : all) {
        if (c.pixels.contains(pixel)) {
            d = c;
            break;
        }
    }
    const qreal fx = d.points.width() / d.pixels.width();
    const qreal fy = d.points.height() / d.pixels.height();
    // Floor, not rounding: at 1.5, pixels 0 and 1 fall in point 0 and pixel 2 in point 1 (2 / 1.5
    // = 1.33).
    return QPointF(d.points.left() + std::floor((pixel.x() - d.pixels.x()) * fx),
                   d.points.top() + std::floor((pixel.y() - d.pixels.y()) * fy));
}

const char *ScreenGeometry::frontEndVariable() { return "SCREENRECORD_DISPLAYS"; }

QString ScreenGeometry::frontEndLayout()
{
    QStringList entries;
    // Points may be fractional and are printed with up to ten significant digits; the pixel fields
    // are integers.
    const auto num = [](qreal v) { return QString::number(v, 'g', 10); };
    for (const Display &d : displays()) {
        const QStringList fields{num(d.points.x()),           num(d.points.y()),
                                 num(d.points.width()),       num(d.points.height()),
                                 QString::number(d.pixels.x()), QString::number(d.pixels.y()),
                                 QString::number(d.pixels.width()), QString::number(d.pixels.height())};
        entries << fields.join(' ');
    }
    return entries.join(';');
}
