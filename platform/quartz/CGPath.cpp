/*
 * Implements the affine transform helpers and a path type that wraps a QPainterPath. Each path
 * builder maps its points through an optional transform before adding them. Each builder accepts a
 * null path, and a null transform means the point is used as given.
 */
#include "CGPath.h"

// Empty braces take the member defaults, a = d = 1 and the rest 0, which is the identity.
const CGAffineTransform CGAffineTransformIdentity = {};

CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d, CGFloat tx, CGFloat ty)
{
    CGAffineTransform t;
    t.a = a;
    t.b = b;
    t.c = c;
    t.d = d;
    t.tx = tx;
    t.ty = ty;
    return t;
}

CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty)
{
    return CGAffineTransformMake(1, 0, 0, 1, tx, ty);
}

CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy)
{
    return CGAffineTransformMake(sx, 0, 0, sy, 0, 0);
}

CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2)
{
    // Row-vector product t1·t2: translating by (5, 0) and then scaling by 2 gives tx = 5·2 = 10,
    // so (1, 0) maps to (12, 0).
    return CGAffineTransformMake(t1.a * t2.a + t1.b * t2.c, t1.a * t2.b + t1.b * t2.d,
                                 t1.c * t2.a + t1.d * t2.c, t1.c * t2.b + t1.d * t2.d,
                                 t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty);
}

CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty)
{
    // The translation comes first in the product, so it acts on points before t does.
    return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}

CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy)
{
    return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}

CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t)
{
    return NSMakePoint(t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty);
}

CGMutablePathRef CGPathCreateMutable()
{
    return new CGPath;
}

CGMutablePathRef CGPathCreateMutableCopy(CGPathRef path)
{
    auto *copy = new CGPath;
    if (path)
        copy->path = path->path;
    return copy;
}

void CGPathRelease(CGPathRef path)
{
    delete path;
}

static QPointF mapped(const CGAffineTransform *m, CGFloat x, CGFloat y)
{
    CGPoint p = NSMakePoint(x, y);
    if (m)
        p = CGPointApplyAffineTransform(p, *m);
    return QPointF(p.x, p.y);
}

void CGPathAddLines(CGMutablePathRef path, const CGAffineTransform *m, const CGPoint *points, size_t count)
{
    if (!path || !points || count == 0)
        return;
    // Each call opens a new subpath at the first point instead of continuing the current one.
    path->path.moveTo(mapped(m, points[0].x, points[0].y));
    for (size_t i = 1; i < count; ++i)
        path->path.lineTo(mapped(m, points[i].x, points[i].y));
}

void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform *m, CGFloat x, CGFloat y)
{
    if (path)
        path->path.moveTo(mapped(m, x, y));
}

void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform *m, CGFloat x, CGFloat y)
{
    if (path)
        path->path.lineTo(mapped(m, x, y));
}

void CGPathCloseSubpath(CGMutablePathRef path)
{
    if (path)
        path->path.closeSubpath();
}

bool CGPathIsEmpty(CGPathRef path)
{
    return !path || path->path.elementCount() == 0;
}

CGRect CGPathGetBoundingBox(CGPathRef path)
{
    if (CGPathIsEmpty(path))
        return NSZeroRect;
    // controlPointRect bounds the point of every element, curve control points included, so it can
    // be larger than the drawn outline.
    const QRectF r = path->path.controlPointRect();
    return NSMakeRect(r.x(), r.y(), r.width(), r.height());
}
