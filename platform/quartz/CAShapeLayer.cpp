/*
 * Holds one path with its fill and stroke settings behind a recursive mutex and paints them in
 * drawInContext. Each setter changes state under the lock and then asks for a redraw. setPath also
 * passes the old and new paths to runActionForKey under the key "path". At draw time, a basic
 * animation on that key moves each point from the animation's fromValue toward the current path by
 * the animation's progress.
 */
#include "CAShapeLayer.h"

#include <QPainter>
#include <QPen>

CAShapeLayer::CAShapeLayer() = default;

void CAShapeLayer::setPath(CGPathRef path)
{
    // Both paths are copied out under the lock, so the action call below runs with the mutex
    // released.
    QPainterPath old;
    QPainterPath next;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        old = m_path;
        // A null path clears the flag and stores an empty QPainterPath, so hasPath can tell "no
        // path" apart from an empty path.
        m_hasPath = path != nullptr;
        m_path = path ? path->path : QPainterPath();
        next = m_path;
    }
    runActionForKey(QStringLiteral("path"), QVariant::fromValue(old), QVariant::fromValue(next));
    setNeedsDisplay();
}

bool CAShapeLayer::hasPath() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_hasPath;
}

QPainterPath CAShapeLayer::path() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_path;
}

QPainterPath CAShapeLayer::presentationPath(double now) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto animation = std::dynamic_pointer_cast<CABasicAnimation>(animationForKey(QStringLiteral("path")));
    if (!animation)
        return m_path;
    const QPainterPath from = animation->fromValue.value<QPainterPath>();
    const QPainterPath to = m_path;
    const double p = animation->progressAt(now);
    // Paths with different element counts cannot be matched point by point, so the new path is
    // shown at once, as it is once progress reaches 1.
    if (p >= 1.0 || from.elementCount() != to.elementCount())
        return to;
    QPainterPath blend = to;
    for (int i = 0; i < to.elementCount(); ++i) {
        const QPainterPath::Element a = from.elementAt(i);
        const QPainterPath::Element b = to.elementAt(i);
        if (a.type != b.type)
            return to;
        // Each element is blended linearly: going from x 0 to x 10 at progress 0.3 gives x 3.
        blend.setElementPositionAt(i, a.x + (b.x - a.x) * p, a.y + (b.y - a.y) * p);
    }
    return blend;
}

QColor CAShapeLayer::strokeColor() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_strokeColor;
}

void CAShapeLayer::setStrokeColor(const QColor &color)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_strokeColor = color;
    }
    setNeedsDisplay();
}

QColor CAShapeLayer::fillColor() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_fillColor;
}

void CAShapeLayer::setFillColor(const QColor &color)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_fillColor = color;
    }
    setNeedsDisplay();
}

CGFloat CAShapeLayer::lineWidth() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_lineWidth;
}

void CAShapeLayer::setLineWidth(CGFloat width)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_lineWidth = width;
    }
    setNeedsDisplay();
}

void CAShapeLayer::drawInContext(QPainter *painter, double now)
{
    if (!m_hasPath)
        return;
    const QPainterPath drawn = presentationPath(now);
    painter->setRenderHint(QPainter::Antialiasing, true);
    // An invalid colour skips that pass, and a zero or negative width skips the stroke.
    if (m_fillColor.isValid())
        painter->fillPath(drawn, m_fillColor);
    if (m_strokeColor.isValid() && m_lineWidth > 0) {
        QPen pen(m_strokeColor, m_lineWidth);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        painter->strokePath(drawn, pen);
    }
}
