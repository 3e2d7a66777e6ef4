#include "NSColor.h"

#include <algorithm>

static double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

NSColor NSColor::colorWithRed(double r, double g, double b, double a)
{
    NSColor c;
    c.m_r = clamp01(r);
    c.m_g = clamp01(g);
    c.m_b = clamp01(b);
    c.m_a = clamp01(a);
    return c;
}

NSColor NSColor::clearColor() { return colorWithRed(0, 0, 0, 0); }
NSColor NSColor::blackColor() { return colorWithRed(0, 0, 0, 1); }
NSColor NSColor::whiteColor() { return colorWithRed(1, 1, 1, 1); }
NSColor NSColor::redColor() { return colorWithRed(1, 0, 0, 1); }
NSColor NSColor::windowBackgroundColor() { return colorWithRed(0.93, 0.93, 0.93, 1); }

NSColor NSColor::fromQColor(const QColor &c)
{
    return colorWithRed(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

NSColor NSColor::colorWithAlphaComponent(double a) const
{
    return colorWithRed(m_r, m_g, m_b, a);
}

QColor NSColor::toQColor() const
{
    return QColor::fromRgbF(m_r, m_g, m_b, m_a);
}
