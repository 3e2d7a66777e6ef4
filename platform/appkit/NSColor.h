#pragma once

#include <QColor>

// A colour in device RGB with alpha, components 0..1.
class NSColor
{
public:
    NSColor() = default;
    static NSColor colorWithRed(double r, double g, double b, double a);
    static NSColor clearColor();
    static NSColor blackColor();
    static NSColor whiteColor();
    static NSColor redColor();
    static NSColor windowBackgroundColor();
    static NSColor fromQColor(const QColor &c);

    double redComponent() const { return m_r; }
    double greenComponent() const { return m_g; }
    double blueComponent() const { return m_b; }
    double alphaComponent() const { return m_a; }
    NSColor colorWithAlphaComponent(double a) const;
    QColor toQColor() const;

private:
    double m_r = 0, m_g = 0, m_b = 0, m_a = 1;
};
