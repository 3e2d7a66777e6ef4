#pragma once

#include "CALayer.h"
#include "CGPath.h"

#include <QMetaType>
#include <QPainterPath>

Q_DECLARE_METATYPE(QPainterPath)

// A layer that strokes and fills one path. Defaults: no path, black fill,
// no stroke, line width 1. While a "path" animation runs and the old and
// new paths have the same elements, the drawn path is the eased blend.
class CAShapeLayer : public CALayer
{
public:
    CAShapeLayer();

    // The layer keeps a copy of the path; null removes it.
    void setPath(CGPathRef path);
    bool hasPath() const;
    QPainterPath path() const;
    // The path as drawn at a time on the monotonic clock.
    QPainterPath presentationPath(double now) const;

    QColor strokeColor() const;
    void setStrokeColor(const QColor &color);
    QColor fillColor() const;
    void setFillColor(const QColor &color);
    CGFloat lineWidth() const;
    void setLineWidth(CGFloat width);

protected:
    void drawInContext(QPainter *painter, double now) override;

private:
    bool m_hasPath = false;
    QPainterPath m_path;
    QColor m_strokeColor;
    QColor m_fillColor = Qt::black;
    CGFloat m_lineWidth = 1.0;
};
