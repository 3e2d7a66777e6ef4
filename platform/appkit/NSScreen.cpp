/*
 * Wraps a QScreen and converts between Qt's global pixel rectangles and Cocoa's point coordinates,
 * whose origin is the primary screen's bottom left. Each conversion goes through ScreenGeometry
 * for the pixel-to-point step and through cocoaRectFromQt or qtRectFromCocoa for the flip with
 * primaryHeight. The pointer's position comes from the X server when running on X11, else from Qt.
 */
#include "NSScreen.h"

#include "ScreenGeometry.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>

QList<NSScreen> NSScreen::screens()
{
    QList<NSScreen> list;
    QScreen *primary = QGuiApplication::primaryScreen();
    // With no primary screen the list has no null entry at its head.
    if (primary)
        list << NSScreen(primary);
    for (QScreen *s : QGuiApplication::screens()) {
        if (s != primary)
            list << NSScreen(s);
    }
    return list;
}

NSScreen NSScreen::mainScreen()
{
    if (QWidget *active = QApplication::activeWindow()) {
        if (active->screen())
            return NSScreen(active->screen());
    }
    if (QScreen *s = QGuiApplication::screenAt(QCursor::pos()))
        return NSScreen(s);
    return NSScreen(QGuiApplication::primaryScreen());
}

NSScreen NSScreen::primaryScreen()
{
    NSScreen found(nullptr);
    for (const NSScreen &s : screens()) {
        const NSRect f = s.frame();
        // Truncation means an origin of (0.4, 0.7) counts as (0, 0). When several screens match,
        // the last one in the list wins.
        if (int(f.origin.x) == 0 && int(f.origin.y) == 0)
            found = s;
    }
    return found.isValid() ? found : mainScreen();
}

CGFloat NSScreen::primaryHeight()
{
    return ScreenGeometry::primaryHeight();
}

NSRect NSScreen::cocoaRectFromGlobal(const QRectF &global)
{
    return cocoaRectFromQt(ScreenGeometry::pointsFromQt(global), primaryHeight());
}

QRectF NSScreen::globalRectFromCocoa(const NSRect &cocoa)
{
    return ScreenGeometry::qtFromPoints(qtRectFromCocoa(cocoa, primaryHeight()));
}

NSPoint NSScreen::cocoaPointOfPixel(const QPointF &global)
{
    // A 1x1 rectangle is flipped rather than a bare point, so the result lies on the pixel's
    // bottom edge, one pixel height away from where a flipped top edge would fall.
    const NSRect pixel = cocoaRectFromGlobal(QRectF(global, QSizeF(1, 1)));
    return pixel.origin;
}

NSPoint NSScreen::pointerLocation()
{
    if (QX11Info::isPlatformX11()) {
        xcb_connection_t *c = QX11Info::connection();
        xcb_query_pointer_reply_t *r =
            xcb_query_pointer_reply(c, xcb_query_pointer(c, xcb_window_t(QX11Info::appRootWindow())), nullptr);
        if (r) {
            const QPointF points = ScreenGeometry::pointOfPixel(QPoint(r->root_x, r->root_y));
            free(r);
            return cocoaRectFromQt(QRectF(points, QSizeF(1, 1)), primaryHeight()).origin;
        }
    }
    return cocoaPointOfPixel(QCursor::pos());
}

QPointF NSScreen::globalPointOfCocoaPixel(const NSPoint &p)
{
    // Inverse of cocoaPointOfPixel: the Qt top left of the flipped 1x1 rectangle names the pixel
    // to put the pointer on.
    return globalRectFromCocoa(NSMakeRect(p.x, p.y, 1, 1)).topLeft();
}

NSRect NSScreen::frame() const
{
    if (!m_screen)
        return NSZeroRect;
    return cocoaRectFromGlobal(m_screen->geometry());
}

NSRect NSScreen::visibleFrame() const
{
    if (!m_screen)
        return NSZeroRect;
    return cocoaRectFromGlobal(m_screen->availableGeometry());
}

CGFloat NSScreen::backingScaleFactor() const
{
    // An invalid screen reports scale 1.
    return m_screen ? m_screen->devicePixelRatio() : 1.0;
}
