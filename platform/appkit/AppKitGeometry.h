#pragma once

#include <QRect>
#include <QRectF>

// Cocoa's geometry: points in floating point, origin at the bottom left of the
// primary screen, y growing upwards. The helpers keep AppKit's exact rules
// (half-open containment, an empty intersection is the zero rectangle, a union
// ignores empty rectangles) because the callers' logic depends on them.

typedef double CGFloat;

struct NSPoint {
    CGFloat x = 0;
    CGFloat y = 0;
};

struct NSSize {
    CGFloat width = 0;
    CGFloat height = 0;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
};

typedef NSPoint CGPoint;
typedef NSSize CGSize;
typedef NSRect CGRect;

extern const NSRect NSZeroRect;

NSPoint NSMakePoint(CGFloat x, CGFloat y);
NSSize NSMakeSize(CGFloat w, CGFloat h);
NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h);

CGFloat NSMinX(const NSRect &r);
CGFloat NSMinY(const NSRect &r);
CGFloat NSMaxX(const NSRect &r);
CGFloat NSMaxY(const NSRect &r);
CGFloat NSMidX(const NSRect &r);
CGFloat NSMidY(const NSRect &r);
CGFloat NSWidth(const NSRect &r);
CGFloat NSHeight(const NSRect &r);

// A rectangle with a width or a height that is zero or less.
bool NSIsEmptyRect(const NSRect &r);
bool NSEqualRects(const NSRect &a, const NSRect &b);
bool NSEqualPoints(const NSPoint &a, const NSPoint &b);
bool NSEqualSizes(const NSSize &a, const NSSize &b);
// Half-open: the left and bottom edges are inside, the right and top are not.
bool NSPointInRect(const NSPoint &p, const NSRect &r);
bool NSMouseInRect(const NSPoint &p, const NSRect &r, bool flipped);
bool NSContainsRect(const NSRect &outer, const NSRect &inner);
bool NSIntersectsRect(const NSRect &a, const NSRect &b);
// NSZeroRect when the rectangles do not overlap (touching edges do not).
NSRect NSIntersectionRect(const NSRect &a, const NSRect &b);
// Empty rectangles take no part; the union of two empty ones is NSZeroRect.
NSRect NSUnionRect(const NSRect &a, const NSRect &b);
NSRect NSInsetRect(const NSRect &r, CGFloat dx, CGFloat dy);
NSRect NSOffsetRect(const NSRect &r, CGFloat dx, CGFloat dy);
NSRect NSIntegralRect(const NSRect &r);

// Flips between Qt's global coordinates (top left origin, y down) and Cocoa's,
// given the height of the primary screen.
NSRect cocoaRectFromQt(const QRectF &qt, CGFloat primaryHeight);
QRectF qtRectFromCocoa(const NSRect &cocoa, CGFloat primaryHeight);
NSPoint cocoaPointFromQt(const QPointF &qt, CGFloat primaryHeight);
QPointF qtPointFromCocoa(const NSPoint &cocoa, CGFloat primaryHeight);

// Integer Qt rectangle of a Cocoa rectangle, each value truncated.
QRect qtRectFromCocoaTruncated(const NSRect &cocoa, CGFloat primaryHeight);
