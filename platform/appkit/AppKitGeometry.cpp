#include "AppKitGeometry.h"

#include <algorithm>
#include <cmath>

const NSRect NSZeroRect = {};

NSPoint NSMakePoint(CGFloat x, CGFloat y) { NSPoint p; p.x = x; p.y = y; return p; }
NSSize NSMakeSize(CGFloat w, CGFloat h) { NSSize s; s.width = w; s.height = h; return s; }
NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h)
{
    NSRect r;
    r.origin = NSMakePoint(x, y);
    r.size = NSMakeSize(w, h);
    return r;
}

CGFloat NSMinX(const NSRect &r) { return r.origin.x; }
CGFloat NSMinY(const NSRect &r) { return r.origin.y; }
CGFloat NSMaxX(const NSRect &r) { return r.origin.x + r.size.width; }
CGFloat NSMaxY(const NSRect &r) { return r.origin.y + r.size.height; }
CGFloat NSMidX(const NSRect &r) { return r.origin.x + r.size.width / 2; }
CGFloat NSMidY(const NSRect &r) { return r.origin.y + r.size.height / 2; }
CGFloat NSWidth(const NSRect &r) { return r.size.width; }
CGFloat NSHeight(const NSRect &r) { return r.size.height; }

bool NSIsEmptyRect(const NSRect &r) { return !(r.size.width > 0 && r.size.height > 0); }

bool NSEqualPoints(const NSPoint &a, const NSPoint &b) { return a.x == b.x && a.y == b.y; }
bool NSEqualSizes(const NSSize &a, const NSSize &b)
{
    return a.width == b.width && a.height == b.height;
}
bool NSEqualRects(const NSRect &a, const NSRect &b)
{
    return NSEqualPoints(a.origin, b.origin) && NSEqualSizes(a.size, b.size);
}

bool NSPointInRect(const NSPoint &p, const NSRect &r)
{
    if (NSIsEmptyRect(r))
        return false;
    return p.x >= NSMinX(r) && p.x < NSMaxX(r) && p.y >= NSMinY(r) && p.y < NSMaxY(r);
}

bool NSMouseInRect(const NSPoint &p, const NSRect &r, bool flipped)
{
    if (NSIsEmptyRect(r))
        return false;
    if (!flipped)
        return p.x >= NSMinX(r) && p.x < NSMaxX(r) && p.y > NSMinY(r) && p.y <= NSMaxY(r);
    return NSPointInRect(p, r);
}

bool NSContainsRect(const NSRect &outer, const NSRect &inner)
{
    return !NSIsEmptyRect(inner) && NSMinX(outer) <= NSMinX(inner) && NSMaxX(outer) >= NSMaxX(inner)
        && NSMinY(outer) <= NSMinY(inner) && NSMaxY(outer) >= NSMaxY(inner);
}

NSRect NSIntersectionRect(const NSRect &a, const NSRect &b)
{
    const CGFloat x0 = std::max(NSMinX(a), NSMinX(b));
    const CGFloat y0 = std::max(NSMinY(a), NSMinY(b));
    const CGFloat x1 = std::min(NSMaxX(a), NSMaxX(b));
    const CGFloat y1 = std::min(NSMaxY(a), NSMaxY(b));
    if (x1 <= x0 || y1 <= y0)
        return NSZeroRect;
    return NSMakeRect(x0, y0, x1 - x0, y1 - y0);
}

bool NSIntersectsRect(const NSRect &a, const NSRect &b)
{
    return !NSIsEmptyRect(NSIntersectionRect(a, b));
}

NSRect NSUnionRect(const NSRect &a, const NSRect &b)
{
    const bool ea = NSIsEmptyRect(a), eb = NSIsEmptyRect(b);
    if (ea && eb)
        return NSZeroRect;
    if (ea)
        return b;
    if (eb)
        return a;
    const CGFloat x0 = std::min(NSMinX(a), NSMinX(b));
    const CGFloat y0 = std::min(NSMinY(a), NSMinY(b));
    const CGFloat x1 = std::max(NSMaxX(a), NSMaxX(b));
    const CGFloat y1 = std::max(NSMaxY(a), NSMaxY(b));
    return NSMakeRect(x0, y0, x1 - x0, y1 - y0);
}

NSRect NSInsetRect(const NSRect &r, CGFloat dx, CGFloat dy)
{
    return NSMakeRect(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
}

NSRect NSOffsetRect(const NSRect &r, CGFloat dx, CGFloat dy)
{
    return NSMakeRect(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}

NSRect NSIntegralRect(const NSRect &r)
{
    if (NSIsEmptyRect(r))
        return NSZeroRect;
    const CGFloat x0 = std::floor(NSMinX(r)), y0 = std::floor(NSMinY(r));
    const CGFloat x1 = std::ceil(NSMaxX(r)), y1 = std::ceil(NSMaxY(r));
    return NSMakeRect(x0, y0, x1 - x0, y1 - y0);
}

NSRect cocoaRectFromQt(const QRectF &qt, CGFloat primaryHeight)
{
    return NSMakeRect(qt.x(), primaryHeight - (qt.y() + qt.height()), qt.width(), qt.height());
}

QRectF qtRectFromCocoa(const NSRect &c, CGFloat primaryHeight)
{
    return QRectF(c.origin.x, primaryHeight - (c.origin.y + c.size.height), c.size.width, c.size.height);
}

NSPoint cocoaPointFromQt(const QPointF &qt, CGFloat primaryHeight)
{
    return NSMakePoint(qt.x(), primaryHeight - qt.y());
}

QPointF qtPointFromCocoa(const NSPoint &c, CGFloat primaryHeight)
{
    return QPointF(c.x, primaryHeight - c.y);
}

QRect qtRectFromCocoaTruncated(const NSRect &c, CGFloat primaryHeight)
{
    const QRectF r = qtRectFromCocoa(c, primaryHeight);
    return QRect(int(r.x()), int(r.y()), int(r.width()), int(r.height()));
}
